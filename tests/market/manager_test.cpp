/*
 * Checks the market manager's caches for the macro, funding rates and depth, using a fake service
 * and a clock moved by hand. Most tests ask twice around an age limit and count the requests that
 * reached the service, which tells a cached answer from a new one. The depth tests also cover a
 * server that does not know the market parameter, where the manager falls back, warns once and
 * remembers this for half an hour.
 */
#include "market/manager.hpp"

#include <gtest/gtest.h>

#include "fakes/maker_service.hpp"
#include "membership/client.hpp"

namespace velmora::market {
namespace {

using fakes::FakeReply;
using fakes::MakerService;

constexpr const char* kMacro = R"({"price":65000.5,"change_pct":1.5,"trend":"up","market_phase":"markup"})";

class MarketManagerTest : public ::testing::Test {
 protected:
  MarketManagerTest() { svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"}); }

  // The fake checks tokens, so funding and depth need one from a real login. On failure the test
  // is marked as failed and an empty string is returned.
  std::string sign_in() {
    const platform::HttpClient http;
    auto login = membership::client::login(http, svc.base_url(), "ann@example.com", "pw");
    EXPECT_TRUE(login) << login.error();
    return login ? std::string(login->access_token.view()) : std::string();
  }

  std::size_t hits(const char* path) const { return svc.count("GET", path); }

  MakerService svc;
  // The second number is the reading that cache ages are measured by; advance() moves it, so no
  // test has to sleep.
  platform::ManualClock clock{0, 5'000'000};
  MarketManager m{clock, {.timeout = std::chrono::seconds(5)}};
};

TEST_F(MarketManagerTest, MacroIsServedFromTheCacheBelow20sAndAskedAgainAtExactly20s) {
  svc.serve_btc_macro(kMacro);
  auto first = m.refresh_macro(svc.base_url());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->market_phase, "markup");
  clock.advance(19'999);
  EXPECT_EQ(m.refresh_macro(svc.base_url()), first);
  EXPECT_EQ(hits(MakerService::kBtcMacro), 1u);
  // The age is now exactly 20,000 ms, and an entry must be younger than that to be served.
  clock.advance(1);
  EXPECT_TRUE(m.refresh_macro(svc.base_url()));
  EXPECT_EQ(hits(MakerService::kBtcMacro), 2u);
  // No token goes with it.
  EXPECT_FALSE(svc.server().requests("GET", MakerService::kBtcMacro).at(0).header("Authorization"));
}

TEST_F(MarketManagerTest, RefreshesOneAnother19sApartMakeOneRequestAnd20sTwo) {
  svc.serve_btc_macro(kMacro);
  ASSERT_TRUE(m.refresh_macro(svc.base_url()));
  clock.advance(19'000);
  ASSERT_TRUE(m.refresh_macro(svc.base_url()));
  EXPECT_EQ(hits(MakerService::kBtcMacro), 1u);
  // Now 20 s have passed since the fetch but only 1 s since the last read. The new request shows
  // that reading an entry does not extend its life.
  clock.advance(1'000);
  ASSERT_TRUE(m.refresh_macro(svc.base_url()));
  EXPECT_EQ(hits(MakerService::kBtcMacro), 2u);
}

TEST_F(MarketManagerTest, AFailureIsReturnedNotTheOldMacroAndIsNeverCached) {
  svc.server().reply_sequence("GET", MakerService::kBtcMacro,
                              {{200, kMacro}, {503, "{}"}, {200, "not json"}, {200, kMacro}});
  ASSERT_TRUE(m.refresh_macro(svc.base_url()));
  // Makes the first macro too old, so the next call has to ask and meets the 503.
  clock.advance(30'000);
  EXPECT_EQ(m.refresh_macro(svc.base_url()), Result<BtcMacro>(fail("btcMacroRefused|503")));
  // The clock has not moved since the 503, yet this call reaches the server: the failure was not
  // stored.
  EXPECT_EQ(m.refresh_macro(svc.base_url()), Result<BtcMacro>(fail("btcMacroMalformed")));
  EXPECT_TRUE(m.refresh_macro(svc.base_url()));
  EXPECT_TRUE(m.refresh_macro(svc.base_url()));  // now cached again
  // Five calls, four requests; the fifth call was served from the cache.
  EXPECT_EQ(hits(MakerService::kBtcMacro), 4u);
}

TEST_F(MarketManagerTest, MacroErrorTable) {
  struct Row {
    FakeReply reply;
    const char* code;
  };
  // The redirect is reported as a refusal and not followed. A missing trend, a price in quotes,
  // text after the object and a repeated key are each malformed.
  for (const Row& r : std::vector<Row>{
           {{404, ""}, "btcMacroRefused|404"},
           {{302, "", "text/plain", {{"Location", "/elsewhere"}}}, "btcMacroRefused|302"},
           {{200, R"({"price":1})"}, "btcMacroMalformed"},
           {{200, R"({"price":"1","trend":"up"})"}, "btcMacroMalformed"},
           {{200, std::string(kMacro) + " x"}, "btcMacroMalformed"},
           {{200, R"({"price":1,"trend":"up","trend":"down"})"}, "btcMacroMalformed"},
       }) {
    svc.server().reply("GET", MakerService::kBtcMacro, r.reply);
    MarketManager fresh(clock);
    EXPECT_EQ(fresh.refresh_macro(svc.base_url()), Result<BtcMacro>(fail(r.code))) << r.code;
  }
  EXPECT_EQ(m.refresh_macro("http://127.0.0.1:1"), Result<BtcMacro>(fail("btcMacroUnreachable")));
}

TEST_F(MarketManagerTest, FundingIsCachedFor30sButNeverWhenStaleOrUnavailable) {
  const auto token = sign_in();
  svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}],"stale":true})");
  auto rows = m.funding_rates(svc.base_url(), token);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).rate, 0.01);  // a stale reply is used for the decision at hand
  // The clock stands still, so a second request can only mean that the stale reply was not stored.
  ASSERT_TRUE(m.funding_rates(svc.base_url(), token));
  EXPECT_EQ(hits(MakerService::kFundingRates), 2u);

  svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.02}],"available":false})");
  // "available": false makes the call fail although rates came with it, and the next call asks
  // again.
  EXPECT_FALSE(m.funding_rates(svc.base_url(), token));
  EXPECT_FALSE(m.funding_rates(svc.base_url(), token));
  EXPECT_EQ(hits(MakerService::kFundingRates), 4u);

  svc.serve_funding_rates(R"({"rates":[{"symbol":"ETHUSDT","rate":-0.03}],"available":true})");
  ASSERT_TRUE(m.funding_rates(svc.base_url(), token));
  clock.advance(29'999);
  rows = m.funding_rates(svc.base_url(), token);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).symbol, "ETHUSDT");
  EXPECT_EQ(hits(MakerService::kFundingRates), 5u);
  // 29,999 + 1 = 30,000 ms: the entry has reached its limit and a sixth request follows.
  clock.advance(1);
  ASSERT_TRUE(m.funding_rates(svc.base_url(), token));
  EXPECT_EQ(hits(MakerService::kFundingRates), 6u);
  EXPECT_EQ(svc.server().requests("GET", MakerService::kFundingRates).back().header("Authorization"),
            "Bearer " + token);
}

TEST_F(MarketManagerTest, FundingWithoutATokenIsUnavailableEvenWithAFreshCache) {
  const auto token = sign_in();
  svc.serve_funding_rates(R"({"rates":[]})");
  ASSERT_TRUE(m.funding_rates(svc.base_url(), token));
  // The token is required before the cache is used, so a fresh entry does not help and no request
  // is made.
  EXPECT_FALSE(m.funding_rates(svc.base_url(), std::nullopt));
  EXPECT_EQ(hits(MakerService::kFundingRates), 1u);
}

TEST_F(MarketManagerTest, FundingFailuresAreNotCached) {
  const auto token = sign_in();
  svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}]})");
  EXPECT_FALSE(m.funding_rates(svc.base_url(), "not-a-token"));  // 401, no refresh
  // One row without a rate fails the whole reply.
  svc.server().reply("GET", MakerService::kFundingRates, {200, R"({"rates":[{"symbol":"BTCUSDT"}]})"});
  EXPECT_FALSE(m.funding_rates(svc.base_url(), token));
  svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}]})");
  EXPECT_TRUE(m.funding_rates(svc.base_url(), token));
  // Each of the three calls reached the server, the rejected token included.
  EXPECT_EQ(hits(MakerService::kFundingRates), 3u);
}

