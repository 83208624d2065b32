#include "bot/trade_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <random>

#include "bot/commands.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/manual_take.hpp"
#include "bot/engine/user_trades.hpp"
#include "lib/dispatch.hpp"
#include "lib/app.hpp"
#include "bot/validate.hpp"
#include "util/ids.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace velmora::bot::commands {
namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

double fee_rate(BotKind kind) { return kind == BotKind::Spot ? 0.002 : 0.001; }

double effective_leverage(const engine::OpenPosition& p) {
  return p.effective_leverage > 0 ? p.effective_leverage : static_cast<double>(p.leverage);
}

// |(target − from) / (from − stop)|, 0 when the risk is zero or not a number.
double reward_risk(double from, double target, double stop) {
  const double risk = from - stop;
  if (!std::isfinite(risk) || risk == 0.0) return 0.0;
  return std::abs((target - from) / risk);
}

Result<std::string> symbol_and_levels(const TradeRequest& r) {
  auto symbol = engine::normalize_symbol(r.symbol);
  if (!symbol) return symbol;
  if (!positive_finite(r.take_profit) || !positive_finite(r.stop_loss)) return fail("tradeLevelsInvalid");
  return symbol;
}

}  // namespace

std::string manual_id(std::uint64_t now_ms, std::uint32_t random) {
  return fmt::format("manual-{}-{:08x}", now_ms, random);
}

std::string new_manual_id(std::uint64_t now_ms) {
  thread_local std::mt19937 gen{std::random_device{}()};
  return manual_id(now_ms, static_cast<std::uint32_t>(gen()));
}

TradePreview preview_trade(const engine::OpenPosition& p, double bot_capital) {
  TradePreview v;
  v.bot_kind = p.bot_kind;
  v.symbol = p.symbol;
  v.direction = p.direction;
  v.entry = p.entry;
  v.take_profit = p.tp;
  v.stop_loss = p.sl;
  v.qty = p.qty;
  v.notional_usdt = p.notional_usdt;
  v.capital = p.capital;
  v.bot_capital = bot_capital;
  v.sizing_mode = p.sizing_mode;
  v.risk_capped = p.risk_capped;
  const double le = effective_leverage(p);
  v.effective_leverage = le;
  const bool spot = p.bot_kind == BotKind::Spot;
  if (spot) {
    v.leverage = 1;
  } else {
    const double top = std::max<double>(p.leverage, 1);
    const double n = p.notional_usdt > 0 ? p.notional_usdt : p.capital * le;
    if (p.capital > 0 && n > 0) {
      // Both infinite leave no ratio: the position's own leverage stands.
      const auto l = util::checked_integer<std::uint8_t>(std::min(std::ceil(n / p.capital), top));
      v.leverage = l ? std::max<std::uint8_t>(*l, 1) : static_cast<std::uint8_t>(top);
    } else {
      v.leverage = static_cast<std::uint8_t>(top);
    }
    if (p.entry > 0) {
      const double l = v.leverage;
      const double liq = p.direction == Direction::Long ? (1 - 1 / l) * p.entry / 0.975 : (1 + 1 / l) * p.entry / 1.025;
      if (positive_finite(liq)) v.liquidation_price = liq;
    }
  }
  v.loss_at_stop_usdt = p.net_pnl_pct(p.sl) * p.capital / 100.0;
  v.risk_pct_of_capital = bot_capital > 0 ? -v.loss_at_stop_usdt / bot_capital * 100.0 : 0.0;
  v.gain_at_target_usdt = p.net_pnl_pct(p.tp) * p.capital / 100.0;
  v.reward_risk = reward_risk(p.entry, p.tp, p.sl);
  v.fees_usdt = p.capital * le * fee_rate(p.bot_kind);
  return v;
}

