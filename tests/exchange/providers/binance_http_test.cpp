#include "exchange/providers/binance_http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "exchange/binance_world.hpp"
#include "fakes/http_server.hpp"

namespace velmora::exchange::providers::binance_http {
namespace {

using namespace std::chrono_literals;
using testing::BinanceWorld;
using Kind = BinanceError::Kind;
using fakes::FakeReply;

TEST(BinanceClassify, RepliesAndBackOff) {
  struct Case {
    int status;
    std::string body;
    BinanceError want;
    bool backs_off;
  };
  const std::vector<Case> cases{
      {403, "<html><body>403 Forbidden</body></html>", BinanceError::rate_limited(), true},
      {403, R"({"code":-2015,"msg":"Invalid API-key"})", BinanceError::invalid_credentials(-2015, "Invalid API-key"), false},
      {408, R"({"code":-2015,"msg":"Invalid API-key"})", BinanceError::unknown(), false},
      {401, "", BinanceError::invalid_credentials(0, "HTTP 401"), false},
      {404, "", BinanceError::rejected(0, "HTTP 404"), false},
      {204, "", BinanceError::rejected(0, "HTTP 204"), false},
      {400, R"({"code":-1121})", BinanceError::rejected(-1121, ""), false},
      {400, R"({"code":"-1121","msg":"x"})", BinanceError::rejected(0, "HTTP 400"), false},
      {400, R"({"code":-1121.5,"msg":"x"})", BinanceError::rejected(0, "HTTP 400"), false},
      {400, R"({"code":-1007,"msg":"Timeout waiting for response"})", BinanceError::unknown(), false},
      {400, R"({"code":-1022,"msg":"Signature"})", BinanceError::invalid_credentials(-1022, "Signature"), false},
      {502, R"({"code":-1121,"msg":"x"})", BinanceError::unknown(), false},
      {418, "", BinanceError::rate_limited(), true},
      {429, "", BinanceError::rate_limited(), true},
  };
  platform::ManualClock clock(1'000'000, 0);
  use_clock(&clock);
  for (const Case& c : cases) {
    reset_state();
    auto r = read_response(platform::HttpResponse{.status = c.status, .body = c.body});
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error(), c.want) << c.status << " " << c.body;
    EXPECT_EQ(banned_until_ms() != 0, c.backs_off) << c.status << " " << c.body;
  }
  // A 429 after a 418 means the ban is over: the back-off becomes 60 s from the 429.
  reset_state();
  (void)read_response(platform::HttpResponse{.status = 418});
  EXPECT_EQ(banned_until_ms(), 1'000'000u + 180'000u);
  clock.advance(10'000);
  (void)read_response(platform::HttpResponse{.status = 429});
  EXPECT_EQ(banned_until_ms(), 1'010'000u + 60'000u);
  EXPECT_EQ(*read_response(platform::HttpResponse{.status = 200, .body = "ok"}), "ok");
  use_clock(nullptr);
}

TEST(BinanceQuery, TimestampAndRecvWindow) {
  EXPECT_EQ(ensure_recv_window(refresh_timestamp("symbol=BTCUSDT&timestamp=1&recvWindow=5000", 1234)),
            "symbol=BTCUSDT&timestamp=1234&recvWindow=5000");
  EXPECT_EQ(ensure_recv_window(refresh_timestamp("symbol=BTCUSDT&timestamp=1", 1234)),
            "symbol=BTCUSDT&timestamp=1234&recvWindow=10000");
  EXPECT_EQ(ensure_recv_window(refresh_timestamp("symbol=BTCUSDT", 1234)), "symbol=BTCUSDT&recvWindow=10000");
  EXPECT_EQ(ensure_recv_window("recvWindow=&a=1"), "recvWindow=&a=1");
  EXPECT_EQ(ensure_recv_window("xrecvWindow=5"), "xrecvWindow=5&recvWindow=10000");
}

TEST(BinanceError, DiagnosticText) {
  EXPECT_EQ(BinanceError::rate_limited().diagnostic(), "RateLimited");
  EXPECT_EQ(BinanceError::rejected(-1121, "Bad \"sym\"\\\n").diagnostic(),
            R"(Rejected { code: -1121, msg: "Bad \"sym\"\\\n" })");
  EXPECT_EQ(BinanceError::invalid_credentials(0, "x").diagnostic(), R"(InvalidCredentials { code: 0, msg: "x" })");
}

TEST(BinanceSymbolCheck, OnlyLettersAndDigits) {
  for (const char* bad : {"BTCUSDT&side=BUY", "../x", "BTC USDT", "", "BTC%55SDT", "ÄBCUSDT",
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"})
    EXPECT_EQ(check_symbol(bad).error(), BinanceError::rejected(0, "invalid symbol")) << bad;
  for (const char* good : {"BTCUSDT", "1000PEPEUSDT", "btcusdt", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"})
    EXPECT_TRUE(check_symbol(good)) << good;
}

TEST(BinanceBase, EnvironmentChoosesBetweenTheTwoAddresses) {
  for (const auto& [value, want] : std::vector<std::pair<const char*, std::string_view>>{
           {"  HTTPS://TESTNET.BINANCEFUTURE.COM// ", kFuturesTestnetBase},
           {"https://example.com", kFuturesProductionBase},
           {"   ", kFuturesProductionBase},
           {"/", kFuturesProductionBase}}) {
    ::setenv("VELMORA_BINANCE_FUTURES_BASE", value, 1);
    EXPECT_EQ(futures_base_url(), want) << value;
  }
  ::unsetenv("VELMORA_BINANCE_FUTURES_BASE");
  EXPECT_EQ(futures_base_url(), kFuturesProductionBase);
}

class BinanceClient : public BinanceWorld {
 protected:
  BinanceResult<std::string> account() {
    return signed_request(manager.client(), "GET", "/fapi/v2/account", "timestamp=" + std::to_string(server_now_ms()),
                          hmac);
  }
};

TEST_F(BinanceClient, SyncsBeforeTheFirstSignedRequestAndSignsLast) {
  binance.set_skew_ms(-3000);
  ASSERT_TRUE(account());
  EXPECT_TRUE(clock_synced());
  EXPECT_NEAR(static_cast<double>(clock_offset_ms()), -3000.0, 1000.0);
  const auto sent = binance.requests(kFutures, "GET", "/fapi/v2/account");
  ASSERT_EQ(sent.size(), 1u);
  const std::string& q = sent[0].query;
  EXPECT_TRUE(q.starts_with("timestamp=")) << q;
  EXPECT_NE(q.find("&recvWindow=10000&signature="), std::string::npos) << q;
  EXPECT_EQ(q.find('&', q.find("&signature=") + 1), std::string::npos) << q;
  EXPECT_EQ(sent[0].header("X-MBX-APIKEY"), "hmac-key");
  // A second request needs no further sync.
  ASSERT_TRUE(account());
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), 1u);
}

TEST_F(BinanceClient, ResyncsOnceAfterTimestampRefusal) {
  ASSERT_TRUE(account());  // synced
  const auto times = count(kFutures, "GET", "/fapi/v1/time");
  // The exchange's clock jumps half a minute: refused once, resynced, sent again with a fresh timestamp.
  binance.set_skew_ms(30'000);
  ASSERT_TRUE(account());
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), times + 1);
  const auto sent = binance.requests(kFutures, "GET", "/fapi/v2/account");
  ASSERT_EQ(sent.size(), 3u);
  const auto ts = [](const fakes::RecordedRequest& r) { return std::stoull(fakes::query_value(r.query, "timestamp")); };
  EXPECT_GE(ts(sent[2]), ts(sent[1]) + 25'000);

  const FakeReply stale{400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"};
  binance.script(kFutures, "GET", "/fapi/v2/account", {stale});
  const auto r = account();
  EXPECT_EQ(r.error(), BinanceError::rejected(-1021, "Timestamp for this request is outside of the recvWindow."));
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), times + 2);
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v2/account"), 5u);
}

TEST_F(BinanceClient, FakeRefusesBadKeysSignaturesAndTimes) {
  auto other = testing::credential("binance", "nobody", "hmac-secret");
  auto r = signed_request(manager.client(), "GET", "/fapi/v2/account", "timestamp=1", other);
  EXPECT_EQ(r.error().code, -2015);
  other = testing::credential("binance", "hmac-key", "hmac-secret ");  // a trailing blank is part of the secret
  r = signed_request(manager.client(), "GET", "/fapi/v2/account", "timestamp=1", other);
  EXPECT_EQ(r.error(), BinanceError::invalid_credentials(-1022, "Signature for this request is not valid."));
  // A time endpoint that lies: the resync cannot mend the timestamp and the second refusal is returned.
  reset_state();
  binance.script(kFutures, "GET", "/fapi/v1/time", {{200, R"({"serverTime":1})"}});
  r = account();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -1021);
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), 3u);
}

TEST_F(BinanceClient, UnreadableSigningKeySendsNothing) {
  const auto pem = testing::credential("binance", "hmac-key", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1h\n-----END PRIVATE KEY-----\n",
                                       vault::KeyType::Ed25519);
  EXPECT_EQ(signed_request(manager.client(), "GET", "/fapi/v2/account", "timestamp=1", pem).error(),
            BinanceError::invalid_credentials(0, "Ed25519 private key unreadable"));
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v2/account"), 0u);
}

TEST_F(BinanceClient, BackOffRefusesSignedRequestsLocallyButNotPublicOnes) {
  platform::ManualClock clock(platform::SystemClock::instance().wall_ms(), 0);
  use_clock(&clock);
  binance.script(kFutures, "GET", "/fapi/v1/exchangeInfo", {{418, ""}, {200, "{}"}});
  EXPECT_EQ(public_get(manager.client(), "/fapi/v1/exchangeInfo").error(), BinanceError::rate_limited());
  EXPECT_EQ(account().error(), BinanceError::rate_limited());
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v2/account"), 0u);
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), 1u);  // the first sync still happens
  EXPECT_EQ(*public_get(manager.client(), "/fapi/v1/exchangeInfo"), "{}");
  clock.advance(180'000);
  EXPECT_TRUE(account());
}

