#pragma once
// One exchange API key as the vault keeps it, and the list that the vault encrypts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/secret.hpp"
#include "json/shape.hpp"
#include "platform/secret.hpp"

namespace velmora::vault {

enum class KeyType : std::uint8_t { Hmac, Ed25519 };
enum class KeyPermission : std::uint8_t { TradeOnly, WithdrawEnabled, Unknown };

// Move-only: the secret members wipe themselves, and every copy is made on purpose with clone().
struct ExchangeCredential {
  std::string exchange_id;
  std::string label;
  platform::SecretString api_key;
  platform::SecretString api_secret;  // hmac: the exchange's secret; ed25519: Base64 of the 32-byte seed
  std::optional<platform::SecretString> passphrase;
  KeyPermission permission = KeyPermission::Unknown;
  std::uint64_t added_at = 0;
  std::optional<std::uint64_t> updated_at;
  KeyType key_type = KeyType::Hmac;
  std::optional<std::uint64_t> exchange_created_at;
  std::optional<bool> ip_restricted;

  ExchangeCredential clone() const;
};

// The plaintext of the vault: the list as compact JSON, built directly in wiping memory.
// Error: "vaultSerializeFailed" (a text that is not valid UTF-8).
Result<platform::SecretBytes> serialize_credentials(const std::vector<ExchangeCredential>& list);

// The list from decrypted text. The reader's message is not returned: it may quote the text.
std::optional<std::vector<ExchangeCredential>> parse_credentials(std::string_view plaintext);

}  // namespace velmora::vault

namespace velmora::json {

template <>
struct Codec<vault::KeyType> : UnitEnumCodec<vault::KeyType> {
  static constexpr std::array<std::string_view, 2> kNames{"hmac", "ed25519"};
};

template <>
struct Codec<vault::KeyPermission> : UnitEnumCodec<vault::KeyPermission> {
  static constexpr std::array<std::string_view, 3> kNames{"tradeOnly", "withdrawEnabled", "unknown"};
};

template <>
struct Codec<vault::ExchangeCredential> : RecordCodec<vault::ExchangeCredential> {
  using C = vault::ExchangeCredential;
  static constexpr std::string_view kName = "ExchangeCredential";
  static constexpr auto kFields = std::tuple{
      required("exchangeId", &C::exchange_id),
      required("label", &C::label),
      required("apiKey", &C::api_key),
      required("apiSecret", &C::api_secret),
      defaulted("passphrase", &C::passphrase).omit_if(&is_none<platform::SecretString>),
      required("permission", &C::permission),
      required("addedAt", &C::added_at),
      defaulted("updatedAt", &C::updated_at).omit_if(&is_none<std::uint64_t>),
      defaulted("keyType", &C::key_type).omit_if([](const vault::KeyType& t) { return t == vault::KeyType::Hmac; }),
      defaulted("exchangeCreatedAt", &C::exchange_created_at).omit_if(&is_none<std::uint64_t>),
      defaulted("ipRestricted", &C::ip_restricted).omit_if(&is_none<bool>)};
};

}  // namespace velmora::json
