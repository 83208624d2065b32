#pragma once
// The back end with a real store file, risk settings of the test's choosing and the fake Binance's symbol lists
// (BTCUSDT and ETHUSDT on futures), called through the dispatcher or the command bodies.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "bot/strategy/commands.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "platform/clock.hpp"
#include "risk/risk.hpp"
#include "store/meta.hpp"
#include "store/strategy/write.hpp"

namespace velmora::bot::strategy::commands {

inline constexpr std::uint64_t kDay = 86'400'000;
inline constexpr std::uint64_t kToday = 20'000 * kDay;

class StrategyCommandsWorld : public ::testing::Test {
 protected:
  StrategyCommandsWorld() : binance(fakes::ExchangePrices::shared().binance()), backend(assembled()) {
    binance.reset();
    binance.set_futures_symbols(
        {fakes::FakeBinance::symbol_entry("BTCUSDT"), fakes::FakeBinance::symbol_entry("ETHUSDT")});
    // set-up loads the risk settings from the data folder; this world starts from the defaults.
    app().try_manage(std::make_shared<risk::RiskManager>());
    backend.dispatcher->ready();
    set_risk(risk::RiskLevel::Balanced, 10'000);
  }
  ~StrategyCommandsWorld() override { binance.reset(); }

  lib::Backend assembled() { return lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock}); }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(
        lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }

  void set_risk(risk::RiskLevel level, double balance) {
    auto& r = *app().state<risk::RiskManager>();
    ASSERT_TRUE(r.set_level(app(), level));
    ASSERT_TRUE(r.set_balance(app(), balance));
  }

  lib::App& app() { return *backend.app; }
  StrategyManager& manager() { return *app().state<StrategyManager>(); }
  fakes::SqliteFile file() { return fakes::SqliteFile(dir.path() / "velm.db"); }
  std::string meta(std::string_view key) {
    auto v = store::meta::get(*app().state<store::StoreManager>(), key);
    return v && *v ? **v : "<none>";
  }

  static StrategyConfig dca(std::string symbol = "BTCUSDT", double budget = 200.0) {
    auto c = default_config(false, "binance", std::move(symbol));
    c.budget = budget;
    return c;
  }

  // A bot straight into the manager (and its row, when stored).
  StrategyBot put(std::string id, RunState state, double budget = 200.0, std::string symbol = "BTCUSDT",
                  Side side = Side::Long, MarketKind market = MarketKind::Futures, bool stored = false) {
    StrategyBot b;
    b.id = std::move(id);
    b.config = dca(std::move(symbol), budget);
    b.config.side = side;
    b.config.market = market;
    b.created_at = 1;
    b.peak_equity = budget;
    b.run_state = state;
    if (stored)
      EXPECT_TRUE(store::strategy::register_bot(app(), manager(), b, 1));
    else
      manager().upsert_bot(b);
    return b;
  }

  // An open DCA cycle for the bot, as the engine leaves it.
  void open_cycle(const StrategyBot& b) {
    CycleState c;
    c.core.bot_id = b.id;
    c.core.seq = 1;
    c.core.open = true;
    c.core.budget = b.config.budget;
    c.core.leverage = 1.0;
    c.engine = DcaState{};
    manager().put_cycle(b, c, {});
  }

  fakes::FakeBinance& binance;
  fakes::TempDir dir;
  platform::ManualClock clock{kToday + 5000};
  lib::Backend backend;
};

}  // namespace velmora::bot::strategy::commands
