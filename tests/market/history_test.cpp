/*
 * Checks the path of historical candles from the server's reply to bars a strategy can use. A page
 * is read as JSON, its time texts become milliseconds, and the cleaning step then sorts the
 * candles, removes repeats and rejects bad or unfinished ones. Failed replies become an error kind
 * whose code may carry a shortened message from the server. The last test runs the fetch as a
 * whole against a local server.
 */
#include "market/history.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/http_server.hpp"
#include "json/text.hpp"

namespace velmora::market::history {
namespace {

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kT0 = 1'700'000'000'000;
// Ten hours after kT0, so hourly candles opening at kT0 to kT0 + 9 hours are finished.
constexpr std::uint64_t kNow = kT0 + 10 * kHour;

// The default prices form a valid candle, so a test that passes only a time is about time alone.
HistoryCandle candle(std::uint64_t t, double o = 10, double h = 12, double l = 9, double c = 11) {
  return {t, o, h, l, c};
}

TEST(CleanCandles, Table) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* what;
    std::vector<HistoryCandle> in;
    std::vector<std::pair<std::uint64_t, double>> bars;  // open time and close of each bar
    // Counts rejected candles only; a repeat of a kept time is skipped without being counted.
    std::uint32_t dropped;
  };
  // A candle is finished when its open time plus the interval is not after now: kNow - kHour just
  // passes, one millisecond later does not. In the price row, high 10.5 is below close 11, open 8
  // is below low 9, open 13 is above high 12, and close 8 is below low 9. NaN, infinity and
  // negative prices make seven rejected. The flat candle at 10 stays. A low of 0 is rejected too,
  // in the row about a later candle of the same time.
  for (const Row& r : std::vector<Row>{
           {"empty", {}, {}, 0},
           {"same time: first kept, second skipped uncounted",
            {candle(kT0, 10, 12, 9, 11), candle(kT0, 10, 12, 9, 10.5)},
            {{kT0, 11}},
            0},
           {"a rejected candle does not block a later one of its time",
            {candle(kT0, 10, 12, 0, 11), candle(kT0, 10, 12, 9, 10.5)},
            {{kT0, 10.5}},
            1},
           {"newest first comes out oldest first",
            {candle(kT0 + 2 * kHour), candle(kT0 + kHour), candle(kT0)},
            {{kT0, 11}, {kT0 + kHour, 11}, {kT0 + 2 * kHour, 11}},
            0},
           {"stable among equal times after sorting",
            {candle(kT0 + kHour, 10, 12, 9, 11.5), candle(kT0, 10, 12, 9, 10), candle(kT0 + kHour, 10, 12, 9, 9.5)},
            {{kT0, 10}, {kT0 + kHour, 11.5}},
            0},
           {"finished exactly at now; a millisecond later is not",
            {candle(kNow - kHour), candle(kNow - kHour + 1), candle(kNow + kHour)},
            {{kNow - kHour, 11}},
            2},
           {"inconsistent or non-finite prices",
            {candle(kT0, 10, 10.5, 9, 11), candle(kT0 + kHour, 8, 12, 9, 11), candle(kT0 + 2 * kHour, 13, 12, 9, 11),
             candle(kT0 + 3 * kHour, 10, 12, 9, 8), candle(kT0 + 4 * kHour, nan, 12, 9, 11),
             candle(kT0 + 5 * kHour, 10, inf, 9, 11), candle(kT0 + 6 * kHour, -1, 12, -2, 11),
             candle(kT0 + 7 * kHour, 10, 10, 10, 10)},
            {{kT0 + 7 * kHour, 10}},
            7},
       }) {
    SCOPED_TRACE(r.what);
    // The row is const, and the cleaning takes its input by move, so it gets a copy.
    auto in = r.in;
    const Cleaned got = clean_candles(std::move(in), kHour, kNow);
    ASSERT_EQ(got.bars.size(), r.bars.size());
    for (std::size_t i = 0; i < r.bars.size(); ++i) {
      EXPECT_EQ(got.bars[i].open_time, r.bars[i].first);
      EXPECT_EQ(got.bars[i].close, r.bars[i].second);
    }
    EXPECT_EQ(got.dropped, r.dropped);
  }
}

TEST(CleanCandles, FillsTheBar) {
  // A bar closes one millisecond before the next opens: 1,700,000,000,000 + 3,600,000 - 1 =
  // 1,700,003,599,999.
  const Cleaned got = clean_candles({candle(kT0, 10, 12, 9, 11)}, kHour, kNow);
  ASSERT_EQ(got.bars.size(), 1u);
  EXPECT_EQ(got.bars[0], (bot::strategy::StrategyBar{.funding_rate = std::nullopt,
                                                     .open_time = kT0,
                                                     .close_time = 1'700'003'599'999,
                                                     .open = 10,
                                                     .high = 12,
                                                     .low = 9,
                                                     .close = 11,
                                                     .funding_unknown = false}));
}

