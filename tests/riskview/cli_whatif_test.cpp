// The what-if and the crash replay end to end: the real program in line mode with the real keyring, the maker's
// service and the exchange prices as fakes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bot/strategy/commands.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "riskview/cli_world.hpp"

namespace velmora {
namespace {

using fakes::ok_of;

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

TEST(RiskWhatIfCli, WhatIfForATradeAndAStrategyAndTheReplayOfTheOpenBook) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::ExchangePrices prices;
  fakes::serve_eth_market(svc, prices, 100, 100);
  // A month of hourly history for every symbol, then the five crash windows before it; ETHUSDT was listed later.
  svc.serve_candles(fakes::MakerService::random_walk(3'600'000, 800, 5, wall_ms(), 100));
  svc.serve_replay_windows(9, {{"ETHUSDT", 1.2}}, "ETHUSDT", "");
  fakes::TempDir home;
  fakes::CliProcess cli({{"XDG_DATA_HOME", home.path().string()},
                         {"VELMORA_API_BASE", svc.base_url()},
                         {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}});
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(fakes::start_paper_futures(cli));
  for (const char* symbol : {"BTCUSDT", "ETHUSDT"}) {
    const json::Value opened = fakes::open_paper_long(cli, symbol, 110, 95);
    ASSERT_TRUE(opened.is_object()) << symbol << " " << opened.dump();
  }

  const auto whatif = [&](const json::Value& candidate) {
    return cli.call("riskview_whatif", json::Value{{"candidate", candidate}}.dump(), std::chrono::seconds(60));
  };
  const json::Value trade = {{"type", "trade"},
                             {"trade",
                              {{"botKind", "futures"}, {"symbol", "ETHUSDT"}, {"direction", "long"},
                               {"entry", 100}, {"takeProfit", 110}, {"stopLoss", 90}, {"capital", 40},
                               {"notionalUsdt", 80}, {"effectiveLeverage", 2}, {"leverage", 2}}}};
  // Both positions are in the paper book once the engine has priced them.
  json::Value t;
  for (int i = 0; i < 300; ++i) {
    t = ok_of(whatif(trade));
    if (t["before"].value("included", 0) == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(t["before"].value("included", 0), 2) << t.dump();
  EXPECT_EQ(t["btcMovePct"], -20.0);
  EXPECT_EQ(t["live"], false);
  EXPECT_TRUE(t["error"].is_null()) << t.dump();
  ASSERT_TRUE(t["after"].is_object()) << t.dump();
  EXPECT_EQ(t["after"].value("included", 0), 3);
  EXPECT_EQ(t["after"].value("capital", 0.0), t["before"].value("capital", 0.0) + 40);
  EXPECT_LT(t["candidatePnl"].get<double>(), 0.0);
  EXPECT_TRUE(t["candidateBeta"].is_object());

  auto dca = bot::strategy::commands::default_config(false, "binance", "BTCUSDT");
  const json::Value d = ok_of(whatif({{"type", "strategy"}, {"config", json::Value::parse(dca.serialize())},
                                      {"price", 100}}));
  EXPECT_TRUE(d["error"].is_null()) << d.dump();
  EXPECT_TRUE(d["before"].is_object());
  EXPECT_EQ(d["after"].value("capital", 0.0), d["before"].value("capital", 0.0) + 1000);

  const std::uint8_t ceiling = ok_of(cli.call("risk_get"))["limits"].value("maxLeverage", 0);
  dca.leverage = static_cast<std::uint8_t>(ceiling + 1);
  const json::Value high = ok_of(whatif({{"type", "strategy"}, {"config", json::Value::parse(dca.serialize())},
                                         {"price", 100}}));
  EXPECT_EQ(high["error"], "leverageAboveCeiling|leverage");
  EXPECT_TRUE(high["after"].is_null());

  EXPECT_EQ(whatif({{"type", "trade"}}),
            R"({"err":"invalid args `candidate` for command `riskview_whatif`: missing field `trade`"})");

  const json::Value replay = ok_of(cli.call("riskview_replay", "{}", std::chrono::seconds(60)));
  ASSERT_EQ(replay["windows"].size(), 5u) << replay.dump();
  for (const auto& w : replay["windows"]) {
    if (w["id"] == "may2021") {
      EXPECT_EQ(w["error"], "replayBtcShort");  // 22 of its 24 hours
      continue;
    }
    ASSERT_EQ(w["status"], "ok") << w.dump();
    EXPECT_EQ(w["paper"].value("included", 0), 2) << w.dump();
    EXPECT_EQ(w["paper"].value("estimated", 0), 1) << w.dump();  // ETHUSDT along BTC by its beta
    EXPECT_TRUE(w["real"].is_null());
  }
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
