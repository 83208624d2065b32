#pragma once
#include <cstdint>

#include "bot/engine/position.hpp"
#include "bot/engine/take_profit.hpp"

namespace velmora::bot::engine::book {

// A fresh position for an accepted entry. The caller then sets the sizing, market and live
// fields. An expires_at that does not read gives no horizon.
OpenPosition new_position(const BotConfig& config, const signal::Signal& s, double entry, std::uint8_t leverage,
                          std::uint64_t opened_at, const ResolvedTarget& target);

}  // namespace velmora::bot::engine::book
