#include "app/foreign_fill.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

#include "app/env.hpp"
#include "bot/manager.hpp"
#include "bot/strategy_live/state.hpp"
#include "exchange/foreign_fill.hpp"
#include "exchange/manager.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "link/remote.hpp"
#include "store/meta.hpp"
#include "vault/manager.hpp"

namespace velmora::app::foreign_fill {

// ---- the manager ----------------------------------------------------------------------------------------------

WatchStatus ForeignFillManager::status() const {
  WatchStatus out;
  {
    std::lock_guard lk(state_mu_);
    out.enabled = state_.enabled;
    out.last_check_ms = state_.last_check_ms;
    out.last_error = state_.last_error;
    out.alarms = state_.alarms;
  }
  out.watching = watching();
  return out;
}

WatchStatus ForeignFillManager::set_enabled(bool on) {
  {
    std::lock_guard lk(state_mu_);
    if (on && !state_.enabled) {
      state_.cursor = ScanCursor{};
      state_.last_error.reset();
    }
    state_.enabled = on;
    persist_locked();
  }
  return status();
}

WatchStatus ForeignFillManager::ack() {
  {
    std::lock_guard lk(state_mu_);
    state_.alarms.clear();
    persist_locked();
  }
  return status();
}

std::vector<ForeignFill> ForeignFillManager::lock_state() const {
  std::lock_guard lk(state_mu_);
  return state_.alarms;
}

bool ForeignFillManager::enabled() const {
  std::lock_guard lk(state_mu_);
  return state_.enabled;
}

bool ForeignFillManager::watching() const {
  std::lock_guard lk(flag_mu_);
  return watching_;
}

void ForeignFillManager::set_persist(Persist persist) {
  std::lock_guard lk(state_mu_);
  persist_ = std::move(persist);
}

void ForeignFillManager::flush() {
  std::lock_guard lk(state_mu_);
  if (unsaved_) persist_locked();
}

void ForeignFillManager::replace_state(WatchState state) {
  std::lock_guard lk(state_mu_);
  state_ = std::move(state);
}

WatchState ForeignFillManager::state() const {
  std::lock_guard lk(state_mu_);
  return state_;
}

std::pair<bool, ScanCursor> ForeignFillManager::pass_copy() const {
  std::lock_guard lk(state_mu_);
  return {state_.enabled, state_.cursor};
}

void ForeignFillManager::set_watching(bool on) {
  std::lock_guard lk(flag_mu_);
  watching_ = on;
}

ForeignFillManager::Merged ForeignFillManager::merge_pass(ScanCursor cursor, std::uint64_t now_ms,
                                                          std::optional<std::string> error,
                                                          const std::vector<ForeignFill>& alarms) {
  std::lock_guard lk(state_mu_);
  if (!state_.enabled) return Merged{.dropped = true};
  state_.cursor = std::move(cursor);
  state_.last_check_ms = now_ms;
  state_.last_error = std::move(error);
  const bool any_new = new_alarms(state_, alarms);
  persist_locked();
  return Merged{.any_new = any_new};
}

void ForeignFillManager::persist_locked() {
  if (persist_) unsaved_ = !persist_(json::write_text(state_));
}

// ---- the application ------------------------------------------------------------------------------------------

namespace {

bool on_binance(std::string_view exchange_id) { return exchange_id.empty() || exchange_id == "binance"; }

std::uint64_t corrected_now(const lib::App& app) {
  const std::uint64_t wall = app.clock().wall_ms();
  const std::int64_t offset = bh::clock_offset_ms();
  if (offset >= 0) {
    const auto up = static_cast<std::uint64_t>(offset);
    return wall > std::numeric_limits<std::uint64_t>::max() - up ? std::numeric_limits<std::uint64_t>::max()
                                                                  : wall + up;
  }
  const std::uint64_t down = static_cast<std::uint64_t>(-(offset + 1)) + 1;
  return wall > down ? wall - down : 0;
}

// A failed write is shown once among the recent skips until one succeeds again.
void report_write(lib::App& app, std::string_view key, const Status& written) {
  if (const auto bots = app.state<bot::BotManager>()) bots->report_store_write(key, written);
}

// One recent skip names the key the unreadable value was kept under.
void set_aside_noted(lib::App& app, store::StoreManager& store, std::string_view key, const std::string& text) {
  const auto aside = store::meta::set_aside(store, key, text, app.clock().wall_ms());
  if (const auto bots = app.state<bot::BotManager>())
    bots->push_recent(bot::kNoSymbol, aside ? "restoreRowUnreadable" : store::code::kWriteFailed,
                      aside ? *aside : std::string(key) + ": " + aside.error());
}

bool store_state(lib::App& app, const std::string& text) {
  if (!app.data_dir()) return true;
  const auto store = app.state<store::StoreManager>();
  if (!store) return true;
  const Status written = store::meta::set(*store, kStateKey, text);
  report_write(app, kStateKey, written);
  return written.has_value();
}

}  // namespace

std::vector<KnownStop> position_stops(lib::App& app) {
  std::vector<KnownStop> out;
  const auto bots = app.state<bot::BotManager>();
  if (!bots) return out;
  // A stop on another venue has an id of that venue: asked at Binance it is a wasted request at best.
  for (const auto& p : bots->positions()) {
    if (!p.live || !on_binance(p.exchange_id)) continue;
    if (p.stop_algo_id) out.push_back(KnownStop{p.symbol, *p.stop_algo_id});
    if (p.tp_algo_id) out.push_back(KnownStop{p.symbol, *p.tp_algo_id});
  }
  return out;
}

std::vector<KnownStop> strategy_stops(lib::App& app) {
  std::vector<KnownStop> out;
  const auto live = app.state<bot::strategy_live::StrategyLiveManager>();
  if (!live) return out;
  auto states = live->snapshot();
  std::vector<std::string> ids;
  for (const auto& [id, s] : states)
    if (s.symbol && s.stop_algo_id && bot::strategy_live::venue_of(s) == "binance") ids.push_back(id);
  std::ranges::sort(ids);
  for (const auto& id : ids) out.push_back(KnownStop{*states[id].symbol, *states[id].stop_algo_id});
  return out;
}

PassPorts app_ports(lib::App& app) {
  PassPorts ports;
  ports.credential = [&app]() -> std::optional<vault::ExchangeCredential> {
    const auto vault = app.state<vault::VaultManager>();
    return vault ? vault->peek_credential("binance") : std::nullopt;
  };
  ports.now_ms = [&app] { return corrected_now(app); };
  ports.known_stops = [&app] {
    auto stops = position_stops(app);
    std::ranges::move(strategy_stops(app), std::back_inserter(stops));
    return stops;
  };
  const auto exchange = app.state<exchange::ExchangeManager>();
  if (exchange) {
    ports.book = &exchange->own_orders();
    ports.get = [exchange, base = bh::futures_base_url(), stop = app.runtime().stop_token()](
                    const vault::ExchangeCredential& credential, std::string_view path, const std::string& query) {
      return exchange::foreign_fill::signed_get(exchange->client(), base, path, query, credential, stop);
    };
  }
  ports.write_line = [](const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  };
  ports.stop_opening = [&app] { (void)link::stop_opening_all(app, desk_link::BotSelector::All); };
  return ports;
}

void check_once(lib::App& app) {
  const auto manager = app.state<ForeignFillManager>();
  if (!manager) return;
  manager->flush();
  if (const auto exchange = app.state<exchange::ExchangeManager>()) {
    exchange->own_orders().flush(corrected_now(app));
    exchange->protective_requests().flush(corrected_now(app));
  }
  PassPorts ports = app_ports(app);
  if (!ports.book) return;
  check_once(*manager, ports);
}

void start(lib::App& app, std::chrono::milliseconds interval) {
  const auto manager = app.state<ForeignFillManager>();
  if (!manager || !app.data_dir()) return;
  if (const auto store = app.state<store::StoreManager>()) {
    const auto stored = store::meta::get(*store, kStateKey);
    if (stored && *stored) {
      if (auto state = json::read_text<WatchState>(**stored)) {
        manager->replace_state(std::move(*state));
      } else {
        // Kept aside: the next save would otherwise overwrite alarms the user has not seen.
        set_aside_noted(app, *store, kStateKey, **stored);
      }
    }
    // An unreadable book starts empty (its orders' fills would otherwise read as foreign): the text is kept.
    const auto book = store::meta::get(*store, exchange::kOwnOrdersKey);
    if (book && *book && !(*book)->empty() && !json::read_text<exchange::OwnBook>(**book))
      set_aside_noted(app, *store, exchange::kOwnOrdersKey, **book);
    // So are unreadable stored protective requests: the orders they name may still rest.
    const auto requests = store::meta::get(*store, exchange::kProtectiveRequestsKey);
    if (requests && *requests && !(*requests)->empty() &&
        !json::read_text<exchange::ProtectiveRequestBook>(**requests))
      set_aside_noted(app, *store, exchange::kProtectiveRequestsKey, **requests);
  }
  exchange::own_orders::load_at_setup(
      app, [&app](std::string_view key, const Status& written) { report_write(app, key, written); });
  manager->set_persist([&app](const std::string& text) { return store_state(app, text); });
  app.runtime().spawn_loop("foreign-fill-watch", [&app, interval](std::stop_token st) {
    while (platform::Runtime::sleep_for(st, interval)) check_once(app);
  });
}

std::vector<ForeignFill> lock_state(const lib::App& app) {
  const auto manager = app.state<ForeignFillManager>();
  return manager ? manager->lock_state() : std::vector<ForeignFill>{};
}

bool enabled(const lib::App& app) {
  const auto manager = app.state<ForeignFillManager>();
  return manager && manager->enabled();
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  using M = std::shared_ptr<ForeignFillManager>;
  t.add(command("foreign_fill_status", Run::at_once, [](const M& m) { return m->status(); },
                managed<ForeignFillManager>("state")));
  t.add(command("foreign_fill_set_enabled", Run::at_once, [](const M& m, bool on) { return m->set_enabled(on); },
                managed<ForeignFillManager>("state"), arg<bool>("on")));
  t.add(command("foreign_fill_ack", Run::at_once, [](const M& m) { return m->ack(); },
                managed<ForeignFillManager>("state")));
}

}  // namespace velmora::app::foreign_fill
