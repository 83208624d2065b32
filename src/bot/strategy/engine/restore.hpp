#pragma once
// Brings the paper strategy bots back at start: portfolio risk and breaker state, every bot that is not archived
// with its open cycle and resting orders, the queued closes and the day's start equities. Bots that were running
// are started again only when every start check passes; every doubt leaves the bot stopped, with a note.
namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy {

// Once, in set-up, after the signal bots resume; starts the engine loop when a bot has work.
void restore_at_start(lib::App& app);

}  // namespace velmora::bot::strategy
