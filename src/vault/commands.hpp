#pragma once
// The vault's commands: thin bodies over VaultManager with the commands' own rules (password length, the
// live-trading guard, the typed reset confirmation, the allowed idle times and their persistence).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <array>
#include <string>
#include <vector>

#include "platform/secret.hpp"
#include "vault/manager.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::store {
class StoreManager;
}

namespace velmora::vault {

// Whether live trading runs (live bot exposure or a live strategy). The live-trading subsystems register
// it; without one nothing is live.
struct LiveActivity {
  std::function<bool()> any_live;
};

namespace commands {

inline constexpr std::array<std::uint64_t, 10> kIdleMinutes{5, 15, 30, 60, 240, 480, 720, 1440, 10080, 43200};
inline constexpr std::size_t kPasswordMinChars = 8;
inline constexpr std::string_view kIdleMinutesKey = "vault_idle_minutes";
inline constexpr std::string_view kResetLiveAtKey = "vault_reset_live_at";
inline constexpr std::string_view kAutoLockedEvent = "vault:auto-locked";

// The data folder joined with "vault.velm", or "appDataDirUnavailable".
Result<std::filesystem::path> vault_path(lib::App& app);
// "vaultBusyLive" while live trading runs.
Status ensure_not_live(lib::App& app);
// Applies the idle time the user chose earlier, when it is still an allowed one; silent otherwise.
void apply_stored_idle_minutes(lib::App& app);

Result<VaultStatus> status(lib::App& app, VaultManager& vm);
Result<VaultStatus> create(lib::App& app, VaultManager& vm, const platform::SecretString& password);
Result<VaultStatus> unlock(lib::App& app, VaultManager& vm, const platform::SecretString& password);
// Pooled exchange clients hold copies of the secrets; every way the vault locks drops them.
void drop_venue_clients(lib::App& app);
Result<VaultStatus> lock(lib::App& app, VaultManager& vm);
Result<VaultStatus> touch(lib::App& app, VaultManager& vm);
Result<std::vector<ExchangeCredentialView>> list_credentials(VaultManager& vm);
Result<VaultStatus> change_password(lib::App& app, VaultManager& vm, const platform::SecretString& current,
                                    const platform::SecretString& new_password);
Result<VaultStatus> set_idle_minutes(lib::App& app, VaultManager& vm, store::StoreManager& store,
                                     std::uint64_t minutes);
Result<VaultStatus> reset(lib::App& app, VaultManager& vm, std::string_view confirmation);
Result<std::vector<ExchangeCredentialView>> rename_credential(lib::App& app, VaultManager& vm,
                                                              std::string_view exchange_id, std::string_view label,
                                                              std::string_view new_label);
Result<std::vector<ExchangeCredentialView>> remove_credential(lib::App& app, VaultManager& vm,
                                                              std::string_view exchange_id, std::string_view label);

// Every vault command that needs no check with the exchange.
void register_commands(lib::Dispatcher& table);

}  // namespace commands

}  // namespace velmora::vault
