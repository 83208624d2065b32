#include "bot/engine/alert_entry.hpp"

#include <cmath>

#include "bot/commands.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/live_open.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/engine/user_trades.hpp"
#include "bot/manager.hpp"
#include "bot/pinebot/records.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/pine.hpp"
#include "tvlink/manager.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine::user_entry {
namespace {

constexpr AlertVocabulary kTradingView{"tvBotRequired", "tvAlreadyOpen", "tvAlertOpened", "tvLateFillAdopted"};
constexpr AlertVocabulary kPine{"pineBotRequired", "pineAlreadyOpen", "pineOpened", "pineLateFillAdopted"};

const AlertVocabulary& pick(BotKind kind) { return kind == BotKind::Pine ? kPine : kTradingView; }

std::unexpected<AlertEntryRefused> refused(std::string code, std::optional<OpenPosition> planned = std::nullopt) {
  return std::unexpected(AlertEntryRefused{std::move(code), std::move(planned), false});
}

AlertEntryResult open_live(lib::App& app, BotManager& bots, BotKind kind, const BotConfig& config,
                           const risk::RiskLimits& limits, const TradeRequest& request, const AlertLevels& levels,
                           OpenPosition planned) {
  const AlertVocabulary& words = pick(kind);
  const double requested_qty = planned.qty;
  const std::uint8_t leverage = precheck_rules::leverage_cap(config, limits);
  const BotConfig trade_config = user_trade::config_for_trade(config, request, leverage);
  const signal::Signal plan =
      user_trade::synthetic_signal(request, planned.symbol, planned.entry, app.clock().wall_ms(), planned.signal_id);
  planned.live = true;
  auto opened = live::open_live_position(std::pair{levels.tp, levels.sl}, TakeProfitTarget{TakeProfitKind::Tp1, 0.0},
                                         app, trade_config, plan, planned.entry, planned.notional_usdt, leverage,
                                         live::Pacing{live::kRetryPause, app.runtime().stop_token()}, &planned);
  if (!opened)
    return std::unexpected(AlertEntryRefused{std::move(opened.error().code), std::move(planned),
                                             opened.error().entry_sent});

  bots.consume_pilot(kind);
  bots.persist_pilot_left(app, kind);
  const live::LiveEntry& fill = *opened;
  OpenPosition p = std::move(planned);
  p.entry = fill.entry;
  p.qty = fill.qty;
  p.notional_usdt = p.entry * p.qty;
  p.entry_order_id = fill.entry_order_id;
  p.live = true;
  p.stop_algo_id = fill.stop_algo_id;
  p.tp_algo_id = fill.tp_algo_id;
  p.unprotected = !fill.stop_algo_id;
  p.tp = fill.tp;
  p.sl = fill.sl;
  book::add_position(app, p);
  journal::remove(app, p.signal_id, p.bot_kind);
  bots.push_recent(p.symbol, words.opened, "live");
  bots.ensure_engine(app);

  // The daily stop or a disarm may have come while the order was out: the fill is kept only as a closed trade.
  const std::uint64_t now = app.clock().wall_ms();
  const std::optional<BotConfig> now_config = bots.config(kind);
  if (bots.tripped_day() == utc_day_start(now) || !now_config || !now_config->live)
    book::close_position(app, p.signal_id, kind, "stopped", app.runtime().stop_token());
  return AlertEntryOpened{std::move(p), requested_qty};
}

}  // namespace

const AlertVocabulary& vocabulary(BotKind kind) { return pick(kind); }

bool pending_with_caller(lib::App& app, std::string_view position_id, BotKind kind) {
  if (kind == BotKind::TradingView) {
    const auto tv = app.state<tvlink::TvManager>();
    return tv && tv->with_state([&](const tvlink::TvLinkState& s) {
      return std::ranges::any_of(s.pending, [&](const tvlink::PendingEntry& e) {
        return e.planned.signal_id == position_id;
      });
    });
  }
  if (kind != BotKind::Pine) return false;
  const auto store = app.data_dir() ? app.state<store::StoreManager>() : nullptr;
  if (!store) return false;
  const auto rows = store::pine::pending_actions(*store);
  // Unreadable: the journal's recovery must not settle what the bot may settle too.
  if (!rows) return true;
  return std::ranges::any_of(*rows, [&](const store::pine::PendingRow& row) {
    const auto pending = pinebot::usable_pending(row.pending);
    return pending && pending->planned.signal_id == position_id;
  });
}

