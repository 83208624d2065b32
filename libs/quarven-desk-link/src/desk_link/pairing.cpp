#include "desk_link/pairing.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "util/base64.hpp"

namespace velmora::desk_link {

Result<platform::SecretBytes> random_key() {
  platform::SecretBytes key(kKeyBytes);
  std::size_t filled = 0;
  while (filled < kKeyBytes) {
    // Flags 0: the urandom source, blocking only until the kernel's generator is first seeded.
    const ssize_t n = ::getrandom(key.data() + filled, kKeyBytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("getrandom failed: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  return key;
}

std::string encode_key(std::span<const std::uint8_t> key) {
  std::string text = util::base64_encode(key, false);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::string_view PairingError::code() const { return kind == Kind::Used ? "pairingUsed" : "pairingExpired"; }

std::uint64_t offer_age_ms(const link::PairingOffer& offer, std::uint64_t now_ms) {
  return now_ms > offer.created_ms ? now_ms - offer.created_ms : 0;
}

std::expected<std::string, PairingError> pairing_uri(const link::PairingOffer& offer, std::uint64_t now_ms) {
  if (offer.used) return std::unexpected(PairingError{PairingError::Kind::Used});
  if (offer_age_ms(offer, now_ms) > kPairingValidityMs) return std::unexpected(PairingError{PairingError::Kind::Expired});
  return fmt::format("velmora://pair?relay={}&desk={}&k={}", offer.relay, offer.desk_id, encode_key(offer.key.span()));
}

NextStep classify_failure(std::uint32_t& attempt, const SessionEnd& end) {
  using K = SessionEnd::Kind;
  switch (end.kind) {
    case K::Unauthorized: return {NextStep::Kind::Stop, 0, "linkUnauthorized", end.kind};
    case K::DeskConflict: return {NextStep::Kind::Stop, 0, "linkDeskConflict", end.kind};
    case K::PairingExpired: return {NextStep::Kind::Stop, 0, "pairingExpired", end.kind};
    case K::Failed: break;
  }
  const std::uint32_t delay = std::min<std::uint32_t>(1u << std::min<std::uint32_t>(attempt, 6), 60);
  if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
  return {NextStep::Kind::Retry, delay, {}, end.kind};
}

}  // namespace velmora::desk_link
