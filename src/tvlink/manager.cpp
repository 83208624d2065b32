#include "tvlink/manager.hpp"

#include <algorithm>
#include <cmath>

#include "bot/commands.hpp"
#include "bot/engine/alert_entry.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/engine/user_trades.hpp"
#include "bot/manager.hpp"
#include "bot/passphrase.hpp"
#include "bot/strategy/symbol_minimum.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "bot/trade_commands.hpp"
#include "exchange/manager.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "tvlink/notify.hpp"
#include "tvlink/tasks.hpp"
#include "util/text.hpp"

namespace velmora::tvlink {
namespace {

using bot::BotKind;
using bot::Direction;
using message::AlertMessage;

void bump_opens(std::optional<Opens>& opens, std::uint64_t now_ms) {
  const std::uint64_t day = now_ms - now_ms % kDayMs;
  if (opens && opens->first == day) {
    ++opens->second;
  } else {
    opens = Opens{day, 1};
  }
}

platform::HttpClientOptions request_options() {
  platform::HttpClientOptions o;
  o.timeout = std::chrono::milliseconds(10'000);
  return o;
}

platform::HttpClientOptions stream_options() {
  platform::HttpClientOptions o;
  o.timeout.reset();
  o.connect_timeout = std::chrono::milliseconds(10'000);
  return o;
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// A percentage level priced from p; a price level as it is.
double level_price(const bot::Level& l, double p, Direction d, bool take_profit) {
  if (l.kind == bot::LevelKind::Price) return l.value;
  const bool up = (d == Direction::Long) == take_profit;
  return up ? p * (1 + l.value / 100.0) : p * (1 - l.value / 100.0);
}

}  // namespace

bool trades_live(const bot::BotConfig& c) { return c.live || c.mode == bot::TradeMode::Live; }

double minimum_order_value(double price, double step, double min_qty, double min_notional) {
  // fmax passes a NaN operand over in favour of the other.
  double q = std::fmax(min_qty, min_notional > 0 ? min_notional / price : 0.0);
  q = std::fmax(q, step);
  const double n = std::ceil(q / step - 1e-9);
  return std::ceil(n * step * price * 100.0 - 1e-6) / 100.0;
}

TvManager::TvManager(LinkTimings timings)
    : timings_(timings), client_(request_options()), stream_client_(stream_options()) {}

bool TvManager::link_wanted() const {
  std::lock_guard lk(mu_);
  return state_.receive || state_.execute;
}

bool TvManager::seen(const TvLinkState& state, std::string_view event_id) {
  // White space is no part of a number here, though the shared reader trims it.
  const auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    const std::string_view digits = s.starts_with('+') ? s.substr(1) : s;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return text::parse_unsigned(s);
  };
  if (state.cursor) {
    const auto cursor = number(*state.cursor), id = number(event_id);
    if (cursor && id && *id <= *cursor) return true;
  }
  return std::ranges::any_of(state.results, [event_id](const AlertResult& r) { return r.event_id == event_id; });
}

Stored TvManager::snapshot() const {
  std::lock_guard lk(mu_);
  return Stored{state_.receive, state_.execute, state_.cursor,  state_.results,
                state_.seen,    state_.opens,   state_.pending, state_.notify_touched};
}

void TvManager::apply_stored(Stored s) {
  std::lock_guard lk(mu_);
  state_.receive = s.receive;
  state_.execute = s.execute;
  state_.cursor = std::move(s.cursor);
  state_.results = std::move(s.results);
  state_.seen = std::move(s.seen);
  state_.opens = s.opens;
  state_.pending = std::move(s.pending);
  state_.notify_touched = s.notify_touched;
}

Status TvManager::with_store(lib::App& app) {
  if (!app.data_dir()) return fail("appDataDirUnavailable");
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("appDataDirUnavailable");
  return persist_state(*store, snapshot());
}

Status TvManager::persist_state(store::StoreManager& store, const Stored& stored) {
  return store::meta::set(store, kStateKey, json::write_text(stored));
}

Restored TvManager::restore_state(store::StoreManager& store) {
  auto text = store::meta::get(store, kStateKey);
  if (!text || !*text) return {};
  auto stored = json::read_text<Stored>(**text);
  if (!stored) return Restored{{}, std::move(**text)};
  return Restored{std::move(*stored), std::nullopt};
}

void TvManager::spawn_tasks(lib::App& app) {
  const auto store = app.data_dir() ? app.state<store::StoreManager>() : nullptr;
  if (store) {
    Restored r = restore_state(*store);
    if (r.unreadable) (void)store::meta::set_aside(*store, kStateKey, *r.unreadable, app.clock().wall_ms());
    apply_stored(std::move(r.stored));
  }
  if (auto self = app.state<TvManager>(); self.get() == this) {
    app.runtime().spawn_loop("tv-stream", [self, &app](std::stop_token st) { self->stream_supervisor(app, st); });
    app.runtime().spawn_loop("tv-executor", [self, &app](std::stop_token st) { self->executor_task(app, st); });
  }
}

std::optional<std::uint64_t> TvManager::relay_now(std::uint64_t mono_now_ms) const {
  std::lock_guard lk(mu_);
  if (!state_.server_clock) return std::nullopt;
  const auto [relay, at] = *state_.server_clock;
  return relay + (mono_now_ms > at ? mono_now_ms - at : 0);
}

void TvManager::set_server_clock(std::uint64_t relay_ms, std::uint64_t mono_ms) {
  std::lock_guard lk(mu_);
  state_.server_clock = std::pair{relay_ms, mono_ms};
}

std::uint32_t TvManager::opens_today(std::uint64_t now_ms) const {
  std::lock_guard lk(mu_);
  const std::uint64_t day = now_ms - now_ms % kDayMs;
  return state_.opens && state_.opens->first == day ? state_.opens->second : 0;
}

void TvManager::count_open(std::uint64_t now_ms) {
  std::lock_guard lk(mu_);
  bump_opens(state_.opens, now_ms);
}

void TvManager::set_last_error(const Status& saved) {
  if (saved) return;
  std::lock_guard lk(mu_);
  state_.last_error = saved.error();
}

void TvManager::handle_event(lib::App& app, const TvAlertEvent& event) {
  bool execute = false;
  {
    std::lock_guard lk(mu_);
    if (seen(state_, event.id)) return;
    state_.cursor = event.id;
    execute = state_.execute;
  }
  const std::optional<std::uint64_t> relay = relay_now(app.clock().mono_ms());
  set_last_error(with_store(app));

  const auto bots = app.state<bot::BotManager>();
  const std::optional<bot::BotConfig> config = bots ? bots->config(BotKind::TradingView) : std::nullopt;
  const std::uint64_t max_age_ms =
      config && config->tv ? static_cast<std::uint64_t>(config->tv->stale_s) * 1000 : kDefaultMaxAgeMs;
  auto parsed = message::parse_alert(event.body, event.test, execute,
                                     message::AlertClock{event.received_at, relay, event.app_offline}, max_age_ms);

  AlertResult r;
  r.event_id = event.id;
  r.received_at = event.received_at;
  r.handled_at = app.clock().wall_ms();
  if (!parsed) {
    tasks::fill_result_action(r, parsed.error().symbol, parsed.error().action, parsed.error().bot_kind);
    r.outcome = parsed.error().code;
  } else {
    apply_action(app, *parsed, event, r);
  }
  r.test = event.test || r.outcome == "tvTestOnly";
  if (!r.bot_name) tasks::fill_result_bot(r, config);

  {
    std::lock_guard lk(mu_);
    state_.results.insert(state_.results.begin(), r);
    if (state_.results.size() > kMaxResults) state_.results.resize(kMaxResults);
  }
  set_last_error(with_store(app));
  app.emit("tvlink:result", json::Value(event.id));
  if (auto text = tasks::notice_for(r, execute)) notify(app, Notice{std::move(*text), "botError", r.mode == "live"});
}

void TvManager::apply_action(lib::App& app, const AlertMessage& m, const TvAlertEvent& event, AlertResult& r) {
  tasks::fill_result_action(r, m.symbol, m.action, m.spot ? BotKind::Spot : BotKind::Futures);
  r.alert_price = m.price;
  if (m.market_position)
    r.strategy = std::string(message::action_word(m.action)) + " " + std::string(message::position_word(*m.market_position));

  const auto bots = app.state<bot::BotManager>();
  const std::optional<bot::BotConfig> config = bots ? bots->config(BotKind::TradingView) : std::nullopt;
  if (config) {
    const bot::TvSettings tv = config->tv.value_or(bot::TvSettings{});
    tasks::fill_result_bot(r, config);
    const auto verdict = bot::verify_passphrase_blocking(
        app.runtime(), tv, m.passphrase ? std::optional<std::string_view>(*m.passphrase) : std::nullopt);
    if (verdict == bot::PassphraseCheck::Legacy) {
      r.outcome = "tvPassphraseReset";
      return;
    }
    if (verdict == bot::PassphraseCheck::Wrong) {
      r.outcome = "tvPassphraseWrong";
      return;
    }
  }

  {
    SeenAlert s{tasks::alert_hash(event.body), m.id, event.received_at.value_or(0)};
    std::lock_guard lk(mu_);
    if (tasks::recent_duplicate(state_.seen, s.hash, s.tag, s.at_ms)) {
      r.outcome = "tvDuplicate";
      return;
    }
    std::uint64_t reference = s.at_ms;
    for (const auto& held : state_.seen) reference = std::max(reference, held.at_ms);
    state_.seen.push_back(std::move(s));
    tasks::prune_recent_alerts(state_.seen, reference);
  }

  if (m.spot) return spot_road(app, m, config, r);
  if (!config) {
    r.outcome = "tvBotRequired";
    return;
  }
  futures_road(app, m, event, *config, r);
}

void TvManager::spot_road(lib::App& app, const AlertMessage& m, const std::optional<bot::BotConfig>& tradingview,
                          AlertResult& r) {
  if (tradingview && trades_live(*tradingview)) {
    r.outcome = "tvSpotPaperOnly";
    return;
  }
  r.bot_name = "spot";
  r.mode = "paper";
  const auto bots = app.state<bot::BotManager>();
  if (!bots) {
    r.outcome = "botNotConfigured";
    return;
  }
  std::optional<tasks::FoundPosition> held;
  for (const auto& p : bots->positions())
    if (p.bot_kind == BotKind::Spot && !p.live && p.signal_id.starts_with("manual-") &&
        text::ascii_iequal(p.symbol, m.symbol)) {
      held = tasks::FoundPosition{p.signal_id, p.bot_kind, p.symbol};
      break;
    }

  auto plan = tasks::plan_alert_steps(m, held ? tasks::HeldSide::Long : tasks::HeldSide::None);
  if (!plan) {
    r.outcome = plan.error();
    return;
  }
  if (plan->step == tasks::AlertPlan::Step::Flip) {
    r.outcome = "spotLongOnly";
    return;
  }
  if (plan->step == tasks::AlertPlan::Step::Close) {
    r.position_id = held->id;
    auto closed = bot::commands::close_position(app, held->id, BotKind::Spot, "trigger");
    r.outcome = closed ? "closed" : closed.error();
    return;
  }

  if (!m.tp || !m.sl) {
    r.outcome = "tvBadLevels";
    return;
  }
  double price = 0.0;
  if (m.tp->kind == bot::LevelKind::Pct || m.sl->kind == bot::LevelKind::Pct) {
    const auto spot = bots->config(BotKind::Spot);
    if (!spot) {
      r.outcome = "botNotConfigured";
      return;
    }
    if (trades_live(*spot)) {
      r.outcome = "manualTakePaperOnly";
      return;
    }
    auto symbol = bot::engine::normalize_symbol(m.symbol);
    if (!symbol) {
      r.outcome = symbol.error();
      return;
    }
    const auto p = bot::engine::current_price(spot->exchange_id, *symbol, true, app);
    if (!p || !positive_finite(*p)) {
      r.outcome = "priceUnavailable";
      return;
    }
    price = *p;
  }
  bot::TradeRequest request;
  request.kind = BotKind::Spot;
  request.symbol = m.symbol;
  request.direction = plan->direction;
  request.notional_usdt = m.size_usdt;
  request.take_profit = level_price(*m.tp, price, plan->direction, true);
  request.stop_loss = level_price(*m.sl, price, plan->direction, false);
  request.mode = bot::TradeMode::Paper;
  auto opened = bot::engine::user_trade::open_user_trade(app, request);
  if (!opened) {
    r.outcome = opened.error();
    return;
  }
  r.position_id = opened->signal_id;
  r.requested_qty = opened->qty;
  r.filled_qty = opened->qty;
  r.avg_fill = opened->entry;
  r.outcome = "opened";
}

void TvManager::futures_road(lib::App& app, AlertMessage m, const TvAlertEvent& event,
                             const bot::BotConfig& tradingview, AlertResult& r) {
  const auto exchanges = app.state<exchange::ExchangeManager>();
  const std::vector<std::string> listed =
      exchanges ? exchanges->symbols(tradingview.exchange_id, true) : std::vector<std::string>{};
  auto found = tasks::symbol_listed(m.symbol, listed);
  if (!found) {
    r.outcome = found.error();
    return;
  }
  m.symbol = found->symbol;
  r.symbol = m.symbol;
  if (m.price) *m.price *= found->factor;
  for (auto* level : {&m.tp, &m.sl})
    if (*level && (*level)->kind == bot::LevelKind::Price) (*level)->value *= found->factor;
  r.alert_price = m.price;

  const auto bots = app.state<bot::BotManager>();
  const std::vector<bot::engine::OpenPosition> positions = bots->positions();
  const bot::engine::OpenPosition* held = nullptr;
  for (const auto& p : positions)
    if (p.bot_kind == BotKind::TradingView && text::ascii_iequal(p.symbol, m.symbol)) {
      held = &p;
      break;
    }
  const tasks::HeldSide side = !held                                ? tasks::HeldSide::None
                               : held->direction == Direction::Long ? tasks::HeldSide::Long
                                                                    : tasks::HeldSide::Short;
  auto plan = tasks::plan_alert_steps(m, side);
  if (!plan) {
    r.outcome = plan.error();
    if (plan.error() == "tvNothingToClose")
      if (const auto other = bot::commands::holder_kind(positions, m.symbol, BotKind::TradingView))
        r.outcome = "tvCloseNotOwn|" + std::string(bot::kind_name(*other));
    return;
  }
  using Step = tasks::AlertPlan::Step;
  if (plan->step != Step::Close && !bots->running_config(BotKind::TradingView)) {
    r.outcome = "tvBotStopped";
    return;
  }
  switch (plan->step) {
    case Step::Open: {
      auto opened = trigger_open(app, event, m, tradingview, r, plan->direction);
      r.outcome = opened ? "opened" : opened.error();
      return;
    }
    case Step::Close: {
      auto closed = trigger_close(app, *held, r);
      r.outcome = closed ? "closed" : closed.error();
      return;
    }
    case Step::Flip: {
      if (auto closed = trigger_close(app, *held, r); !closed) {
        r.outcome = "tvFlipCloseFailed|" + closed.error();
        return;
      }
      auto opened = trigger_open(app, event, m, tradingview, r, plan->direction);
      r.outcome = opened ? "flipped" : "tvFlipOpenRefused|" + opened.error();
      return;
    }
  }
}

Status TvManager::trigger_close(lib::App& app, const bot::engine::OpenPosition& position, AlertResult& r) {
  r.position_id = position.signal_id;
  auto closed = bot::commands::close_position(app, position.signal_id, position.bot_kind, "trigger");
  if (!closed) return std::unexpected(std::move(closed.error()));
  return {};
}

Status TvManager::trigger_open(lib::App& app, const TvAlertEvent& event, const AlertMessage& alert,
                               const bot::BotConfig& config, AlertResult& r, Direction direction) {
  if (!config.tv) return fail("tvSettingsMissing");
  if (!alert.tp || !alert.sl) return fail("tvBadLevels");
  const bot::TvSettings& tv = *config.tv;
  const double size = alert.size_usdt.value_or(tv.max_size_usdt);
  const auto rm = app.state<risk::RiskManager>();
  const risk::RiskLimits limits = rm ? rm->limits() : risk::limits_of(risk::RiskLevel::Cautious);
  const std::uint8_t leverage = bot::engine::precheck_rules::leverage_cap(config, limits);

  const auto bots = app.state<bot::BotManager>();
  const std::vector<bot::engine::OpenPosition> positions = bots->positions();
  bot::engine::tv_trade::AlertCounts counts;
  for (const auto* p : bot::engine::tv_trade::tradingview_positions(positions)) {
    ++counts.open_positions;
    counts.margin_in_use_usdt += p->capital;
  }
  const std::uint64_t now = app.clock().wall_ms();
  counts.opens_today = opens_today(now);
  if (auto ok = bot::engine::tv_trade::check_alert_limits(config, tv, alert.symbol, size, leverage, counts); !ok)
    return ok;

  if (config.mode == bot::TradeMode::Live) {
    if (const auto other = bot::commands::holder_kind(positions, alert.symbol, BotKind::TradingView))
      return fail("tvSymbolHeldBy|" + std::string(bot::kind_name(*other)));
    if (bot::strategy_live::symbol_in_live_use(app, alert.symbol)) return fail("tvSymbolHeldBy|strategy");
  }

  const auto price = bot::engine::current_price(config.exchange_id, alert.symbol, config.kind == BotKind::Spot, app);
  if (!price || !positive_finite(*price)) return fail("priceUnavailable");
  const double p = *price;
  if (alert.price) {
    const double moved = std::abs(p - *alert.price) / *alert.price * 100.0;
    if (moved > tv.price_guard_pct + 1e-9) return fail("tvPriceMoved|" + text::two_decimals(moved) + "%");
  } else if (tv.require_price) {
    return fail("tvPriceRequired");
  }

  if (config.exchange_id == "binance") {
    // Without the rules the minimum is not known and not checked.
    if (const auto rules = bot::strategy::commands::symbol_minimum(app, alert.symbol);
        rules && positive_finite(rules->step_size)) {
      const double minimum = minimum_order_value(p, rules->step_size, rules->min_qty, rules->min_notional);
      if (auto ok = bot::engine::precheck_rules::check_symbol_minimum(alert.symbol, size, tv.max_size_usdt, minimum);
          !ok)
        return ok;
    }
  }

  bot::TradeRequest request;
  request.kind = BotKind::TradingView;
  request.symbol = alert.symbol;
  request.direction = direction;
  request.take_profit = level_price(*alert.tp, p, direction, true);
  request.stop_loss = level_price(*alert.sl, p, direction, false);
  request.mode = config.mode;
  request.notional_usdt = size;
  auto entry = bot::engine::tv_trade::open_alert_trade(app, request, {*alert.tp, *alert.sl}, event.id);
  if (!entry) {
    auto& refused = entry.error();
    if (!refused.entry_sent) return fail(refused.code);
    // The order may still fill: the open counts, and the executor settles the entry later.
    std::lock_guard lk(mu_);
    bump_opens(state_.opens, now);
    if (refused.planned) {
      r.requested_qty = refused.planned->qty;
      r.position_id = refused.planned->signal_id;
      state_.pending.push_back(PendingEntry{event.id, *refused.planned, *alert.tp, *alert.sl, app.clock().wall_ms(),
                                            event.received_at});
    }
    return fail("livePending|" + refused.code);
  }
  count_open(now);
  bot::engine::tv_trade::record_alert_result(app, r, event.received_at, alert.price, entry->position,
                                             entry->requested_qty);
  return {};
}

}  // namespace velmora::tvlink
