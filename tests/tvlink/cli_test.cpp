// The TradingView link end to end: the real program, the maker's relay and the exchange prices as fakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "fakes/binance.hpp"
#include "fakes/cli.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_tvrelay.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "platform/credential_store.hpp"
#include "platform/http.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fakes::MakerTvRelay;

json::Value ok_of(const std::string& reply) {
  const auto v = json::Value::parse(reply, nullptr, false);
  if (v.is_discarded() || !v.is_object() || !v.contains("ok")) {
    ADD_FAILURE() << "no ok reply: " << reply;
    return nullptr;
  }
  return v["ok"];
}

// tv_results once it holds n results (newest first).
json::Value await_results(fakes::CliProcess& cli, std::size_t n) {
  json::Value results;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    results = ok_of(cli.call("tv_results"));
    if (!results.is_array() || results.size() >= n) return results;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "tv_results never reached " << n << ": " << results.dump();
  return results;
}

class TvLinkCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::secret_service_reachable() || !std::getenv("VELMORA_PRIVATE_KEYRING"))
      GTEST_SKIP() << "no private Secret Service (run under tests/with-keyring)";
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    svc.serve_btc_macro(R"({"price":65000,"trend":"up","market_phase":"markup"})");
    svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}]})");
    svc.serve_depth("BTCUSDT", 5e5, 5e5);
    prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 100);
    prices.binance().set_exchange_info(fakes::ExchangePrices::kBinanceFutures,
                                       R"({"timezone":"UTC","serverTime":0,"symbols":[)" +
                                           fakes::FakeBinance::symbol_entry("BTCUSDT") + "]}");
  }
  void TearDown() override { prices.binance().reset(); }

  std::unique_ptr<fakes::CliProcess> start() {
    auto cli = std::make_unique<fakes::CliProcess>(std::vector<std::pair<std::string, std::string>>{
        {"XDG_DATA_HOME", home.path().string()},
        {"VELMORA_API_BASE", svc.base_url()},
        {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}});
    EXPECT_TRUE(cli->started());
    return cli;
  }

  // As TradingView would: a POST of the alert's text to the webhook address.
  void post_alert(const std::string& url, const std::string& body) {
    const auto reply = http.send(platform::HttpRequest{.method = "POST", .url = url, .body = body});
    ASSERT_TRUE(reply && reply->ok());
  }

  fakes::MakerService svc;
  MakerTvRelay relay{svc};
  fakes::ExchangePrices prices;
  fakes::TempDir home;
  platform::HttpClient http;
};

