/*
 * Parses minisign public keys and signatures and checks a signature against a key and data with
 * OpenSSL. The Base64 forms are decoded to the text of a minisign file, split into lines and
 * passed to the parsers of that text, which fix every length before copying bytes. verify() then
 * works on the parsed structs alone and accepts only when the key id, the data signature and the
 * global signature all hold. Nothing here keeps state between calls.
 */
#include "app/update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "util/base64.hpp"

namespace velmora::app::update::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text split at "\n" (a "\r" before it dropped); one final empty line after a trailing "\n" is left out.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, so the caller must keep that text alive while using them.
  // "a\r\nb\n" gives "a" and "b"; an empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == text.npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> decode_text(std::string_view b64) {
  auto bytes = util::base64_decode(b64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// False covers both a signature that does not match and a failure inside OpenSSL, so callers treat
// the two alike.
bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> sig, std::span<const std::uint8_t> msg) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL therefore takes the message
  // in one call, not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1, since errors may come back as negative values, which would count as true.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != out.size())
    return std::nullopt;
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key_line(std::string_view line) {
  const auto raw = util::base64_decode(line);
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key. The exact size check is what
  // keeps the fixed offsets below in range.
  if (!raw || raw->size() != 42) return fail("public key is not a minisign key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("public key is not an Ed25519 minisign key");
  PublicKey k;
  std::copy_n(raw->begin() + 2, 8, k.id.begin());
  std::copy_n(raw->begin() + 10, 32, k.key.begin());
  return k;
}

Result<PublicKey> parse_public_key_base64(std::string_view text) {
  const auto decoded = decode_text(text);
  if (!decoded) return fail("public key is not Base64 text");
  const auto lines = split_lines(*decoded);
  // The comment line is only checked for its prefix; its text is covered by no signature and is
  // not kept.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("public key is not a minisign key file");
  return parse_public_key_line(lines[1]);
}

Result<Signature> parse_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("signature is not a minisign signature file");
  const auto raw = util::base64_decode(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature. The second letter
  // decides what was signed: "d" the data itself, "D" its hash.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return fail("signature line is not an Ed25519 minisign signature");
  const auto global = util::base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("global signature is malformed");
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, s.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, s.sig.begin());
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, s.global_sig.begin());
  return s;
}

Result<Signature> parse_signature_base64(std::string_view text) {
  const auto decoded = decode_text(text);
  if (!decoded) return fail("signature is not Base64 text");
  return parse_signature_file(*decoded);
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  // Tells a wrong key apart from altered data, which would otherwise give the same error.
  if (sig.key_id != key.id) return fail("signature made with another key");
  bool ok = false;
  if (sig.prehashed) {
    const auto digest = blake2b512(data);
    // A failed hash leaves `ok` false, so it ends as a refusal.
    ok = digest && ed25519_verify(key, sig.sig, *digest);
  } else {
    ok = ed25519_verify(key, sig.sig, data);
  }
  if (!ok) return fail("signature does not match the package");
  // The global signature covers the 64 signature bytes followed directly by the comment text,
  // without its "trusted comment: " prefix. A changed comment thus fails even when the package is
  // intact.
  std::vector<std::uint8_t> global(sig.sig.begin(), sig.sig.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key, sig.global_sig, global)) return fail("trusted comment signature does not verify");
  return {};
}

}  // namespace velmora::app::update::minisign
