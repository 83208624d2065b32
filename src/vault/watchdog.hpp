#pragma once
#include <chrono>
#include <stop_token>

namespace velmora::lib {
class App;
}

namespace velmora::vault::watchdog {

// Every period: lock the vault when its idle time ran out, then send "vault:auto-locked" with the status.
// Runs until stopped.
void run(lib::App& app, std::stop_token stop, std::chrono::milliseconds period = std::chrono::seconds(60));

}  // namespace velmora::vault::watchdog
