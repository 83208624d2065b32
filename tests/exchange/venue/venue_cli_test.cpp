// Live trades on Gate, BingX and Deribit test environments end to end: the real program in line mode, the real
// keyring, the maker's service fake and each venue's fake checking every signature, prices from the venues' own
// hosts (Gate, BingX) or the public price fakes (Deribit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/venues/bingx.hpp"
#include "fakes/venues/deribit.hpp"
#include "fakes/venues/gate.hpp"
#include "fakes/venues/wire.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

using fakes::ok_of;
using fakes::position_of;

std::vector<std::pair<std::string, std::string>> environment(const fakes::TempDir& home, const fakes::MakerService& svc,
                                                             const std::string& endpoints) {
  return {{"XDG_DATA_HOME", home.path().string()},
          {"VELMORA_API_BASE", svc.base_url()},
          {"VELMORA_TEST_ENDPOINTS", endpoints},
          {"VELMORA_VENUE_SANDBOX", "1"}};
}

// The book's id in the entry style: "vq" and its letters and digits.
std::string entry_style(const std::string& id) {
  std::string styled = "vq";
  for (char c : id)
    if (c != '-') styled.push_back(c);
  return styled;
}

// A long of 50 USDT on BTCUSDT at leverage 3 with a stop at 95 and a take-profit at 110; the open's reply line.
std::string open_long(fakes::CliProcess& cli) {
  json::Value request = {{"kind", "futures"}, {"symbol", "BTCUSDT"}, {"direction", "long"}, {"notionalUsdt", 50},
                         {"takeProfit", 110}, {"stopLoss", 95},      {"mode", "live"},      {"confirmation", "LIVE"}};
  const json::Value preview = ok_of(cli.call("bot_preview_trade", json::Value{{"request", request}}.dump()));
  if (!preview.is_object()) return {};
  request["confirmedMarginUsdt"] = preview["capital"];
  return cli.call("bot_open_trade", json::Value{{"request", request}}.dump());
}

TEST(CliVenueTrade, GateTradeIsProtectedByTriggerOrdersAndItsTwoChunkCloseResizesTheStop) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::venues::FakeGate gate("gate-key", "gate-secret");
  gate.account().set_price("BTC_USDT", 100);
  fakes::TempDir home;
  fakes::CliProcess cli(environment(home, svc, gate.endpoint_pairs()));
  ASSERT_TRUE(cli.started());
  const json::Value keys = fakes::sign_in_with_key(cli, "gate", "gate-key", "gate-secret");
  ASSERT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  EXPECT_EQ(keys[0]["permission"], "tradeOnly");
  EXPECT_EQ(gate.server().requests("GET", "/api/v4/account/main_keys").size(), 1u);
  const json::Value account = ok_of(cli.call("exchange_account", R"({"exchangeId":"gate"})"));
  ASSERT_TRUE(account.is_object()) << account.dump();
  EXPECT_DOUBLE_EQ(account.value("totalWalletBalance", 0.0), 1000);
  ASSERT_TRUE(fakes::arm_futures_bot(cli, "gate").is_object());

  const json::Value opened = ok_of(open_long(cli));
  ASSERT_TRUE(opened.is_object()) << opened.dump();
  EXPECT_EQ(opened.value("unprotected", true), false);
  EXPECT_DOUBLE_EQ(opened.value("qty", 0.0), 0.5);
  const std::string id = opened.value("signalId", "");
  EXPECT_EQ(gate.account().leverage("BTC_USDT"), 3);
  EXPECT_TRUE(gate.account().isolated());
  // 0.5 BTC is 5000 contracts of 0.0001; the client id is Gate's "t-" and 28 letters and digits.
  const auto orders = gate.account().orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_DOUBLE_EQ(orders[0].qty, 5000);
  EXPECT_EQ(orders[0].client_id, "t-" + entry_style(id).substr(0, 28));
  auto resting = gate.account().open_orders("BTC_USDT");
  ASSERT_EQ(resting.size(), 2u);
  for (const auto& o : resting) {
    EXPECT_TRUE(o.trigger_order && o.reduce_only && o.side == "sell") << o.client_id;
    EXPECT_DOUBLE_EQ(o.qty, 5000);
    EXPECT_TRUE(o.client_id.starts_with("t-vk"));
  }
  EXPECT_DOUBLE_EQ(std::min(resting[0].trigger, resting[1].trigger), 95);
  EXPECT_DOUBLE_EQ(std::max(resting[0].trigger, resting[1].trigger), 110);

  // The close fills half at first: the stop is re-sized to the rest, then the second chunk leaves it flat.
  gate.account().set_price("BTC_USDT", 104);
  gate.account().plan_fills({0.5});
  const json::Value closed =
      ok_of(cli.call("bot_close_position", json::Value{{"signalId", id}, {"kind", "futures"}}.dump()));
  ASSERT_TRUE(closed.is_object()) << closed.dump();
  EXPECT_FALSE(position_of(closed, id));
  EXPECT_DOUBLE_EQ(gate.account().position("BTC_USDT").size, 0);
  EXPECT_TRUE(gate.account().open_orders("BTC_USDT").empty());
  const auto all = gate.account().orders();
  const auto resized = std::find_if(all.begin(), all.end(), [](const auto& o) {
    return o.trigger_order && o.trigger == 95 && o.client_id.ends_with("r1");
  });
  ASSERT_NE(resized, all.end());
  EXPECT_DOUBLE_EQ(resized->qty, 2500);

  const json::Value trades = ok_of(cli.call("trades_list"));
  ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
  EXPECT_EQ(trades[0].value("live", false), true);
  EXPECT_DOUBLE_EQ(trades[0].value("entry", 0.0), 100);
  EXPECT_DOUBLE_EQ(trades[0].value("fillExit", 0.0), 104);
  EXPECT_NEAR(trades[0].value("commissionUsdt", 0.0), (100 + 104) * 0.5 * 0.00055, 1e-9);
  EXPECT_EQ(cli.finish(), 0);
}

