#include "desk_link/envelope.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "json/text.hpp"
#include "util/base64.hpp"

namespace velmora::desk_link {

namespace {

constexpr std::uint8_t kSeparator = 0x1F;

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::string Envelope::serialize() const { return json::write_text(*this); }

std::expected<Envelope, Error> Envelope::deserialize(std::string_view text) {
  auto env = json::read_text<Envelope>(text);
  if (!env) return std::unexpected(Error::malformed(std::move(env.error())));
  return std::move(*env);
}

Error Error::version_mismatch(std::uint8_t got, std::uint8_t want) {
  Error e{ErrorKind::VersionMismatch};
  e.got = got;
  e.want = want;
  return e;
}

Error Error::stale(std::uint64_t at_ms, std::uint64_t now_ms) {
  Error e{ErrorKind::Stale};
  e.at_ms = at_ms;
  e.now_ms = now_ms;
  return e;
}

Error Error::replay(std::uint64_t epoch, std::uint64_t seq, std::uint64_t last_epoch, std::uint64_t last_seq) {
  Error e{ErrorKind::Replay};
  e.epoch = epoch;
  e.seq = seq;
  e.last_epoch = last_epoch;
  e.last_seq = last_seq;
  return e;
}

Error Error::malformed(std::string message) {
  Error e{ErrorKind::Malformed};
  e.message = std::move(message);
  return e;
}

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::VersionMismatch: return fmt::format("protocol version mismatch: got {}, expected {}", got, want);
    case ErrorKind::BadSignature: return "signature did not verify";
    case ErrorKind::Stale: return fmt::format("envelope outside the time window (envelope {}, now {})", at_ms, now_ms);
    case ErrorKind::Replay:
      return fmt::format("replay: received ({}, {}), last seen ({}, {})", epoch, seq, last_epoch, last_seq);
    case ErrorKind::Malformed: return fmt::format("bozuk zarf: {}", message);
    case ErrorKind::WrongDesk: return "envelope is for another desk";
    case ErrorKind::KeyRevoked: return "pairing key revoked";
  }
  return {};
}

std::vector<std::uint8_t> signing_bytes(std::uint8_t version, std::string_view desk_id, std::uint64_t epoch,
                                        std::uint64_t seq, std::uint64_t at_ms, std::string_view payload) {
  std::vector<std::uint8_t> out;
  out.reserve(30 + desk_id.size() + payload.size());
  out.push_back(version);
  out.push_back(kSeparator);
  out.insert(out.end(), desk_id.begin(), desk_id.end());
  out.push_back(kSeparator);
  put_u64(out, epoch);
  out.push_back(kSeparator);
  put_u64(out, seq);
  out.push_back(kSeparator);
  put_u64(out, at_ms);
  out.push_back(kSeparator);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::string sign(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> tag{};
  unsigned int len = 0;
  // Cannot fail for SHA-256 with a key and data in memory; a null answer would leave an empty tag that
  // matches no 44-character "sig".
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), tag.data(), &len))
    return {};
  std::string text = util::base64_encode(std::span<const std::uint8_t>(tag.data(), len));
  OPENSSL_cleanse(tag.data(), tag.size());
  return text;
}

bool signature_matches(std::span<const std::uint8_t> key, const Envelope& env) {
  const std::string expected =
      sign(key, signing_bytes(kProtocolVersion, env.desk_id, env.epoch, env.seq, env.at_ms, env.payload));
  return expected.size() == env.sig.size() && !expected.empty() &&
         CRYPTO_memcmp(expected.data(), env.sig.data(), expected.size()) == 0;
}

}  // namespace velmora::desk_link

namespace velmora::link {

using desk_link::Error;

std::expected<desk_link::Envelope, Error> seal_message(std::span<const std::uint8_t> key, std::string_view desk_id,
                                                       std::uint64_t epoch, std::uint64_t seq, std::uint64_t at_ms,
                                                       const desk_link::DeskMessage& message) {
  std::string payload;
  try {
    payload = desk_link::write_message(message);
  } catch (const std::exception& e) {
    return std::unexpected(Error::malformed(e.what()));
  }
  desk_link::Envelope env;
  env.v = desk_link::kProtocolVersion;
  env.desk_id = std::string(desk_id);
  env.epoch = epoch;
  env.seq = seq;
  env.at_ms = at_ms;
  env.sig = desk_link::sign(key, desk_link::signing_bytes(desk_link::kProtocolVersion, desk_id, epoch, seq, at_ms,
                                                          payload));
  env.payload = std::move(payload);
  return env;
}

std::expected<desk_link::Command, Error> open_envelope(
    std::span<const std::uint8_t> key, std::optional<std::pair<std::uint64_t, std::uint64_t>>& last_accepted,
    std::uint64_t now_ms, const desk_link::Envelope& env) {
  if (env.v != desk_link::kProtocolVersion) return std::unexpected(Error::version_mismatch(env.v, desk_link::kProtocolVersion));
  if (!desk_link::signature_matches(key, env)) return std::unexpected(Error::bad_signature());
  const std::uint64_t distance = env.at_ms > now_ms ? env.at_ms - now_ms : now_ms - env.at_ms;
  if (distance > desk_link::kWindowMs) return std::unexpected(Error::stale(env.at_ms, now_ms));
  auto command = desk_link::read_command(env.payload);
  if (!command) return std::unexpected(Error::malformed(std::move(command.error())));
  if (last_accepted) {
    const auto [last_epoch, last_seq] = *last_accepted;
    if (!(env.epoch > last_epoch || (env.epoch == last_epoch && env.seq > last_seq)))
      return std::unexpected(Error::replay(env.epoch, env.seq, last_epoch, last_seq));
  }
  last_accepted = std::pair{env.epoch, env.seq};
  return std::move(*command);
}

}  // namespace velmora::link
