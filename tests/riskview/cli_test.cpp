// The risk view end to end: velmora-cli with the real keyring, the maker service's candle history and the
// exchange price fakes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "riskview/cli_world.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fakes::ok_of;

constexpr std::uint64_t kHour = 3'600'000;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

class RiskViewCli : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_NEED_PRIVATE_KEYRING();
    fakes::serve_eth_market(svc, prices, 60'000, 2000);
    const auto btc = fakes::MakerService::random_walk(kHour, 800, 5, now_ms(), 60'000);
    svc.serve_symbol_candles("BTCUSDT", "futures", btc);
    svc.serve_symbol_candles("ETHUSDT", "futures", fakes::MakerService::with_beta(btc, 1.3, 0.001, 9, 2000));
  }

  fakes::MakerService svc;
  fakes::ExchangePrices prices;
  fakes::TempDir home;
};

TEST_F(RiskViewCli, APaperTradeIsPricedWithItsBetaAndTheSnapshotIsReusedForAMinute) {
  fakes::CliProcess cli({{"XDG_DATA_HOME", home.path().string()},
                         {"VELMORA_API_BASE", svc.base_url()},
                         {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}});
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(fakes::start_paper_futures(cli));
  const json::Value opened = fakes::open_paper_long(cli, "ETHUSDT", 2400, 1900);
  ASSERT_TRUE(opened.is_object()) << opened.dump();

  // The engine's first price pass gives the position its mark.
  json::Value view;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    view = ok_of(cli.call("riskview_get", R"({"refresh":true})"));
    if (view.value("unpriced", 1) == 0 && !view["exposures"].empty()) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(view["exposures"].size(), 1u) << view.dump();
  const json::Value& row = view["exposures"][0];
  EXPECT_EQ(row.value("symbol", ""), "ETHUSDT");
  EXPECT_EQ(row.value("mark", 0.0), 2000.0);
  ASSERT_TRUE(row["beta"].is_object()) << row.dump();
  EXPECT_NEAR(row["beta"].value("beta", 0.0), 1.3, 0.05);
  EXPECT_EQ(view["paper"]["scenarios"].size(), 4u);
  EXPECT_EQ(view["paper"]["checks"].size(), 3u);
  EXPECT_EQ(view["paper"]["checks"][2].value("key", ""), "stress20");
  EXPECT_TRUE(view["paper"]["checks"][2]["value"].is_number());

  const auto at = view.value("computedAt", std::uint64_t{0});
  EXPECT_EQ(ok_of(cli.call("riskview_get", "{}")).value("computedAt", std::uint64_t{0}), at);
  // The stamp is the wall clock's millisecond: a refresh in a later one must give a later stamp.
  while (now_ms() <= at) std::this_thread::sleep_for(1ms);
  EXPECT_GT(ok_of(cli.call("riskview_get", R"({"refresh":true})")).value("computedAt", std::uint64_t{0}), at);
}

}  // namespace
}  // namespace velmora
