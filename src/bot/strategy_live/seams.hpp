#pragma once
// The live strategies' answers to the parts of the system that ask about them: the strategy commands
// (engaged, start gate, key-reset hold and book close), the portfolio snapshot and the vault's
// live-trading guard.

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy_live {

// Registers the strategy commands' and the portfolio snapshot's sources; once, with the managers.
void install_seams(lib::App& app);

// Live mode on, or a quantity still held, for any strategy.
bool any_live(const lib::App& app);

}  // namespace velmora::bot::strategy_live
