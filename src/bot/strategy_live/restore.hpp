#pragma once
// Brings the stored live states back at start: what cannot be read is set aside and reported, enabled
// states count as blind since before the restart, and nothing is armed or persisted.

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy_live {

// Runs after the strategy restore; never fails the start.
void restore_on_start(lib::App& app);

}  // namespace velmora::bot::strategy_live
