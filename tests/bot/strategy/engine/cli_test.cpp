// Paper DCA and grid bots through the real velmora-cli on real one-minute bars of the fake Binance: the first
// bar opens both cycles, the process is killed and started again on the same folder, and the next bar goes on
// from the same cycles.
#include "fakes/cli.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/binance.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

using Series = std::vector<fakes::FakeBinance::SeriesCandle>;

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Candles from `first` on: the scripted ones, then flat at the last close.
Series path(std::uint64_t first, const Series& scripted, std::size_t total) {
  Series out;
  for (std::size_t i = 0; i < total; ++i) {
    auto c = i < scripted.size() ? scripted[i] : fakes::FakeBinance::SeriesCandle{0, out.back().close,
                                                                                 out.back().close, out.back().close,
                                                                                 out.back().close};
    c.open_time = first + i * 60'000;
    out.push_back(c);
  }
  return out;
}

class StrategyEngineCli : public ::testing::Test {
 protected:
  std::unique_ptr<fakes::CliProcess> start() {
    auto cli = std::make_unique<fakes::CliProcess>(
        std::vector<std::pair<std::string, std::string>>{{"XDG_DATA_HOME", home.path().string()},
                                                         {"VELMORA_API_BASE", svc.base_url()},
                                                         {"VELMORA_TEST_ENDPOINTS", binance.test_endpoints()}});
    EXPECT_TRUE(cli->started());
    return cli;
  }
  fakes::SqliteFile db() { return fakes::SqliteFile(home.path() / "com.ostrelquarven.velm" / "velm.db"); }

  fakes::FakeBinance binance;
  fakes::MakerService svc;
  fakes::TempDir home;
};

