#include "bot/engine/user_trades.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bot/commands.hpp"
#include "bot/engine/book.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/manager.hpp"
#include "exchange/manager.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "tvlink/message.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace velmora::bot::engine {
namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string_view trim_any(std::string_view s) {
  if (text::is_valid_utf8(s)) return text::trim_ws(s);
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

}  // namespace

Result<std::string> normalize_symbol(std::string_view text) {
  std::string s(trim_any(text));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // No longer than an alert keeps of a refused symbol, so a later refusal carries no more than that.
  bool ok = s.size() >= 5 && s.size() <= tvlink::message::kMaxKeptSymbolChars && s.ends_with("USDT");
  for (char c : s) ok = ok && ascii_alnum(c);
  if (!ok) return fail("tradeSymbolInvalid");
  return s;
}

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::user_trade {

std::string utc_ms_text(std::uint64_t ms) {
  using namespace std::chrono;
  const sys_days day{days{static_cast<std::int64_t>(ms / 86'400'000ULL)}};
  const year_month_day ymd{day};
  const std::uint64_t in_day = ms % 86'400'000ULL;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), in_day / 3'600'000,
                     in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000);
}

Status live_gate(const BotConfig& config, const TradeRequest& request) {
  if (request.mode == TradeMode::Paper) {
    if (config.live || config.mode == TradeMode::Live) return fail("manualTakePaperOnly");
    return {};
  }
  if (request.kind != BotKind::Futures) return fail("liveFuturesBinanceOnly");
  if (config.mode == TradeMode::Paper) return fail("tradeBotIsPaper");
  if (!config.live) return fail("liveArmRequired");
  if (!request.confirmation || trim_any(*request.confirmation) != "LIVE") return fail("liveConfirmRequired|LIVE");
  return {};
}

BotConfig config_for_trade(const BotConfig& config, const TradeRequest& request, std::uint8_t leverage) {
  BotConfig c = config;
  c.take_profit = TakeProfitTarget{TakeProfitKind::Tp1, 0.0};
  c.take_profit_overrides.clear();
  if (request.notional_usdt) {
    c.sizing = SizingMode::Fixed;
    c.capital = *request.notional_usdt / (leverage < 2 ? 1.0 : static_cast<double>(leverage));
  }
  return c;
}

signal::Signal synthetic_signal(const TradeRequest& request, std::string_view symbol, double price,
                                std::uint64_t now_ms, std::string_view id) {
  signal::Signal s;
  s.id = std::string(id);
  s.symbol = std::string(symbol);
  s.market_type = request.kind == BotKind::Spot ? "spot" : "futures";
  s.mode = "manual";
  s.direction = request.direction;
  s.entry = price;
  s.tp = {request.take_profit};
  s.sl = request.stop_loss;
  s.confidence = 0.0;
  const double risk = price - request.stop_loss;
  s.rr = std::isfinite(risk) && risk != 0.0 ? std::abs((request.take_profit - price) / risk) : 0.0;
  s.created_at = utc_ms_text(now_ms);
  s.expires_at = utc_ms_text(now_ms + 3'600'000ULL);
  return s;
}

}  // namespace velmora::bot::engine::user_trade

namespace velmora::bot::engine::tv_trade {

Status check_alert_limits(const BotConfig& config, const TvSettings& tv, std::string_view symbol, double notional,
                          std::uint8_t leverage, const AlertCounts& counts) {
  if (!config.symbols.empty()) {
    bool listed = false;
    for (const auto& s : config.symbols) listed = listed || ascii_equal_nocase(s, symbol);
    if (!listed) return fail("tvSymbolNotAllowed");
  }
  if (notional > tv.max_size_usdt + 1e-9) return fail("tvSizeAboveMax|" + text::two_decimals(tv.max_size_usdt));
  if (counts.opens_today >= tv.max_opens_per_day)
    return fail("tvDailyOpensFull|" + std::to_string(tv.max_opens_per_day));
  if (counts.open_positions >= config.max_positions)
    return fail("tvPositionsFull|" + std::to_string(config.max_positions));
  const double lev = leverage < 2 ? 1.0 : static_cast<double>(leverage);
  if (notional / lev + counts.margin_in_use_usdt > tv.budget_usdt + 0.005)
    return fail("tvBudgetFull|" + text::two_decimals(std::max(tv.budget_usdt - counts.margin_in_use_usdt, 0.0)));
  return {};
}

}  // namespace velmora::bot::engine::tv_trade

