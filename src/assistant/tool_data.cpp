/*
 * Gathers the app's current state into the JSON values that the assistant's read tools return. The
 * context functions take the managers they need from the App, read them at the call and build a
 * new value; AppToolContext forwards to them, but serves the briefing and the risk view from its
 * own members, fixed when it was constructed. Where a figure cannot be read, an unavailable object
 * with a reason, a null or an empty list stands in for it, so the rest of the reply still reaches
 * the model.
 */
#include "assistant/tool_data.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "bot/manager.hpp"
#include "bot/status.hpp"
#include "bot/strategy/presets.hpp"
#include "bot/strategy/read_commands.hpp"
#include "bot/strategy/view.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "json/codec.hpp"
#include "lib/app.hpp"
#include "signal/manager.hpp"
#include "store/store.hpp"
#include "store/strategy/queries.hpp"
#include "store/trades.hpp"

namespace velmora::assistant::commands {
namespace {

using Value = json::Value;

// The record's JSON form, or none when it cannot be written.
template <class T>
std::optional<Value> try_write(const T& record) {
  // An exception from the codec ends here as none, so one record that cannot be written does not
  // cost the caller the records around it.
  try {
    return json::Codec<T>::write(record);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The figure of a store read: its JSON form, or the unavailable object with the read's code or "serialize".
template <class T>
Value figure(const Result<T>& read) {
  if (!read) return unavailable(read.error());
  auto v = try_write(*read);
  return v ? std::move(*v) : unavailable("serialize");
}

// Without a manager the caller gets a default-built status, not an unavailable object, so the
// reply keeps its usual keys.
bot::BotStatus bot_status(lib::App& app) {
  const auto bots = app.state<bot::BotManager>();
  return bots ? bots->status() : bot::BotStatus{};
}

// Fetched only after the bot status is built, so the two managers' locks are never held together.
std::vector<bot::strategy::StrategyBotView> strategy_views(lib::App& app) {
  const auto strategies = app.state<bot::strategy::StrategyManager>();
  return strategies ? bot::strategy::commands::list_views(*strategies)
                    : std::vector<bot::strategy::StrategyBotView>{};
}

// Null means that no config is set; an unavailable object means that one exists but could not be
// written. The two must stay apart for the reader.
Value config_or_null(const std::optional<bot::BotConfig>& config) {
  if (!config) return nullptr;
  auto v = try_write(*config);
  return v ? std::move(*v) : unavailable("serialize");
}

// JSON has no form for NaN or infinity, so such a figure is sent as an explicit null.
Value number(double x) { return std::isfinite(x) ? Value(x) : Value(nullptr); }

Value optional_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

}  // namespace

Value unavailable(std::string_view reason) {
  Value v = Value::object();
  v["status"] = "unavailable";
  v["reason"] = reason;
  return v;
}

Value bots_context(lib::App& app) {
  const bot::BotStatus status = bot_status(app);
  Value out = Value::object();
  out["live_trading_build"] = status.live_trading_enabled;
  out["kill_switch_tripped"] = status.kill_switch_tripped;
  out["btc_regime"] = json::Codec<bot::BtcRegime>::write(status.btc_regime);
  Value signal = Value::array();
  // "configured" and "running" are given separately, so a bot that has settings but is stopped can
  // be told from one that was never set up.
  const auto kind = [&](std::string_view name, const std::optional<bot::BotConfig>& config, bool running) {
    Value k = Value::object();
    k["kind"] = name;
    k["configured"] = config.has_value();
    k["running"] = running;
    k["config"] = config_or_null(config);
    return k;
  };
  signal.push_back(kind("futures", status.futures, status.futures_running));
  signal.push_back(kind("spot", status.spot, status.spot_running));
  // Held in a variable first because the note has to be added before the object is moved into the
  // array.
  Value pump = kind("pump", status.pump, status.pump_running);
  pump["note"] = kPumpNote;
  signal.push_back(std::move(pump));
  out["signal_bots"] = std::move(signal);
  Value strategy = Value::array();
  // A view that cannot be written leaves an unavailable object in its place, so the array's length
  // still equals the number of strategy bots.
  for (const auto& view : strategy_views(app))
    strategy.push_back(try_write(view).value_or(unavailable("serialize")));
  out["strategy_bots"] = std::move(strategy);
  return out;
}

Value positions_context(lib::App& app) {
  const bot::BotStatus status = bot_status(app);
  Value positions = Value::array();
  for (const auto& p : status.open_positions)
    positions.push_back(try_write(p).value_or(unavailable("serialize")));
  Value strategy = Value::array();
  // Here a view that cannot be written is left out, while a signal position above keeps its place
  // as an unavailable object.
  for (const auto& view : strategy_views(app))
    if (auto v = try_write(view)) strategy.push_back(std::move(*v));
  Value out = Value::object();
  out["signal_positions"] = std::move(positions);
  out["strategy_bots"] = std::move(strategy);
  return out;
}

Value pnl_context(lib::App& app) {
  // Checked before the store is asked for, so a missing data directory is reported under its own
  // reason. That object is then the whole reply, without the four figures or the note.
  if (!app.data_dir()) return unavailable("appDataDirUnavailable");
  const auto store = app.state<store::StoreManager>();
  Value out = Value::object();
  if (!store) {
    // The same four keys are filled as with an open store, so the reply has one shape in both
    // cases.
    for (const char* name : {"signal_paper", "signal_live", "signal_by_bot", "strategy_paper"})
      out[name] = unavailable("storeOpenFailed");
  } else {
    const platform::Clock& clock = app.clock();
    // The flag selects live trades: false reads the paper figures, true the live ones. Each figure
    // fails on its own, so one failed query leaves the others in the reply.
    out["signal_paper"] = figure(store::trades::quick_stats(*store, clock, false));
    out["signal_live"] = figure(store::trades::quick_stats(*store, clock, true));
    out["signal_by_bot"] = figure(store::trades::stats_by_bot(*store, clock, std::nullopt));
    // As the strategy P&L command: live bots left out, every bot when their states cannot be read.
    const auto live = bot::strategy_live::stored_live_ids(app).value_or(store::strategy::BotIdSet{});
    out["strategy_paper"] = figure(store::strategy::pnl(*store, clock.wall_ms(), live, kPnlRecentCycles));
  }
  out["note"] = kPnlNote;
  return out;
}

Value signals_context(lib::App& app) {
  const auto feed = app.state<signal::SignalManager>();
  std::vector<signal::Signal> signals = feed ? feed->recent() : std::vector<signal::Signal>{};
  // Byte order of the texts, newest first; equal texts keep the feed's order.
  std::stable_sort(signals.begin(), signals.end(),
                   [](const signal::Signal& a, const signal::Signal& b) { return a.created_at > b.created_at; });
  // The cut must follow the sort: with 45 signals it keeps the 30 newest, whatever order the feed
  // gave them in.
  if (signals.size() > kMaxSignals) signals.resize(kMaxSignals);
  Value out = Value::array();
  for (const auto& s : signals) {
    Value v = Value::object();
    v["id"] = s.id;
    v["symbol"] = s.symbol;
    v["market"] = optional_text(s.market_type);
    v["timeframe"] = optional_text(s.timeframe);
    // Short is the one value tested for; anything else is written as "long".
    v["direction"] = s.direction == signal::Direction::Short ? "short" : "long";
    v["entry"] = number(s.entry);
    v["stop"] = number(s.sl);
    Value targets = Value::array();
    for (double t : s.tp) targets.push_back(number(t));
    v["targets"] = std::move(targets);
    v["confidence"] = number(s.confidence);
    v["rr"] = number(s.rr);
    v["created_at"] = s.created_at;
    v["expires_at"] = s.expires_at;
    out.push_back(std::move(v));
  }
  return out;
}

Value AppToolContext::list_bots() const { return bots_context(app_); }
Value AppToolContext::open_positions() const { return positions_context(app_); }
Value AppToolContext::pnl_summary() const { return pnl_context(app_); }
Value AppToolContext::risk_summary() const { return risk_; }

Value AppToolContext::before_you_trade() const {
  // The member is const and stays unwrapped, so each call wraps a fresh copy. A briefing that is
  // not an object, or has no "payload", is returned as it is.
  Value copy = briefing_;
  if (copy.is_object()) {
    if (const auto it = copy.find("payload"); it != copy.end()) *it = tools::untrusted_text(std::move(*it));
  }
  return copy;
}

Value AppToolContext::recent_signals() const { return signals_context(app_); }

// Pairs of preset id and bot kind: validate_draft looks up the first and compares the second with
// the requested bot type.
std::vector<std::pair<std::string, std::string>> AppToolContext::preset_kinds() const {
  return bot::strategy::preset_kinds(bot::strategy::presets::all());
}

}  // namespace velmora::assistant::commands
