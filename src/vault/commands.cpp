#include "vault/commands.hpp"

#include <algorithm>

#include "exchange/manager.hpp"
#include "lib/dispatch.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace velmora::vault::commands {
namespace {

Status password_rule(const platform::SecretString& password) {
  const auto v = password.view();
  if (!text::is_valid_utf8(v) || text::count_scalars(v) < kPasswordMinChars)
    return fail("vaultPasswordTooShort|" + std::to_string(kPasswordMinChars));
  return {};
}

bool live_running(lib::App& app) {
  const auto live = app.state<LiveActivity>();
  return live && live->any_live && live->any_live();
}

Result<std::vector<ExchangeCredentialView>> views_after(Status s, VaultManager& vm) {
  if (!s) return std::unexpected(s.error());
  return vm.list_credentials();
}

Result<VaultStatus> status_after(lib::App& app, VaultManager& vm, Status s) {
  if (!s) return std::unexpected(s.error());
  return status(app, vm);
}

}  // namespace

Result<std::filesystem::path> vault_path(lib::App& app) {
  auto dir = app.data_dir();
  if (!dir) return fail("appDataDirUnavailable");
  return *dir / kVaultFile;
}

Status ensure_not_live(lib::App& app) {
  if (live_running(app)) return fail("vaultBusyLive");
  return {};
}

void apply_stored_idle_minutes(lib::App& app) {
  const auto store = app.state<store::StoreManager>();
  const auto vm = app.state<VaultManager>();
  if (!app.data_dir() || !store || !vm) return;
  const auto stored = store::meta::get(*store, kIdleMinutesKey);
  if (!stored || !*stored) return;
  const auto minutes = text::parse_unsigned(**stored);
  if (!minutes || std::find(kIdleMinutes.begin(), kIdleMinutes.end(), *minutes) == kIdleMinutes.end()) return;
  vm->idle_timer().set_timeout(std::chrono::minutes(*minutes));
}

Result<VaultStatus> status(lib::App& app, VaultManager& vm) {
  auto path = vault_path(app);
  if (!path) return std::unexpected(path.error());
  return vm.status(*path);
}

Result<VaultStatus> create(lib::App& app, VaultManager& vm, const platform::SecretString& password) {
  if (auto s = password_rule(password); !s) return std::unexpected(s.error());
  auto path = vault_path(app);
  if (!path) return std::unexpected(path.error());
  return status_after(app, vm, vm.create(*path, password.view()));
}

Result<VaultStatus> unlock(lib::App& app, VaultManager& vm, const platform::SecretString& password) {
  auto path = vault_path(app);
  if (!path) return std::unexpected(path.error());
  return status_after(app, vm, vm.unlock(*path, password.view()));
}

void drop_venue_clients(lib::App& app) {
  if (const auto exchange = app.state<exchange::ExchangeManager>()) exchange->venue_pool().clear();
}

Result<VaultStatus> lock(lib::App& app, VaultManager& vm) {
  if (auto s = ensure_not_live(app); !s) return std::unexpected(s.error());
  vm.lock();
  drop_venue_clients(app);
  return status(app, vm);
}

Result<VaultStatus> touch(lib::App& app, VaultManager& vm) {
  const bool locked = vm.touch();
  if (locked) drop_venue_clients(app);
  auto st = status(app, vm);
  if (st && locked) app.emit(kAutoLockedEvent, json::Codec<VaultStatus>::write(*st));
  return st;
}

Result<std::vector<ExchangeCredentialView>> list_credentials(VaultManager& vm) { return vm.list_credentials(); }

Result<VaultStatus> change_password(lib::App& app, VaultManager& vm, const platform::SecretString& current,
                                    const platform::SecretString& new_password) {
  if (auto s = password_rule(new_password); !s) return std::unexpected(s.error());
  if (new_password == current) return fail("vaultPasswordUnchanged");
  auto path = vault_path(app);
  if (!path) return std::unexpected(path.error());
  return status_after(app, vm, vm.change_password(*path, current.view(), new_password.view()));
}

Result<VaultStatus> set_idle_minutes(lib::App& app, VaultManager& vm, store::StoreManager& store,
                                     std::uint64_t minutes) {
  if (std::find(kIdleMinutes.begin(), kIdleMinutes.end(), minutes) == kIdleMinutes.end())
    return fail("vaultIdleInvalid");
  if (!app.data_dir()) return fail("appDataDirUnavailable");
  if (auto s = store::meta::set(store, kIdleMinutesKey, std::to_string(minutes)); !s)
    return std::unexpected(s.error());
  vm.idle_timer().set_timeout(std::chrono::minutes(minutes));
  return status(app, vm);
}

