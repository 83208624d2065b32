// The TradingView link end to end: the real program, the maker's relay and the exchange prices as fakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "fakes/binance.hpp"
#include "fakes/cli.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_tvrelay.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "platform/credential_store.hpp"
#include "platform/http.hpp"
#include "util/clock.hpp"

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
    VELMORA_NEED_PRIVATE_KEYRING();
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

  // The fake Binance account behind a verified trade key, BTCUSDT at 100 with a 5 USDT minimum.
  void open_binance_account() {
    fakes::FakeBinance& binance = prices.binance();
    binance.add_hmac_key("hmac-key", "hmac-secret");
    binance.set_key_restrictions("hmac-key", fakes::FakeBinance::restrictions(false, false, false, true, true,
                                                                              now_ms() - 10 * 86'400'000ll));
    binance.set_futures_symbols({fakes::FakeBinance::symbol_entry(
        "BTCUSDT", fakes::FakeBinance::Rules{.tick = "0.01", .min_notional = "5"})});
    binance.account().enable(1000);
    binance.account().set_price("BTCUSDT", 100);
  }

  // Signed in with the key in the vault, the TradingView bot armed live (leverage 3, 50 USDT an alert) and
  // running, the link receiving and executing: the webhook address.
  std::string live_tradingview(fakes::CliProcess& cli) {
    const json::Value keys = fakes::sign_in_with_key(cli, "binance", "hmac-key", "hmac-secret");
    EXPECT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
    EXPECT_FALSE(ok_of(cli.call("risk_set_level", R"({"level":"greedy"})")).is_null());
    json::Value config = ok_of(cli.call("bot_default_config", R"({"kind":"tradingview","exchangeId":"binance"})"));
    config["capital"] = 100.0;
    config["leverage"] = 3;
    config["tv"]["maxSizeUsdt"] = 50;
    config["tv"]["budgetUsdt"] = 100;
    config["tv"]["passphrase"] = "open sesame";
    EXPECT_TRUE(ok_of(cli.call("bot_configure", json::Value{{"config", config}}.dump())).is_object());
    arm_tradingview(cli);
    EXPECT_TRUE(ok_of(cli.call("bot_start", R"({"kind":"tradingview"})")).is_object());
    const std::string url = ok_of(cli.call("tv_create_url")).value("url", "");
    (void)ok_of(cli.call("tv_set_prefs", R"({"prefs":{"receive":true,"execute":true}})"));
    EXPECT_TRUE(relay.wait_for_stream(1) || relay.wait_for_stream(1));
    return url;
  }

  void arm_tradingview(fakes::CliProcess& cli) {
    const json::Value terms = ok_of(cli.call("bot_live_terms", R"({"kind":"tradingview"})"));
    const json::Value armed = ok_of(cli.call("bot_set_live", json::Value{{"kind", "tradingview"},
                                                                          {"enabled", true},
                                                                          {"confirmation", "LIVE"},
                                                                          {"atRiskUsdt", terms["marginAtRiskUsdt"]}}
                                                                 .dump()));
    EXPECT_TRUE(armed.is_object()) << armed.dump();
  }

  std::vector<std::string> recent_words(fakes::CliProcess& cli) {
    std::vector<std::string> out;
    for (const auto& r : ok_of(cli.call("bot_status")).value("recentSkips", json::Value::array()))
      out.push_back(r.value("reason", ""));
    return out;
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
  // The event follows the result's save.
  EXPECT_TRUE(cli->wait_for_event(R"({"event":"tvlink:result","payload":"1"})", 10s));
  bool held = false;
  for (const auto& p : ok_of(cli->call("bot_status")).value("openPositions", json::Value::array()))
    held = held || (p.value("signalId", "") == position_id && p.value("live", true) == false);
  EXPECT_TRUE(held);

  post_alert(url, buy);
  EXPECT_EQ(await_results(*cli, 2)[0].value("outcome", ""), "tvDuplicate");
  post_alert(url, R"({"action":"close","symbol":"BTCUSDT","passphrase":"wrong"})");
  EXPECT_EQ(await_results(*cli, 3)[0].value("outcome", ""), "tvPassphraseWrong");

  // Two clean drops, then refusals: after two failed sessions the link polls.
  // A closed stream no longer counts as open, even while the server's handler still runs.
  const auto stream_open = [&](std::size_t requests) {
    return svc.server().wait_for_requests("GET", MakerTvRelay::kStream, requests, 10s) && relay.wait_for_stream(1);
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
  ASSERT_TRUE(relay.wait_until_offline());
  post_alert(url, R"({"action":"sell","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2,"passphrase":"open sesame"})");

  cli = start();
  ASSERT_EQ(ok_of(cli->call("membership_restore")).value("authenticated", false), true);
  results = await_results(*cli, 5);
  ASSERT_EQ(results.size(), 5u) << results.dump();
  EXPECT_EQ(results[0].value("eventId", ""), "5");
  EXPECT_EQ(results[0].value("outcome", ""), "tvExpiredOffline");
  EXPECT_EQ(results[4], opened);
  // A ping after the catch-up: once its contact is recorded, every frame before it has been handled.
  ASSERT_TRUE(relay.wait_for_stream(1));
  const auto contact = [&] {
    const json::Value at = ok_of(cli->call("tv_status"))["lastPollAt"];
    return at.is_number_unsigned() ? at.get<std::uint64_t>() : 0;
  };
  const std::uint64_t caught_up = contact();
  ASSERT_GT(caught_up, 0u);
  while (now_ms() <= caught_up) std::this_thread::sleep_for(1ms);  // the ping's contact is stamped later
  relay.ping();
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       contact() <= caught_up && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_GT(contact(), caught_up);
  EXPECT_EQ(ok_of(cli->call("tv_results")).size(), 5u);  // nothing handled twice
  EXPECT_EQ(ok_of(cli->call("tv_status"))["prefs"]["receive"], true);
  ASSERT_EQ(cli->finish(), 0);
}

