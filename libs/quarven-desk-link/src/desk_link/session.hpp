#pragma once
// The record of one pairing, shared by the supervisor and every relay session of the pairing behind one
// lock, and the steps that accept an incoming frame over it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desk_link/envelope.hpp"
#include "desk_link/messages.hpp"
#include "desk_link/pairing.hpp"
#include "platform/secret.hpp"

namespace velmora::desk_link {
class DeskHost;
}

namespace velmora::link {

// Every member function expects the caller to hold the Session's lock.
struct Session {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_accepted;
  std::optional<std::uint64_t> pairing_deadline_ms;
  std::shared_ptr<desk_link::DeskHost> app;  // the remote commands reach the application through it
  std::string desk_id;
  platform::SecretBytes key;
  std::uint64_t epoch = 0;
  std::uint64_t seq = 0;  // the last seq sent
  std::uint64_t last_heartbeat_ms = 0;
  bool verified = false;
  bool revoked = false;

  // The Session of a fresh offer: its desk id and a copy of its key, the deadline 120000 ms after the
  // offer, and the epoch read now.
  static Session for_offer(const PairingOffer& offer, std::shared_ptr<desk_link::DeskHost> app, std::uint64_t now_ms);

  // Seals the next outgoing message: seq 1 first, counting on across reconnects.
  desk_link::Envelope next_envelope(std::uint64_t at_ms, const desk_link::DeskMessage& message);

  // The liveness rule: a revoked pairing has ended; an unverified one past its deadline is revoked now
  // and has ended; a verified one has no deadline.
  bool alive(std::uint64_t now_ms);
};

struct Accepted {
  desk_link::Command command;
  std::uint64_t seq = 0;  // the envelope's, for the ack's "for_seq"
};

// The acceptance steps of one incoming text frame, in order: revoked, the pairing deadline, the envelope,
// the desk id byte for byte, then opening. On success the pair is stored and the Session verified.
std::expected<Accepted, desk_link::Error> accept_frame(Session& session, std::string_view frame, std::uint64_t now_ms);

// "link: envelope rejected: <text>" and a line feed, on one line whatever the frame held: control
// characters in the text (which can quote the frame) are escaped as JSON escapes them.
std::string rejection_line(const desk_link::Error& error);
// Writes that line to standard error; call it after the Session's lock is released.
void report_rejection(const desk_link::Error& error);

}  // namespace velmora::link