SignalPreview preview_take(const engine::OpenPosition& p, double published_target) {
  SignalPreview v;
  v.bot_kind = p.bot_kind;
  v.signal_id = p.signal_id;
  v.symbol = p.symbol;
  v.direction = p.direction;
  v.entry = p.entry;
  v.published_entry = p.signal_entry;
  v.stop = p.sl;
  v.target = p.tp;
  v.tp_target = p.tp_target;
  v.rr_at_fill = reward_risk(p.entry, p.tp, p.sl);
  v.rr_published = reward_risk(p.signal_entry, published_target, p.sl);
  v.rr_low = v.rr_at_fill < 0.5;
  v.notional_usdt = p.notional_usdt;
  v.capital = p.capital;
  v.effective_leverage = effective_leverage(p);
  v.risk_capped = p.risk_capped;
  v.loss_at_stop_usdt = p.net_pnl_pct(p.sl) * p.capital / 100.0;
  v.gain_at_target_usdt = p.net_pnl_pct(p.tp) * p.capital / 100.0;
  v.fees_usdt = p.capital * v.effective_leverage * fee_rate(p.bot_kind);
  return v;
}

Result<std::string> validate_trade(const std::optional<BotConfig>& config, bool tripped_today,
                                   const TradeRequest& r, bool held) {
  if (!config) return fail("botNotConfigured");
  if (auto gate = engine::user_trade::live_gate(*config, r); !gate) return std::unexpected(gate.error());
  if (tripped_today) return fail("botDailyLossTripped");
  if (auto valid = validate_config(*config); !valid) return std::unexpected(valid.error());
  if (r.kind == BotKind::Spot) {
    if (r.direction == Direction::Short) return fail("spotLongOnly");
  } else if (r.kind != BotKind::Futures) {
    return fail("tradeBotKind");
  }
  auto symbol = symbol_and_levels(r);
  if (!symbol) return symbol;
  if (r.notional_usdt) {
    if (!positive_finite(*r.notional_usdt)) return fail("tradeSizeInvalid");
    if (*r.notional_usdt < 5.0) return fail("belowExchangeMinimum|" + text::two_decimals(*r.notional_usdt));
  }
  if (held) return fail("marketHeld");
  return symbol;
}

Result<std::string> check_action_bot(const std::optional<BotConfig>& config, bool tripped_today,
                                     const TradeRequest& r, bool held) {
  const bool pine = r.kind == BotKind::Pine;
  if (!config) return fail(pine ? "pineBotRequired" : "tvBotRequired");
  if (tripped_today) return fail("botDailyLossTripped");
  if (auto valid = validate_config(*config); !valid) return std::unexpected(valid.error());
  if ((r.kind != BotKind::TradingView && r.kind != BotKind::Pine) || r.kind != config->kind) return fail("tradeBotKind");
  auto symbol = symbol_and_levels(r);
  if (!symbol) return symbol;
  const std::optional<double> n = r.notional_usdt;
  if (!n || !positive_finite(*n)) return fail("tradeSizeInvalid");
  if (*n < 5.0) return fail("belowExchangeMinimum|" + text::two_decimals(*n));
  if (held) return fail(pine ? "pineAlreadyOpen" : "tvAlreadyOpen");
  return symbol;
}

Status check_levels_vs_fees(Direction d, double p, double t, double s, double f) {
  const bool is_long = d == Direction::Long;
  if (!(is_long ? t > p : t < p)) return fail("tradeTargetWrongSide");
  if (!(is_long ? s < p : s > p)) return fail("tradeStopWrongSide");
  const std::string fee = text::two_decimals(100.0 * f) + "%";
  if (f >= std::abs(p - s) / p) return fail("tradeStopInsideFees|" + fee);
  if (f >= std::abs(t - p) / p) return fail("tradeTargetInsideFees|" + fee);
  return {};
}

Status alert_live_gate(const BotConfig& c, bool venue_supported, const std::optional<LiveTerms>& accepted,
                       const LiveTerms& current) {
  if (c.mode == TradeMode::Paper) return fail("tradeBotIsPaper");
  if (!c.live) return fail("liveArmRequired");
  if (!venue_supported) return fail("liveFuturesBinanceOnly");
  if (!accepted) return fail("liveArmRequired");
  return terms_unchanged(accepted, current);
}