TEST(CliVenueTrade, BingxTradeOnTheVstDemoIsProtectedByClosingTriggersAndClosedFlat) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::venues::FakeBingx bingx("bingx-key", "bingx-secret");
  bingx.account().set_price("BTC-USDT", 100);
  fakes::TempDir home;
  // The price probes read the production host: the fake serves them too.
  const std::string endpoints = bingx.endpoint_pairs() + ",https://open-api.bingx.com=" + bingx.server().base_url();
  fakes::CliProcess cli(environment(home, svc, endpoints));
  ASSERT_TRUE(cli.started());
  const json::Value keys = fakes::sign_in_with_key(cli, "bingx", "bingx-key", "bingx-secret");
  ASSERT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  EXPECT_EQ(keys[0]["permission"], "tradeOnly");
  // The demo's balance is named VST; the account reads it as USDT.
  const json::Value account = ok_of(cli.call("exchange_account", R"({"exchangeId":"bingx"})"));
  ASSERT_TRUE(account.is_object()) << account.dump();
  EXPECT_DOUBLE_EQ(account.value("totalWalletBalance", 0.0), 1000);
  ASSERT_TRUE(fakes::arm_futures_bot(cli, "bingx").is_object());

  const json::Value opened = ok_of(open_long(cli));
  ASSERT_TRUE(opened.is_object()) << opened.dump();
  EXPECT_EQ(opened.value("unprotected", true), false);
  const std::string id = opened.value("signalId", "");
  EXPECT_EQ(bingx.margin_type(), "ISOLATED");
  EXPECT_EQ(bingx.account().leverage("BTC-USDT"), 3);
  EXPECT_EQ(bingx.account().orders().front().client_id, entry_style(id).substr(0, 32));
  const auto placed = bingx.server().requests("POST", "/openApi/swap/v2/trade/order");
  ASSERT_EQ(placed.size(), 3u);
  for (std::size_t i = 1; i < placed.size(); ++i) {
    EXPECT_NE(placed[i].query.find("closePosition=true"), std::string::npos) << placed[i].query;
    EXPECT_EQ(placed[i].query.find("reduceOnly"), std::string::npos) << placed[i].query;
  }
  EXPECT_EQ(bingx.account().open_orders("BTC-USDT").size(), 2u);

  bingx.account().set_price("BTC-USDT", 104);
  const json::Value closed =
      ok_of(cli.call("bot_close_position", json::Value{{"signalId", id}, {"kind", "futures"}}.dump()));
  ASSERT_TRUE(closed.is_object()) << closed.dump();
  EXPECT_DOUBLE_EQ(bingx.account().position("BTC-USDT").size, 0);
  EXPECT_TRUE(bingx.account().open_orders("BTC-USDT").empty());
  const json::Value trades = ok_of(cli.call("trades_list"));
  ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
  EXPECT_DOUBLE_EQ(trades[0].value("fillExit", 0.0), 104);
  EXPECT_NEAR(trades[0].value("commissionUsdt", 0.0), (100 + 104) * 0.5 * 0.00055, 1e-9);
  EXPECT_EQ(cli.finish(), 0);
}