namespace velmora::bot::engine::user_trade {
namespace {

bool tripped_today(const lib::App& app, const BotManager& bots) {
  return bots.tripped_day() == utc_day_start(app.clock().wall_ms());
}

risk::RiskLimits current_limits(const lib::App& app) {
  const auto rm = app.state<risk::RiskManager>();
  return rm ? rm->limits() : risk::limits_of(risk::RiskLevel::Cautious);
}

}  // namespace

OpenPosition manual_position(const BotConfig& config, const signal::Signal& s, const AcceptedEntry& a,
                             std::uint64_t now) {
  const SizedEntry& e = a.entry;
  OpenPosition p = book::new_position(config, s, e.entry, e.leverage, now, e.resolved);
  p.risk_pct = e.risk_pct;
  p.notional_usdt = e.notional_usdt;
  p.qty = e.qty;
  p.effective_leverage = e.effective_leverage;
  p.sizing_mode = e.sizing_mode;
  p.risk_capped = e.risk_capped;
  p.ld_at_open = a.depth;
  p.manual = true;
  return p;
}

Result<PrecheckedTrade> precheck_trade(lib::App& app, const TradeRequest& request, std::optional<std::string> id) {
  const auto bots = app.state<BotManager>();
  if (!bots) return fail("botNotConfigured");
  const std::optional<BotConfig> config = bots->config(request.kind);
  const bool held = bots->holds_symbol(request.kind, trim_any(request.symbol));
  const bool tripped = tripped_today(app, *bots);

  auto symbol = id ? commands::check_action_bot(config, tripped, request, held)
                   : commands::validate_trade(config, tripped, request, held);
  if (!symbol) return std::unexpected(std::move(symbol.error()));

  const bool spot = request.kind == BotKind::Spot;
  // An empty list (not Binance, or not readable) leaves the symbol to the exchange.
  if (const auto ex = app.state<exchange::ExchangeManager>()) {
    const auto listed = ex->symbols(config->exchange_id, !spot, app.runtime().stop_token());
    if (!listed.empty() &&
        std::ranges::none_of(listed, [&](const std::string& l) { return ascii_equal_nocase(l, *symbol); }))
      return fail("tradeSymbolNotListed");
  }
  const auto price = current_price(config->exchange_id, *symbol, spot, app);
  if (!price || !std::isfinite(*price) || !(*price > 0)) return fail("priceUnavailable");
  if (auto sides = commands::check_levels_vs_fees(request.direction, *price, request.take_profit, request.stop_loss,
                                                  spot ? 0.002 : 0.001);
      !sides)
    return std::unexpected(std::move(sides.error()));

  const std::uint8_t leverage = precheck_rules::leverage_cap(*config, current_limits(app));
  const BotConfig trade_config = config_for_trade(*config, request, leverage);
  const std::uint64_t now = app.clock().wall_ms();
  const std::string trade_id = id ? std::move(*id) : commands::new_manual_id(now);
  const signal::Signal s = synthetic_signal(request, *symbol, *price, now, trade_id);

  const EntryOutcome outcome = entry::evaluate_signal(app, now, trade_config, s, bots->btc_regime(), true, held);
  if (const auto* skip = std::get_if<Skip>(&outcome)) return fail(skip->text());
  const auto* accepted = std::get_if<AcceptedEntry>(&outcome);
  if (!accepted) return fail("priceUnavailable");  // a manual entry never waits

  OpenPosition p = manual_position(trade_config, s, *accepted, now);
  p.horizon_ms = 0;
  return PrecheckedTrade{std::move(p), *price, config->capital};
}

Result<OpenPosition> open_user_trade(lib::App& app, const TradeRequest& request, const entry::EntrySteps& steps) {
  auto pre = precheck_trade(app, request);
  if (!pre) return std::unexpected(std::move(pre.error()));
  const auto bots = app.state<BotManager>();
  OpenPosition& p = pre->position;

  if (request.mode == TradeMode::Paper) {
    if (auto added = commands::add_manual_position(app, p); !added) return std::unexpected(std::move(added.error()));
    bots->push_recent(p.symbol, "userTradeOpened");
    bots->ensure_engine(app);
    return std::move(p);
  }

  if (!request.confirmed_margin_usdt) return fail("liveTermsRequired");
  const double confirmed = *request.confirmed_margin_usdt;
  if (!std::isfinite(confirmed) || std::abs(confirmed - p.capital) >= 0.005)
    return fail("liveTermsChanged|" + text::two_decimals(std::round(p.capital * 100.0) / 100.0));
  const auto config = bots->config(request.kind);
  if (!config) return fail("botNotConfigured");
  if (auto gate = live_gate(*config, request); !gate) return std::unexpected(std::move(gate.error()));
  if (!precheck_rules::trades_live(*config, request.kind)) return fail("liveFuturesBinanceOnly");
  const std::uint8_t leverage = precheck_rules::leverage_cap(*config, current_limits(app));
  const BotConfig trade_config = config_for_trade(*config, request, leverage);
  const signal::Signal s =
      synthetic_signal(request, p.symbol, p.entry, app.clock().wall_ms(), p.signal_id);

  p.live = true;
  auto fill = steps.open_live(app, trade_config, s, trade_config.take_profit, p.entry, p.notional_usdt, leverage, p);
  if (!fill) return std::unexpected(std::move(fill.error()));

  bots->consume_pilot(request.kind);
  bots->persist_pilot_left(app, request.kind);
  p.entry = fill->avg_fill_price;
  p.qty = fill->filled_qty;
  // The position holds what was filled, which a pilot cap may have made smaller than the sized notional.
  if (std::isfinite(fill->avg_fill_price * fill->filled_qty) && fill->avg_fill_price * fill->filled_qty > 0)
    p.notional_usdt = fill->avg_fill_price * fill->filled_qty;
  p.entry_order_id = fill->entry_order_id;
  p.stop_algo_id = fill->stop_algo_id;
  p.tp_algo_id = fill->tp_algo_id;
  p.live = true;
  p.unprotected = !fill->stop_algo_id;
  // The order is placed: the position joins the book whatever the limits say now.
  steps.add_position(app, p, {});
  journal::remove(app, p.signal_id, p.bot_kind);
  bots->push_recent(p.symbol, "userTradeOpened", "live");
  bots->ensure_engine(app);

  const auto now_config = bots->config(request.kind);
  if (tripped_today(app, *bots) || !now_config || !now_config->live)
    steps.close_position(app, p.signal_id, p.bot_kind, "stopped");
  return std::move(p);
}

}  // namespace velmora::bot::engine::user_trade
