#include "riskview/beta.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes/maker_service.hpp"
#include "json/text.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"

namespace velmora::riskview {
namespace {

using fakes::MakerService;

constexpr std::uint64_t kT0 = 1'765'929'600'000;  // a UTC midnight

// Hourly bars from kT0 whose closes follow the log returns given (the first bar at `first`).
Bars bars_from_returns(const std::vector<double>& returns, double first = 100.0, std::uint64_t start = kT0) {
  Bars out;
  double close = first;
  for (std::size_t i = 0; i <= returns.size(); ++i) {
    if (i > 0) close *= std::exp(returns[i - 1]);
    const std::uint64_t t = start + i * kHourMs;
    out.push_back({.open_time = t, .close_time = t + kHourMs - 1, .open = close, .high = close, .low = close,
                   .close = close});
  }
  return out;
}

std::vector<double> wiggle(std::size_t n, double scale = 1.0) {
  std::vector<double> r;
  for (std::size_t i = 0; i < n; ++i) r.push_back(scale * 0.01 * std::sin(0.7 * static_cast<double>(i) + 0.3));
  return r;
}

TEST(BetaEstimate, ReturnsSkipGapsAndNonPositiveCloses) {
  Bars bars = bars_from_returns(wiggle(6));
  bars.erase(bars.begin() + 3);  // a missing hour removes the returns on both sides of it
  bars[4].close = 0;             // and a zero close the two around it
  const auto returns = beta::hourly_log_returns(bars);
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0].first, static_cast<std::int64_t>(kT0 + kHourMs));
  EXPECT_EQ(returns[1].first, static_cast<std::int64_t>(kT0 + 2 * kHourMs));
}

TEST(BetaEstimate, SlopesClampAndSampleFloor) {
  const auto btc_returns = wiggle(300);
  const Bars btc = bars_from_returns(btc_returns, 60'000);
  struct Case {
    double slope, beta;
    bool clamped;
  };
  for (const Case c : {Case{-0.5, 0.0, true}, Case{1.3, 1.3, false}, Case{4.2, 3.0, true}}) {
    std::vector<double> coin_returns;
    for (double r : btc_returns) coin_returns.push_back(c.slope * r);
    const auto info = beta::estimate_beta(bars_from_returns(coin_returns, 2.0), btc);
    ASSERT_TRUE(info) << c.slope;
    EXPECT_NEAR(info->raw, c.slope, 1e-9);
    EXPECT_NEAR(info->beta, c.beta, 1e-9);
    EXPECT_NEAR(info->r2, 1.0, 1e-9);
    EXPECT_EQ(info->clamped, c.clamped);
    EXPECT_EQ(info->samples, 300u);
  }
  // A flat coin: slope 0, no correlation, nothing clamped.
  const auto flat = beta::estimate_beta(bars_from_returns(std::vector<double>(300, 0.0), 5.0), btc);
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat, (BetaInfo{0, 0, 0, 300, false}));
  // 240 matched pairs estimate; 239 do not; a flat BTC series never does.
  EXPECT_EQ(beta::estimate_beta(bars_from_returns(wiggle(240)), bars_from_returns(wiggle(240)))->samples, 240u);
  EXPECT_FALSE(beta::estimate_beta(bars_from_returns(wiggle(239)), bars_from_returns(wiggle(239))));
  EXPECT_FALSE(beta::estimate_beta(bars_from_returns(wiggle(300)), bars_from_returns(std::vector<double>(300, 0.0))));
  // Only the hours both series have are matched.
  const Bars late_coin = bars_from_returns(wiggle(300), 1.0, kT0 + 50 * kHourMs);
  const auto late = beta::estimate_beta(late_coin, btc);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->samples, 250u);
}

TEST(BetaEstimate, WritesEveryMemberAndNonFiniteAsNull) {
  EXPECT_EQ(json::write_text(BetaInfo{1.5, NAN, 0.25, 240, false}),
            R"({"beta":1.5,"raw":null,"r2":0.25,"samples":240,"clamped":false})");
}