TEST(ToCandles, DropsAndCountsUnreadableTimes) {
  // Starts at 5 to show that the count is added to, not reset. The one time without a zone makes
  // it 6.
  std::uint32_t unreadable = 5;
  auto got = to_candles({{"2023-11-14T22:13:20Z", 1, 2, 0.5, 1.5}, {"2023-11-14T22:13:20", 1, 2, 0.5, 1.5},
                         {"2023-11-14 23:13:20+01:00", 3, 4, 2, 3}},
                        unreadable);
  EXPECT_EQ(unreadable, 6u);
  // Both remaining times are the same instant: 23:13:20 at +01:00 is 22:13:20 UTC, which is kT0. A
  // blank in place of the T is accepted, and repeats are left for the cleaning step.
  EXPECT_EQ(got, (std::vector<HistoryCandle>{{kT0, 1, 2, 0.5, 1.5}, {kT0, 3, 4, 2, 3}}));
}

TEST(RawPage, Reading) {
  auto empty = json::read_text<RawPage>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RawPage{});
  // An explicit null reads like a missing field.
  EXPECT_TRUE(json::read_text<RawPage>(R"({"candles":null,"coverage":null,"source":null})")->candles.empty());

  // A candle may be an object or an array of five values in the order time, open, high, low,
  // close. Both forms can stand in one page.
  auto page = json::read_text<RawPage>(
      R"({"source":"x","candles":[{"ts":"t","o":1,"h":2,"l":0.5,"c":1.5},["u",1,2,3,4]],)"
      R"("coverage":{"candle_count":10,"expected_candles":null,"coverage_pct":null}})");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->candles.size(), 2u);
  EXPECT_EQ(page->candles[1].ts, "u");
  EXPECT_EQ(page->coverage, (Coverage{10, std::nullopt, std::nullopt}));

  // Reading is strict about types: a numeric time, a price in quotes, a missing close, a negative
  // or fractional count, a repeated key and trailing text each fail the whole page.
  for (const char* bad : {
           R"({"candles":[{"ts":5,"o":1,"h":2,"l":0.5,"c":1.5}]})",
           R"({"candles":[{"ts":"t","o":"1","h":2,"l":0.5,"c":1.5}]})",
           R"({"candles":[{"ts":"t","o":1,"h":2,"l":0.5}]})",
           R"({"coverage":{"candle_count":-1}})",
           R"({"coverage":{"candle_count":10.5}})",
           R"({"source":"a","source":"b"})",
           R"({} x)",
       })
    EXPECT_FALSE(json::read_text<RawPage>(bad)) << bad;
}

TEST(CleanMessage, LeavesOutControlsAndCountsCharacters) {
  EXPECT_EQ(clean_message(std::string(200, 'a'), 160), std::string(160, 'a'));
  // The literal is split after \x7f because a hex escape takes as many hex digits as follow, and
  // "d" is one. The same holds for \xff before "b" below.
  EXPECT_EQ(clean_message("a\nb\tc\x7f" "d\u0085e", 160), "abcde");
  // Controls are left out before counting, so the three newlines use up none of the limit of 2.
  EXPECT_EQ(clean_message("\n\n\nabc", 2), "ab");
  // The limit counts characters, not bytes: these four take nine bytes in UTF-8.
  EXPECT_EQ(clean_message("äöü€😀x", 4), "äöü€");
  // A byte that is not valid UTF-8 becomes the replacement character.
  EXPECT_EQ(clean_message("a\xff" "b", 160), "a\uFFFD" "b");
  EXPECT_EQ(clean_message("", 160), "");
}

}  // namespace
}  // namespace velmora::market::history

