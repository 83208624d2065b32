/*
 * Decides whether a closed paper trade should take over the exit published for its signal.
 * recalc_trade runs its checks in a fixed order and the first that applies settles the answer, so
 * a trade that fits several statuses gets the earliest. A trade that passes them all is rebuilt as
 * a position by position_from_trade and closed again through the book's own arithmetic at the
 * published price and time. Nothing is stored here; the caller gets the decision.
 */
#include "bot/engine/recalc.hpp"

#include <cmath>

#include "bot/engine/close.hpp"
#include "signal/time.hpp"

namespace velmora::bot::engine {

bool is_service_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // Hyphens sit at these four places only, giving groups of 8-4-4-4-12; the version and variant
    // digits are not checked.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::recalc {
namespace {

constexpr std::uint64_t kMatchWindowMs = 120'000;

bool own_exit_follows_signal(std::string_view reason) {
  return reason == "tp" || reason == "sl" || reason == "veto" || reason == "horizon" || reason == "breakeven" ||
         reason == "invalidated";
}

// Null keeps an absent value distinct from a real 0.
template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

std::optional<OpenPosition> position_from_trade(const store::TradeRecord& t) {
  json::Value v = json::Value::object();
  v["signalId"] = t.signal_id;
  v["botKind"] = t.bot_kind;
  v["exchangeId"] = t.exchange_id;
  v["symbol"] = t.symbol;
  v["direction"] = t.direction == Direction::Short ? "short" : "long";
  v["entry"] = t.entry;
  // The levels are 0 here, so the result serves to price a given exit, not to place or check a
  // stop.
  v["tp"] = 0;
  v["sl"] = 0;
  v["leverage"] = t.leverage;
  v["capital"] = t.capital;
  v["frAtOpen"] = or_null(t.fr_at_open);
  v["ldAtOpen"] = or_null(t.ld_at_open);
  v["openedAt"] = t.opened_at;
  v["sizingMode"] = t.sizing_mode;
  v["riskPct"] = or_null(t.risk_pct);
  v["notionalUsdt"] = t.notional_usdt.value_or(0.0);
  v["effectiveLeverage"] = t.effective_leverage.value_or(0.0);
  v["riskCapped"] = t.risk_capped;
  // A row without a target counts as tp1, as it does in recalc_trade.
  v["tpTarget"] = t.tp_target.value_or("tp1");
  v["tpFallbackFrom"] = or_null(t.tp_fallback_from);
  auto p = OpenPosition::from_value(v);
  if (!p) return std::nullopt;
  return std::move(*p);
}

RecalcDecision recalc_trade(const store::TradeRecord& t, const signal::OstrelOutcome& o) {
  if (t.live) return std::string("live");
  std::string reason;
  if (o.exit_type == "tp_hit") reason = "tp";
  else if (o.exit_type == "sl_hit") reason = "sl";
  else if (o.exit_type == "be_scratch") reason = "breakeven";
  else if (o.exit_type == "invalidated") reason = "invalidated";
  else if (o.exit_type == "expired_unresolved") return std::string("expired");
  else return std::monostate{};

  const auto exit_at = signal::time::parse_ts_ms(o.exit_at);
  if (!exit_at) return std::monostate{};
  if (*exit_at < t.opened_at) return std::string("beforeFill");
  // The bound is one-sided: with an exit at 1,000,000, a close at 1,119,999 or at any earlier time
  // matches, and one at 1,120,000 goes on. Standing before the reason check, it also covers trades
  // the user closed.
  if (t.closed_at < *exit_at + kMatchWindowMs) return std::string("matches");
  if (!own_exit_follows_signal(t.exit_reason)) return std::string("userExit");
  // An invalidated outcome skips both the target and the partial check.
  if (reason != "invalidated") {
    if (t.tp_target && *t.tp_target != "tp1") return std::string("ownTarget");
    if (o.exit_type != "sl_hit" && o.execution && o.execution->partial_reachable) return std::string("partial");
  }
  const auto kind = kind_from_name(t.bot_kind);
  if (!kind) return std::string("unknownBot");
  // The finite test is needed beside the sign test, since infinity is greater than 0.
  if (!o.exit_price || !std::isfinite(*o.exit_price) || !(*o.exit_price > 0)) return std::string("noPrice");
  if (o.market_type != (*kind == BotKind::Spot ? "spot" : "futures")) return std::string("otherMarket");
  const auto position = position_from_trade(t);
  if (!position) return std::string("unreadable");

  const store::TradeRecord closed = book::trade_from_position(*position, *o.exit_price, reason, *exit_at);
  return store::TradeRecalc{closed.exit,     closed.exit_reason, closed.closed_at,
                            closed.pnl_pct,  closed.pnl_quote,   closed.unlevered_net_pct};
}

}  // namespace velmora::bot::engine::recalc
