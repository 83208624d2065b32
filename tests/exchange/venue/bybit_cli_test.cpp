// A live futures trade on Bybit's test environment end to end: the real program in line mode, the real keyring,
// the maker's service fake and the Bybit fake checking every signature, prices from the public price fakes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/venues/bybit.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

using fakes::ok_of;
using fakes::position_of;

TEST(CliBybitTrade, AUserTradeIsOpenedIsolatedProtectedAndClosedFlat) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::ExchangePrices prices;
  fakes::venues::FakeBybit bybit("bybit-key", "bybit-secret");
  const auto move_price = [&](double p) {
    prices.set_price(fakes::ExchangePrices::kBybit, "linear:BTCUSDT", p);
    prices.set_price(fakes::ExchangePrices::kBybit, "spot:BTCUSDT", p);
    bybit.account().set_price("BTCUSDT", p);
  };
  move_price(100);
  fakes::TempDir home;
  // The test host is the Bybit fake's; the public tickers stay with the price fakes.
  const std::string endpoints =
      "https://api-testnet.bybit.com=" + bybit.server().base_url() + "," + prices.test_endpoints();
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_API_BASE", svc.base_url()},
                                                             {"VELMORA_TEST_ENDPOINTS", endpoints},
                                                             {"VELMORA_VENUE_SANDBOX", "1"}};

  fakes::CliProcess cli(env);
  ASSERT_TRUE(cli.started());
  const json::Value keys = fakes::sign_in_with_key(cli, "bybit", "bybit-key", "bybit-secret");
  ASSERT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  EXPECT_EQ(keys[0]["permission"], "tradeOnly");
  EXPECT_FALSE(bybit.server().requests("GET", "/v5/user/query-api").empty());

  const json::Value account = ok_of(cli.call("exchange_account", R"({"exchangeId":"bybit"})"));
  ASSERT_TRUE(account.is_object()) << account.dump();
  EXPECT_DOUBLE_EQ(account.value("totalWalletBalance", 0.0), 1000);

  const json::Value armed = fakes::arm_futures_bot(cli, "bybit");
  ASSERT_TRUE(armed.is_object()) << armed.dump();

  json::Value request = {{"kind", "futures"}, {"symbol", "BTCUSDT"}, {"direction", "long"}, {"notionalUsdt", 50},
                         {"takeProfit", 110},  {"stopLoss", 95},      {"mode", "live"},      {"confirmation", "LIVE"}};
  const json::Value preview = ok_of(cli.call("bot_preview_trade", json::Value{{"request", request}}.dump()));
  ASSERT_TRUE(preview.is_object()) << preview.dump();
  request["confirmedMarginUsdt"] = preview["capital"];
  const json::Value opened = ok_of(cli.call("bot_open_trade", json::Value{{"request", request}}.dump()));

  ASSERT_TRUE(opened.is_object()) << opened.dump();
  EXPECT_EQ(opened.value("live", false), true);
  EXPECT_EQ(opened.value("unprotected", true), false);
  EXPECT_DOUBLE_EQ(opened.value("qty", 0.0), 0.5);
  const std::string id = opened.value("signalId", "");

  EXPECT_TRUE(bybit.account().isolated());
  EXPECT_EQ(bybit.account().leverage("BTCUSDT"), 3);
  const auto entries = bybit.server().requests("POST", "/v5/order/create");
  ASSERT_EQ(entries.size(), 1u);
  const auto orders = bybit.account().orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].side, "buy");
  EXPECT_DOUBLE_EQ(orders[0].qty, 0.5);
  // The book's id in the entry style, then Bybit's: letters and digits only, at most 32.
  std::string styled = "vq";
  for (char c : id)
    if (c != '-') styled.push_back(c);
  EXPECT_EQ(orders[0].client_id, styled.substr(0, 32));
  auto pos = bybit.account().position("BTCUSDT");
  EXPECT_DOUBLE_EQ(pos.size, 0.5);
  EXPECT_DOUBLE_EQ(pos.stop_loss, 95);
  EXPECT_DOUBLE_EQ(pos.take_profit, 110);

  // The engine's next tick reads the venue and keeps the position, marked at the new price.
  move_price(104);
  const json::Value marked = fakes::poll_reply(cli, "bot_status", [&](const json::Value& s) {
    for (const auto& m : s.value("marks", json::Value::array()))
      if (m.value("signalId", "") == id && m.value("price", 0.0) > 103.9) return true;
    return false;
  });
  ASSERT_TRUE(position_of(marked, id)) << marked.dump();
  const json::Value closed = ok_of(
      cli.call("bot_close_position", json::Value{{"signalId", id}, {"kind", "futures"}}.dump()));
  ASSERT_TRUE(closed.is_object()) << closed.dump();
  EXPECT_FALSE(position_of(closed, id));
  pos = bybit.account().position("BTCUSDT");
  EXPECT_DOUBLE_EQ(pos.size, 0);
  EXPECT_DOUBLE_EQ(pos.stop_loss, 0);
  EXPECT_DOUBLE_EQ(pos.take_profit, 0);
  EXPECT_TRUE(bybit.account().open_orders("BTCUSDT").empty());

  const json::Value trades = ok_of(cli.call("trades_list"));
  ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
  const json::Value& t = trades[0];
  EXPECT_EQ(t.value("signalId", ""), id);
  EXPECT_EQ(t.value("live", false), true);
  EXPECT_EQ(t.value("exitReason", ""), "manual");
  EXPECT_DOUBLE_EQ(t.value("entry", 0.0), 100);
  EXPECT_DOUBLE_EQ(t.value("fillExit", 0.0), 104);
  EXPECT_NEAR(t.value("commissionUsdt", 0.0), (100 + 104) * 0.5 * 0.00055, 1e-9);
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