const std::string kLiveBuy =
    R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2,"passphrase":"open sesame"})";

TEST_F(TvLinkCli, ALiveBuyAlertOpensAProtectedPositionOnTheExchange) {
  open_binance_account();
  auto cli = start();
  const std::string url = live_tradingview(*cli);
  ASSERT_FALSE(url.empty());
  fakes::FakeBinance& binance = prices.binance();

  post_alert(url, kLiveBuy);
  const json::Value r = await_results(*cli, 1)[0];
  ASSERT_EQ(r.value("outcome", ""), "opened") << r.dump();
  EXPECT_EQ(r.value("mode", ""), "live");
  EXPECT_GT(r.value("filledQty", 0.0), 0.0);
  EXPECT_DOUBLE_EQ(r.value("avgFill", 0.0), 100);
  EXPECT_TRUE(r["slippagePct"].is_number()) << r.dump();
  EXPECT_TRUE(r["latencyMs"].is_number()) << r.dump();

  EXPECT_EQ(binance.account().margin_types().at("BTCUSDT"), "ISOLATED");
  EXPECT_EQ(binance.account().leverages().at("BTCUSDT"), 3);
  const auto entries = binance.requests(fakes::FakeBinance::kFutures, "POST", "/fapi/v1/order");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fakes::query_value(entries[0].query, "newClientOrderId").starts_with("vqmanualtv"));
  const auto resting = binance.account().resting();
  ASSERT_EQ(resting.size(), 2u);
  EXPECT_EQ(resting[0].type, "STOP_MARKET");
  EXPECT_DOUBLE_EQ(resting[0].trigger, 98);
  EXPECT_EQ(resting[1].type, "TAKE_PROFIT_MARKET");
  EXPECT_DOUBLE_EQ(resting[1].trigger, 104);
  const auto held = fakes::position_of(ok_of(cli->call("bot_status")), r.value("positionId", ""));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->value("live", false), true);
  EXPECT_EQ(held->value("unprotected", true), false);
  ASSERT_EQ(cli->finish(), 0);
}

