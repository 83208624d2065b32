#include "riskview/whatif.hpp"

#include <cmath>

#include "bot/engine/position.hpp"
#include "bot/strategy/candidate.hpp"
#include "bot/strategy/driver.hpp"
#include "bot/strategy/validate.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "risk/risk.hpp"
#include "riskview/beta.hpp"
#include "riskview/collect.hpp"
#include "riskview/manager.hpp"
#include "riskview/stress.hpp"

namespace velmora::riskview::whatif {

namespace {

using bot::strategy::MarketKind;
using bot::strategy::Side;

bool usable(double v) { return std::isfinite(v) && v > 0; }

std::expected<ExposureEntry, std::string> trade_entry(const TradeCandidate& t) {
  if (!usable(t.entry) || !usable(t.take_profit) || !usable(t.stop_loss) || !usable(t.capital))
    return std::unexpected(std::string("whatifTradeIncomplete"));
  // Exactly these members: every other one takes the position reader's default.
  json::Value v = json::Value::object();
  v["signalId"] = "candidate";
  v["botKind"] = json::Codec<bot::BotKind>::write(t.bot_kind);
  v["exchangeId"] = "binance";
  v["symbol"] = t.symbol;
  v["direction"] = t.direction == bot::Direction::Short ? "short" : "long";
  v["entry"] = t.entry;
  v["tp"] = t.take_profit;
  v["sl"] = t.stop_loss;
  v["signalEntry"] = t.entry;
  v["leverage"] = t.leverage == 0 ? 1 : t.leverage;
  v["capital"] = t.capital;
  v["frAtOpen"] = nullptr;
  v["ldAtOpen"] = nullptr;
  v["openedAt"] = 0;
  v["notionalUsdt"] = t.notional_usdt;
  v["effectiveLeverage"] = t.effective_leverage;
  v["manual"] = true;
  auto position = json::Codec<bot::engine::OpenPosition>::read(v);
  if (!position) return std::unexpected(std::string("whatifTradeIncomplete"));
  const std::string label(json::Codec<bot::BotKind>::kNames[static_cast<std::size_t>(t.bot_kind)]);
  return ExposureEntry{
      .item = {.item = bot::strategy::PositionItem{std::move(*position), std::nullopt}, .mark = t.entry, .weight = 1.0},
      .id = "candidate",
      .label = label,
      .symbol = t.symbol,
      .capital = t.capital,
      .market = t.bot_kind == bot::BotKind::Spot ? MarketKind::Spot : MarketKind::Futures,
      .live = false,
      .direction = t.direction == bot::Direction::Short ? Side::Short : Side::Long,
      .source = ExposureSource::Manual};
}

std::expected<ExposureEntry, std::string> strategy_entry(const StrategyCandidate& s, std::uint8_t ceiling,
                                                         std::uint64_t hour_start) {
  if (!usable(s.price)) return std::unexpected(std::string("whatifNoPrice"));
  const auto& cfg = *s.config;
  if (auto ok = bot::strategy::validate::validate_config(cfg, ceiling); !ok) return std::unexpected(ok.error().text());
  const bot::strategy::OpenPlan plan{.bot_id = std::string(kWhatIfBotId),
                                     .seq = 1,
                                     .side = cfg.side,
                                     .budget = cfg.budget,
                                     .leverage = cfg.leverage == 0 ? 1.0 : static_cast<double>(cfg.leverage),
                                     .size_factor = 1.0,
                                     .costs = bot::strategy::costs_of(cfg.market),
                                     .max_duration_min = std::nullopt};
  const bot::strategy::StrategyBar flat{.open_time = hour_start,
                                        .close_time = hour_start + kHourMs - 1,
                                        .open = s.price,
                                        .high = s.price,
                                        .low = s.price,
                                        .close = s.price};
  auto cycle = std::visit(
      [&](const auto& p) -> std::expected<bot::strategy::CycleState, std::string> {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, bot::strategy::GridParams>)
          return bot::strategy::open_grid_cycle(plan, p, flat);
        else
          return bot::strategy::open_dca_cycle(plan, p, flat);
      },
      static_cast<const bot::strategy::StrategyParams::variant&>(cfg.params));
  if (!cycle) return std::unexpected(std::move(cycle.error()));
  (void)bot::strategy::step_cycle(*cycle, flat, true);
  cycle->core.events.clear();
  std::optional<bot::strategy::CycleDrawdown> drawdown;
  if (cfg.max_drawdown_pct && *cfg.max_drawdown_pct > 0)
    drawdown = bot::strategy::CycleDrawdown{*cfg.max_drawdown_pct, cfg.budget, cfg.budget, 0.0};
  const double capital = cycle->core.budget;
  return ExposureEntry{.item = {.item = bot::strategy::CycleItem{std::move(*cycle), drawdown},
                                .mark = s.price,
                                .weight = 1.0},
                       .id = "candidate",
                       .label = cfg.name,
                       .symbol = cfg.symbol,
                       .capital = capital,
                       .market = cfg.market,
                       .live = false,
                       .direction = cfg.side,
                       .source = bot::strategy::item_source(cfg.params)};
}

// The entry's own result at its mark: a fresh trade's fees, a fresh cycle's opening costs.
double result_at_mark(const ExposureEntry& e) {
  if (const auto* p = std::get_if<bot::strategy::PositionItem>(&e.item.item))
    return p->position.capital * p->position.net_pnl_pct(e.mark()) / 100.0;
  return bot::strategy::cycle_result(std::get<bot::strategy::CycleItem>(e.item.item).cycle, e.mark());
}

}  // namespace

