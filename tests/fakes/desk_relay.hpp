#pragma once
// The maker's desk relay on 127.0.0.1 (a Boost.Beast WebSocket server on a port the OS chose), scripted by
// the test, and the remote desk controller on its far side, which signs and checks envelopes with its own
// few lines so that a fault shared with the desk's code cannot pass unseen.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

class FakeDeskRelay {
 public:
  enum class Tls { off, self_signed };
  // Whether an access token is one the maker's service issued; without one every token passes.
  using TokenCheck = std::function<bool(std::string_view)>;

  explicit FakeDeskRelay(TokenCheck accepts = {}, Tls tls = Tls::off);
  ~FakeDeskRelay();
  FakeDeskRelay(const FakeDeskRelay&) = delete;
  FakeDeskRelay& operator=(const FakeDeskRelay&) = delete;

  // "ws://127.0.0.1:<port>" ("wss://" for the TLS variant), without a trailing slash.
  std::string base_url() const;

  // The next upgrades are refused with this HTTP status (0 upgrades again).
  void refuse_with(int status);
  // The next connections are accepted on TCP and never answered.
  void hang_handshakes(bool hang);

  struct Handshake {
    std::string target;
    FakeHeaders headers;
    std::optional<std::string> header(std::string_view name) const;
  };
  // Every handshake request read, in order (refused ones too).
  std::vector<Handshake> handshakes() const;
  std::size_t tcp_accepts() const;

  enum class Kind : std::uint8_t { text, binary, ping, pong, close };
  struct Frame {
    Kind kind = Kind::text;
    std::string data;
    std::size_t connection = 0;  // 1 for the first upgraded connection
  };
  // Every frame the desk sent, on every connection.
  std::vector<Frame> frames() const;
  std::vector<Frame> texts() const;
  bool wait_for_frames(std::size_t texts, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Upgraded connections so far.
  std::size_t connections() const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The latest upgraded connection has ended (the desk closed or dropped it).
  bool wait_for_disconnect(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Upgraded connection n (1 for the first) has ended, whatever came after it.
  bool wait_for_disconnect_of(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_tcp_accepts(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Pushed to the desk on the latest connection.
  void push_text(std::string text);
  void push_binary(std::string data);
  void ping();
  void close_normally();
  void drop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The remote desk controller: it takes a pairing link, seals commands with its own epoch and seq and checks
// every envelope the desk sends before reading its message.
class DeskPeer {
 public:
  // From "velmora://pair?relay=...&desk=...&k=..."; throws on a link it cannot read (test setup).
  explicit DeskPeer(std::string_view pairing_link, std::uint64_t epoch = 1);

  const std::string& desk_id() const { return desk_id_; }
  const std::string& relay() const { return relay_; }

  // The envelope of a command payload at at_ms with the next seq; desk id, epoch and seq can be forced.
  std::string seal(std::string_view payload, std::uint64_t at_ms);
  std::string seal_as(std::string_view desk_id, std::uint64_t epoch, std::uint64_t seq, std::uint64_t at_ms,
                      std::string_view payload) const;
  std::uint64_t last_seq_sent() const { return seq_; }

  // The message of an envelope from the desk, after its signature, desk id, seq (one above the last one
  // seen, across connections) and, for an ack, its "at_ms" against the envelope's are checked.
  std::expected<nlohmann::json, std::string> open(std::string_view frame);
  // Opens each frame in turn; the first failure stops.
  std::expected<std::vector<nlohmann::json>, std::string> open_all(const std::vector<FakeDeskRelay::Frame>& frames);

 private:
  std::string relay_;
  std::string desk_id_;
  std::vector<std::uint8_t> key_;
  std::uint64_t epoch_ = 1;
  std::uint64_t seq_ = 0;
  std::uint64_t seen_seq_ = 0;
};

}  // namespace velmora::fakes
