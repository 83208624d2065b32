#pragma once
// The entry pipeline: for one signal bot and one signal, whether a position is to be opened now and
// with which size, or the reason why not. It opens nothing and records nothing; the caller does.
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "bot/engine/precheck_rules.hpp"
#include "market/client.hpp"
#include "market/records.hpp"
#include "risk/risk.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::signal {
class SignalManager;
}

namespace velmora::bot::engine {

struct AcceptedEntry {
  SizedEntry entry;
  std::optional<double> funding_rate;  // percent, as the service gives it
  std::optional<double> depth;         // bid + ask depth in USD
  bool operator==(const AcceptedEntry&) const = default;
};

using EntryOutcome = std::variant<AcceptedEntry, Skip, Wait>;

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::pipeline {

// The only way market data reaches the pipeline.
struct Providers {
  std::function<std::optional<double>()> price;
  // The signal symbol's funding rate; none when unavailable or not listed.
  std::function<std::optional<double>()> funding;
  std::function<std::optional<market::DepthAnalysis>(market::DepthMarket)> depth;
};

// One evaluation's inputs, with the risk snapshots taken before its first check.
struct Evaluation {
  std::uint64_t now = 0;
  const BotConfig& config;
  const signal::Signal& signal;
  BtcRegime regime = BtcRegime::Unknown;
  bool manual = false;
  bool holds = false;
  risk::RiskLimits limits;
  double balance = 0.0;
};

// The registry parts the checks read.
struct Managers {
  const signal::SignalManager& signals;
  const BotManager& bots;
};

// Market, eligibility, price, leverage, sizing, exchange minimum and the position count; then late_gates.
EntryOutcome run(const Managers& m, const Evaluation& ev, const Providers& p);

// The checks before any market data: what the eligibility check reads, and run's first two steps on it.
precheck_rules::SignalCheckContext early_context(const signal::SignalManager& signals, const Evaluation& ev);
std::optional<Skip> early_checks(const precheck_rules::SignalCheckContext& ctx, bool manual);

// The veto and expiry rechecks, the signal's status, the funding and depth gates, then capacity.
EntryOutcome late_gates(const Managers& m, const Evaluation& ev, const Providers& p, const SizedEntry& sized,
                        const precheck_rules::CapacityCounts& counts);

// An evaluation is fail-closed at the most careful levels and whenever the bot trades live: unknown
// market data or signal status then refuses instead of being passed over.
bool fail_closed(const risk::RiskLimits& limits, const BotConfig& config);

}  // namespace velmora::bot::engine::pipeline

namespace velmora::bot::engine::entry {

// Takes the risk snapshots, gives the evaluation its own token cell (asked only once a market-data
// gate is reached) and binds the price, funding and depth providers to the registered managers.
EntryOutcome evaluate_signal(lib::App& app, std::uint64_t now, const BotConfig& config, const signal::Signal& s,
                             BtcRegime regime, bool manual, bool holds);

}  // namespace velmora::bot::engine::entry
