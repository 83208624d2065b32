#include "bot/engine/entry.hpp"

#include <cstdio>
#include <cstdlib>

#include "bot/engine/gates.hpp"
#include "bot/engine/market.hpp"
#include "exchange/table.hpp"
#include "lib/app.hpp"
#include "market/manager.hpp"
#include "membership/manager.hpp"
#include "signal/manager.hpp"
#include "signal/time.hpp"
#include "signal/veto.hpp"
#include "util/text.hpp"

namespace velmora::bot::engine::pipeline {
namespace {

constexpr double kExchangeMinimumUsdt = 5.0;

}  // namespace

bool fail_closed(const risk::RiskLimits& limits, const BotConfig& config) {
  return limits.fr_threshold_pct <= 0.05 || config.live;
}

precheck_rules::SignalCheckContext early_context(const signal::SignalManager& signals, const Evaluation& ev) {
  const exchange::ExchangeEntry* venue = exchange::find_exchange(ev.config.exchange_id);
  return precheck_rules::SignalCheckContext{.now = ev.now,
                                            .config = ev.config,
                                            .signal = ev.signal,
                                            .regime = ev.regime,
                                            .vetoed = signal::veto::is_vetoed(signals, ev.signal.id),
                                            .regime_vetoed = signal::regime_veto::has_veto(signals, ev.signal.id),
                                            .futures_venue = venue && venue->futures.has_value(),
                                            .market_held = ev.holds};
}

std::optional<Skip> early_checks(const precheck_rules::SignalCheckContext& ctx, bool manual) {
  if (auto skip = precheck_rules::check_market(ctx.config.kind, ctx.signal)) return skip;
  return precheck_rules::check_signal(ctx, manual);
}

EntryOutcome run(const Managers& m, const Evaluation& ev, const Providers& p) {
  const BotConfig& config = ev.config;
  const signal::Signal& s = ev.signal;
  if (auto skip = early_checks(early_context(m.signals, ev), ev.manual)) return *skip;

  const std::optional<double> price = p.price();
  const std::uint8_t leverage = precheck_rules::leverage_cap(config, ev.limits);
  SizeOutcome size = precheck_rules::size_entry(config, s, price, static_cast<std::int64_t>(ev.now), leverage,
                                                ev.manual);
  if (auto* skip = std::get_if<Skip>(&size)) return std::move(*skip);
  if (std::holds_alternative<Wait>(size)) return Wait{};
  SizedEntry& sized = std::get<SizedEntry>(size);

  if (sized.notional_usdt < kExchangeMinimumUsdt)
    return Skip{"belowExchangeMinimum", text::two_decimals(sized.notional_usdt)};

  // Read once: the gates below wait on the network, so two evaluations running together can both
  // pass capacity here; the caller checks the count again right before it opens.
  const std::uint64_t count = m.bots.position_count_of(config.kind);
  const precheck_rules::CapacityCounts counts{.open_positions = count,
                                              .bot_positions = count,
                                              .balance_usdt = ev.balance,
                                              .notional_usdt = sized.notional_usdt};
  return late_gates(m, ev, p, sized, counts);
}

EntryOutcome late_gates(const Managers& m, const Evaluation& ev, const Providers& p, const SizedEntry& sized,
                        const precheck_rules::CapacityCounts& counts) {
  const BotConfig& config = ev.config;
  const signal::Signal& s = ev.signal;
  // Time passed while the price was fetched.
  if (signal::veto::is_vetoed(m.signals, s.id)) return Skip{"invalidated", {}};
  if (signal::regime_veto::has_veto(m.signals, s.id)) return Skip{"vetoedByRegime", {}};
  const auto expires = signal::time::parse_ts_ms(s.expires_at);
  if (!expires || *expires <= ev.now) return Skip{"expired", {}};

  const bool closed = fail_closed(ev.limits, config);
  // Hand-opened trades carry ids the service never issued.
  if (!s.id.starts_with("manual-")) {
    switch (m.signals.signal_state(s, ev.now)) {
      case signal::SignalState::Resolved: return Skip{"signalResolved", {}};
      case signal::SignalState::Unknown:
        if (closed) return Skip{"signalStatusUnknown", {}};
        break;
      case signal::SignalState::Open: break;
    }
  }

  std::optional<double> funding_rate;
  if (config.kind != BotKind::Spot) {
    auto fr = funding_gate(p.funding(), s.direction, ev.limits.fr_threshold_pct, closed);
    if (!fr) return std::move(fr.error());
    funding_rate = *fr;
  }
  const auto market = config.kind == BotKind::Spot ? market::DepthMarket::spot : market::DepthMarket::futures;
  auto depth = depth_gate(p.depth(market), sized.notional_usdt, ev.limits.max_depth_share_pct, closed);
  if (!depth) return std::move(depth.error());

  if (auto skip = precheck_rules::check_capacity(ev.limits, config, counts)) return *skip;
  return AcceptedEntry{.entry = sized, .funding_rate = funding_rate, .depth = *depth};
}

}  // namespace velmora::bot::engine::pipeline

namespace velmora::bot::engine::entry {

EntryOutcome evaluate_signal(lib::App& app, std::uint64_t now, const BotConfig& config, const signal::Signal& s,
                             BtcRegime regime, bool manual, bool holds) {
  const auto signals = app.state<signal::SignalManager>();
  const auto bots = app.state<BotManager>();
  const auto risk = app.state<risk::RiskManager>();
  if (!signals || !bots || !risk) {
    std::fputs("entry pipeline: signal, bot or risk manager not registered\n", stderr);
    std::abort();
  }
  const auto membership = app.state<membership::MembershipManager>();
  const auto markets = app.state<market::MarketManager>();
  const std::string base = membership ? membership->api_base() : std::string();

  TokenCell cell;
  const pipeline::Providers providers{
      .price = [&] { return current_price(config.exchange_id, s.symbol, config.kind == BotKind::Spot, app); },
      .funding = [&]() -> std::optional<double> {
        const auto token = signin_token(cell, membership.get());
        if (!markets) return std::nullopt;
        const auto rows = markets->funding_rates(base, token);
        if (!rows) return std::nullopt;
        const auto row = pipeline::funding_rate_of(*rows, s.symbol);
        return row ? std::optional<double>(row->rate) : std::nullopt;
      },
      .depth = [&](market::DepthMarket market) -> std::optional<market::DepthAnalysis> {
        const auto token = signin_token(cell, membership.get());
        if (!markets) return std::nullopt;
        return markets->depth(base, token, market, s.symbol);
      },
  };
  const pipeline::Evaluation ev{.now = now,
                                .config = config,
                                .signal = s,
                                .regime = regime,
                                .manual = manual,
                                .holds = holds,
                                .limits = risk->limits(),
                                .balance = risk->balance()};
  return pipeline::run(pipeline::Managers{*signals, *bots}, ev, providers);
}

}  // namespace velmora::bot::engine::entry
