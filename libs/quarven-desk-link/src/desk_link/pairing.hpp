#pragma once
// Pairing: the key and its link form, the one-time offer and its link, and the rules by which the relay
// supervisor retries or stops after a session ends.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret.hpp"
#include "util/result.hpp"

namespace velmora::link {

// The current pairing offer. The key lives only here and in the pairing's Session.
struct PairingOffer {
  std::string desk_id;
  std::string relay;
  platform::SecretBytes key;
  std::uint64_t created_ms = 0;
  bool used = false;
};

}  // namespace velmora::link

namespace velmora::desk_link {

inline constexpr std::size_t kKeyBytes = 32;
// An offer gives its link for this long after it was made, both ends included.
inline constexpr std::uint64_t kPairingValidityMs = 120000;

// 32 bytes from the kernel's generator; its failure is reported, never replaced by a weaker source.
Result<platform::SecretBytes> random_key();

// URL-safe Base64 without padding: 43 characters for a key.
std::string encode_key(std::span<const std::uint8_t> key);

struct PairingError {
  enum class Kind : std::uint8_t { Expired, Used };
  Kind kind = Kind::Expired;
  // "pairingExpired" or "pairingUsed", the code the front end is given.
  std::string_view code() const;
  bool operator==(const PairingError&) const = default;
};

// Milliseconds since the offer was made; a clock set back behind it counts as 0.
std::uint64_t offer_age_ms(const link::PairingOffer& offer, std::uint64_t now_ms);

// "velmora://pair?relay={}&desk={}&k={}", values as they are; a used offer is Used even after expiry.
std::expected<std::string, PairingError> pairing_uri(const link::PairingOffer& offer, std::uint64_t now_ms);

// How one relay session ended.
struct SessionEnd {
  enum class Kind : std::uint8_t { Unauthorized, DeskConflict, PairingExpired, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed only
  bool operator==(const SessionEnd&) const = default;
};

// Retry after delay_s whole seconds, or stop with a code caused by `cause`.
struct NextStep {
  enum class Kind : std::uint8_t { Retry, Stop };
  Kind kind = Kind::Retry;
  std::uint32_t delay_s = 0;
  std::string_view code;
  SessionEnd::Kind cause = SessionEnd::Kind::Failed;
  bool operator==(const NextStep&) const = default;
};

// Failed retries after min(2^min(n, 6), 60) s and counts the attempt (saturating); the other ends stop
// with their code and leave the counter.
NextStep classify_failure(std::uint32_t& attempt, const SessionEnd& end);

}  // namespace velmora::desk_link
