#include "bot/pinebot/commands.hpp"

#include <algorithm>
#include <cmath>

#include "bot/defaults.hpp"
#include "bot/pinebot/manager.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "risk/risk.hpp"
#include "store/pine.hpp"
#include "store/store.hpp"

namespace velmora::bot::pinebot {

PineStatus status(lib::App& app) {
  const auto bots = app.state<BotManager>();
  const auto config = bots ? bots->config(BotKind::Pine) : std::nullopt;
  if (!config) return PineStatus{};
  const PineSettings settings = config->pine.value_or(PineSettings{});
  const std::uint64_t now = app.clock().wall_ms();
  PineStatus s;
  s.configured = true;

  const auto store = app.data_dir() ? app.state<store::StoreManager>() : nullptr;
  if (store) {
    s.opens_today = store::pine::count_since(*store, now - now % 86'400'000).value_or(0);
    if (auto rows = store::pine::pending_actions(*store)) s.pending = rows->size();
  }
  const auto manager = app.state<PineManager>();
  if (manager) s.halted = read_halted(*manager, app);

  const auto registry_reads = [&] {
    s.running = bots->running_config(BotKind::Pine).has_value();
    s.pilot_left = bots->pilot_left(BotKind::Pine);
  };
  if (manager) {
    manager->with_state([&](PineManager::State& st) {
      for (const auto& symbol : settings.symbols) {
        const auto it = st.runs.find(symbol);
        s.symbols.push_back(it != st.runs.end() ? it->second : PineSymbolRun{.symbol = symbol});
      }
      s.failed_in_a_row = st.failed_in_a_row;
      registry_reads();
    });
  } else {
    for (const auto& symbol : settings.symbols) s.symbols.push_back(PineSymbolRun{.symbol = symbol});
    registry_reads();
  }
  s.mode = config->mode == TradeMode::Paper ? TradeMode::Paper : TradeMode::Live;
  s.armed = config->live;
  s.script_hash = settings.script_hash;
  s.timeframe = settings.timeframe;
  s.max_opens_per_day = settings.max_opens_per_day;
  const std::uint64_t length = bar_ms(settings.timeframe);
  // The close of the bar in progress: strictly after now.
  s.next_bar_close = now + length - now % length;
  return s;
}

BotConfig default_config(const risk::RiskManager& risk) {
  const double cap = risk.status().max_capital_quote;
  BotConfig c = bot::default_config(BotKind::Pine, "binance");
  double capital = 100.0;
  if (std::isfinite(cap) && cap > 0) {
    const double whole = cap >= 1 ? std::floor(cap) : std::floor(cap * 100) / 100;
    capital = std::min(whole, 100.0);
  }
  double risk_pct = 1.0;
  if (std::isfinite(capital) && capital > 0) {
    // The smallest whole tenth of a percent of the capital that is at least 0.506 in the quote currency.
    const double r = std::ceil(0.506 / capital * 100 * 10 - 1e-9) / 10;
    risk_pct = std::min(5.0, std::max(1.0, r));
  }
  c.capital = capital;
  c.risk_per_trade_pct = risk_pct;
  return c;
}

}  // namespace velmora::bot::pinebot

namespace velmora::bot::pinebot::commands {

Result<std::vector<PineResult>> pine_results(lib::App& app, std::optional<std::uint32_t> limit) {
  const std::uint32_t n = std::clamp<std::uint32_t>(limit.value_or(kResultsDefault), 1, kResultsMax);
  if (!app.data_dir()) return fail("appDataDirUnavailable");
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("appDataDirUnavailable");
  auto bodies = store::pine::recent_actions(*store, n);
  if (!bodies) return std::unexpected(bodies.error());
  std::vector<PineResult> out;
  out.reserve(bodies->size());
  for (const auto& body : *bodies)
    if (auto r = json::read_text<PineResult>(body)) out.push_back(std::move(*r));
  return out;
}

Result<PineStatus> pine_start(lib::App& app) {
  const auto bots = app.state<BotManager>();
  if (!bots) return fail("botNotConfigured");
  if (auto s = bots->start(app, BotKind::Pine); !s) return std::unexpected(s.error());
  return status(app);
}

PineStatus pine_stop(lib::App& app) {
  if (const auto bots = app.state<BotManager>()) bots->mark_stopped(app, BotKind::Pine);
  return status(app);
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "pine_results", Run::task,
      [](App& app, std::optional<std::uint32_t> limit) { return pine_results(app, limit); }, app_handle(),
      arg<std::optional<std::uint32_t>>("limit")));
  t.add(command("pine_status", Run::task, [](App& app) { return status(app); }, app_handle()));
  t.add(command("pine_start", Run::task, [](App& app) { return pine_start(app); }, app_handle()));
  t.add(command("pine_stop", Run::task, [](App& app) { return pine_stop(app); }, app_handle()));
  t.add(command(
      "pine_get_config", Run::at_once,
      [](const std::shared_ptr<BotManager>& b) { return b->config(BotKind::Pine); }, managed<BotManager>("bots")));
  t.add(command(
      "pine_default_config", Run::at_once,
      [](const std::shared_ptr<risk::RiskManager>& r) { return default_config(*r); },
      managed<risk::RiskManager>("risk")));
}

}  // namespace velmora::bot::pinebot::commands