TEST_F(BinanceClient, TransportFailureBeforeAndAfterConnecting) {
  // Nothing listens on the fake's base once it is gone: no connection was made.
  std::string closed_base;
  {
    fakes::FakeHttpServer gone;
    closed_base = gone.base_url();
  }
  auto r = send_signed(manager.client(), closed_base, "GET", "/fapi/v2/account", "timestamp=1", hmac);
  EXPECT_EQ(r.error(), BinanceError::network_unavailable());

  ASSERT_TRUE(account());
  const platform::HttpClient quick(platform::HttpClientOptions{.timeout = 500ms});
  binance.script(kFutures, "GET", "/fapi/v2/account", {{.status = 200, .body = "{}", .body_delay = 20s}});
  r = signed_request(quick, "GET", "/fapi/v2/account", "timestamp=1", hmac);
  EXPECT_EQ(r.error(), BinanceError::unknown());
  binance.script(kFutures, "GET", "/fapi/v2/account", {{.drop = true}});
  r = signed_request(manager.client(), "GET", "/fapi/v2/account", "timestamp=1", hmac);
  EXPECT_EQ(r.error(), BinanceError::unknown());
  // A public GET is unreachable whatever the failure.
  binance.script(kFutures, "GET", "/fapi/v1/exchangeInfo", {{.drop = true}});
  EXPECT_EQ(public_get(manager.client(), "/fapi/v1/exchangeInfo").error(), BinanceError::network_unavailable());
}

TEST_F(BinanceClient, UnreachableTimeEndpointStillSendsWithOffsetZero) {
  binance.script(kFutures, "GET", "/fapi/v1/time", {{.drop = true}});
  EXPECT_TRUE(account());
  EXPECT_FALSE(clock_synced());
  EXPECT_EQ(clock_offset_ms(), 0);
}

}  // namespace
}  // namespace velmora::exchange::providers::binance_http