class BetaCaches : public ::testing::Test {
 protected:
  BetaCaches() {
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    btc = MakerService::random_walk(kHourMs, 800, 7, now, 60'000);
    svc.serve_symbol_candles("BTCUSDT", "futures", btc);
    svc.serve_symbol_candles("BTCUSDT", "spot", btc);
    const auto eth = MakerService::with_beta(btc, 1.3, 0.001, 11);
    svc.serve_symbol_candles("ETHUSDT", "futures", eth);
    svc.serve_symbol_candles("ETHUSDT", "spot", MakerService::with_beta(btc, 0.6, 0.001, 12));
  }
  void sign_in() { ASSERT_TRUE(membership.sign_in("ann@example.com", "pw")); }
  BetaOutcome get(std::string_view symbol, MarketKind market = MarketKind::Futures) {
    return refresh_btc_history(symbol, market, now, membership, manager);
  }
  std::size_t requests() const { return svc.count("GET", MakerService::kCandlesHistory); }

  std::uint64_t now = kT0 + 40 * 86'400'000ULL + 1234;
  MakerService svc;
  platform::ManualClock clock{kT0 + 40 * 86'400'000ULL + 1234};
  membership::MembershipManager membership{membership::MembershipManager::Options{
      .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}};
  RiskViewManager manager{RiskViewManager::Options{.clock = &clock}};
  std::vector<MakerService::Candle> btc;
};

TEST_F(BetaCaches, BtcIsOneAtOnceAndSignedOutIsAskedAgain) {
  EXPECT_EQ(get("BTCUSDT").value(), (BetaInfo{1, 1, 1, 0, false}));
  EXPECT_EQ(get("BTCUSDT", MarketKind::Spot).value(), (BetaInfo{1, 1, 1, 0, false}));
  EXPECT_EQ(get("ETHUSDT").error(), "historySignIn");
  EXPECT_EQ(requests(), 0u);
  sign_in();  // not cached: the next computation fetches
  ASSERT_TRUE(get("ETHUSDT"));
}

TEST_F(BetaCaches, EstimateNearTheGeneratedBetaPerMarketWithCacheLifetimes) {
  sign_in();
  const auto futures = get("ETHUSDT");
  ASSERT_TRUE(futures) << futures.error();
  EXPECT_NEAR(futures->beta, 1.3, 0.05);
  EXPECT_EQ(futures->samples, 719u);  // 720 hours of the window, one return fewer
  EXPECT_EQ(requests(), 2u);          // BTC and the coin
  const auto spot = get("ETHUSDT", MarketKind::Spot);
  ASSERT_TRUE(spot);
  EXPECT_NEAR(spot->beta, 0.6, 0.05);
  EXPECT_EQ(requests(), 4u);  // the spot BTC history is its own

  // A success is reused for 6 h, then estimated again; BTC history is refetched once it is an hour old.
  now += kBetaLifeMs - 1;
  EXPECT_EQ(get("ETHUSDT").value(), *futures);
  EXPECT_EQ(requests(), 4u);
  now += 1;
  ASSERT_TRUE(get("ETHUSDT"));
  EXPECT_EQ(requests(), 6u);

  // A failure is kept 15 min; a stamp in the future counts as age 0.
  svc.script_symbol_candles("SOLUSDT", {{404, R"({"error":"unknown symbol"})"}, {404, "{}"}});
  EXPECT_EQ(get("SOLUSDT").error(), "historyNotAvailable");
  now += kBetaFailureLifeMs - 1;
  EXPECT_EQ(get("SOLUSDT").error(), "historyNotAvailable");
  const std::size_t before = requests();
  now -= 3 * kHourMs;
  EXPECT_EQ(get("SOLUSDT").error(), "historyNotAvailable");
  EXPECT_EQ(requests(), before);
  now += 3 * kHourMs + 1;
  (void)get("SOLUSDT");
  EXPECT_EQ(requests(), before + 1);  // the coin alone: the BTC history is 15 min old
}

TEST_F(BetaCaches, ShortHistoryAndBetaMapPerDistinctKey) {
  sign_in();
  // Listed five days ago.
  svc.serve_symbol_candles("NEWUSDT", "futures", MakerService::random_walk(kHourMs, 120, 3, now));
  const std::vector<BetaKey> keys{{MarketKind::Futures, "NEWUSDT"},
                                  {MarketKind::Futures, "ETHUSDT"},
                                  {MarketKind::Futures, "NEWUSDT"},
                                  {MarketKind::Spot, "ETHUSDT"}};
  const auto map = refresh_betas(keys, now, membership, manager);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(keys[0]).error(), "betaShort");
  EXPECT_TRUE(map.at(keys[1]));
  EXPECT_TRUE(map.at(keys[3]));
  EXPECT_EQ(requests(), 5u);  // BTC futures, NEW, ETH, BTC spot, ETH spot
}

}  // namespace
}  // namespace velmora::riskview