std::expected<ExposureEntry, std::string> simulate_candidate(const Candidate& candidate, std::uint8_t ceiling,
                                                             std::uint64_t hour_start) {
  if (const auto* t = std::get_if<TradeCandidateVariant>(&candidate)) return trade_entry(t->trade);
  return strategy_entry(std::get<StrategyCandidate>(candidate), ceiling, hour_start);
}

WhatIfResult run(lib::App& app, const Candidate& candidate) {
  auto manager = app.state<RiskViewManager>();
  const auto gate = manager->enter_gate();
  const std::uint64_t now = app.clock().wall_ms();
  const std::uint64_t hour_start = now - now % kHourMs;
  auto membership = app.state<membership::MembershipManager>();

  const std::vector<ExposureEntry> paper = paper_entries(collect_exposures(app).priced);
  std::vector<BetaKey> keys;
  for (const auto& e : paper) keys.push_back(beta_key(e));
  BetaMap betas;
  if (membership) betas = refresh_betas(keys, now, *membership, *manager);
  const auto items = book_items(paper, betas, false);
  const BookResult book = scenario_result(items, kWhatIfMovePct, hour_start);
  WhatIfBook before{.pnl = book.pnl,
                    .pct_of_capital = book.pct_of_capital,
                    .included = book.included,
                    .excluded = book.excluded};
  for (const auto& e : paper) before.capital += e.capital;

  std::uint8_t ceiling = risk::limits_of(risk::RiskLevel::Cautious).max_leverage;
  if (auto risk = app.state<risk::RiskManager>()) ceiling = risk->limits().max_leverage;

  WhatIfResult out{.before = before};
  auto entry = simulate_candidate(candidate, ceiling, hour_start);
  if (!entry) {
    out.error = std::move(entry.error());
    return out;
  }
  const BetaOutcome beta = membership ? refresh_btc_history(entry->symbol, entry->market, now, *membership, *manager)
                                      : entry->symbol == "BTCUSDT" ? BetaOutcome(BetaInfo{1, 1, 1, 0, false})
                                                                   : BetaOutcome(std::unexpected("historySignIn"));
  if (!beta) {
    out.error = beta.error();
    return out;
  }
  out.candidate_beta = *beta;
  const double p0 = entry->mark();
  double factor = 1.0 + beta->beta * kWhatIfMovePct / 100.0;
  if (!(factor >= 0.01)) factor = 0.01;
  const double p1 = p0 * factor;
  const bot::strategy::StrategyBar stress{.open_time = hour_start,
                                          .close_time = hour_start + kHourMs - 1,
                                          .open = p0,
                                          .high = std::max(p0, p1),
                                          .low = std::min(p0, p1),
                                          .close = p1};
  const auto run = bot::strategy::run_candidate(entry->item, std::span(&stress, 1));
  const double pnl = result_at_mark(*entry) * entry->scale() + run.pnl_delta;
  out.candidate_pnl = pnl;
  WhatIfBook after{.pnl = before.pnl + pnl,
                   .capital = before.capital + entry->capital,
                   .included = before.included + 1,
                   .excluded = before.excluded};
  if (after.capital > 0) after.pct_of_capital = after.pnl / after.capital * 100.0;
  out.after = after;
  return out;
}

}  // namespace velmora::riskview::whatif
