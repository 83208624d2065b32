/*
 * Runs fetch_history against a fake candle service to pin down how it splits a window into
 * requests, refreshes a rejected sign-in, reports failures and tidies the candles. A test loads
 * the service with served candles or scripted replies and then judges the returned bars or the
 * error code, at times with the request count. Scripted replies are used up in order, so their
 * sequence has to match the chunks and retries of one call.
 */
#include "riskview/history.hpp"

#include <gtest/gtest.h>

#include "fakes/maker_service.hpp"
#include "market/history_chunks.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"

namespace velmora::riskview {
namespace {

using fakes::FakeReply;
using fakes::MakerService;

constexpr std::uint64_t kT0 = 1'765'929'600'000;  // a UTC midnight
constexpr std::uint64_t kChunkHours = 8999;

// A reply body with one flat candle that opens `hour` hours after kT0, so a candle can be placed
// in a chosen chunk.
std::string page(std::uint64_t hour) {
  return R"({"candles":[{"ts":")" + market::history::utc_seconds_text(kT0 + hour * kHourMs) +
         R"(","o":1,"h":1,"l":1,"c":1}]})";
}

class RiskHistory : public ::testing::Test {
 protected:
  RiskHistory() {
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    svc.serve_candles({});
  }
  void sign_in() { ASSERT_TRUE(membership.sign_in("ann@example.com", "pw")); }
  Result<Bars> fetch(std::uint64_t start, std::uint64_t end) {
    return fetch_history("ETHUSDT", MarketKind::Futures, start, end, membership, manager);
  }
  std::size_t requests() const { return svc.count("GET", MakerService::kCandlesHistory); }

  MakerService svc;
  // Far enough ahead that three full chunks (26,997 hours) lie in the past. The manager below
  // takes this clock's address, so the clock must be declared first.
  platform::ManualClock clock{kT0 + 40'000 * kHourMs};
  membership::MembershipManager membership{membership::MembershipManager::Options{
      .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}};
  RiskViewManager manager{RiskViewManager::Options{.clock = &clock}};
};

TEST_F(RiskHistory, SignedOutAsksNothingEvenForAnEmptyWindow) {
  svc.serve_candles({});
  EXPECT_EQ(fetch(kT0, kT0 + kHourMs).error(), "historySignIn");
  // Start equals end: the sign-in check comes before the empty window's early answer, which after
  // signing in is an empty list without a request.
  EXPECT_EQ(fetch(kT0, kT0).error(), "historySignIn");
  EXPECT_EQ(requests(), 0u);
  sign_in();
  EXPECT_EQ(fetch(kT0, kT0)->size(), 0u);
  EXPECT_EQ(requests(), 0u);
}

TEST_F(RiskHistory, ChunksOfEightThousandNineHundredNinetyNineHours) {
  sign_in();
  const std::uint64_t last = kChunkHours;  // the hour just past one chunk
  svc.serve_candles({{kT0, 1, 1, 1, 1}, {kT0 + (last - 1) * kHourMs, 2, 2, 2, 2}, {kT0 + last * kHourMs, 3, 3, 3, 3}});
  // Hours 0 to 8998 fit one request, and the candle at hour 8999 is outside because the end is
  // exclusive.
  EXPECT_EQ(fetch(kT0, kT0 + kChunkHours * kHourMs)->size(), 2u);
  EXPECT_EQ(requests(), 1u);
  const auto two = fetch(kT0, kT0 + (kChunkHours + 1) * kHourMs);
  ASSERT_TRUE(two);
  // 9,000 hours need two requests, so the running total goes from 1 to 3.
  EXPECT_EQ(requests(), 3u);
  ASSERT_EQ(two->size(), 3u);
  EXPECT_EQ(two->back().close, 3);
}

TEST_F(RiskHistory, OneRefreshPerCallOnWhicheverChunk) {
  sign_in();
  const std::uint64_t end = kT0 + (3 * kChunkHours) * kHourMs;
  // A 401 on the second chunk is refreshed and that chunk sent again; a 403 is handled the same way.
  for (int status : {401, 403}) {
    svc.script_candles({{200, page(0)}, {status, R"({"error":"expired"})"}, {200, page(kChunkHours)},
                        {200, page(2 * kChunkHours)}});
    // The refresh allowance belongs to one call, not to the session: the second round of this loop
    // refreshes again.
    const auto got = fetch(kT0, end);
    ASSERT_TRUE(got) << status << " " << got.error();
    EXPECT_EQ(got->size(), 3u);
  }
  // A second rejection in the same call ends it.
  svc.script_candles({{200, page(0)}, {401, "{}"}, {200, page(kChunkHours)}, {401, "{}"}});
  EXPECT_EQ(fetch(kT0, end).error(), "historyUnauthorized");
}

TEST_F(RiskHistory, FailuresGiveOneCodeAndNoPartialList) {
  sign_in();
  const std::uint64_t end = kT0 + 2 * kChunkHours * kHourMs;
  struct Case {
    FakeReply reply;
    const char* code;
  };
  for (const auto& [reply, code] :
       {Case{{503, R"({"error":"upstream down"})"}, "historyUpstream|503 upstream down"},
        Case{{503, ""}, "historyUpstream|503"}, Case{{400, R"({"error":"  "})"}, "historyBadRequest"},
        Case{{404, "{}"}, "historyNotAvailable"}, Case{{429, "{}"}, "historyRateLimited"},
        Case{{200, "not json"}, "historyBadResponse"}}) {
    // The first chunk succeeds and the second fails, so the candle already fetched must give way
    // to the error.
    svc.script_candles({{200, page(0)}, reply});
    EXPECT_EQ(fetch(kT0, end).error(), code) << reply.status << reply.body;
  }
}

TEST_F(RiskHistory, CleanedAndClippedToTheWindow) {
  sign_in();
  const std::uint64_t now = kT0 + 10 * kHourMs + 5;
  clock.set_wall(now);
  svc.serve_candles({{kT0 + 3 * kHourMs, 1, 2, 0.5, 1.5},
                     {kT0 + kHourMs, 1, 2, 0.5, 1.1},
                     {kT0 + 3 * kHourMs, 9, 9, 9, 9},        // the same hour again: the first stays
                     {kT0 + 10 * kHourMs, 1, 2, 0.5, 1.2}});  // still open
  const auto got = fetch(kT0, kT0 + 12 * kHourMs);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // Hour 1 was served after hour 3, so the result has been sorted by open time.
  EXPECT_EQ((*got)[0].open_time, kT0 + kHourMs);
  EXPECT_EQ((*got)[1].close, 1.5);
  EXPECT_EQ((*got)[1].close_time, kT0 + 4 * kHourMs - 1);
  // The service's candle at the window's end is not the window's.
  EXPECT_EQ(fetch(kT0, kT0 + 3 * kHourMs)->size(), 1u);
}

}  // namespace
}  // namespace velmora::riskview
