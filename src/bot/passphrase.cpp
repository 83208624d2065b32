/*
 * Turns a typed passphrase into a stored Argon2id text and checks later ones against it.
 * settle_passphrase clears the incoming members, then restores the saved ones or hashes the
 * trimmed text with a new salt. TvSettings::verify_passphrase reads costs and salt back through
 * parse_stored and repeats the same argon2_hash_raw call, so the writer and the parser must agree
 * on layout, limits and trimming.
 */
#include "bot/passphrase.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "platform/secret.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace velmora::bot {

namespace {

constexpr const char* kHashFailed = "tvPassphraseHashFailed";
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kSaltBytes = 16;
// The stored text carries its own costs, so changing these leaves older texts verifiable. They
// must stay inside the ranges parse_stored accepts: with a memory cost of 4096, new texts would
// verify as wrong.
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kPassphraseMaxChars = 64;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    // Empty fields are kept, so "a,,b" gives three. Without this return, npos + 1 would wrap to
    // zero and the loop would never end.
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Digits with at most one leading "+", within 32 bits.
std::optional<std::uint32_t> parse_param(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    // Checked after every digit, so v * 10 cannot wrap 64 bits. "4294967296" is refused at its
    // last digit.
    if (v > 0xFFFF'FFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

struct StoredHash {
  // Zero marks a parameter the text did not name. The lower bounds in parse_stored refuse it, so
  // "m=19456,t=2" without p fails.
  std::uint32_t m = 0, t = 0, p = 0;
  std::vector<std::uint8_t> salt, hash;
};

// The stored text in the one layout this system writes; anything else verifies as wrong.
std::optional<StoredHash> parse_stored(std::string_view text) {
  const auto fields = split(text, '$');
  if (fields.size() != 5 || fields[0] != "argon2id" || fields[1] != "v=19") return std::nullopt;
  StoredHash h;
  for (std::string_view part : split(fields[2], ',')) {
    const auto eq = part.find('=');
    // The name must be exactly one character, which makes part[0] and substr(2) valid. An empty
    // part has no "=" and is refused here too.
    if (eq != 1) return std::nullopt;
    auto value = parse_param(part.substr(2));
    if (!value) return std::nullopt;
    switch (part[0]) {
      case 'm': h.m = *value; break;
      case 't': h.t = *value; break;
      case 'p': h.p = *value; break;
      default: return std::nullopt;
    }
  }
  auto salt = util::base64_decode(fields[3], false);
  auto hash = util::base64_decode(fields[4], false);
  if (!salt || !hash) return std::nullopt;
  h.salt = std::move(*salt);
  h.hash = std::move(*hash);
  // Bounds keep a damaged or foreign text from demanding more than 64 MiB and 4 passes.
  if (h.m < 8192 || h.m > 65536 || h.t < 1 || h.t > 4 || h.p < 1 || h.p > 4) return std::nullopt;
  // verify_passphrase compares kHashBytes bytes without looking at the size again, so a shorter
  // hash must not get past this line.
  if (h.salt.size() < 16 || h.salt.size() > 64 || h.hash.size() != kHashBytes) return std::nullopt;
  return h;
}

}  // namespace

Result<std::vector<std::uint8_t>> argon2_hash_raw(std::span<const std::uint8_t> passphrase,
                                                  std::span<const std::uint8_t> salt, std::uint32_t memory_kib,
                                                  std::uint32_t time_cost, std::uint32_t parallelism) {
  if (time_cost == 0 || memory_kib < 8 || parallelism < 1 || parallelism > 0xFF'FFFF ||
      static_cast<std::uint64_t>(memory_kib) < 8ULL * parallelism)
    return fail(kHashFailed);
  std::vector<std::uint8_t> out(kHashBytes);
  // The library takes time before memory, the reverse of this function's order. Both are 32-bit
  // numbers, so a swap would still compile.
  const int rc = argon2id_hash_raw(time_cost, memory_kib, parallelism, passphrase.data(), passphrase.size(),
                                   salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) return fail(kHashFailed);
  return out;
}

Result<std::string> hash_passphrase(std::string_view passphrase) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  // Any result but 1 means the salt was not filled with random bytes, so no hash is made from it.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return fail(kHashFailed);
  auto hash = argon2_hash_raw(bytes_of(passphrase), salt, kMemoryKib, kTimeCost, kLanes);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return "argon2id$v=19$m=" + std::to_string(kMemoryKib) + ",t=" + std::to_string(kTimeCost) +
         ",p=" + std::to_string(kLanes) + "$" + util::base64_encode(salt, false) + "$" +
         util::base64_encode(*hash, false);
}

Result<std::string> hash_passphrase_blocking(platform::Runtime& rt, std::string_view passphrase) {
  return rt.run_blocking([secret = platform::SecretString(passphrase)] { return hash_passphrase(secret.view()); })
      .get();
}

PassphraseCheck verify_passphrase_blocking(platform::Runtime& rt, const TvSettings& tv,
                                           std::optional<std::string_view> alert_passphrase) {
  std::optional<platform::SecretString> copy;
  if (alert_passphrase) copy.emplace(*alert_passphrase);
  return rt
      .run_blocking([&tv, &copy] {
        return tv.verify_passphrase(copy ? std::optional<std::string_view>(copy->view()) : std::nullopt);
      })
      .get();
}

Status settle_passphrase(platform::Runtime& rt, TvSettings& incoming, const TvSettings* saved) {
  std::optional<platform::SecretString> typed;
  if (incoming.passphrase) typed.emplace(platform::SecretString::take(*incoming.passphrase));
  // Cleared before anything is copied back, so saved must not point at incoming itself.
  incoming.passphrase.reset();
  incoming.passphrase_hash.reset();
  incoming.passphrase_sha256.reset();
  incoming.passphrase_salt.reset();
  if (!typed) {
    if (saved) {
      incoming.passphrase_hash = saved->passphrase_hash;
      incoming.passphrase_sha256 = saved->passphrase_sha256;
      incoming.passphrase_salt = saved->passphrase_salt;
    }
    return {};
  }
  const std::string_view trimmed = text::trim_ws(typed->view());
  if (trimmed.empty()) return {};
  // Counts the text as typed, not as trimmed: 63 characters between two spaces make 65 and fail.
  // On this or a hashing failure, incoming is left without any passphrase member.
  if (text::count_scalars(typed->view()) > kPassphraseMaxChars) return fail("tvPassphraseTooLong|64");
  auto hash = hash_passphrase_blocking(rt, trimmed);
  if (!hash) return std::unexpected(std::move(hash.error()));
  incoming.passphrase_hash = std::move(*hash);
  return {};
}

PassphraseCheck TvSettings::verify_passphrase(std::optional<std::string_view> alert_passphrase) const {
  // A current hash takes precedence over the legacy member. Without one the answer does not depend
  // on what the alert sent.
  if (!passphrase_hash) return passphrase_sha256 ? PassphraseCheck::Legacy : PassphraseCheck::None;
  if (!alert_passphrase) return PassphraseCheck::Wrong;
  // Trimmed as in settle_passphrase, otherwise a passphrase typed with a trailing space would not
  // match itself.
  const std::string_view candidate = text::trim_ws(*alert_passphrase);
  const auto stored = parse_stored(*passphrase_hash);
  if (!stored) return PassphraseCheck::Wrong;
  auto computed = argon2_hash_raw(bytes_of(candidate), stored->salt, stored->m, stored->t, stored->p);
  if (!computed) return PassphraseCheck::Wrong;
  // Every byte is compared before the one decision.
  return CRYPTO_memcmp(computed->data(), stored->hash.data(), kHashBytes) == 0 ? PassphraseCheck::Ok
                                                                               : PassphraseCheck::Wrong;
}

}  // namespace velmora::bot

namespace velmora::bot::commands {

std::string hex_prefix(std::span<const std::uint8_t> digest, std::size_t n) {
  // first() must not be asked for more bytes than the span holds, hence the min.
  return util::hex_lower(digest.first(std::min(n, digest.size())));
}

}  // namespace velmora::bot::commands
