#pragma once
// The daily loss stop: once today's realised loss reaches the risk level's share of the balance, every
// signal bot stops for the rest of the UTC day, and with closeOnStop every position is closed.
#include <cstdint>
#include <optional>
#include <stop_token>

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine {

inline constexpr std::uint64_t kBalanceReuseMs = 60'000;

// One check, as a step of the engine tick; never fails.
void apply_daily_stop(lib::App& app, std::stop_token stop = {});

// The live account's wallet balance, read at most once a minute; none without a credential or reply.
std::optional<double> live_balance(lib::App& app, std::uint64_t now_ms);

}  // namespace velmora::bot::engine
