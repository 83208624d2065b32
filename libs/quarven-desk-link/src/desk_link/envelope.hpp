#pragma once
// The signed envelope that carries one message through the relay: its JSON form, the bytes that are
// signed, the tag, sealing and opening, and the error kinds with their texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk_link/messages.hpp"
#include "json/codec.hpp"

namespace velmora::desk_link {

inline constexpr std::uint8_t kProtocolVersion = 2;
// Largest distance between an envelope's clock and ours, both ways, inclusive.
inline constexpr std::uint64_t kWindowMs = 90000;
inline constexpr std::size_t kTagTextSize = 44;

struct Error;

struct Envelope {
  std::uint8_t v = kProtocolVersion;
  std::string desk_id;
  std::uint64_t epoch = 0;
  std::uint64_t seq = 0;
  std::uint64_t at_ms = 0;
  std::string payload;  // the message's compact JSON text, signed exactly as carried
  std::string sig;
  bool operator==(const Envelope&) const = default;

  // Compact, the seven members in order.
  std::string serialize() const;
  // An object with all seven members in any order (others ignored, none twice) or the array of the seven.
  static std::expected<Envelope, Error> deserialize(std::string_view text);
};

enum class ErrorKind : std::uint8_t { VersionMismatch, BadSignature, Stale, Replay, Malformed, WrongDesk, KeyRevoked };

// Why an envelope or a frame was refused; none of these is fatal to a session.
struct Error {
  ErrorKind kind = ErrorKind::Malformed;
  std::uint8_t got = 0;
  std::uint8_t want = 0;
  std::uint64_t at_ms = 0;
  std::uint64_t now_ms = 0;
  std::uint64_t epoch = 0;
  std::uint64_t seq = 0;
  std::uint64_t last_epoch = 0;
  std::uint64_t last_seq = 0;
  std::string message;  // Malformed: the JSON reader's or writer's message

  static Error version_mismatch(std::uint8_t got, std::uint8_t want);
  static Error bad_signature() { return {ErrorKind::BadSignature}; }
  static Error stale(std::uint64_t at_ms, std::uint64_t now_ms);
  static Error replay(std::uint64_t epoch, std::uint64_t seq, std::uint64_t last_epoch, std::uint64_t last_seq);
  static Error malformed(std::string message);
  static Error wrong_desk() { return {ErrorKind::WrongDesk}; }
  static Error key_revoked() { return {ErrorKind::KeyRevoked}; }

  // The display text, for the rejection line.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

// version, 0x1F, desk id, 0x1F, epoch, 0x1F, seq, 0x1F, at_ms, 0x1F, payload: 30 + n + m bytes, the
// counters big-endian, no length prefix and no terminator.
std::vector<std::uint8_t> signing_bytes(std::uint8_t version, std::string_view desk_id, std::uint64_t epoch,
                                        std::uint64_t seq, std::uint64_t at_ms, std::string_view payload);

// HMAC-SHA256 of data under key, as padded standard Base64 (44 characters).
std::string sign(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Whether sig is the envelope's tag text: compared as text, lengths first, then in constant time, so a
// URL-safe or unpadded tag never verifies.
bool signature_matches(std::span<const std::uint8_t> key, const Envelope& env);

}  // namespace velmora::desk_link

namespace velmora::link {

// The envelope of one outgoing message; the only error is Malformed, when the message cannot be written.
std::expected<desk_link::Envelope, desk_link::Error> seal_message(std::span<const std::uint8_t> key,
                                                                  std::string_view desk_id, std::uint64_t epoch,
                                                                  std::uint64_t seq, std::uint64_t at_ms,
                                                                  const desk_link::DeskMessage& message);

// The checks of an incoming envelope in their order: version, signature, time window, the command
// payload, then (epoch, seq) above the last accepted pair. Only an accepted envelope moves that pair.
// The desk id is not compared here (accepting a frame does that).
std::expected<desk_link::Command, desk_link::Error> open_envelope(
    std::span<const std::uint8_t> key, std::optional<std::pair<std::uint64_t, std::uint64_t>>& last_accepted,
    std::uint64_t now_ms, const desk_link::Envelope& env);

}  // namespace velmora::link

namespace velmora::json {

template <>
struct Codec<desk_link::Envelope> : RecordCodec<desk_link::Envelope> {
  using T = desk_link::Envelope;
  static constexpr std::string_view kName = "Envelope";
  static constexpr auto kFields = std::tuple{
      required("v", &T::v),         required("desk_id", &T::desk_id), required("epoch", &T::epoch),
      required("seq", &T::seq),     required("at_ms", &T::at_ms),     required("payload", &T::payload),
      required("sig", &T::sig),
  };
};

}  // namespace velmora::json
