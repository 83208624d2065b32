#pragma once
// The rules a signal must pass before a bot enters it, and at which size: pure functions of the
// values handed in, none of them locks, stores or fetches anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bot/engine/skip.hpp"
#include "bot/engine/take_profit.hpp"
#include "bot/manager.hpp"
#include "risk/risk.hpp"

namespace velmora::bot::engine {

struct SizedEntry {
  SizingMode sizing_mode = SizingMode::Fixed;
  std::optional<double> risk_pct;  // risk mode: the percentage used
  double notional_usdt = 0.0;
  double qty = 0.0;
  double effective_leverage = 0.0;
  bool risk_capped = false;  // the risk notional was cut to capital × leverage
  TakeProfitTarget target;
  ResolvedTarget resolved;
  double entry = 0.0;  // the price handed in
  std::uint8_t leverage = 0;
  bool operator==(const SizedEntry&) const = default;
};

// The price has yet to reach the entry; the signal is left for a later tick.
struct Wait {
  bool operator==(const Wait&) const = default;
};

using SizeOutcome = std::variant<Skip, Wait, SizedEntry>;

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::precheck_rules {

// What the eligibility check reads; the entry pipeline fills it.
struct SignalCheckContext {
  std::uint64_t now = 0;
  const BotConfig& config;
  const signal::Signal& signal;
  BtcRegime regime = BtcRegime::Unknown;
  bool vetoed = false;
  bool regime_vetoed = false;
  bool futures_venue = false;  // the bot's exchange has a futures price source
  bool market_held = false;    // the bot holds this signal or its symbol already
};

struct CapacityCounts {
  std::uint64_t open_positions = 0;
  std::uint64_t bot_positions = 0;
  double balance_usdt = 0.0;
  double notional_usdt = 0.0;
};

// "signalOtherMarket|<word>" when the signal names the other market (spot for every kind but
// spot, futures for spot); no market and unknown words pass.
std::optional<Skip> check_market(BotKind kind, const signal::Signal& s);

// Expiry, age, vetoes, the kind's rules and filters, geometry, the BTC guard and holding, in
// that order. manual: a trade opened by hand skips the age limit and the bot's filters.
std::optional<Skip> check_signal(const SignalCheckContext& ctx, bool manual);

// The first time from ctx.now on at which check_signal could answer otherwise with every other input unchanged:
// the signal's expiry or the minute its age passes the limit, whichever comes first.
std::uint64_t signal_checks_hold_until(const SignalCheckContext& ctx, bool manual);

// The bot's own filters: spot longs only, confidence, direction, symbols, combos, lead engine.
std::optional<Skip> check_filters(const BotConfig& config, const signal::Signal& s);

// A pump source, a structure break and an imbalance among the items that scored.
bool is_pump_signal(const signal::Signal& s);

// Both position limits, then the capital cap (off while the balance is 0 or below).
std::optional<Skip> check_capacity(const risk::RiskLimits& limits, const BotConfig& config,
                                   const CapacityCounts& counts);

// Armed, a kind that can trade futures, and a venue that may trade live now.
bool trades_live(const BotConfig& config, BotKind kind);

// The smallest order the exchange takes above the order's notional:
// "tvBelowSymbolMinimum|<symbol>|<min>|<notional>|<maxSize>" (Pine: "pineBelowSymbolMinimum|…").
Status check_symbol_minimum(std::string_view symbol, double order_notional, double max_size_usdt,
                            std::optional<double> symbol_minimum, bool pine = false);

// manual: a trade opened by hand enters at the current price (no entry zone, but not past the
// stop). leverage: the capped leverage of the bot. Every bot but spot also passes the
// liquidation guard: the stop must lie well inside the liquidation distance.
SizeOutcome size_entry(const BotConfig& config, const signal::Signal& s, std::optional<double> price,
                       std::int64_t now, std::uint8_t leverage, bool manual);

// The liquidation guard: true when the stop distance (a fraction of the price) is not a number or
// lies too close to the liquidation distance of the leverage the notional needs on the capital.
bool stop_beyond_liquidation(double stop_distance, double notional, double capital, std::uint8_t leverage);

// 1 for spot; otherwise the bot's leverage within 1 and the level's maximum.
std::uint8_t leverage_cap(const BotConfig& config, const risk::RiskLimits& limits);

// What the bot can put at risk live under these limits: a TradingView or Pine bot with its
// section answers for its budget, every other bot for maxPositions × capital; amounts in cents.
LiveTerms exposure_limits(const BotConfig& config, const risk::RiskLimits& limits);

}  // namespace velmora::bot::engine::precheck_rules

namespace velmora::bot {

// The kind's configured exchange while that kind trades live, else none; read from the stored
// configuration, so a stopped bot still counts.
std::optional<std::string> live_config_of(const BotManager& bots, BotKind kind);

}  // namespace velmora::bot