TEST(CliVenueTrade, BingxRefusingTheWholePositionFormProtectsWithSizedTriggersAndClosesFlat) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::venues::FakeBingx bingx("bingx-key", "bingx-secret");
  bingx.refuse_close_position_without_quantity();
  bingx.account().set_price("BTC-USDT", 100);
  fakes::TempDir home;
  const std::string endpoints = bingx.endpoint_pairs() + ",https://open-api.bingx.com=" + bingx.server().base_url();
  fakes::CliProcess cli(environment(home, svc, endpoints));
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(fakes::sign_in_with_key(cli, "bingx", "bingx-key", "bingx-secret").is_array());
  ASSERT_TRUE(fakes::arm_futures_bot(cli, "bingx").is_object());

  const json::Value opened = ok_of(open_long(cli));
  ASSERT_TRUE(opened.is_object()) << opened.dump();
  EXPECT_EQ(opened.value("unprotected", true), false);
  EXPECT_DOUBLE_EQ(bingx.account().position("BTC-USDT").size, 0.5);
  // The entry, then each trigger in its whole-position form, refused, and once more sized.
  const auto placed = bingx.server().requests("POST", "/openApi/swap/v2/trade/order");
  ASSERT_EQ(placed.size(), 5u);
  for (std::size_t i = 1; i < placed.size(); ++i) {
    const bool sized = i % 2 == 0;
    const auto p = fakes::venues::wire::query_params(placed[i].query);
    EXPECT_EQ(fakes::venues::wire::str(p, "closePosition"), sized ? "" : "true") << placed[i].query;
    EXPECT_EQ(fakes::venues::wire::str(p, "quantity"), sized ? "0.5" : "") << placed[i].query;
    EXPECT_EQ(fakes::venues::wire::str(p, "reduceOnly"), sized ? "true" : "") << placed[i].query;
    EXPECT_EQ(fakes::venues::wire::str(p, "positionSide"), "BOTH") << placed[i].query;
  }
  const auto resting = bingx.account().open_orders("BTC-USDT");
  ASSERT_EQ(resting.size(), 2u);
  for (const auto& o : resting) EXPECT_TRUE(o.reduce_only && o.qty == 0.5) << o.trigger;

  bingx.account().set_price("BTC-USDT", 104);
  const json::Value closed =
      ok_of(cli.call("bot_close_position",
                     json::Value{{"signalId", opened.value("signalId", "")}, {"kind", "futures"}}.dump()));
  ASSERT_TRUE(closed.is_object()) << closed.dump();
  EXPECT_DOUBLE_EQ(bingx.account().position("BTC-USDT").size, 0);
  EXPECT_TRUE(bingx.account().open_orders("BTC-USDT").empty());
  const json::Value trades = ok_of(cli.call("trades_list"));
  ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
  EXPECT_DOUBLE_EQ(trades[0].value("fillExit", 0.0), 104);
  EXPECT_EQ(cli.finish(), 0);
}

TEST(CliVenueTrade, DeribitRefusesALiveOpenAtTheMarginStepYetClosesAPositionAndItsStop) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::ExchangePrices prices;
  prices.set_price(fakes::ExchangePrices::kDeribit, "BTC_USDC-PERPETUAL", 100);
  fakes::venues::FakeDeribit deribit("deribit-key", "deribit-secret");
  deribit.account().set_price("BTC_USDC-PERPETUAL", 100);
  fakes::TempDir home;
  fakes::CliProcess cli(environment(home, svc, deribit.endpoint_pairs() + "," + prices.test_endpoints()));
  ASSERT_TRUE(cli.started());
  const json::Value keys = fakes::sign_in_with_key(cli, "deribit", "deribit-key", "deribit-secret");
  ASSERT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  EXPECT_EQ(keys[0]["permission"], "tradeOnly");
  ASSERT_TRUE(fakes::arm_futures_bot(cli, "deribit").is_object());

  const json::Value refused = json::Value::parse(open_long(cli), nullptr, false);
  EXPECT_EQ(refused.value("err", ""), "liveExchangeCheckFailed") << refused.dump();
  EXPECT_TRUE(deribit.server().requests("GET", "/api/v2/private/buy").empty());
  EXPECT_TRUE(deribit.server().requests("GET", "/api/v2/private/sell").empty());

  // A position opened on the venue, with a full-size stop of this system's form resting on it.
  deribit.account().set_position("BTC_USDC-PERPETUAL", 0.5, 100);
  deribit.account().place("BTC_USDC-PERPETUAL", "sell", 0.5, true, "vk17000000000000", 90.0, false, "stop", 1);
  json::Value account = ok_of(cli.call("exchange_account", R"({"exchangeId":"deribit"})"));
  ASSERT_TRUE(account.is_object()) << account.dump();
  EXPECT_DOUBLE_EQ(account.value("totalWalletBalance", 0.0), 1000);
  ASSERT_EQ(account["positions"].size(), 1u) << account.dump();
  EXPECT_EQ(account["positions"][0]["symbol"], "BTCUSDT");

  EXPECT_EQ(
      cli.call("exchange_close_position", R"({"exchangeId":"deribit","symbol":"BTCUSDT","confirmation":"CLOSE"})"),
      R"({"ok":null})");
  EXPECT_DOUBLE_EQ(deribit.account().position("BTC_USDC-PERPETUAL").size, 0);
  EXPECT_TRUE(deribit.account().open_orders("BTC_USDC-PERPETUAL").empty());
  EXPECT_EQ(deribit.account().find("vk17000000000000", true)->status, "canceled");
  EXPECT_EQ(deribit.server().requests("GET", "/api/v2/private/cancel").size(), 1u);
  account = ok_of(cli.call("exchange_account", R"({"exchangeId":"deribit"})"));
  ASSERT_TRUE(account.is_object());
  EXPECT_TRUE(account["positions"].empty()) << account.dump();
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
