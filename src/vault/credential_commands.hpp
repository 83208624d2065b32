#pragma once
// The three commands that bring API keys into the vault or record their rights again. Each asks the key's
// exchange first; no vault lock is held while it does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.hpp"
#include "vault/commands.hpp"

namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::vault {

// The `input` of adding and replacing. Secrets are read straight into wiping memory.
struct AddCredentialInput {
  std::string exchange_id;
  std::string label;
  platform::SecretString api_key;
  platform::SecretString api_secret;               // empty when absent; unused for ed25519
  std::optional<platform::SecretString> passphrase;  // absent or null: none
  KeyType key_type = KeyType::Hmac;
};

namespace commands {

using vault::check_label;

// Ed25519 (Binance only): the pending key's Base64 seed; hmac: the input's secret.
// Errors: "keyTypeUnsupported", "ed25519NoPendingKey".
Result<platform::SecretString> resolve_secret(VaultManager& vm, const AddCredentialInput& input);

Result<std::vector<ExchangeCredentialView>> add_credential(lib::App& app, VaultManager& vm,
                                                           exchange::ExchangeManager& exchanges,
                                                           const AddCredentialInput& input);
Result<std::vector<ExchangeCredentialView>> replace_credential(lib::App& app, VaultManager& vm,
                                                               exchange::ExchangeManager& exchanges,
                                                               const AddCredentialInput& input);
Result<std::vector<ExchangeCredentialView>> recheck_credential(lib::App& app, VaultManager& vm,
                                                               exchange::ExchangeManager& exchanges,
                                                               std::string_view exchange_id, std::string_view label);

// "vault_add_credential", "vault_replace_credential" and "vault_recheck_credential", as tasks.
void register_credential_commands(lib::Dispatcher& table);

}  // namespace commands

}  // namespace velmora::vault

namespace velmora::json {

template <>
struct Codec<vault::AddCredentialInput> : RecordCodec<vault::AddCredentialInput> {
  using T = vault::AddCredentialInput;
  static constexpr std::string_view kName = "AddCredentialInput";
  static constexpr auto kFields =
      std::tuple{required("exchangeId", &T::exchange_id), required("label", &T::label),
                 required("apiKey", &T::api_key),         defaulted("apiSecret", &T::api_secret),
                 defaulted("passphrase", &T::passphrase), defaulted("keyType", &T::key_type)};
};

}  // namespace velmora::json
