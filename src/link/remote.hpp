#pragma once
// What a paired remote desk can make this desk do, and the one stop of new entries that the Telegram "/stop"
// and the foreign-fill alarm share. Every operation is a plain blocking call, safe from any thread, that runs
// to its end once begun: nothing here watches for a stop request between steps. Stop opening with "all" and close
// all with "all" take the strategy operation lock, so a caller must not hold it.
#include <memory>
#include <span>

#include "bot/records.hpp"
#include "desk_link/execute.hpp"
#include "desk_link/messages.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::link {

// The signal-bot kinds a selector names, in kind order: one kind, or all five for "all".
std::span<const bot::BotKind> selector_kinds(desk_link::BotSelector selector);

// Stops the named signal bots as the user's stop does and, for "all", every armed, cycling or paused strategy
// bot; closes nothing. Always "stopped" with "open" = every open position and strategy cycle, of any kind.
desk_link::Outcome stop_opening_all(lib::App& app, desk_link::BotSelector selector);

// Stops the named kinds, then closes their positions (and, for "all", every strategy cycle) with "remoteKill":
// "closed", or "closed_partial" with what stayed open as "pending".
desk_link::Outcome close_all(lib::App& app, desk_link::BotSelector selector);

// Starts the configured futures, spot and pump bots of the selection in kind order; the first refusal ends it.
// Only "started" is applied: "kill_switch_tripped", "nothing_to_start" and "start_failed" are refusals.
desk_link::Outcome start_bots(lib::App& app, desk_link::BotSelector selector);

// The application's side of the remote commands: the status is the portfolio snapshot, stop opening and close
// all are always applied, a start only when it started something. `app` must outlive it.
std::shared_ptr<desk_link::DeskHost> make_desk_host(lib::App& app);

}  // namespace velmora::link
