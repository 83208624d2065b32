// Backtests end to end: velmora-cli in line mode against the fake maker service's candle history.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bot/strategy/config.hpp"
#include "fakes/cli.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"

namespace velmora {
namespace {

using bot::strategy::StrategyConfig;
using fakes::ok_of;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

StrategyConfig dca() {
  StrategyConfig c;
  c.name = "DCA";
  c.exchange_id = "binance";
  c.symbol = "BTCUSDT";
  c.budget = 1000;
  c.leverage = 1;
  c.params = bot::strategy::DcaParams{.base_weight = 1, .safety_weight = 1, .max_so = 8, .so_step_pct = 2.5,
                                      .step_scale = 1.3, .volume_scale = 1.4, .tp_pct = 2};
  return c;
}

StrategyConfig grid() {
  StrategyConfig c = dca();
  c.name = "Grid";
  c.side = bot::strategy::Side::Neutral;
  c.params = bot::strategy::GridParams{.range = bot::strategy::RelativeRange{8, 8}, .n_grids = 16,
                                       .spacing = bot::strategy::GridSpacing::Geom, .stop_out_pct = 3};
  return c;
}

class BacktestCli : public ::testing::Test {
 protected:
  BacktestCli() {
    maker.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    maker.set_candle_coverage(kHour);
    maker.serve_candles(fakes::MakerService::random_walk(kHour, 402 * 24, 11, now_ms()));
  }
  // Sign-in keeps its session in the Secret Service under the application's own name.
  void SetUp() override { VELMORA_NEED_PRIVATE_KEYRING(); }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_DATA_HOME", home.path().string()}, {"VELMORA_API_BASE", maker.base_url()}};
  }
  std::string run_payload(std::uint64_t now) const {
    json::Value p = json::Value::object();
    p["config"] = json::Value::parse(json::write_text(dca()));
    p["symbol"] = "btcusdt";
    p["market"] = "futures";
    p["interval"] = "1h";
    p["startMs"] = now - 400 * kDay;
    p["endMs"] = now;
    p["runToken"] = "run 1";
    return p.dump();
  }

  fakes::MakerService maker;
  fakes::TempDir home;
};

TEST_F(BacktestCli, RunListGetRestartDeleteAndSuggest) {
  std::string id;
  json::Value stored;
  {
    fakes::CliProcess cli(env());
    ASSERT_TRUE(cli.started());
    const auto signed_out = json::Value::parse(cli.call("backtest_run", run_payload(now_ms())));
    EXPECT_EQ(signed_out["err"], "historySignIn") << signed_out.dump();
    EXPECT_EQ(maker.count("GET", fakes::MakerService::kCandlesHistory), 0u);
    EXPECT_TRUE(cli.events().empty());

    ASSERT_FALSE(ok_of(cli.call("membership_login", R"({"email":"ann@example.com","password":"pw"})")).is_null());
    // A window of 9600 hours, aligned to the hour: two requests.
    stored = ok_of(cli.call("backtest_run", run_payload(now_ms())));
    ASSERT_TRUE(stored.is_object());
    id = stored["id"].get<std::string>();
    EXPECT_EQ(stored["symbol"], "BTCUSDT");
    EXPECT_EQ(stored["data"]["requests"], 2);
    EXPECT_EQ(maker.count("GET", fakes::MakerService::kCandlesHistory), 2u);
    ASSERT_EQ(cli.events().size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const auto e = json::Value::parse(cli.events()[i]);
      EXPECT_EQ(e["event"], "backtest:progress");
      EXPECT_EQ(e["payload"], (json::Value{{"runToken", "run1"}, {"done", i}, {"total", 2}})) << cli.events()[i];
    }

    const auto listed = ok_of(cli.call("backtest_list"));
    ASSERT_TRUE(listed.is_array() && !listed.empty());
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(ok_of(cli.call("backtest_get", json::Value{{"id", id}}.dump())), stored);

    const auto suggested = ok_of(cli.call("grid_suggest", json::Value{{"config", json::Value::parse(
                                                                                     json::write_text(grid()))}}
                                                              .dump()));
    ASSERT_TRUE(suggested.is_object());
    EXPECT_TRUE(suggested["current"].is_object()) << suggested.dump();
    EXPECT_TRUE(suggested["suggested"].is_object()) << suggested.dump();
    // 720 hours, one fewer when the hour turned since the fake drew its walk.
    EXPECT_GE(suggested["bars"].get<int>(), 719);
    EXPECT_EQ(cli.finish(), 0);
  }
  fakes::CliProcess cli(env());
  const auto listed = ok_of(cli.call("backtest_list"));
  ASSERT_TRUE(listed.is_array() && !listed.empty());
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(ok_of(cli.call("backtest_get", json::Value{{"id", id}}.dump())), stored);
  EXPECT_TRUE(ok_of(cli.call("backtest_delete", json::Value{{"id", id}}.dump())).is_null());
  EXPECT_EQ(json::Value::parse(cli.call("backtest_delete", json::Value{{"id", id}}.dump()))["err"], "runNotFound");
  EXPECT_EQ(ok_of(cli.call("backtest_list")), json::Value::array());
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