TEST_F(TvLinkCli, AnUnconfirmedLiveEntryIsPendingThenAdoptedOnce) {
  open_binance_account();
  auto cli = start();
  const std::string url = live_tradingview(*cli);
  ASSERT_FALSE(url.empty());
  fakes::FakeBinance& binance = prices.binance();

  // The entry is applied, its answer lost, its status unanswered and the account not showing it yet.
  binance.account().fault_after_apply("POST", "/fapi/v1/order", fakes::FakeReply{.drop = true});
  binance.account().refuse_next("GET", "/fapi/v1/order", fakes::FakeReply{503, "{}"}, 3);
  const std::string flat = R"({"totalWalletBalance":"1000","availableBalance":"1000","totalUnrealizedProfit":"0",)"
                           R"("assets":[],"positions":[]})";
  const std::string short_side = R"({"totalWalletBalance":"1000","availableBalance":"1000",)"
                                 R"("totalUnrealizedProfit":"0","assets":[],"positions":[{"symbol":"BTCUSDT",)"
                                 R"("positionAmt":"-1","entryPrice":"100","unrealizedProfit":"0","positionSide":"BOTH"}]})";
  binance.script(fakes::FakeBinance::kFutures, "GET", "/fapi/v2/account", {{200, flat}, {200, short_side}});
  post_alert(url, kLiveBuy);
  const json::Value r = await_results(*cli, 1)[0];
  ASSERT_EQ(r.value("outcome", ""), "livePending|liveOrderUnconfirmed") << r.dump();
  EXPECT_EQ(ok_of(cli->call("tv_status")).value("pending", 0), 1) << ok_of(cli->call("tv_status")).dump();

  // The exchange now reports the fill: the next pass (or the journal's settling) adopts it once.
  binance.clear_script(fakes::FakeBinance::kFutures, "GET", "/fapi/v2/account");
  const json::Value adopted = fakes::poll_reply(*cli, "tv_results",
                                                [](const json::Value& v) {
                                                  return v.is_array() && !v.empty() &&
                                                         v[0].value("outcome", "") == "opened";
                                                })[0];
  EXPECT_EQ(adopted.value("outcome", ""), "opened") << adopted.dump();
  EXPECT_GT(adopted.value("filledQty", 0.0), 0.0);
  EXPECT_EQ(ok_of(cli->call("tv_status")).value("pending", 1), 0);
  const auto words = recent_words(*cli);
  EXPECT_TRUE(std::ranges::find(words, "tvLateFillAdopted") != words.end() ||
              std::ranges::find(words, "liveOwnEntryAdopted") != words.end());
  const auto held = fakes::position_of(ok_of(cli->call("bot_status")), r.value("positionId", ""));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->value("unprotected", true), false);
  EXPECT_EQ(binance.account().resting().size(), 2u);
  EXPECT_EQ(binance.requests(fakes::FakeBinance::kFutures, "POST", "/fapi/v1/order").size(), 1u);
  ASSERT_EQ(cli->finish(), 0);
}

TEST_F(TvLinkCli, ABotDisarmedWhileTheEntryIsOutClosesTheNewPositionStopped) {
  open_binance_account();
  auto cli = start();
  const std::string url = live_tradingview(*cli);
  ASSERT_FALSE(url.empty());
  fakes::FakeBinance& binance = prices.binance();

  binance.account().fault_after_apply("POST", "/fapi/v1/order", fakes::FakeReply{.delay = 2s});
  post_alert(url, kLiveBuy);
  ASSERT_TRUE(binance.server(fakes::FakeBinance::kFutures).wait_for_requests("POST", "/fapi/v1/order", 1, 30s));
  ASSERT_TRUE(ok_of(cli->call("bot_set_live", R"({"kind":"tradingview","enabled":false,"confirmation":""})")).is_object());

  const json::Value r = await_results(*cli, 1)[0];
  EXPECT_EQ(r.value("outcome", ""), "opened") << r.dump();
  const json::Value trades =
      fakes::poll_reply(*cli, "trades_list", [](const json::Value& t) { return t.is_array() && !t.empty(); });
  ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
  EXPECT_EQ(trades[0].value("exitReason", ""), "stopped");
  EXPECT_EQ(trades[0].value("signalId", ""), r.value("positionId", ""));
  EXPECT_FALSE(fakes::position_of(ok_of(cli->call("bot_status")), r.value("positionId", "")));
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, 0.0);
  EXPECT_TRUE(binance.account().resting().empty());
  ASSERT_EQ(cli->finish(), 0);
}

