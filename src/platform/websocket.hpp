#pragma once
// A WebSocket client over Boost.Beast: ws:// and wss://, extra handshake headers, text frames out, every
// message in, and a receive the caller can bound in time. One thread of its own runs the connection; the
// caller's calls block, and close() from any other thread ends the connection at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace velmora::platform {

struct WsAddress {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string target;  // the path and query, "/" when the address has none

  // The Host header: the port only when it is not the scheme's default.
  std::string host_header() const;
};

struct WsError {
  int status = 0;        // the HTTP status of a refused upgrade, else 0
  bool dropped = false;  // the peer ended the connection without a closing handshake
  std::string message;
};

// "ws://" or "wss://", a host, an optional port (80 and 443 by default) and the rest as the target.
std::expected<WsAddress, WsError> parse_ws_address(std::string_view url);

struct WsOptions {
  HttpHeaders headers;  // set on the handshake request, each replacing any header of the same name
  // Resolving, connecting, TLS and the upgrade together; a relay that never answers must not hold us.
  std::chrono::milliseconds handshake_timeout{30000};
  std::size_t max_message = 1u << 20;
  // A peer that vanished without a word is noticed by the kernel's probes: idle, interval, count.
  std::chrono::seconds keepalive_idle{60};
  std::chrono::seconds keepalive_interval{10};
  int keepalive_count = 6;
};

struct WsReceived {
  enum class Kind : std::uint8_t { text, binary, ended, timeout };
  Kind kind = Kind::timeout;
  std::string data;
};

class WebSocket {
 public:
  explicit WebSocket(WsOptions options);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Resolves, connects (each address in turn), verifies the certificate and host name for wss://, and
  // performs the upgrade. Once only.
  std::expected<void, WsError> connect(const WsAddress& address);

  std::expected<void, WsError> send_text(std::string_view text);

  // The next message, the end of the stream (a completed closing handshake), or timeout when nothing came
  // by `until`. Pings and closes are answered while a receive waits; at most one message is read ahead.
  std::expected<WsReceived, WsError> receive(std::chrono::steady_clock::time_point until);

  // Drops the connection without a close frame; any waiting or later call fails. Safe from any thread.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::platform
