#include "bot/engine/catch_up.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fakes/maker_service.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"

namespace velmora::bot::engine {
namespace {

using catch_up_io::kMinuteMs;
using fakes::error_of;
using fakes::MakerService;
using market::history::HistoryCandle;

constexpr std::uint64_t kT0 = 1'700'000'040'000;  // a whole minute

HistoryCandle candle(std::uint64_t open_time, double low, double high, double close = 0) {
  return {open_time, (low + high) / 2, high, low, close ? close : (low + high) / 2};
}

// ---- slots and candle cleaning -----------------------------------------------------------------

TEST(CatchUpSlot, IntervalPerKey) {
  using catch_up_io::catch_up_slot;
  EXPECT_TRUE(catch_up_slot("slot-a|futures", 60'000, 1'000'000));
  EXPECT_FALSE(catch_up_slot("slot-a|futures", 60'000, 1'059'999));
  EXPECT_TRUE(catch_up_slot("slot-a|spot", 60'000, 1'059'999));
  EXPECT_TRUE(catch_up_slot("slot-a|futures", 60'000, 1'060'000));
  // A clock that went back counts as no time passed.
  EXPECT_FALSE(catch_up_slot("slot-a|futures", 60'000, 500'000));
  EXPECT_TRUE(catch_up_slot("slot-a|futures", 0, 500'000));
}

TEST(ClosedCandles, FormingInvalidAndDuplicateCandles) {
  const std::uint64_t now = kT0 + 9 * kMinuteMs + 30'000;
  std::vector<HistoryCandle> in{
      candle(kT0 + 2 * kMinuteMs, 9, 11, 10.5),
      candle(kT0, 9, 11),
      candle(kT0 + 2 * kMinuteMs, 8, 12, 7.5),  // same open time: the first fetched counts
      candle(kT0 + kMinuteMs, 0, 11),            // low 0
      candle(kT0 + 3 * kMinuteMs, 12, 11),       // low above high
      candle(kT0 + 9 * kMinuteMs, 9, 11),        // still forming
      candle(kT0 + 8 * kMinuteMs, 9, 11),        // just finished
  };
  const auto out = catch_up_io::closed_candles(in, now);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].open_time, kT0);
  EXPECT_EQ(out[1].open_time, kT0 + 2 * kMinuteMs);
  EXPECT_EQ(out[1].close, 10.5);
  EXPECT_EQ(out[2].open_time, kT0 + 8 * kMinuteMs);
}

TEST(CatchUpTimes, SecondsText) {
  EXPECT_EQ(catch_up_io::utc_seconds_text(1709622489123), "2024-03-05T07:08:09Z");
}

// ---- the service -------------------------------------------------------------------------------

class CatchUpService : public ::testing::Test {
 protected:
  CatchUpService() { svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"}); }
  void sign_in() { ASSERT_TRUE(membership.sign_in("ann@example.com", "pw")); }

  MakerService svc;
  membership::MembershipManager membership{membership::MembershipManager::Options{
      .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}};
  platform::HttpClient http{platform::HttpClientOptions{.timeout = std::chrono::seconds(5)}};
};

constexpr const char* kId = "0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a5F";

TEST_F(CatchUpService, FetchOutcomeReadsTheWrap) {
  svc.serve_outcome(kId, R"({"data":{"exit_type":"sl_hit","exit_at":"2024-03-05T07:08:09Z","exit_price":95,
                            "market_type":"futures"},"other":1})");
  auto o = catch_up_io::fetch_outcome(http, svc.base_url(), kId);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->exit_type, "sl_hit");
  EXPECT_EQ(o->exit_price, 95);
  EXPECT_TRUE(svc.server().requests("GET", std::string(MakerService::kOutcomePrefix) + kId).at(0).header(
                  "Authorization") == std::nullopt);

  svc.serve_outcome(kId, R"([{"exit_type":"tp_hit"}])");
  EXPECT_EQ(catch_up_io::fetch_outcome(http, svc.base_url(), kId)->exit_type, "tp_hit");
  for (const char* bad : {R"({"data":{},"data":{}})", R"({"data":{}} x)", R"({"other":1})", "[]"}) {
    svc.serve_outcome(kId, bad);
    EXPECT_FALSE(catch_up_io::fetch_outcome(http, svc.base_url(), kId)) << bad;
  }
  svc.server().reply("GET", std::string(MakerService::kOutcomePrefix) + kId, {503, "{}"});
  EXPECT_FALSE(catch_up_io::fetch_outcome(http, svc.base_url(), kId));
  EXPECT_FALSE(catch_up_io::fetch_outcome(http, "http://127.0.0.1:1", kId));
}

std::vector<MakerService::Candle> minutes(std::uint64_t from, std::size_t n) {
  std::vector<MakerService::Candle> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({from + i * kMinuteMs, 100, 101, 99, 100});
  return out;
}

TEST_F(CatchUpService, WindowInChunksOfNineThousandMinutes) {
  sign_in();
  const std::uint64_t start = kT0 + 30'000;  // rounded down to its minute
  svc.serve_candles(minutes(kT0, 10'080));
  auto got = catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", start, kT0 + catch_up_io::kWeekMs);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 10'080u);
  const auto reqs = svc.server().requests("GET", MakerService::kCandlesHistory);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].query.find("interval=1m"), std::string::npos);
  EXPECT_NE(reqs[0].query.find("market=futures"), std::string::npos);
  EXPECT_NE(reqs[0].query.find("start=" + std::string("2023-11-14T22%3A14%3A00Z")), std::string::npos)
      << reqs[0].query;
}

TEST_F(CatchUpService, RejectedSignInRefreshesOnceAndRetriesTheChunk) {
  sign_in();
  svc.serve_candles(minutes(kT0, 10));
  svc.reject_candles(1);
  auto got = catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + 10 * kMinuteMs);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 10u);
  EXPECT_EQ(svc.count("POST", MakerService::kRefresh), 1u);
  EXPECT_EQ(svc.count("GET", MakerService::kCandlesHistory), 2u);

  svc.reject_candles(2);
  EXPECT_EQ(error_of(catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + kMinuteMs)),
            "paperCatchUpSignIn");
}

TEST_F(CatchUpService, NoTokenAndOtherFailures) {
  EXPECT_EQ(error_of(catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + kMinuteMs)),
            "paperCatchUpSignIn");
  sign_in();
  svc.server().reply("GET", MakerService::kCandlesHistory, {503, R"({"error":"busy"})"});
  EXPECT_EQ(error_of(catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + kMinuteMs)),
            "paperCatchUpUnavailable");
}

}  // namespace
}  // namespace velmora::bot::engine