TEST_F(MarketManagerTest, DepthIsCachedPerMarketAndSymbolFor10s) {
  const auto token = sign_in();
  svc.serve_depth("BTCUSDT", 1'000, 2'000);
  svc.serve_depth("ETHUSDT", 10, 20);
  const auto futures = m.depth(svc.base_url(), token, DepthMarket::futures, "BTCUSDT");
  ASSERT_TRUE(futures);
  EXPECT_EQ(futures->source, "book.futures.l2");
  const auto spot = m.depth(svc.base_url(), token, DepthMarket::spot, "BTCUSDT");
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->source, "book.spot.l2");
  ASSERT_TRUE(m.depth(svc.base_url(), token, DepthMarket::futures, "ETHUSDT"));
  // Futures and spot for one symbol are separate entries, so BTCUSDT has been asked for twice.
  EXPECT_EQ(svc.depth_hits("BTCUSDT"), 2u);

  clock.advance(9'999);
  EXPECT_EQ(m.depth(svc.base_url(), token, DepthMarket::spot, "BTCUSDT"), spot);
  EXPECT_EQ(m.depth(svc.base_url(), token, DepthMarket::futures, "BTCUSDT"), futures);
  EXPECT_EQ(svc.depth_hits("BTCUSDT"), 2u);
  // As with funding, a missing token gives no answer even while the entry is fresh.
  EXPECT_FALSE(m.depth(svc.base_url(), std::nullopt, DepthMarket::spot, "BTCUSDT"));
  clock.advance(1);
  ASSERT_TRUE(m.depth(svc.base_url(), token, DepthMarket::spot, "BTCUSDT"));
  // Only the spot entry was asked for again at 10,000 ms. ETHUSDT has its own entry and stays at
  // one request.
  EXPECT_EQ(svc.depth_hits("BTCUSDT"), 3u);
  EXPECT_EQ(svc.depth_hits("ETHUSDT"), 1u);
  const auto reqs = svc.server().requests("GET", "/api/v1/market/depth/BTCUSDT");
  EXPECT_EQ(reqs.at(0).query, "market=futures");
  EXPECT_EQ(reqs.at(1).query, "market=spot");
  EXPECT_EQ(reqs.at(0).header("Authorization"), "Bearer " + token);
}

TEST_F(MarketManagerTest, DepthFailuresAreNotCached) {
  const auto token = sign_in();
  const std::string path = std::string(MakerService::kDepthPrefix) + "SOLUSDT";
  // First a refusal, then a 200 without the two depth amounts; neither may be stored, so the good
  // reply is the third request.
  svc.server().reply_sequence("GET", path, {{500, ""}, {200, R"({"symbol":"SOLUSDT"})"}});
  EXPECT_FALSE(m.depth(svc.base_url(), token, DepthMarket::futures, "SOLUSDT"));
  EXPECT_FALSE(m.depth(svc.base_url(), token, DepthMarket::futures, "SOLUSDT"));
  svc.serve_depth("SOLUSDT", 5, 5);
  EXPECT_TRUE(m.depth(svc.base_url(), token, DepthMarket::futures, "SOLUSDT"));
  EXPECT_EQ(svc.depth_hits("SOLUSDT"), 3u);
}

