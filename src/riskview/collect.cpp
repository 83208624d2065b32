/*
 * Gathers the open bot positions and open strategy cycles into one book, split by whether a usable
 * mark price exists. collect_exposures walks positions before cycles; entries with a mark are kept
 * whole for simulation, while the others are flattened at once by unpriced_row. The later helpers
 * work on the priced entries: rows_with_betas joins them with looked-up betas for display,
 * book_items picks the live or the paper side, and paper_entries copies the paper ones. An absent
 * bot or strategy manager contributes nothing and is not an error.
 */
#include "riskview/collect.hpp"

#include <cmath>

#include "bot/manager.hpp"
#include "bot/status.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/state.hpp"
#include "lib/app.hpp"

namespace velmora::riskview {

namespace {

using bot::strategy::MarketKind;
using bot::strategy::Side;

// NaN and infinity fail isfinite, zero and negatives fail the comparison; entries built here carry
// 0.0 when this test rejects the mark.
bool usable(double v) { return std::isfinite(v) && v > 0; }

void collect_positions(const lib::App& app, Collected& out, std::vector<ExposureRow>& unpriced) {
  const auto bots = app.state<bot::BotManager>();
  if (!bots) return;
  const bot::BotStatus status = bots->status();
  for (const auto& p : status.open_positions) {
    std::optional<double> mark;
    // Both signal id and bot kind must match, because two bot kinds can hold the same signal; the
    // first match wins, and without one the mark stays empty.
    for (const auto& m : status.marks)
      if (m.signal_id == p.signal_id && m.bot_kind == p.bot_kind) {
        mark = m.price;
        break;
      }
    const auto config = bots->config(p.bot_kind);
    const std::string kind(bot::kind_name(p.bot_kind));
    // The entry is built even without a usable mark, since unpriced_row still reads the stop and
    // liquidation price from its item. Every kind other than Spot counts as futures, and every
    // direction other than Short as long.
    ExposureEntry e{
        .item = {.item = bot::strategy::PositionItem{p, config ? config->max_loss_pct : std::nullopt},
                 .mark = mark && usable(*mark) ? *mark : 0.0,
                 .weight = 1.0},
        .id = "pos:" + kind + ":" + p.signal_id,
        .label = kind,
        .symbol = p.symbol,
        .capital = p.capital,
        .market = p.bot_kind == bot::BotKind::Spot ? MarketKind::Spot : MarketKind::Futures,
        .live = p.live,
        .direction = p.direction == bot::Direction::Short ? Side::Short : Side::Long,
        .source = bot::strategy::item_source(p)};
    if (mark && usable(*mark)) out.priced.push_back(std::move(e));
    else unpriced.push_back(unpriced_row(e));
  }
}

void collect_cycles(const lib::App& app, Collected& out, std::vector<ExposureRow>& unpriced) {
  const auto strategies = app.state<bot::strategy::StrategyManager>();
  if (!strategies) return;
  // Without the live manager every state is empty, so all cycles count as paper with weight 1.
  const auto live_states = app.state<bot::strategy_live::StrategyLiveManager>();
  for (auto& snap : strategies->open_cycle_snapshots()) {
    const auto state = live_states ? live_states->get(snap.bot.id) : std::nullopt;
    // A strategy that was switched off but still has a synced quantity, say 0.5, stays in the live
    // book until that quantity is 0.
    const bool live = state && (state->enabled || state->synced_qty != 0);
    // Factors strictly between 0 and 1 are taken as they are, such as 0.4; with 0, 1.5 or NaN, or
    // for a paper cycle, the weight is 1.0.
    const double factor = live && state->cycle_factor > 0 && state->cycle_factor < 1 ? state->cycle_factor : 1.0;
    const auto& cfg = snap.bot.config;
    std::optional<bot::strategy::CycleDrawdown> drawdown;
    if (cfg.max_drawdown_pct && *cfg.max_drawdown_pct > 0)
      drawdown = bot::strategy::CycleDrawdown{*cfg.max_drawdown_pct, snap.bot.peak_equity, cfg.budget,
                                              snap.bot.realized_quote};
    // Read before snap.cycle is moved into the entry below. With a budget of 500 and a factor of
    // 0.4 the entry's capital becomes 200.
    const double budget = snap.cycle.core.budget;
    const bool priced = snap.mark && usable(*snap.mark);
    ExposureEntry e{.item = {.item = bot::strategy::CycleItem{std::move(snap.cycle), drawdown},
                             .mark = priced ? *snap.mark : 0.0,
                             .weight = factor},
                    .id = "sb:" + snap.bot.id,
                    .label = cfg.name,
                    .symbol = cfg.symbol,
                    .capital = budget * factor,
                    .market = cfg.market,
                    .live = live,
                    .direction = cfg.side,
                    .source = bot::strategy::item_source(cfg.params)};
    if (priced) out.priced.push_back(std::move(e));
    else unpriced.push_back(unpriced_row(e));
  }
}

}  // namespace

// The managers are read one after the other, so positions and cycles may stem from slightly
// different moments.
Collected collect_exposures(const lib::App& app) {
  Collected out;
  std::vector<ExposureRow> unpriced_cycles;
  collect_positions(app, out, out.unpriced);
  collect_cycles(app, out, unpriced_cycles);
  out.unpriced.insert(out.unpriced.end(), std::make_move_iterator(unpriced_cycles.begin()),
                      std::make_move_iterator(unpriced_cycles.end()));
  return out;
}

// Also builds the priced rows: rows_with_betas passes a mark and a beta or error, while the
// collectors pass the entry alone and leave those fields empty.
ExposureRow unpriced_row(const ExposureEntry& e, std::optional<double> mark, std::optional<BetaInfo> beta,
                         std::optional<std::string> beta_error) {
  ExposureRow row{.id = e.id,
                  .source = e.source,
                  .label = e.label,
                  .symbol = e.symbol,
                  .market = e.market,
                  .live = e.live,
                  .direction = e.direction,
                  .capital = e.capital,
                  .mark = mark,
                  .beta = std::move(beta),
                  .beta_error = std::move(beta_error)};
  if (const auto* p = std::get_if<bot::strategy::PositionItem>(&e.item.item)) {
    // With entry 100 and sl 95 the row shows 95 until breakeven is armed, then 100. A value of 0
    // or below leaves the stop empty.
    const double stop = p->position.breakeven_armed ? p->position.entry : p->position.sl;
    if (stop > 0) row.stop = stop;
  } else {
    // std::get throws if the item is not a CycleItem, so a further item type would need its own
    // branch here.
    row.stop = bot::strategy::position_of(std::get<bot::strategy::CycleItem>(e.item.item).cycle).stop;
  }
  if (const auto liq = bot::strategy::item_liq_price(e.item); liq && usable(*liq)) row.liq = liq;
  return row;
}

std::vector<ExposureRow> rows_with_betas(std::span<const ExposureEntry> entries, const BetaMap& betas) {
  std::vector<ExposureRow> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    std::optional<BetaInfo> beta;
    std::optional<std::string> error;
    // A key missing from the map leaves both beta and error empty; a key that is found fills
    // exactly one of them.
    if (const auto it = betas.find(beta_key(e)); it != betas.end()) {
      if (it->second) beta = *it->second;
      else error = it->second.error();
    }
    out.push_back(unpriced_row(e, e.mark(), std::move(beta), std::move(error)));
  }
  return out;
}

// A failed lookup and a missing one both give an empty beta, and the error text is not passed on.
// `entries` must stay alive and must not reallocate while the items are in use.
std::vector<BookItem> book_items(std::span<const ExposureEntry> entries, const BetaMap& betas, bool live) {
  std::vector<BookItem> out;
  for (const auto& e : entries) {
    if (e.live != live) continue;
    const auto it = betas.find(beta_key(e));
    out.push_back({&e, it != betas.end() && it->second ? std::optional(*it->second) : std::nullopt});
  }
  return out;
}

std::vector<ExposureEntry> paper_entries(std::span<const ExposureEntry> entries) {
  std::vector<ExposureEntry> out;
  for (const auto& e : entries)
    if (!e.live) out.push_back(e);
  return out;
}

}  // namespace velmora::riskview
