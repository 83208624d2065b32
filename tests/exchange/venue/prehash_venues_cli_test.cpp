// A live futures trade end to end on OKX, Bitget and WOO X in their test environments: the real program in line
// mode, the real keyring, the maker's service fake and each venue's fake checking every signature; the venue
// fakes also answer the price probes of their hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/signal_json.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/venues/bitget.hpp"
#include "fakes/venues/okx.hpp"
#include "fakes/venues/wire.hpp"
#include "fakes/venues/woo.hpp"
#include "json/codec_fwd.hpp"
#include "util/clock.hpp"

namespace velmora {
namespace {

using fakes::ok_of;
using fakes::poll_reply;
using fakes::position_of;

struct Venue {
  std::string id;
  std::string key, secret, passphrase;
  std::string endpoints;
  fakes::venues::VenueAccount* account;
  std::function<void()> key_checked;  // the fake saw the key check
  std::function<void()> protected_in_venue_form;
  double contracts_per_qty = 1.0;
};

// Opens a 50 USDT long at 100 with its stop at 95 and take-profit at 110, marks it at 104 and closes it; the
// trade carries the fake's fills and fee. Answers the open trade's signal id.
std::string trade_round(fakes::CliProcess& cli, const Venue& v) {
  const json::Value keys = fakes::sign_in_with_key(cli, v.id, v.key, v.secret, v.passphrase);
  EXPECT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  if (!keys.is_array() || keys.empty()) return {};
  EXPECT_EQ(keys[0]["permission"], "tradeOnly");
  v.key_checked();

  const json::Value account = ok_of(cli.call("exchange_account", json::Value{{"exchangeId", v.id}}.dump()));
  EXPECT_TRUE(account.is_object()) << account.dump();
  EXPECT_DOUBLE_EQ(account.value("totalWalletBalance", 0.0), 1000);
  const json::Value armed = fakes::arm_futures_bot(cli, v.id);
  EXPECT_TRUE(armed.is_object()) << armed.dump();

  json::Value request = {{"kind", "futures"}, {"symbol", "BTCUSDT"}, {"direction", "long"}, {"notionalUsdt", 50},
                         {"takeProfit", 110},  {"stopLoss", 95},      {"mode", "live"},      {"confirmation", "LIVE"}};
  const json::Value preview = ok_of(cli.call("bot_preview_trade", json::Value{{"request", request}}.dump()));
  EXPECT_TRUE(preview.is_object()) << preview.dump();
  request["confirmedMarginUsdt"] = preview["capital"];
  const json::Value opened = ok_of(cli.call("bot_open_trade", json::Value{{"request", request}}.dump()));
  EXPECT_TRUE(opened.is_object()) << opened.dump();
  if (!opened.is_object()) return {};
  EXPECT_EQ(opened.value("live", false), true);
  EXPECT_EQ(opened.value("unprotected", true), false);
  EXPECT_DOUBLE_EQ(opened.value("qty", 0.0), 0.5);
  EXPECT_TRUE(v.account->isolated());
  EXPECT_EQ(v.account->leverage("BTCUSDT"), 3);
  EXPECT_DOUBLE_EQ(v.account->position("BTCUSDT").size, 0.5 * v.contracts_per_qty);
  v.protected_in_venue_form();
  return opened.value("signalId", "");
}

void close_round(fakes::CliProcess& cli, const Venue& v, const std::string& id) {
  v.account->set_price("BTCUSDT", 104);
  const json::Value marked = fakes::poll_reply(cli, "bot_status", [&](const json::Value& s) {
    for (const auto& m : s.value("marks", json::Value::array()))
      if (m.value("signalId", "") == id && m.value("price", 0.0) > 103.9) return true;
    return false;
  });
  ASSERT_TRUE(position_of(marked, id)) << marked.dump();
  const json::Value closed =
      ok_of(cli.call("bot_close_position", json::Value{{"signalId", id}, {"kind", "futures"}}.dump()));
  ASSERT_TRUE(closed.is_object()) << closed.dump();
  EXPECT_FALSE(position_of(closed, id));
  EXPECT_DOUBLE_EQ(v.account->position("BTCUSDT").size, 0);
  EXPECT_TRUE(v.account->open_orders("BTCUSDT").empty());

  const json::Value trades = ok_of(cli.call("trades_list"));
  ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
  const json::Value& t = trades[0];
  EXPECT_EQ(t.value("signalId", ""), id);
  EXPECT_EQ(t.value("live", false), true);
  EXPECT_EQ(t.value("exitReason", ""), "manual");
  EXPECT_DOUBLE_EQ(t.value("entry", 0.0), 100);
  EXPECT_DOUBLE_EQ(t.value("fillExit", 0.0), 104);
  EXPECT_NEAR(t.value("commissionUsdt", 0.0), (100 + 104) * 0.5 * 0.00055, 1e-9);
}

class CliPrehashVenueTrade : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_NEED_PRIVATE_KEYRING();
    fakes::serve_btc_market(svc);
  }

