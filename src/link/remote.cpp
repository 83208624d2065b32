#include "link/remote.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/close.hpp"
#include "bot/manager.hpp"
#include "bot/strategy/engine/close.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/manager.hpp"
#include "lib/app.hpp"
#include "portfolio/snapshot.hpp"
#include "util/clock.hpp"

namespace velmora::link {
namespace {

using bot::BotKind;
using desk_link::BotSelector;

constexpr std::string_view kExitReason = "remoteKill";

constexpr std::array<BotKind, 1> kFutures{BotKind::Futures};
constexpr std::array<BotKind, 1> kSpot{BotKind::Spot};
constexpr std::array<BotKind, 1> kPump{BotKind::Pump};

// The managers are registered at start; a missing one is a broken assembly, not a case to answer.
template <class T>
T& manager(const lib::App& app) {
  auto m = app.state<T>();
  if (!m) std::abort();
  return *m;
}

std::size_t positions_of(const bot::BotManager& bots, std::span<const BotKind> kinds) {
  std::size_t n = 0;
  for (BotKind kind : kinds) n += bots.position_count_of(kind);
  return n;
}

// The outcome code of a refused start.
std::string start_refusal(std::string_view error) {
  const std::string_view code = bot::engine::book::error_code(error);
  if (code == "botDailyLossTripped") return "kill_switch_tripped";
  if (code == "botNotConfigured") return "nothing_to_start";
  return "start_failed";
}

class AppDeskHost final : public desk_link::DeskHost {
 public:
  explicit AppDeskHost(lib::App& app) : app_(app) {}

  desk_link::DeskStatus status() override { return portfolio::snapshot(app_); }
  desk_link::Marked stop_opening(BotSelector selector) override {
    return desk_link::applied(stop_opening_all(app_, selector));
  }
  desk_link::Marked close_all(BotSelector selector) override {
    return desk_link::applied(link::close_all(app_, selector));
  }
  desk_link::Marked start(BotSelector selector) override {
    auto outcome = start_bots(app_, selector);
    const bool started = outcome.code() == "started";
    return started ? desk_link::applied(std::move(outcome)) : desk_link::refused(std::move(outcome));
  }

 private:
  lib::App& app_;
};

}  // namespace

std::span<const BotKind> selector_kinds(BotSelector selector) {
  switch (selector) {
    case BotSelector::Futures: return kFutures;
    case BotSelector::Spot: return kSpot;
    case BotSelector::Pump: return kPump;
    case BotSelector::All: break;
  }
  return bot::kAllBotKinds;
}

desk_link::Outcome stop_opening_all(lib::App& app, BotSelector selector) {
  auto& bots = manager<bot::BotManager>(app);
  // Every listed kind, running or not, so "running_kinds" is rewritten each time.
  for (BotKind kind : selector_kinds(selector)) bots.mark_stopped(app, kind);
  auto& strategies = manager<bot::strategy::StrategyManager>(app);
  if (selector == BotSelector::All) {
    // Under the operation lock so no strategy tick or command sees the stop half done; the manager's own lock
    // is already released when the rows are written.
    std::lock_guard op(strategies.op_lock());
    for (const auto& stopped : strategies.stop_all(false)) bot::strategy::engine::persist_bot(app, stopped);
  }
  const auto open = bots.position_count() + strategies.open_cycle_count();
  return desk_link::Outcome::stopped(static_cast<std::int64_t>(open));
}

desk_link::Outcome close_all(lib::App& app, BotSelector selector) {
  const auto kinds = selector_kinds(selector);
  auto& bots = manager<bot::BotManager>(app);
  // The bots stop taking signals before anything is closed.
  for (BotKind kind : kinds) bots.mark_stopped(app, kind);
  const std::size_t before = positions_of(bots, kinds);
  // No stop token: once begun, every close runs to its recorded trade.
  bot::engine::book::close_all(app, kExitReason, kinds);
  bot::strategy::engine::CloseCounts cycles;
  if (selector == BotSelector::All) cycles = bot::strategy::engine::stop_all(app, kExitReason);
  const std::size_t after = positions_of(bots, kinds);
  // The engine keeps running, so a position may open between the counts.
  const std::size_t closed = before > after ? before - after : 0;
  return desk_link::Outcome::closed(static_cast<std::int64_t>(closed + cycles.closed),
                                    static_cast<std::int64_t>(after + cycles.queued));
}

desk_link::Outcome start_bots(lib::App& app, BotSelector selector) {
  auto& bots = manager<bot::BotManager>(app);
  if (bots.tripped_day() == utc_day_start(app.clock().wall_ms()))
    return desk_link::Outcome::code("kill_switch_tripped");
  std::vector<BotSelector> started;
  for (BotKind kind : selector_kinds(selector)) {
    // A remote start starts only the signal bots it can name; it never arms one for live trading.
    if (kind == BotKind::TradingView || kind == BotKind::Pine) continue;
    if (!bots.config(kind)) continue;
    if (auto s = bots.start(app, kind); !s) return desk_link::Outcome::code(start_refusal(s.error()));
    started.push_back(static_cast<BotSelector>(static_cast<std::uint8_t>(kind) + 1));
  }
  if (started.empty()) return desk_link::Outcome::code("nothing_to_start");
  return desk_link::Outcome::started(started);
}

std::shared_ptr<desk_link::DeskHost> make_desk_host(lib::App& app) { return std::make_shared<AppDeskHost>(app); }

}  // namespace velmora::link