TEST_F(StrategyEngineCli, PaperDcaAndGridStepRestartAndKeepTheirCycles) {
  binance.set_futures_symbols(
      {fakes::FakeBinance::symbol_entry("BTCUSDT"), fakes::FakeBinance::symbol_entry("ETHUSDT")});
  // The bots start a few seconds before a whole minute B: the bar of B is the first they may open a cycle on
  // (closed and taken 61.5 s after it opened), the bar of B + 1 min the next.
  const std::uint64_t boundary = (wall_ms() + 5'000 + 59'999) / 60'000 * 60'000;
  // First bar: the DCA opens at 100 and its first safety order (1 % lower) fills; the grid opens at 2000 and the
  // level below fills. Second bar: the DCA reaches its take-profit; the grid sells a level above.
  binance.set_kline_series(fakes::FakeBinance::kFutures, "BTCUSDT", "1m",
                           path(boundary - 120'000, {{0, 100, 100, 100, 100}, {0, 100, 100, 100, 100},
                                                     {0, 100, 100, 98.9, 99.2}, {0, 99.2, 102, 99.2, 101.5}},
                                6));
  binance.set_kline_series(fakes::FakeBinance::kFutures, "ETHUSDT", "1m",
                           path(boundary - 120'000, {{0, 2000, 2000, 2000, 2000}, {0, 2000, 2000, 2000, 2000},
                                                     {0, 2000, 2000, 1970, 1985}, {0, 1985, 2030, 1985, 2025}},
                                6));
  binance.set_price(fakes::FakeBinance::kFutures, "BTCUSDT", 100.0);
  binance.set_price(fakes::FakeBinance::kFutures, "ETHUSDT", 2000.0);

  auto cli = start();
  ASSERT_TRUE(fakes::ok_of(cli->call("risk_set_balance", R"({"balance":10000})")).is_object());
  auto dca = fakes::ok_of(cli->call("strategy_default", R"({"kind":"dca","exchangeId":"binance","symbol":"BTCUSDT"})"));
  dca["budget"] = 1000;
  dca["pauseOnBtcBreak"] = false;
  dca["params"]["maxSo"] = 2;
  dca["params"]["soStepPct"] = 1.0;
  dca["params"]["stepScale"] = 1.0;
  dca["params"]["tpPct"] = 1.0;
  auto grid =
      fakes::ok_of(cli->call("strategy_default", R"({"kind":"grid","exchangeId":"binance","symbol":"ETHUSDT"})"));
  grid["budget"] = 1000;
  grid["pauseOnBtcBreak"] = false;
  const auto dca_id = fakes::ok_of(cli->call("strategy_create", json::Value{{"config", dca}}.dump()))["id"];
  const auto grid_id = fakes::ok_of(cli->call("strategy_create", json::Value{{"config", grid}}.dump()))["id"];
  ASSERT_TRUE(dca_id.is_string()) << dca.dump();
  ASSERT_TRUE(grid_id.is_string()) << grid.dump();
  const std::string by_dca = json::Value{{"id", dca_id}}.dump();
  const std::string by_grid = json::Value{{"id", grid_id}}.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(boundary - 3'000 - wall_ms()));
  EXPECT_EQ(fakes::ok_of(cli->call("strategy_start", by_dca))["runState"], "armed");
  EXPECT_EQ(fakes::ok_of(cli->call("strategy_start", by_grid))["runState"], "armed");

  const auto until = [&](auto&& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return done();
  };
  const auto reads = [&](fakes::CliProcess& c, const std::string& by) {
    return std::vector<json::Value>{fakes::ok_of(c.call("strategy_cycles", by)), fakes::ok_of(c.call("strategy_fills", by)),
                                    fakes::ok_of(c.call("strategy_orders", by))};
  };
  const auto cycles = [&](const std::string& by) { return fakes::ok_of(cli->call("strategy_cycles", by)); };
  ASSERT_TRUE(until([&] { return cycles(by_dca).size() == 1 && cycles(by_grid).size() == 1; }, std::chrono::seconds(80)))
      << cli->call("strategy_cycles", by_dca) << cli->call("strategy_cycles", by_grid);
  EXPECT_EQ(cycles(by_dca)[0]["soFilled"], 1);
  EXPECT_GE(fakes::ok_of(cli->call("strategy_fills", by_grid)).size(), 1u);
  const auto dca_before = reads(*cli, by_dca);
  const auto grid_before = reads(*cli, by_grid);
  ASSERT_EQ(dca_before[0].size(), 1u);
  EXPECT_EQ(dca_before[0][0]["seq"], 1);

  cli->kill_now();
  cli = start();
  EXPECT_EQ(reads(*cli, by_dca), dca_before);
  EXPECT_EQ(reads(*cli, by_grid), grid_before);

  // The current minute's bar, once closed, takes the DCA's profit and fills a grid level above.
  // Each bot's step is its own transaction, so the grid's fill may land just after the DCA's close is readable.
  const auto grid_fills = [&] { return fakes::ok_of(cli->call("strategy_fills", by_grid)).size(); };
  ASSERT_TRUE(until([&] { return !cycles(by_dca)[0]["closedAt"].is_null() && grid_fills() > grid_before[1].size(); },
                    std::chrono::seconds(80)));
  const auto grid_fills_after = grid_fills();
  EXPECT_EQ(cli->finish(), 0);
  EXPECT_EQ(db().rows("SELECT seq, exit_reason, realized_quote - fees_quote - funding_quote > 0 FROM strategy_cycles "
                      "WHERE bot_id = '" + dca_id.get<std::string>() + "' AND closed_at IS NOT NULL"),
            std::vector<std::string>{"1|tp|1"});
  EXPECT_EQ(db().integer("SELECT COUNT(*) FROM (SELECT client_id FROM strategy_fills WHERE kind = 'fill' "
                         "GROUP BY client_id, ts HAVING COUNT(*) > 1)"),
            0);
  EXPECT_GT(grid_fills_after, grid_before[1].size());
  // Both came back running after the kill: the grid still holds its cycle.
  EXPECT_EQ(db().rows("SELECT run_state FROM strategy_bots WHERE id = '" + grid_id.get<std::string>() + "'"),
            std::vector<std::string>{"inCycle"});
}

}  // namespace
}  // namespace velmora
