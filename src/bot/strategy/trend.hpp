#pragma once
// The daily BTC trend as the strategy tick sees it: the tick refreshes the shared trend cache when a bot needs
// the downtrend gate (its answer is not needed), and the gates read the cached side.
#include <cstdint>

#include "app/market_trend.hpp"

namespace velmora::bot::strategy::trend {

using Side = app::market_trend::Side;

// One refresh of the shared cache, subject to its 15-minute freshness and 5-minute back-off.
inline void refresh(lib::App& app) { (void)app::market_trend::fetch(app); }

// Up or down while the cached trend is at most one day old, else unknown; never asks the exchange.
inline Side btc_trend(lib::App& app, std::uint64_t now_ms) { return app::market_trend::cached_state(app, now_ms); }

}  // namespace velmora::bot::strategy::trend
