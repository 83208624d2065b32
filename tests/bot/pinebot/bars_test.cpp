#include "bot/pinebot/bars.hpp"

#include <gtest/gtest.h>

#include "fakes/binance.hpp"
#include "fakes/error_of.hpp"
#include "fakes/exchange_prices.hpp"
#include "json/codec.hpp"

namespace velmora::bot::pinebot::bars {
namespace {
using fakes::error_of;
using fakes::FakeBinance;

constexpr std::uint64_t kHour = 3'600'000;
// A bar boundary, and 10 s after it: the candle opened at kBoundary is still forming.
constexpr std::uint64_t kBoundary = 472'222 * kHour;
constexpr std::uint64_t kNow = kBoundary + 10'000;

std::vector<std::uint64_t> times(const std::vector<pine::PineBar>& bars) {
  std::vector<std::uint64_t> out;
  for (const auto& b : bars) out.push_back(b.t);
  return out;
}

TEST(PineBarsParse, ChecksRunInOrderAndTheFirstFaultIsTheAnswer) {
  struct Case {
    const char* reply;
    const char* error;  // empty: parses
  };
  // closed-before is 1000: a close time of 1000 or later is still forming.
  const Case cases[] = {
      {R"({"code":-1121,"msg":"Invalid symbol."})", "Invalid symbol."},
      {R"({"code":-1121,"msg":""})", ""},  // the exchange's own (empty) text
      {R"({"code":-1121,"msg":5})", "unexpected kline response"},
      {R"("busy")", "unexpected kline response"},
      {R"([[1,"1","2","0.5","1.5","10",999],5])", "kline row is not an array"},
      {R"([[1,"1","2","0.5","1.5","10"]])", "kline row too short"},
      {R"([["x","x","x","x","x","x",-1]])", "kline close time"},
      {R"([["x","x","x","x","x","x",999.5]])", "kline close time"},
      {R"([["x","x","x","x","x","x","999"]])", "kline close time"},
      {R"([[-1,"1","2","0.5","1.5","10",999]])", "kline open time"},
      {R"([[1,"one","2","0.5","1.5","10",999]])", "kline open"},
      {R"([[1,"1",null,"0.5","1.5","10",999]])", "kline high"},
      {R"([[1,"1","2",[],"1.5","10",999]])", "kline low"},
      {R"([[1,"1","2","0.5","","10",999]])", "kline close"},
      {R"([[1,"1","2","0.5","1.5","ten",999]])", "kline volume"},
      // A forming row is dropped before its other values are looked at.
      {R"([[1,"1","2","0.5","1.5","10",999],[1000,"bad",null,{},"x","y",1999]])", ""},
  };
  for (const auto& c : cases) {
    const auto r = parse_klines(json::Value::parse(c.reply), 1000);
    if (std::string(c.error).empty() && std::string(c.reply).starts_with("[")) {
      ASSERT_TRUE(r) << c.reply << ": " << r.error();
      EXPECT_EQ(times(*r), (std::vector<std::uint64_t>{1})) << c.reply;
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.reply;
    }
  }
}

TEST(PineBarsParse, StringsAndNumbersGiveTheSameBarsInReplyOrder) {
  const auto text = parse_klines(json::Value::parse(R"([[60,"1.5","2.25","0.5","1.75","1e3",119,"x"],
                                                       [0,"1","2","0.5","1.5","10",59]])"),
                                 1000);
  const auto num = parse_klines(json::Value::parse(R"([[60,1.5,2.25,0.5,1.75,1000,119],[0,1,2,0.5,1.5,10,59]])"),
                                1000);
  ASSERT_TRUE(text && num);
  ASSERT_EQ(text->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& a = (*text)[i];
    const auto& b = (*num)[i];
    EXPECT_EQ(std::tie(a.t, a.o, a.h, a.l, a.c, a.v), std::tie(b.t, b.o, b.h, b.l, b.c, b.v));
  }
  EXPECT_EQ((*text)[0].t, 60u);
  EXPECT_EQ((*text)[0].v, 1000.0);
}

TEST(PineBarsRequest, QueryInOrderWithTheLimitHeldAndValuesEncoded) {
  (void)fakes::ExchangePrices::shared();  // the hosts are redirected before any URL is built
  const platform::HttpClient client;
  const auto url = [&](std::string_view symbol, std::optional<std::uint64_t> end, std::uint32_t limit) {
    const std::string u = request_klines(client, symbol, PineTimeframe::H4, end, limit).url;
    return u.substr(u.find("/fapi/v1/klines"));
  };
  EXPECT_EQ(url("BTCUSDT", std::nullopt, 0), "/fapi/v1/klines?symbol=BTCUSDT&interval=4h&limit=1");
  EXPECT_EQ(url("BTCUSDT", 0, 1501), "/fapi/v1/klines?symbol=BTCUSDT&interval=4h&limit=1500&endTime=0");
  EXPECT_EQ(url("A B&limit=9", 42, 1500), "/fapi/v1/klines?symbol=A+B%26limit%3D9&interval=4h&limit=1500&endTime=42");
  const auto r = request_klines(client, "BTCUSDT", PineTimeframe::M15, std::nullopt, 5);
  EXPECT_EQ(r.method, "GET");
  EXPECT_TRUE(r.headers.empty());
  EXPECT_TRUE(r.body.empty());
}

TEST(PineBarsPrepend, KeepsOnlyTheOlderBarsOfThePage) {
  const auto bars = [](std::vector<std::uint64_t> ts) {
    std::vector<pine::PineBar> out;
    for (auto t : ts) out.push_back({.t = t});
    return out;
  };
  EXPECT_EQ(times(prepend_older(bars({1, 2, 3}), bars({3, 4}))), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(times(prepend_older(bars({1, 5}), bars({}))), (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(times(prepend_older(bars({4, 5}), bars({3}))), (std::vector<std::uint64_t>{3}));
}

class PineBarsFetch : public ::testing::Test {
 protected:
  FakeBinance& fake = fakes::ExchangePrices::shared().binance();
  platform::HttpClient client{platform::HttpClientOptions{.timeout = std::chrono::seconds(10)}};

  void TearDown() override { fake.clear_script(FakeBinance::kFutures, "GET", "/fapi/v1/klines"); }

  std::vector<std::string> queries(const std::string& symbol) {
    std::vector<std::string> out;
    for (const auto& r : fake.requests(FakeBinance::kFutures, "GET", "/fapi/v1/klines"))
      if (r.query.starts_with("symbol=" + symbol + "&")) out.push_back(r.query);
    return out;
  }
};

TEST_F(PineBarsFetch, AWarmUpWithinOnePageIsOneRequestWithRoomForTheFormingCandle) {
  fake.set_kline_series("P1USDT", "1h", {.first_open = kBoundary - 5000 * kHour, .until_ms = kNow});
  const auto bars = closed_bars(client, "P1USDT", PineTimeframe::H1, 1000, kNow);
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(queries("P1USDT"), (std::vector<std::string>{"symbol=P1USDT&interval=1h&limit=1001"}));
  ASSERT_EQ(bars->size(), 1000u);
  EXPECT_EQ(bars->back().t, kBoundary - kHour);
  EXPECT_EQ(bars->front().t, kBoundary - 1000 * kHour);
}

TEST_F(PineBarsFetch, ALargerWarmUpPagesBackByEndTime) {
  fake.set_kline_series("P2USDT", "1h", {.first_open = kBoundary - 5000 * kHour, .until_ms = kNow});
  const auto bars = closed_bars(client, "P2USDT", PineTimeframe::H1, 2000, kNow);
  ASSERT_TRUE(bars) << bars.error();
  const std::uint64_t first_of_page = kBoundary - 1499 * kHour;
  EXPECT_EQ(queries("P2USDT"),
            (std::vector<std::string>{"symbol=P2USDT&interval=1h&limit=1500",
                                      "symbol=P2USDT&interval=1h&limit=501&endTime=" +
                                          std::to_string(first_of_page - 1)}));
  ASSERT_EQ(bars->size(), 2000u);
  for (std::size_t i = 0; i < bars->size(); ++i)
    ASSERT_EQ((*bars)[i].t, kBoundary - (2000 - i) * kHour) << i;
}

TEST_F(PineBarsFetch, ANewListingGivesWhatItHas) {
  // 300 candles, the last one forming.
  fake.set_kline_series("P3USDT", "1h", {.first_open = kBoundary - 299 * kHour, .until_ms = kNow});
  const auto bars = closed_bars(client, "P3USDT", PineTimeframe::H1, 1000, kNow);
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(bars->size(), 299u);
  EXPECT_EQ(queries("P3USDT").size(), 2u);  // the second page is empty
}

TEST_F(PineBarsFetch, FailuresOfAnyPageAreTheAnswer) {
  fake.set_kline_series("P4USDT", "1h", {.first_open = kBoundary - 5000 * kHour, .until_ms = kNow});
  struct Case {
    fakes::FakeReply reply;
    const char* error;
  };
  const Case cases[] = {
      {{400, R"({"code":-1121,"msg":"Invalid symbol."})"}, "pineBarsFailed|Invalid symbol."},
      {{200, R"({"code":0})"}, "pineBarsFailed|unexpected kline response"},
      {{502, "<html><body>Bad Gateway</body></html>", "text/html"}, "pineBarsUnavailable"},
  };
  for (const auto& c : cases) {
    fake.script(FakeBinance::kFutures, "GET", "/fapi/v1/klines", {c.reply});
    EXPECT_EQ(error_of(closed_bars(client, "P4USDT", PineTimeframe::H1, 300, kNow)), c.error);
  }
  // The second page fails: the first page's bars are dropped too.
  fake.script(FakeBinance::kFutures, "GET", "/fapi/v1/klines",
              {{200, R"([[0,"1","2","0.5","1.5","10",59]])"}, {200, R"([[0,"1","2","0.5","1.5","10",59],7])"}});
  EXPECT_EQ(error_of(closed_bars(client, "P4USDT", PineTimeframe::H1, 300, kNow)),
            "pineBarsFailed|kline row is not an array");
}

TEST_F(PineBarsFetch, NoAnswerInTimeIsUnavailable) {
  fake.server(FakeBinance::kFutures).hold("/fapi/v1/klines");
  const platform::HttpClient quick{platform::HttpClientOptions{.timeout = std::chrono::milliseconds(300)}};
  EXPECT_EQ(error_of(closed_bars(quick, "P5USDT", PineTimeframe::H1, 300, kNow)), "pineBarsUnavailable");
  fake.server(FakeBinance::kFutures).release("/fapi/v1/klines");
}

}  // namespace
}  // namespace velmora::bot::pinebot::bars