TEST_F(TvLinkCli, AnAlertTradesThePaperBotByStreamThenByPollingAndAcrossARestart) {
  auto cli = start();
  ASSERT_EQ(ok_of(cli->call("membership_login", R"({"email":"ann@example.com","password":"pw"})"))
                .value("authenticated", false),
            true);
  ASSERT_TRUE(ok_of(cli->call("risk_set_balance", R"({"balance":100000})")).is_object());
  json::Value config = ok_of(cli->call("bot_default_config", R"({"kind":"tradingview","exchangeId":"binance"})"));
  ASSERT_TRUE(config.is_object());
  config["tv"]["maxSizeUsdt"] = 200;
  config["tv"]["budgetUsdt"] = 1000;
  config["tv"]["passphrase"] = "open sesame";
  ASSERT_TRUE(ok_of(cli->call("bot_configure", json::Value{{"config", config}}.dump())).is_object());
  ASSERT_TRUE(ok_of(cli->call("bot_start", R"({"kind":"tradingview"})")).is_object());

  const json::Value created = ok_of(cli->call("tv_create_url"));
  const std::string url = created.value("url", "");
  ASSERT_EQ(url, relay.url());
  const json::Value prefs = ok_of(cli->call("tv_set_prefs", R"({"prefs":{"receive":true,"execute":true}})"));
  EXPECT_EQ(prefs["prefs"]["execute"], true);
  ASSERT_TRUE(relay.wait_for_stream(1) || relay.wait_for_stream(1));  // the supervisor looks every 5 s

  const std::string buy =
      R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2,"passphrase":"open sesame"})";
  post_alert(url, buy);
  json::Value results = await_results(*cli, 1);
  const json::Value opened = results[0];
  EXPECT_EQ(opened.value("outcome", ""), "opened") << opened.dump();
  EXPECT_EQ(opened.value("eventId", ""), "1");
  EXPECT_TRUE(opened["slippagePct"].is_number()) << opened.dump();
  EXPECT_TRUE(opened["latencyMs"].is_number()) << opened.dump();
  const std::string position_id = opened["positionId"].is_string() ? opened["positionId"].get<std::string>() : "";
  ASSERT_FALSE(position_id.empty());
  // The event follows the result's save; a further call reads it.
  const auto event_seen = [&] {
    return std::ranges::find(cli->events(), R"({"event":"tvlink:result","payload":"1"})") != cli->events().end();
  };
  for (int i = 0; i < 200 && !event_seen(); ++i) {
    std::this_thread::sleep_for(50ms);
    (void)cli->call("tv_results");
  }
  EXPECT_TRUE(event_seen());
  bool held = false;
  for (const auto& p : ok_of(cli->call("bot_status")).value("openPositions", json::Value::array()))
    held = held || (p.value("signalId", "") == position_id && p.value("live", true) == false);
  EXPECT_TRUE(held);

  post_alert(url, buy);
  EXPECT_EQ(await_results(*cli, 2)[0].value("outcome", ""), "tvDuplicate");
  post_alert(url, R"({"action":"close","symbol":"BTCUSDT","passphrase":"wrong"})");
  EXPECT_EQ(await_results(*cli, 3)[0].value("outcome", ""), "tvPassphraseWrong");

  // Two clean drops, then refusals: after two failed sessions the link polls.
  const auto stream_open = [&](std::size_t requests) {
    if (!svc.server().wait_for_requests("GET", MakerTvRelay::kStream, requests, 10s)) return false;
    std::this_thread::sleep_for(200ms);  // the closed stream leaves the server's list
    return relay.wait_for_stream(1);
  };
  ASSERT_TRUE(stream_open(1));
  for (std::size_t n = 2; n <= 3; ++n) {
    relay.close_streams();
    ASSERT_TRUE(stream_open(n)) << svc.count("GET", MakerTvRelay::kStream);
  }
  relay.refuse_stream(503);
  relay.close_streams();
  ASSERT_TRUE(svc.server().wait_for_requests("GET", MakerTvRelay::kEvents, 1, 30s));
  post_alert(url, R"({"action":"close","symbol":"ETHUSDT","passphrase":"wrong"})");
  EXPECT_EQ(await_results(*cli, 4)[0].value("eventId", ""), "4");
  const json::Value status = ok_of(cli->call("tv_status"));
  EXPECT_EQ(status.value("transport", ""), "poll") << status.dump();
  EXPECT_EQ(status.value("streamError", ""), "tvHttp|503");
  EXPECT_EQ(status.value("online", false), true);

  // Down for a while: the relay keeps what arrives and marks it as come while the application was away.
  ASSERT_EQ(cli->finish(), 0);
  relay.serve_stream();
  relay.set_offline_after_ms(200);
  std::this_thread::sleep_for(400ms);
  post_alert(url, R"({"action":"sell","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2,"passphrase":"open sesame"})");

  cli = start();
  ASSERT_EQ(ok_of(cli->call("membership_restore")).value("authenticated", false), true);
  results = await_results(*cli, 5);
  ASSERT_EQ(results.size(), 5u) << results.dump();
  EXPECT_EQ(results[0].value("eventId", ""), "5");
  EXPECT_EQ(results[0].value("outcome", ""), "tvExpiredOffline");
  EXPECT_EQ(results[4], opened);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ok_of(cli->call("tv_results")).size(), 5u);  // nothing handled twice
  EXPECT_EQ(ok_of(cli->call("tv_status"))["prefs"]["receive"], true);
  ASSERT_EQ(cli->finish(), 0);
}

}  // namespace
}  // namespace velmora
