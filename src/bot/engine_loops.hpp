#pragma once
// How many bot engine loops this process has started. BotManager::ensure_engine starts one per manager; the count
// lets a test prove that concurrent starts made no second one without waiting for a tick that never comes.
#include <cstddef>

namespace velmora::bot {

std::size_t engine_loops_started();

}  // namespace velmora::bot