namespace velmora::market::history {
namespace {

TEST(HistoryErrors, CodesByStatusAndMessage) {
  const std::string s200(200, 'x');
  std::string multibyte;
  // Each of these signs takes three bytes, so the expected cut after 160 characters is at 480
  // bytes. A cut by bytes would give a different text.
  for (int i = 0; i < 170; ++i) multibyte += "€";
  std::string cut_multibyte;
  for (int i = 0; i < 160; ++i) cut_multibyte += "€";
  struct Row {
    int status;
    std::string body;
    std::string code;
  };
  // For 401, 403, 404 and 429 the status alone decides and the body plays no part. A 400 adds the
  // server's message if it finds one, and the remaining statuses here add theirs after the number.
  // "error" is looked at before "message": once it is present, even as the number 5, "message" is
  // not read. A message of blanks and controls counts as none.
  for (const Row& r : std::vector<Row>{
           {401, R"({"error":"expired"})", "historyUnauthorized"},
           {403, "", "historyUnauthorized"},
           {404, R"({"error":"nope"})", "historyNotAvailable"},
           {429, "", "historyRateLimited"},
           {400, R"({"error":{"message":"bad interval"}})", "historyBadRequest|bad interval"},
           {400, "", "historyBadRequest"},
           {400, R"({"error":{"code":5}})", "historyBadRequest"},
           {400, R"({"message":"from message"})", "historyBadRequest|from message"},
           {400, R"({"error":5,"message":"not read: error was found first"})", "historyBadRequest"},
           {400, "<html>bad</html>", "historyBadRequest"},
           {503, R"({"message":"   "})", "historyUpstream|503"},
           {503, R"({"error":"maintenance"})", "historyUpstream|503 maintenance"},
           {503, R"({"error":"\u2003\n"})", "historyUpstream|503"},
           {302, "", "historyUpstream|302"},
           {500, R"({"error":")" + s200 + R"("})", "historyUpstream|500 " + s200.substr(0, 160)},
           {500, R"({"error":")" + multibyte + R"("})", "historyUpstream|500 " + cut_multibyte},
       })
    EXPECT_EQ(error_code(parse_error(r.status, r.body)), r.code) << r.status << " " << r.body;
  // These two kinds have no message and show no status in their code.
  EXPECT_EQ(error_code({HistoryErrorKind::network, std::nullopt, 0}), "historyNetwork");
  EXPECT_EQ(error_code({HistoryErrorKind::bad_response, std::nullopt, 0}), "historyBadResponse");
}

TEST(HistoryPage, DroppedCountSourceAndCoverage) {
  // An unreadable time costs one candle and is counted. A source of blanks counts as absent.
  const auto p = parse_page(
      R"({"candles":[{"ts":"2024-01-01T00:00:00Z","o":1,"h":2,"l":0.5,"c":1.5},)"
      R"({"ts":"garbage","o":1,"h":2,"l":0.5,"c":1.5}],"coverage":{"candle_count":2},"source":"  "})");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->candles.size(), 1u);
  EXPECT_EQ(p->candles[0], (HistoryCandle{1'704'067'200'000, 1, 2, 0.5, 1.5}));
  EXPECT_EQ(p->dropped, 1u);
  EXPECT_EQ(p->source, std::nullopt);
  ASSERT_TRUE(p->coverage);
  EXPECT_EQ(p->coverage->candle_count, 2u);

  // A page whose candles were all dropped is still a success, so the caller has to look at the
  // dropped count.
  const auto all_bad = parse_page(R"({"candles":[{"ts":"x","o":1,"h":1,"l":1,"c":1},)"
                                  R"({"ts":"","o":1,"h":1,"l":1,"c":1}],"source":"db"})");
  ASSERT_TRUE(all_bad);
  EXPECT_TRUE(all_bad->candles.empty());
  EXPECT_EQ(all_bad->dropped, 2u);
  EXPECT_EQ(all_bad->source, "db");

  // Unlike an unreadable time, a candle without its prices fails the whole page.
  for (const char* body : {"", "[1]", R"({"candles":[{"ts":"x"}]})", R"({"candles":[]} x)"})
    EXPECT_EQ(parse_page(body), HistoryResult(std::unexpected(HistoryError{HistoryErrorKind::bad_response})))
        << body;
}

TEST(FetchCandles, QueryInOrderWithTheTokenAndErrorsOfTheReply) {
  fakes::FakeHttpServer server;
  // One reply is used up by each request in turn: an empty page, a 400, then broken JSON under a
  // 200.
  server.reply_sequence("GET", std::string(kHistoryPath),
                        {{200, R"({"candles":[]})"}, {400, R"({"error":"start after end"})"}, {200, "{"}});
  const platform::HttpClient http;
  const auto ok = fetch_candles(http, server.base_url(), "tok", "BTCUSDT", "futures", "1m",
                                "2024-01-01T00:00:00+00:00", "2024-01-02 00:00:00Z");
  ASSERT_TRUE(ok);
  const auto req = server.requests().at(0);
  // The times go out as given, only encoded. The "+" of the offset must become %2B, because a bare
  // "+" in a query stands for a blank, as it does in the end time.
  EXPECT_EQ(req.query,
            "symbol=BTCUSDT&market=futures&interval=1m&start=2024-01-01T00%3A00%3A00%2B00%3A00&end=2024-01-02+00%3A00%"
            "3A00Z");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  const auto bad = fetch_candles(http, server.base_url(), "tok", "BTCUSDT", "futures", "1m", "b", "a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(error_code(bad.error()), "historyBadRequest|start after end");
  EXPECT_EQ(error_code(fetch_candles(http, server.base_url(), "t", "S", "m", "1m", "a", "b").error()),
            "historyBadResponse");
  EXPECT_EQ(error_code(fetch_candles(http, "http://127.0.0.1:1", "t", "S", "m", "1m", "a", "b").error()),
            "historyNetwork");
}

}  // namespace
}  // namespace velmora::market::history