TEST_F(MarketManagerTest, A400ToTheMarketParameterFallsBackForHalfAnHourWithOneWarning) {
  const auto token = sign_in();
  const std::string path = std::string(MakerService::kDepthPrefix) + "BTCUSDT";
  // Acts as a server that refuses a request with any query and answers the plain path.
  svc.server().handle("GET", path, [](const fakes::RecordedRequest& r) -> FakeReply {
    if (!r.query.empty()) return {400, R"({"error":"unknown parameter"})"};
    return {200, R"({"symbol":"BTCUSDT","bid_depth_usd":7,"ask_depth_usd":8})"};
  });
  // Capturing spans both depth calls, so comparing the whole text also proves that the second call
  // printed nothing.
  testing::internal::CaptureStderr();
  // One call makes two requests here: with market=spot, refused by 400, then again without the
  // parameter.
  const auto d = m.depth(svc.base_url(), token, DepthMarket::spot, "BTCUSDT");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bid_depth_usd, 7);
  EXPECT_TRUE(m.spot_depth_fallback_recent());
  clock.advance(10'000);
  // Futures has no entry of its own yet, so this does reach the server, this time without the
  // parameter from the start.
  ASSERT_TRUE(m.depth(svc.base_url(), token, DepthMarket::futures, "BTCUSDT"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "depth: server does not support market= (asked spot for BTCUSDT); using its futures default for 30 min\n");
  const auto reqs = svc.server().requests("GET", path);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query, "market=spot");
  EXPECT_EQ(reqs[1].query, "");
  EXPECT_EQ(reqs[2].query, "");  // the stamp is recent: no parameter, no warning

  // 10,000 ms have already passed since the fallback, so this brings its age to 1,799,999 ms; one
  // more reaches the half hour and ends it.
  clock.advance(1'800'000 - 10'000 - 1);
  EXPECT_TRUE(m.spot_depth_fallback_recent());
  clock.advance(1);
  EXPECT_FALSE(m.spot_depth_fallback_recent());
}

TEST_F(MarketManagerTest, ASourceNamingAnotherMarketWarnsMarksAndIsUsedAllTheSame) {
  const auto token = sign_in();
  // The reply is a normal 200, so only its source shows that the server ignored the market asked
  // for.
  svc.server().reply("GET", std::string(MakerService::kDepthPrefix) + "BTCUSDT",
                     {200, R"({"symbol":"BTCUSDT","bid_depth_usd":1,"ask_depth_usd":2,"source":"okx.spot.book"})"});
  testing::internal::CaptureStderr();
  const auto d = m.depth(svc.base_url(), token, DepthMarket::futures, "BTCUSDT");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "depth: server does not support market= (asked futures for BTCUSDT); using its futures default for 30 min\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ask_depth_usd, 2);
  EXPECT_TRUE(m.spot_depth_fallback_recent());
}

TEST(DepthSource, MatchesWhenEmptyOrNamingTheMarketBetweenFullStops) {
  EXPECT_TRUE(depth_source_matches(DepthMarket::spot, ""));
  EXPECT_TRUE(depth_source_matches(DepthMarket::spot, "binance.spot.l2"));
  EXPECT_TRUE(depth_source_matches(DepthMarket::futures, ".futures."));
  EXPECT_FALSE(depth_source_matches(DepthMarket::futures, "binance.spot.l2"));
  // The name needs a full stop on both sides, so the bare word does not match, and the comparison
  // is case-sensitive.
  EXPECT_FALSE(depth_source_matches(DepthMarket::spot, "spot"));
  EXPECT_FALSE(depth_source_matches(DepthMarket::spot, "x.SPOT.y"));
}

TEST(FallbackStamp, NeverSetIsNotRecent) {
  platform::ManualClock clock;
  // No fallback has happened in this manager, and that must not be taken for one at the clock's
  // starting point.
  EXPECT_FALSE(MarketManager(clock).spot_depth_fallback_recent());
}

TEST(FreshEntry, StrictlyYoungerThanTheMaximumAndZeroAgeWhenStoredAfterNow) {
  platform::ManualClock clock{0, 1'000};
  EXPECT_FALSE(client::fresh_entry<int>(std::nullopt, 20'000, clock));
  // The entry was stored at 5,000 but the clock reads 1,000. The age counts as 0 instead of
  // wrapping round below zero, so even a maximum of 1 ms accepts it.
  EXPECT_EQ(client::fresh_entry<int>(CachedEntry<int>{7, 5'000}, 1, clock), 7);
  // The clock now reads 24,999, which makes the entry 19,999 ms old; the next step makes it
  // exactly 20,000 and too old.
  clock.advance(4'000 + 19'999);
  EXPECT_EQ(client::fresh_entry<int>(CachedEntry<int>{7, 5'000}, 20'000, clock), 7);
  clock.advance(1);
  EXPECT_FALSE(client::fresh_entry<int>(CachedEntry<int>{7, 5'000}, 20'000, clock));
}

}  // namespace
}  // namespace velmora::market