Result<VaultStatus> reset(lib::App& app, VaultManager& vm, std::string_view confirmation) {
  if (!text::is_valid_utf8(confirmation) || text::trim_ws(confirmation) != "RESET")
    return fail("resetConfirmRequired");
  auto path = vault_path(app);
  if (!path) return std::unexpected(path.error());
  if (!live_running(app)) return status_after(app, vm, vm.reset(*path));

  // During live trading only a vault that can no longer be opened may go, and live trading is told when.
  if (vm.status(*path).state != VaultState::Locked || !vm.salt_lost(*path)) return fail("vaultResetBusyLive");
  const auto store = app.state<store::StoreManager>();
  if (!app.data_dir() || !store) return fail(store::code::kDirFailed);
  auto previous = store::meta::get(*store, kResetLiveAtKey);
  if (!previous) return std::unexpected(previous.error());
  const std::uint64_t stamp = app.clock().wall_ms();
  if (auto s = store::meta::set(*store, kResetLiveAtKey, std::to_string(stamp)); !s)
    return std::unexpected(s.error());
  if (auto s = vm.reset(*path); !s) {
    (void)store::meta::set(*store, kResetLiveAtKey, previous->value_or("0"));
    return std::unexpected(s.error());
  }
  return status(app, vm);
}

Result<std::vector<ExchangeCredentialView>> rename_credential(lib::App& app, VaultManager& vm,
                                                              std::string_view exchange_id, std::string_view label,
                                                              std::string_view new_label) {
  auto path = vault_path(app);
  if (!path) return std::unexpected(path.error());
  return views_after(vm.rename_credential(*path, exchange_id, label, new_label), vm);
}

Result<std::vector<ExchangeCredentialView>> remove_credential(lib::App& app, VaultManager& vm,
                                                              std::string_view exchange_id, std::string_view label) {
  if (auto s = ensure_not_live(app); !s) return std::unexpected(s.error());
  auto path = vault_path(app);
  if (!path) return std::unexpected(path.error());
  auto removed = vm.remove_credential(*path, exchange_id, label);
  // The pooled client holds a copy of the secret: it goes now, not when the vault locks.
  if (removed) drop_venue_clients(app);
  return views_after(std::move(removed), vm);
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  using platform::SecretString;
  const auto vault = [] { return managed<VaultManager>("vault"); };
  // Create, unlock and password changes spend a quarter second or more in Argon2id; the window's bridge runs
  // at-once commands off its own thread, so the window stays responsive.
  t.add(command("vault_status", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm) { return status(app, *vm); }, app_handle(),
                vault()));
  t.add(command("vault_create", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm, const SecretString& password) {
                  return create(app, *vm, password);
                },
                app_handle(), vault(), arg<SecretString>("password")));
  t.add(command("vault_unlock", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm, const SecretString& password) {
                  return unlock(app, *vm, password);
                },
                app_handle(), vault(), arg<SecretString>("password")));
  t.add(command("vault_lock", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm) { return lock(app, *vm); }, app_handle(),
                vault()));
  t.add(command("vault_touch", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm) { return touch(app, *vm); }, app_handle(),
                vault()));
  t.add(command("vault_list_credentials", Run::at_once,
                [](const std::shared_ptr<VaultManager>& vm) { return list_credentials(*vm); }, vault()));
  t.add(command("vault_change_password", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm, const SecretString& current,
                   const SecretString& next) { return change_password(app, *vm, current, next); },
                app_handle(), vault(), arg<SecretString>("current"), arg<SecretString>("newPassword")));
  t.add(command("vault_set_idle_minutes", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm, const std::shared_ptr<store::StoreManager>& st,
                   std::uint64_t minutes) { return set_idle_minutes(app, *vm, *st, minutes); },
                app_handle(), vault(), managed<store::StoreManager>("store"), arg<std::uint64_t>("minutes")));
  t.add(command("vault_reset", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm, const std::string& confirmation) {
                  return reset(app, *vm, confirmation);
                },
                app_handle(), vault(), arg<std::string>("confirmation")));
  t.add(command("vault_rename_credential", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm, const std::string& exchange_id,
                   const std::string& label, const std::string& new_label) {
                  return rename_credential(app, *vm, exchange_id, label, new_label);
                },
                app_handle(), vault(), arg<std::string>("exchangeId"), arg<std::string>("label"),
                arg<std::string>("newLabel")));
  t.add(command("vault_remove_credential", Run::at_once,
                [](App& app, const std::shared_ptr<VaultManager>& vm, const std::string& exchange_id,
                   const std::string& label) { return remove_credential(app, *vm, exchange_id, label); },
                app_handle(), vault(), arg<std::string>("exchangeId"), arg<std::string>("label")));
  t.add(command("vault_ed25519_generate", Run::at_once,
                [](const std::shared_ptr<VaultManager>& vm) { return vm->generate_ed25519(); }, vault()));
  t.add(command("vault_ed25519_pending", Run::at_once,
                [](const std::shared_ptr<VaultManager>& vm) { return vm->pending_public_key(); }, vault()));
  t.add(command("vault_ed25519_discard", Run::at_once,
                [](const std::shared_ptr<VaultManager>& vm) { vm->clear_pending_key(); }, vault()));
}

}  // namespace velmora::vault::commands