  void run(Venue v) {
    v.account->set_price("BTCUSDT", 100);
    fakes::CliProcess cli(env_for(v.endpoints));
    ASSERT_TRUE(cli.started());
    const std::string id = trade_round(cli, v);
    ASSERT_FALSE(id.empty());
    close_round(cli, v, id);
    EXPECT_EQ(cli.finish(), 0);
  }

  // The program's environment against a venue fake, in the venue's test environment; the venue's own hosts come
  // first, as the first pair of a host wins.
  std::vector<std::pair<std::string, std::string>> env_for(const std::string& endpoints) const {
    return {{"XDG_DATA_HOME", home.path().string()},
            {"VELMORA_API_BASE", svc.base_url()},
            {"VELMORA_TEST_ENDPOINTS", endpoints + "," + prices.test_endpoints()},
            {"VELMORA_VENUE_SANDBOX", "1"}};
  }

  // Signs in to the venue, starts the futures bot on the signal stream and streams a long at 100, stop 95, target
  // 110, whose plan moves the stop to the entry at 1 R (105). Answers whether it opened protected.
  bool open_breakeven_long(fakes::CliProcess& cli, const std::string& venue, const std::string& key,
                           const std::string& secret, const std::string& passphrase, const std::string& id) {
    EXPECT_TRUE(fakes::sign_in_with_key(cli, venue, key, secret, passphrase).is_array());
    EXPECT_TRUE(fakes::arm_futures_bot(cli, venue).is_object());
    EXPECT_EQ(ok_of(cli.call("bot_start", R"({"kind":"futures"})")).value("futuresRunning", false), true);
    EXPECT_FALSE(ok_of(cli.call("signal_connect")).is_discarded());
    if (!svc.wait_for_stream()) return false;
    auto signal = fakes::signal_json(id, "BTCUSDT", now_ms() - 5'000, now_ms() + 3'600'000);
    signal["tp"] = {110.0};
    signal["management_plan"] = {{"breakeven_at_r", 1.0}};
    svc.send_event("signal", signal.dump());
    const json::Value status =
        poll_reply(cli, "bot_status", [&](const json::Value& s) { return position_of(s, id).has_value(); });
    const auto opened = position_of(status, id);
    EXPECT_TRUE(opened) << status.dump();
    return opened && opened->value("unprotected", true) == false;
  }

  // Moves the price past 1 R and waits for the stop at breakeven.
  void reach_breakeven(fakes::CliProcess& cli, fakes::venues::VenueAccount& account, const std::string& id) {
    account.set_price("BTCUSDT", 106);
    const json::Value status = poll_reply(cli, "bot_status", [&](const json::Value& s) {
      const auto p = position_of(s, id);
      return p && p->value("stopAtBreakeven", false);
    });
    EXPECT_TRUE(position_of(status, id)) << status.dump();
  }

  // Back through the entry: the venue fires the stop; the trade is recorded from its fills.
  void stopped_at_breakeven(fakes::CliProcess& cli, fakes::venues::VenueAccount& account) {
    account.set_price("BTCUSDT", 99.5);
    const json::Value trades =
        poll_reply(cli, "trades_list", [](const json::Value& t) { return t.is_array() && !t.empty(); });
    ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
    EXPECT_EQ(trades[0].value("exitReason", ""), "breakeven");
    EXPECT_DOUBLE_EQ(trades[0].value("fillExit", 0.0), 99.5);
    EXPECT_NEAR(trades[0].value("commissionUsdt", 0.0), (100 + 99.5) * 0.5 * 0.00055, 1e-9);
  }

  fakes::MakerService svc;
  fakes::ExchangePrices prices;
  fakes::TempDir home;
};

TEST_F(CliPrehashVenueTrade, Okx) {
  fakes::venues::FakeOkx okx("okx-key", "okx-secret", "okx-pass");
  run(Venue{"okx", "okx-key", "okx-secret", "okx-pass", okx.endpoint_pairs(), &okx.account(),
            [&] { EXPECT_FALSE(okx.server().requests("GET", "/api/v5/account/config").empty()); },
            [&] {
              // One order closes the position at either trigger.
              const auto algos = okx.algos();
              ASSERT_EQ(algos.size(), 1u);
              EXPECT_TRUE(algos[0].client_id.starts_with("vk")) << algos[0].client_id;
              EXPECT_EQ(algos[0].ord_type, "oco");
              EXPECT_DOUBLE_EQ(algos[0].sl_trigger, 95);
              EXPECT_DOUBLE_EQ(algos[0].tp_trigger, 110);
              EXPECT_EQ(okx.account().open_orders("BTCUSDT").size(), 2u);
            },
            100.0});
}

TEST_F(CliPrehashVenueTrade, Bitget) {
  fakes::venues::FakeBitget bitget("bg-key", "bg-secret", "bg-pass");
  run(Venue{"bitget", "bg-key", "bg-secret", "bg-pass", bitget.endpoint_pairs(), &bitget.account(),
            [&] { EXPECT_FALSE(bitget.server().requests("GET", "/api/v2/spot/account/info").empty()); },
            [&] {
              const auto plans = bitget.server().requests("POST", "/api/v2/mix/order/place-tpsl-order");
              ASSERT_EQ(plans.size(), 2u);
              EXPECT_NE(plans[0].body.find(R"("productType":"SUSDT-FUTURES")"), std::string::npos);
              EXPECT_EQ(bitget.account().open_orders("BTCUSDT").size(), 2u);
            },
            1.0});
}

TEST_F(CliPrehashVenueTrade, Woo) {
  fakes::venues::FakeWoo woo("woo-key", "woo-secret");
  run(Venue{"woo", "woo-key", "woo-secret", "", woo.endpoint_pairs(), &woo.account(),
            [&] { EXPECT_FALSE(woo.server().requests("GET", "/v3/account/credentials").empty()); },
            [&] {
              EXPECT_FALSE(woo.server().requests("PUT", "/v3/futures/leverage").empty());
              const auto resting = woo.account().open_orders("BTCUSDT");
              ASSERT_EQ(resting.size(), 2u);
              for (const auto& o : resting) EXPECT_DOUBLE_EQ(o.qty, 0.5);  // the position's full size
              // Both are top-level STOP orders, told apart by their trigger against the entry.
              std::vector<double> triggers;
              for (const auto& r : woo.server().requests("POST", "/v3/trade/algoOrder")) {
                const auto body = fakes::venues::wire::Json::parse(r.body);
                EXPECT_EQ(body["algoType"], "STOP");
                triggers.push_back(std::stod(body["triggerPrice"].get<std::string>()));
              }
              std::ranges::sort(triggers);
              EXPECT_EQ(triggers, (std::vector<double>{95, 110}));
            },
            1.0});
}

TEST_F(CliPrehashVenueTrade, WooStopMovedToBreakevenByPlaceThenCancelAndStoppedThere) {
  fakes::venues::FakeWoo woo("woo-key", "woo-secret");
  woo.account().set_price("BTCUSDT", 100);
  fakes::CliProcess cli(env_for(woo.endpoint_pairs()));
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(open_breakeven_long(cli, "woo", "woo-key", "woo-secret", "", "woo-be"));
  const auto first = woo.account().open_orders("BTCUSDT");
  ASSERT_EQ(first.size(), 2u);
  const auto old_stop = std::ranges::find(first, std::string("stop"), &fakes::venues::VenueAccount::Order::kind);
  ASSERT_NE(old_stop, first.end());

  // Past 1 R: a new STOP at the entry is placed, then the old one cancelled.
  reach_breakeven(cli, woo.account(), "woo-be");
  EXPECT_EQ(woo.server().requests("POST", "/v3/trade/algoOrder").size(), 3u);
  const auto cancels = woo.server().requests("DELETE", "/v3/trade/algoOrder");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_NE(cancels[0].query.find("algoOrderId=" + old_stop->id), std::string::npos) << cancels[0].query;
  EXPECT_EQ(woo.account().find(old_stop->id, false)->status, "canceled");
  const auto resting = woo.account().open_orders("BTCUSDT");
  const auto moved = std::ranges::find(resting, 100.0, &fakes::venues::VenueAccount::Order::trigger);
  ASSERT_NE(moved, resting.end());
  EXPECT_EQ(moved->kind, "stop");

  stopped_at_breakeven(cli, woo.account());
  EXPECT_EQ(cli.finish(), 0);
}

TEST_F(CliPrehashVenueTrade, OkxStopMovedToBreakevenByAmendAndStoppedThere) {
  fakes::venues::FakeOkx okx("okx-key", "okx-secret", "okx-pass");
  okx.account().set_price("BTCUSDT", 100);
  fakes::CliProcess cli(env_for(okx.endpoint_pairs()));
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(open_breakeven_long(cli, "okx", "okx-key", "okx-secret", "okx-pass", "okx-be"));
  ASSERT_EQ(okx.algos().size(), 1u);

  // Past 1 R: the same algo order amended to the entry, none placed anew; its take-profit stays.
  reach_breakeven(cli, okx.account(), "okx-be");
  EXPECT_EQ(okx.server().requests("POST", "/api/v5/trade/amend-algos").size(), 1u);
  EXPECT_EQ(okx.server().requests("POST", "/api/v5/trade/order-algo").size(), 1u);
  const auto algos = okx.algos();
  ASSERT_EQ(algos.size(), 1u);
  EXPECT_DOUBLE_EQ(algos[0].sl_trigger, 100);
  EXPECT_DOUBLE_EQ(algos[0].tp_trigger, 110);
  EXPECT_EQ(okx.account().open_orders("BTCUSDT").size(), 2u);

  stopped_at_breakeven(cli, okx.account());
  EXPECT_EQ(cli.finish(), 0);
}

// A long and a short on OKX, each closed once by its take-profit and once by its stop firing on the venue: the
// trade is recorded with the leg that fired, and no algo order is left.
TEST_F(CliPrehashVenueTrade, OkxRecordsTheLegThatFiredForALongAndAShort) {
  fakes::venues::FakeOkx okx("okx-key", "okx-secret", "okx-pass");
  auto& account = okx.account();
  account.set_price("BTCUSDT", 100);
  fakes::CliProcess cli(env_for(okx.endpoint_pairs()));
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(fakes::sign_in_with_key(cli, "okx", "okx-key", "okx-secret", "okx-pass").is_array());
  ASSERT_TRUE(fakes::arm_futures_bot(cli, "okx").is_object());
  struct Case {
    const char* direction;
    double take, stop, fires;
    const char* reason;
  };
  std::size_t recorded = 0;
  for (const Case& c : {Case{"long", 110, 95, 110, "tp"}, Case{"long", 110, 95, 95, "sl"},
                        Case{"short", 90, 105, 90, "tp"}, Case{"short", 90, 105, 105, "sl"}}) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.reason);
    account.set_price("BTCUSDT", 100);
    json::Value request = {{"kind", "futures"},     {"symbol", "BTCUSDT"}, {"direction", c.direction},
                           {"notionalUsdt", 50},    {"takeProfit", c.take}, {"stopLoss", c.stop},
                           {"mode", "live"},        {"confirmation", "LIVE"}};
    // The program's price may still be the last trade's exit, beyond this trade's levels.
    json::Value preview;
    std::string answer;
    for (int attempt = 0; attempt < 100 && !preview.is_object(); ++attempt) {
      answer = cli.call("bot_preview_trade", json::Value{{"request", request}}.dump());
      if (const auto v = json::Value::parse(answer, nullptr, false); v.is_object() && v.contains("ok"))
        preview = v["ok"];
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(preview.is_object()) << answer;
    request["confirmedMarginUsdt"] = preview["capital"];
    const json::Value opened = ok_of(cli.call("bot_open_trade", json::Value{{"request", request}}.dump()));
    ASSERT_TRUE(opened.is_object()) << opened.dump();
    const auto algo = okx.algos().back();
    EXPECT_EQ(algo.ord_type, "oco");
    EXPECT_DOUBLE_EQ(algo.sl_trigger, c.stop);
    EXPECT_DOUBLE_EQ(algo.tp_trigger, c.take);

    account.set_price("BTCUSDT", c.fires);
    const json::Value trades = poll_reply(cli, "trades_list", [&](const json::Value& t) {
      return t.is_array() && t.size() == recorded + 1;
    });
    ASSERT_TRUE(trades.is_array() && trades.size() == ++recorded) << trades.dump();
    const auto trade = std::ranges::find_if(trades, [&](const json::Value& t) {
      return t.value("signalId", "") == opened.value("signalId", "");
    });
    ASSERT_NE(trade, trades.end()) << trades.dump();
    EXPECT_EQ(trade->value("exitReason", ""), c.reason);
    EXPECT_DOUBLE_EQ(trade->value("fillExit", 0.0), c.fires);
    EXPECT_DOUBLE_EQ(account.position("BTCUSDT").size, 0);
    EXPECT_TRUE(account.open_orders("BTCUSDT").empty());
  }
  EXPECT_EQ(cli.finish(), 0);
}

