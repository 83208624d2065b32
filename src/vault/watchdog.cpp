#include "vault/watchdog.hpp"

#include "lib/app.hpp"
#include "vault/commands.hpp"

namespace velmora::vault::watchdog {

void run(lib::App& app, std::stop_token stop, std::chrono::milliseconds period) {
  while (platform::Runtime::sleep_for(stop, period)) {
    const auto vm = app.state<VaultManager>();
    if (!vm || !vm->idle_check()) continue;
    commands::drop_venue_clients(app);
    const auto path = commands::vault_path(app);
    if (!path) continue;
    app.emit(commands::kAutoLockedEvent, json::Codec<VaultStatus>::write(vm->status(*path)));
  }
}

}  // namespace velmora::vault::watchdog
