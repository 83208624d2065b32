#pragma once
// The notifications at run time: the event scan and its baseline, the dispatcher that scans every 30 s and
// delivers through the own bot or the official relay, and `notify` for the notices other subsystems hand over.
#include <string>

#include "telegram/manager.hpp"
#include "telegram/texts.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::telegram::tasks {

inline constexpr std::uint64_t kDispatchEveryMs = 30'000;

// Everything a notification could be about, read manager by manager, one lock at a time.
Result<EventScan> collect_events(lib::App& app);
// Marks everything the scan sees as reported; the caller holds the state lock and saves afterwards.
Status rebaseline(lib::App& app, State& state);

// One dispatcher pass.
void dispatch_pass(lib::App& app);
// Restores the state, then runs the dispatcher on its own loop (first pass 30 s after start) and the own bot's
// poller on another.
void start(lib::App& app);

}  // namespace velmora::telegram::tasks

namespace velmora::telegram {

// Sends one notice of another subsystem when a target resolves and its category is on; waits for the hand-over
// and never fails towards the caller.
void notify(lib::App& app, NoticeCategory category, std::string_view text, bool live);

}  // namespace velmora::telegram
