#pragma once
// Verification of minisign signatures: Ed25519 over the file ("Ed") or over its BLAKE2b-512 ("ED"), and a
// global signature binding the trusted comment to the signature.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora::app::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_sig{};
};

// The Base64 text of the two-line public-key file (an untrusted comment, then the key line); only Ed25519
// keys are taken.
Result<PublicKey> parse_public_key_base64(std::string_view text);

// The key line alone ("RWQ…").
Result<PublicKey> parse_public_key_line(std::string_view line);

// The Base64 text of the four-line signature file, as an update feed carries it.
Result<Signature> parse_signature_base64(std::string_view text);

// The signature file's own text.
Result<Signature> parse_signature_file(std::string_view text);

// Checks the key id, the signature over the data and the global signature over the signature and the
// trusted comment; the error says which failed.
Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

}  // namespace velmora::app::update::minisign
