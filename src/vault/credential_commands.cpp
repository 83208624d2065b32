#include "vault/credential_commands.hpp"

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "lib/dispatch.hpp"

namespace velmora::vault::commands {
namespace {

// The credential as the exchange check sees it: permission unknown until the exchange has spoken.
Result<ExchangeCredential> build(lib::App& app, VaultManager& vm, const AddCredentialInput& input,
                                 std::string label) {
  auto secret = resolve_secret(vm, input);
  if (!secret) return std::unexpected(std::move(secret.error()));
  ExchangeCredential c;
  c.exchange_id = input.exchange_id;
  c.label = std::move(label);
  c.api_key = input.api_key.clone();
  c.api_secret = std::move(*secret);
  if (input.passphrase && !input.passphrase->empty()) c.passphrase = input.passphrase->clone();
  c.permission = KeyPermission::Unknown;
  c.added_at = app.clock().wall_ms();
  c.key_type = input.key_type;
  return c;
}

Result<std::vector<ExchangeCredentialView>> stored(VaultManager& vm, const AddCredentialInput& input, Status s) {
  if (!s) return std::unexpected(std::move(s.error()));
  // Only a stored key uses up the pending one; a failed attempt leaves it for the next.
  if (input.key_type == KeyType::Ed25519) vm.clear_pending_key();
  return vm.list_credentials();
}

}  // namespace

Result<platform::SecretString> resolve_secret(VaultManager& vm, const AddCredentialInput& input) {
  if (input.key_type == KeyType::Ed25519) {
    if (input.exchange_id != "binance") return fail("keyTypeUnsupported");
    auto pending = vm.pending_private_key();
    if (!pending) return fail("ed25519NoPendingKey");
    return std::move(*pending);
  }
  return input.api_secret.clone();
}

Result<std::vector<ExchangeCredentialView>> add_credential(lib::App& app, VaultManager& vm,
                                                           exchange::ExchangeManager& exchanges,
                                                           const AddCredentialInput& input) {
  auto label = check_label(input.label);
  if (!label) return std::unexpected(std::move(label.error()));
  // A duplicate asks the exchange nothing; the vault repeats this test under its lock when storing.
  if (const auto taken = vm.label_of(input.exchange_id))
    return fail(*taken == *label ? std::string("credentialExists") : "credentialExchangeTaken|" + *taken);
  auto credential = build(app, vm, input, std::move(*label));
  if (!credential) return std::unexpected(std::move(credential.error()));
  auto checked = exchange::verify_credential(exchanges, std::move(*credential));
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto path = vault_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  return stored(vm, input, vm.add_credential(*path, std::move(*checked)));
}

Result<std::vector<ExchangeCredentialView>> replace_credential(lib::App& app, VaultManager& vm,
                                                               exchange::ExchangeManager& exchanges,
                                                               const AddCredentialInput& input) {
  if (auto s = ensure_not_live(app); !s) return std::unexpected(std::move(s.error()));
  // The label selects the credential to replace, so it is taken exactly as given.
  auto credential = build(app, vm, input, input.label);
  if (!credential) return std::unexpected(std::move(credential.error()));
  credential->updated_at = credential->added_at;
  auto checked = exchange::verify_credential(exchanges, std::move(*credential));
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto path = vault_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  auto replaced = vm.replace_credential(*path, std::move(*checked));
  // The client built from the old secret goes at once; the next operation builds one from the new secret.
  if (replaced) drop_venue_clients(app);
  return stored(vm, input, std::move(replaced));
}

Result<std::vector<ExchangeCredentialView>> recheck_credential(lib::App& app, VaultManager& vm,
                                                               exchange::ExchangeManager& exchanges,
                                                               std::string_view exchange_id, std::string_view label) {
  const auto credential = vm.credential(exchange_id);
  if (!credential || credential->label != label) return fail("credentialNotFound");
  auto path = vault_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  auto verdict = exchange::verify_key(exchanges, *credential);
  using Class = exchange::KeyVerdict::Class;
  switch (verdict.kind) {
    case Class::Accepted:
      if (auto s = vm.update_flags(*path, exchange_id, label, verdict.check); !s) return std::unexpected(s.error());
      return vm.list_credentials();
    case Class::Refused:
      // The key still works but may no longer be kept as trade-only; when and where it was made stays known.
      if (auto s = vm.update_flags(*path, exchange_id, label, CredentialFlags{std::nullopt, KeyPermission::Unknown,
                                                                              std::nullopt});
          !s)
        return std::unexpected(s.error());
      return fail(std::move(verdict.code));
    case Class::Failed: break;
  }
  return fail(std::move(verdict.code));
}

void register_credential_commands(lib::Dispatcher& t) {
  using namespace lib;
  using Vault = std::shared_ptr<VaultManager>;
  using Exchanges = std::shared_ptr<exchange::ExchangeManager>;
  const auto vault = [] { return managed<VaultManager>("vault"); };
  const auto exchanges = [] { return managed<exchange::ExchangeManager>("exchange"); };
  t.add(command("vault_add_credential", Run::task,
                [](App& app, const Vault& vm, const Exchanges& ex, const AddCredentialInput& input) {
                  return add_credential(app, *vm, *ex, input);
                },
                app_handle(), vault(), exchanges(), arg<AddCredentialInput>("input")));
  t.add(command("vault_replace_credential", Run::task,
                [](App& app, const Vault& vm, const Exchanges& ex, const AddCredentialInput& input) {
                  return replace_credential(app, *vm, *ex, input);
                },
                app_handle(), vault(), exchanges(), arg<AddCredentialInput>("input")));
  t.add(command("vault_recheck_credential", Run::task,
                [](App& app, const Vault& vm, const Exchanges& ex, const std::string& exchange_id,
                   const std::string& label) { return recheck_credential(app, *vm, *ex, exchange_id, label); },
                app_handle(), vault(), exchanges(), arg<std::string>("exchangeId"), arg<std::string>("label")));
}

}  // namespace velmora::vault::commands
