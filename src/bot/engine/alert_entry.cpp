#include "bot/engine/alert_entry.hpp"

#include <cmath>

#include "bot/commands.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/engine/user_trades.hpp"
#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "tvlink/manager.hpp"

namespace velmora::bot::engine::user_entry {
namespace {

constexpr AlertVocabulary kTradingView{"tvBotRequired", "tvAlreadyOpen", "tvAlertOpened", "tvLateFillAdopted"};
constexpr AlertVocabulary kPine{"pineBotRequired", "pineAlreadyOpen", "pineOpened", "pineLateFillAdopted"};

std::unexpected<AlertEntryRefused> refused(std::string code, std::optional<OpenPosition> planned = std::nullopt) {
  return std::unexpected(AlertEntryRefused{std::move(code), std::move(planned), false});
}

}  // namespace

const AlertVocabulary& vocabulary(BotKind kind) { return kind == BotKind::Pine ? kPine : kTradingView; }

AlertEntryResult open_alert_entry(BotKind kind, lib::App& app, const TradeRequest& request, const AlertLevels&,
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

  // A live alert entry needs the adoption of late fills and the alert's own levels; until those exist it sends
  // nothing, so no order can leave a position outside the book.
  if (config->mode == TradeMode::Live) return refused("liveOpenUnavailable", std::move(planned));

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

void record_alert_result(lib::App& app, tvlink::AlertResult& r, std::optional<std::uint64_t> received_at,
                         std::optional<double> alert_price, const OpenPosition& p, double requested_qty) {
  r.position_id = p.signal_id;
  r.requested_qty = requested_qty;
  r.filled_qty = p.qty;
  r.avg_fill = p.entry;
  r.slippage_pct.reset();
  if (alert_price && std::isfinite(*alert_price) && *alert_price > 0 && std::isfinite(p.entry) && p.entry > 0) {
    const double s = (p.entry - *alert_price) / *alert_price * 100.0;
    r.slippage_pct = p.direction == Direction::Short ? -s : s;
  }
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
