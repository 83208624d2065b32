#include "store/strategy/commands.hpp"

#include "bot/strategy_live/stored_ids.hpp"
#include "lib/dispatch.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/backtest.hpp"
#include "store/strategy/csv.hpp"
#include "store/strategy/queries.hpp"

namespace velmora::store::strategy {
namespace {

using lib::App;
using lib::app_handle;
using lib::arg;
using lib::command;
using lib::Run;
using OptCount = std::optional<std::uint32_t>;

// Resolves the store through the data folder, then runs the body on it.
template <class Body>
auto on_store(const App& app, Body&& body) -> decltype(body(std::declval<StoreManager&>())) {
  auto store = strategy_store(app);
  if (!store) return std::unexpected(store.error());
  return body(**store);
}

}  // namespace

void register_commands(lib::Dispatcher& t) {
  t.add(command(
      "strategy_cycles", Run::at_once,
      [](App& app, const std::string& id, OptCount limit) {
        return on_store(app, [&](StoreManager& s) { return cycles(s, id, limit); });
      },
      app_handle(), arg<std::string>("id"), arg<OptCount>("limit")));
  t.add(command(
      "strategy_fills", Run::at_once,
      [](App& app, const std::string& id, OptCount limit) {
        return on_store(app, [&](StoreManager& s) { return fills(s, id, limit); });
      },
      app_handle(), arg<std::string>("id"), arg<OptCount>("limit")));
  t.add(command(
      "strategy_equity", Run::at_once,
      [](App& app, const std::string& id, std::optional<std::uint64_t> from) {
        return on_store(app, [&](StoreManager& s) { return equity(s, id, from); });
      },
      app_handle(), arg<std::string>("id"), arg<std::optional<std::uint64_t>>("fromMs")));
  t.add(command(
      "strategy_orders", Run::at_once,
      [](App& app, const std::string& id) { return on_store(app, [&](StoreManager& s) { return orders(s, id); }); },
      app_handle(), arg<std::string>("id")));
  t.add(command(
      "strategy_stats", Run::at_once,
      [](App& app, const std::shared_ptr<bot::strategy::StrategyManager>& manager, const std::string& scope,
         const std::optional<std::string>& id) { return stats(app, *manager, scope, id); },
      app_handle(), lib::managed<bot::strategy::StrategyManager>("strategy"), arg<std::string>("scope"),
      arg<std::optional<std::string>>("id")));
  t.add(command(
      "strategy_pnl", Run::at_once,
      [](App& app, OptCount limit) -> Result<StrategyPnl> {
        auto store = strategy_store(app);
        if (!store) return std::unexpected(store.error());
        // Unreadable live states count as none: the totals then include every bot.
        const auto live = bot::strategy_live::stored_live_ids(app).value_or(BotIdSet{});
        return pnl(**store, app.clock().wall_ms(), live, limit);
      },
      app_handle(), arg<OptCount>("limit")));
  t.add(command(
      "strategy_export_csv", Run::at_once, [](App& app) { return export_csv(app); }, app_handle()));
  t.add(command(
      "backtest_list", Run::at_once,
      [](App& app) { return on_store(app, [](StoreManager& s) { return backtest::list_runs(s); }); }, app_handle()));
  t.add(command(
      "backtest_delete", Run::at_once,
      [](App& app, const std::string& id) {
        return on_store(app, [&](StoreManager& s) -> Status {
          auto deleted = backtest::delete_run(s, id);
          if (!deleted) return std::unexpected(deleted.error());
          if (!*deleted) return fail("runNotFound");
          return {};
        });
      },
      app_handle(), arg<std::string>("id")));
  t.add(command(
      "backtest_delete_all", Run::at_once,
      [](App& app) { return on_store(app, [](StoreManager& s) { return backtest::delete_all(s); }); }, app_handle()));
}

}  // namespace velmora::store::strategy