TEST_F(TvLinkCli, APendingEntrySurvivesARestartAndIsAdoptedOnce) {
  open_binance_account();
  auto cli = start();
  const std::string url = live_tradingview(*cli);
  ASSERT_FALSE(url.empty());
  fakes::FakeBinance& binance = prices.binance();
  const std::string account = R"({"totalWalletBalance":"1000","availableBalance":"1000","totalUnrealizedProfit":"0",)"
                              R"("assets":[],"positions":[)";
  const std::string short_side = R"({"symbol":"BTCUSDT","positionAmt":"-1","entryPrice":"100",)"
                                 R"("unrealizedProfit":"0","positionSide":"BOTH"})";

  // Applied, and nothing about it readable until after the restart.
  binance.account().fault_after_apply("POST", "/fapi/v1/order", fakes::FakeReply{.drop = true});
  binance.script(fakes::FakeBinance::kFutures, "GET", "/fapi/v1/order", {{503, "{}"}});
  binance.script(fakes::FakeBinance::kFutures, "GET", "/fapi/v2/account",
                 {{200, account + "]}"}, {200, account + short_side + "]}"}});
  post_alert(url, kLiveBuy);
  const json::Value r = await_results(*cli, 1)[0];
  ASSERT_EQ(r.value("outcome", ""), "livePending|liveOrderUnconfirmed") << r.dump();
  ASSERT_EQ(cli->finish(), 0);
  binance.clear_script(fakes::FakeBinance::kFutures, "GET", "/fapi/v2/account");

  cli = start();
  ASSERT_EQ(ok_of(cli->call("membership_restore")).value("authenticated", false), true);
  ASSERT_FALSE(ok_of(cli->call("vault_unlock", R"({"password":"correct horse battery"})")).is_null());
  EXPECT_EQ(ok_of(cli->call("tv_status")).value("pending", 0), 1);
  arm_tradingview(*cli);  // every restart disarms
  binance.clear_script(fakes::FakeBinance::kFutures, "GET", "/fapi/v1/order");

  const json::Value adopted = fakes::poll_reply(*cli, "tv_results", [](const json::Value& v) {
    return v.is_array() && !v.empty() && v[0].value("outcome", "") == "opened";
  })[0];
  EXPECT_EQ(adopted.value("outcome", ""), "opened") << adopted.dump();
  EXPECT_EQ(ok_of(cli->call("tv_status")).value("pending", 1), 0);
  const auto held = fakes::position_of(ok_of(cli->call("bot_status")), r.value("positionId", ""));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->value("unprotected", true), false);
  std::size_t stops = 0;
  for (const auto& a : binance.account().resting()) stops += a.type == "STOP_MARKET";
  EXPECT_EQ(stops, 1u);
  EXPECT_EQ(binance.requests(fakes::FakeBinance::kFutures, "POST", "/fapi/v1/order").size(), 1u);
  ASSERT_EQ(cli->finish(), 0);
}

TEST_F(TvLinkCli, AFlipOfALivePositionClosesOnceThenEntersOnce) {
  open_binance_account();
  auto cli = start();
  const std::string url = live_tradingview(*cli);
  ASSERT_FALSE(url.empty());
  fakes::FakeBinance& binance = prices.binance();

  post_alert(url, kLiveBuy);
  const json::Value bought = await_results(*cli, 1)[0];
  ASSERT_EQ(bought.value("outcome", ""), "opened") << bought.dump();
  const double qty = bought.value("filledQty", 0.0);

  post_alert(url, R"({"action":"sell","symbol":"BTCUSDT","market_position":"short","price":100,"tp_pct":4,)"
                  R"("sl_pct":2,"passphrase":"open sesame"})");
  const json::Value flipped = await_results(*cli, 2)[0];
  ASSERT_EQ(flipped.value("outcome", ""), "flipped") << flipped.dump();
  const auto orders = binance.requests(fakes::FakeBinance::kFutures, "POST", "/fapi/v1/order");
  ASSERT_EQ(orders.size(), 3u);  // the entry, the close, the new entry
  EXPECT_EQ(fakes::query_value(orders[1].query, "side"), "SELL");
  EXPECT_EQ(fakes::query_value(orders[2].query, "side"), "SELL");
  EXPECT_DOUBLE_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, -qty);
  const auto resting = binance.account().resting();
  ASSERT_EQ(resting.size(), 2u);
  EXPECT_DOUBLE_EQ(resting[0].trigger, 102);  // the short's stop
  const json::Value status = ok_of(cli->call("bot_status"));
  EXPECT_FALSE(fakes::position_of(status, bought.value("positionId", "")));
  const auto held = fakes::position_of(status, flipped.value("positionId", ""));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->value("direction", ""), "short");
  const json::Value trades = ok_of(cli->call("trades_list"));
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].value("signalId", ""), bought.value("positionId", ""));
  ASSERT_EQ(cli->finish(), 0);
}

}  // namespace
}  // namespace velmora