TEST_F(CliPrehashVenueTrade, WooCloseInTwoChunksResizesTheStopsFirst) {
  fakes::venues::FakeWoo woo("woo-key", "woo-secret");
  woo.account().set_price("BTCUSDT", 100);
  fakes::CliProcess cli(env_for(woo.endpoint_pairs()));
  ASSERT_TRUE(cli.started());
  const Venue v{"woo", "woo-key", "woo-secret", "", "", &woo.account(), [] {}, [] {}, 1.0};
  const std::string id = trade_round(cli, v);
  ASSERT_FALSE(id.empty());
  const auto first = woo.account().open_orders("BTCUSDT");
  ASSERT_EQ(first.size(), 2u);

  // The close's first order fills 0.3 of 0.5: both stops are re-sized to 0.2 before the old ones go.
  woo.account().plan_fills({0.6});
  woo.server().clear_requests();
  const json::Value closed =
      ok_of(cli.call("bot_close_position", json::Value{{"signalId", id}, {"kind", "futures"}}.dump()));
  ASSERT_TRUE(closed.is_object()) << closed.dump();
  std::vector<std::string> steps;
  for (const auto& r : woo.server().requests())
    if (r.path == "/v3/trade/order" && r.method == "POST")
      steps.push_back("close");
    else if (r.path == "/v3/trade/algoOrder")
      steps.push_back(r.method == "POST" ? "place " + fakes::venues::wire::Json::parse(r.body)["quantity"].get<std::string>()
                                         : "cancel");
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 6),
            (std::vector<std::string>{"close", "place 0.2", "cancel", "place 0.2", "cancel", "close"}));
  EXPECT_DOUBLE_EQ(woo.account().position("BTCUSDT").size, 0);
  EXPECT_TRUE(woo.account().open_orders("BTCUSDT").empty());
  for (const auto& o : first) EXPECT_EQ(woo.account().find(o.id, false)->status, "canceled");
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