AlertEntryResult open_alert_entry(BotKind kind, lib::App& app, const TradeRequest& request, const AlertLevels& levels,
                                  std::string_view key, const entry::EntrySteps&) {
  const AlertVocabulary& words = vocabulary(kind);
  if ((kind != BotKind::TradingView && kind != BotKind::Pine) || kind != request.kind) return refused("tradeBotKind");
  const auto bots = app.state<BotManager>();
  const std::optional<BotConfig> config = bots ? bots->config(kind) : std::nullopt;
  if (!config) return refused(std::string(words.bot_required));
  const std::string id = commands::alert_position_id(kind, key);
  const auto rm = app.state<risk::RiskManager>();
  const risk::RiskLimits limits = rm ? rm->limits() : risk::limits_of(risk::RiskLevel::Cautious);

  if (config->mode == TradeMode::Live) {
    const LiveTerms current = precheck_rules::exposure_limits(*config, limits);
    if (auto gate = commands::alert_live_gate(*config, precheck_rules::trades_live(*config, kind),
                                              bots->live_terms(kind), current);
        !gate)
      return refused(std::move(gate.error()));
  } else if (config->live) {
    return refused("manualTakePaperOnly");
  }

  TradeRequest copy = request;
  copy.mode = config->mode;
  auto pre = user_trade::precheck_trade(app, copy, id);
  if (!pre) return refused(std::move(pre.error()));
  OpenPosition planned = std::move(pre->position);
  const double requested_qty = planned.qty;

  if (config->mode == TradeMode::Live) return open_live(app, *bots, kind, *config, limits, copy, levels, planned);

  if (auto added = commands::add_manual_position(app, planned); !added) {
    if (added.error() == "marketHeld") return refused(std::string(words.already_open));
    return refused(std::move(added.error()));
  }
  bots->push_recent(planned.symbol, words.opened);
  bots->ensure_engine(app);
  return AlertEntryOpened{std::move(planned), requested_qty};
}

}  // namespace velmora::bot::engine::user_entry

namespace velmora::bot::engine::tv_trade {

user_entry::AlertEntryResult open_alert_trade(lib::App& app, const TradeRequest& request,
                                              const user_entry::AlertLevels& levels, std::string_view key) {
  return user_entry::open_alert_entry(BotKind::TradingView, app, request, levels, key);
}

std::optional<double> slippage_pct(std::optional<double> alert_price, double avg_fill, Direction direction) {
  if (!alert_price || !std::isfinite(*alert_price) || !(*alert_price > 0) || !std::isfinite(avg_fill) ||
      !(avg_fill > 0))
    return std::nullopt;
  const double s = (avg_fill - *alert_price) / *alert_price * 100.0;
  return direction == Direction::Short ? -s : s;
}

void record_alert_result(lib::App& app, tvlink::AlertResult& r, std::optional<std::uint64_t> received_at,
                         std::optional<double> alert_price, const OpenPosition& p, double requested_qty) {
  r.position_id = p.signal_id;
  r.requested_qty = requested_qty;
  r.filled_qty = p.qty;
  r.avg_fill = p.entry;
  r.slippage_pct = slippage_pct(alert_price, p.entry, p.direction);
  r.latency_ms.reset();
  const auto tv = app.state<tvlink::TvManager>();
  const std::optional<std::uint64_t> now = tv ? tv->relay_now(app.clock().mono_ms()) : std::nullopt;
  if (received_at && now) r.latency_ms = *now > *received_at ? *now - *received_at : 0;
}

std::vector<const OpenPosition*> tradingview_positions(const std::vector<OpenPosition>& positions) {
  std::vector<const OpenPosition*> out;
  for (const auto& p : positions)
    if (p.bot_kind == BotKind::TradingView) out.push_back(&p);
  return out;
}

}  // namespace velmora::bot::engine::tv_trade
