// The Pine bot's commands end to end: velmora-cli in line mode against the fake Binance's candles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "fakes/binance.hpp"
#include "fakes/cli.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {
using namespace std::chrono_literals;

// The answer of a line: its "ok" value, or the whole line when it is an error.
json::Value reply_of(const std::string& line) {
  const auto v = json::Value::parse(line, nullptr, false);
  if (v.is_discarded() || !v.contains("ok")) {
    ADD_FAILURE() << "no answer: " << line;
    return {};
  }
  return v["ok"];
}

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

TEST(PineCli, ConfigureStartReadAndStopAPaperPineBot) {
  constexpr std::uint64_t kQuarter = 900'000;
  fakes::TempDir home;
  fakes::MakerService maker;
  fakes::FakeBinance binance;
  // Candles up to the exchange's own clock: the newest closed 15m candle is always there.
  binance.set_kline_series("BTCUSDT", "15m", {.first_open = (wall_ms() / kQuarter - 2000) * kQuarter});
  // The bar runs only between 5 s and the stale limit after a boundary: the program's clock is set 30 s into the
  // present bar, whenever the test starts, so that every run sees the bar run.
  const std::int64_t offset = 30'000 - static_cast<std::int64_t>(wall_ms() % kQuarter);
  const auto program_ms = [offset] { return static_cast<std::uint64_t>(static_cast<std::int64_t>(wall_ms()) + offset); };
  fakes::CliProcess cli({{"XDG_DATA_HOME", home.path().string()},
                         {"VELMORA_API_BASE", maker.base_url()},
                         {"VELMORA_TEST_ENDPOINTS", binance.test_endpoints()},
                         {"VELMORA_TEST_CLOCK_OFFSET_MS", std::to_string(offset)}});

  auto config = reply_of(cli.call("pine_default_config"));
  ASSERT_EQ(config["kind"], "pine") << config.dump();
  EXPECT_EQ(config["capital"], 20);  // the cautious cap of the default balance
  EXPECT_EQ(reply_of(cli.call("pine_get_config")), nullptr);
  config["pine"]["script"] = "//@version=6\nindicator(\"Always\")\nalertcondition(close > 0, \"Go long\", \"x\")\n";
  config["pine"]["symbols"] = json::Value::array({"BTCUSDT"});
  config["pine"]["timeframe"] = "15m";
  config["pine"]["warmupBars"] = 300;
  config["pine"]["staleS"] = 300;
  config["pine"]["budgetUsdt"] = 30;  // within the cautious cap of 20 a position
  config["pine"]["maxSizeUsdt"] = 10;
  config["pine"]["triggers"] = {{"alert#0", "ignore"}};
  const auto saved = reply_of(cli.call("pine_save_config", json::Value{{"config", config}}.dump()));
  ASSERT_EQ(saved["kind"], "pine") << saved.dump();
  EXPECT_EQ(saved["pine"]["scriptHash"].get<std::string>().size(), 64u);

  const std::uint64_t started_at = program_ms();
  auto status = reply_of(cli.call("pine_start"));
  ASSERT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["timeframe"], "15m");
  EXPECT_EQ(status["symbols"], json::Value::parse(R"([{"symbol":"BTCUSDT","lastRunAt":null,"lastBarTime":null,)"
                                                  R"("barsUsed":null,"runMs":null,"lastFired":[],"lastError":null,)"
                                                  R"("lastNote":null}])"));
  const std::uint64_t next = status["nextBarClose"].get<std::uint64_t>();
  EXPECT_GT(next, started_at);
  EXPECT_EQ(next % kQuarter, 0u);

  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    status = reply_of(cli.call("pine_status"));
    if (!status["symbols"][0]["lastRunAt"].is_null()) break;
    std::this_thread::sleep_for(200ms);
  }
  const auto& run = status["symbols"][0];
  EXPECT_EQ(run["barsUsed"], 300) << status.dump();
  EXPECT_EQ(run["lastBarTime"], started_at / kQuarter * kQuarter - kQuarter);
  EXPECT_EQ(run["lastError"], nullptr);
  const auto ran_at = run["lastRunAt"].get<std::uint64_t>();
  EXPECT_GE(ran_at, started_at) << "the run is stamped by the program's own clock";
  EXPECT_LT(ran_at, started_at + 60'000);

  EXPECT_EQ(reply_of(cli.call("pine_results", R"({"limit":0})")), json::Value::array());
  EXPECT_EQ(cli.call("pine_results", R"({"limit":-1})").find(R"({"err":"invalid args `limit`)"), 0u);
  status = reply_of(cli.call("pine_stop"));
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