std::string alert_position_id(BotKind source, std::string_view key) {
  return std::string(source == BotKind::Pine ? "manual-pine-" : "manual-tv-") + util::sha256_hex(key, 12);
}

}  // namespace velmora::bot::commands

namespace velmora::bot::commands {
namespace {

bool present(const BotManager& bots, std::string_view signal_id, BotKind kind) {
  for (const auto& p : bots.positions())
    if (p.signal_id == signal_id && p.bot_kind == kind) return true;
  return false;
}

}  // namespace

Result<BotStatus> close_position(lib::App& app, std::string_view signal_id, BotKind kind, std::string_view reason) {
  const auto bots = app.state<BotManager>();
  if (!bots) return fail("positionNotFound");
  const bool before = present(*bots, signal_id, kind);
  if (before) engine::book::close_position(app, signal_id, kind, reason);
  if (!before) return fail("positionNotFound");
  if (present(*bots, signal_id, kind)) return fail("closeNotConfirmed");
  return bots->status();
}

Result<BotStatus> close_live_and_paper(lib::App& app, BotKind kind) {
  const auto bots = app.state<BotManager>();
  if (!bots) return fail("botSaveFirst");
  if (!bots->config(kind)) return fail("botSaveFirst");
  bots->stop_and_disarm(app, kind);
  bots->set_pilot_left(kind, 0);
  for (const std::string& id : live_position_ids(bots->positions(), kind))
    engine::book::close_position(app, id, kind, "manual");
  const std::size_t left = live_position_ids(bots->positions(), kind).size();
  // Re-read so that a configuration saved while the closes ran is not overwritten.
  if (auto config = bots->config(kind)) {
    config->live = false;
    config->mode = left > 0 ? TradeMode::Live : TradeMode::Paper;
    bots->save_config(app, std::move(*config));
  }
  if (left > 0) return fail("closeNotConfirmed|" + std::to_string(left));
  return bots->status();
}

void register_trade_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "bot_preview_trade", Run::task,
      [](App& app, const TradeRequest& r) -> Result<TradePreview> {
        auto pre = engine::user_trade::precheck_trade(app, r);
        if (!pre) return std::unexpected(std::move(pre.error()));
        return preview_trade(pre->position, pre->bot_capital);
      },
      app_handle(), arg<TradeRequest>("request")));
  t.add(command(
      "bot_open_trade", Run::task,
      [](App& app, const TradeRequest& r) { return engine::user_trade::open_user_trade(app, r); }, app_handle(),
      arg<TradeRequest>("request")));
  t.add(command(
      "bot_preview_take", Run::task,
      [](App& app, BotKind kind, const std::string& id) -> Result<SignalPreview> {
        auto taken = engine::manual::take_signal(app, kind, id);
        if (!taken) return std::unexpected(std::move(taken.error()));
        return preview_take(taken->position, taken->planned_tp);
      },
      app_handle(), arg<BotKind>("kind"), arg<std::string>("signalId")));
  t.add(command(
      "bot_take_signal", Run::task,
      [](App& app, BotKind kind, const std::string& id) -> Result<engine::OpenPosition> {
        auto taken = engine::manual::take_signal(app, kind, id);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (auto added = add_manual_position(app, taken->position); !added)
          return std::unexpected(std::move(added.error()));
        const auto bots = app.state<BotManager>();
        bots->mark_handled(kind, id);
        bots->push_recent(taken->position.symbol, "manualOpened");
        bots->ensure_engine(app);
        return std::move(taken->position);
      },
      app_handle(), arg<BotKind>("kind"), arg<std::string>("signalId")));
  t.add(command(
      "bot_close_position", Run::task,
      [](App& app, const std::string& id, BotKind kind) { return close_position(app, id, kind, "manual"); },
      app_handle(), arg<std::string>("signalId"), arg<BotKind>("kind")));
  t.add(command(
      "bot_close_live_and_paper", Run::task, [](App& app, BotKind kind) { return close_live_and_paper(app, kind); },
      app_handle(), arg<BotKind>("kind")));
}

}  // namespace velmora::bot::commands
