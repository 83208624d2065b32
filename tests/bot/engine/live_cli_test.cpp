// A live futures trade end to end, as a new user would run it: the real program in line mode, the real keyring,
// the maker's service fake streaming the signal and the fake Binance futures account taking the orders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/signal_json.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "util/clock.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBinance;
using fakes::FakeFuturesAccount;

using fakes::ok_of;
using fakes::poll_reply;
using fakes::position_of;

TEST(CliLiveTrade, AStreamedLongIsOpenedProtectedMovedToBreakevenAndStoppedThere) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::ExchangePrices prices;
  FakeBinance& binance = prices.binance();
  fakes::live_binance_account(prices, now_ms());
  const auto move_price = [&](double p) { fakes::move_btc_price(prices, p); };
  fakes::TempDir home;
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_API_BASE", svc.base_url()},
                                                             {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}};

  fakes::CliProcess cli(env);
  ASSERT_TRUE(cli.started());
  const json::Value keys = fakes::sign_in_with_key(cli, "binance", "hmac-key", "hmac-secret");
  ASSERT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  EXPECT_EQ(keys[0]["permission"], "tradeOnly");

  const json::Value report = ok_of(cli.call("live_preflight"));
  ASSERT_TRUE(report.is_object()) << report.dump();
  EXPECT_EQ(report["venue"], "binance");
  for (const auto& c : report["checks"]) EXPECT_NE(c["verdict"], "fail") << c.dump();
  EXPECT_NE(report["overall"], "fail");

  // A futures bot of 100 USDT at leverage 3 with fixed sizing on the greedy level: a planned notional of 300,
  // of which the pilot sends 50.
  const json::Value armed = fakes::arm_futures_bot(cli, "binance");
  ASSERT_TRUE(armed.is_object()) << armed.dump();
  ASSERT_EQ(ok_of(cli.call("bot_start", R"({"kind":"futures"})")).value("futuresRunning", false), true);
  ASSERT_FALSE(ok_of(cli.call("signal_connect")).is_discarded());
  ASSERT_TRUE(svc.wait_for_stream());

  // A long at 100, stop 95, target 110; the plan moves the stop to the entry at 1 R (105).
  auto signal = fakes::signal_json("e2e-live", "BTCUSDT", now_ms() - 5'000, now_ms() + 3'600'000);
  signal["tp"] = {110.0};
  signal["management_plan"] = {{"breakeven_at_r", 1.0}};
  svc.send_event("signal", signal.dump());

  json::Value status =
      poll_reply(cli, "bot_status", [](const json::Value& s) { return position_of(s, "e2e-live").has_value(); });
  auto opened = position_of(status, "e2e-live");
  ASSERT_TRUE(opened) << status.dump();
  EXPECT_EQ(opened->value("live", false), true);
  EXPECT_EQ(opened->value("unprotected", true), false);
  EXPECT_DOUBLE_EQ(opened->value("qty", 0.0), 0.5);  // the pilot's 50 USDT at 100

  EXPECT_EQ(binance.account().margin_types().at("BTCUSDT"), "ISOLATED");
  EXPECT_EQ(binance.account().leverages().at("BTCUSDT"), 3);
  const auto entries = binance.requests(FakeBinance::kFutures, "POST", "/fapi/v1/order");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(fakes::query_value(entries[0].query, "newClientOrderId"), "vqe2elive");
  EXPECT_EQ(fakes::query_value(entries[0].query, "quantity"), "0.5");
  auto algos = binance.account().resting();
  ASSERT_EQ(algos.size(), 2u);
  EXPECT_EQ(algos[0].type, "STOP_MARKET");
  EXPECT_DOUBLE_EQ(algos[0].trigger, 95);
  EXPECT_TRUE(algos[0].close_position);
  EXPECT_EQ(algos[1].type, "TAKE_PROFIT_MARKET");
  EXPECT_DOUBLE_EQ(algos[1].trigger, 110);
  EXPECT_TRUE(algos[1].close_position);
  const std::int64_t first_stop = algos[0].id;

  // Past 1 R: a reduce-only stop at the entry rests and the first stop goes.
  move_price(106);
  status = poll_reply(cli, "bot_status", [](const json::Value& s) {
    const auto p = position_of(s, "e2e-live");
    return p && p->value("stopAtBreakeven", false);
  });
  ASSERT_TRUE(position_of(status, "e2e-live")) << status.dump();
  algos = binance.account().resting();
  ASSERT_EQ(algos.size(), 2u);
  for (const auto& a : algos) EXPECT_NE(a.id, first_stop);
  const auto stop = std::ranges::find(algos, std::string("STOP_MARKET"), &FakeFuturesAccount::Algo::type);
  ASSERT_NE(stop, algos.end());
  EXPECT_DOUBLE_EQ(stop->trigger, 100);
  EXPECT_FALSE(stop->close_position);
  EXPECT_DOUBLE_EQ(stop->qty, 0.5);

  // Back through the entry: the exchange fires that stop; the trade is recorded once from the fills.
  move_price(99.5);
  const json::Value trades =
      poll_reply(cli, "trades_list", [](const json::Value& t) { return t.is_array() && !t.empty(); });
  ASSERT_TRUE(trades.is_array() && trades.size() == 1u) << trades.dump();
  const json::Value& t = trades[0];
  EXPECT_EQ(t.value("signalId", ""), "e2e-live");
  EXPECT_EQ(t.value("live", false), true);
  EXPECT_EQ(t.value("exitReason", ""), "breakeven");
  EXPECT_DOUBLE_EQ(t.value("entry", 0.0), 100);
  EXPECT_DOUBLE_EQ(t.value("fillExit", 0.0), 99.5);  // the stop filled at the market price it crossed to
  EXPECT_NEAR(t.value("commissionUsdt", 0.0), (100 + 99.5) * 0.5 * 0.0004, 1e-9);
  status = poll_reply(cli, "bot_status", [](const json::Value& s) { return !position_of(s, "e2e-live"); });
  EXPECT_FALSE(position_of(status, "e2e-live"));
  EXPECT_TRUE(binance.account().resting().empty());
  EXPECT_FALSE(binance.account().position("BTCUSDT").value_or(FakeFuturesAccount::Position{}).amt != 0);
  EXPECT_EQ(ok_of(cli.call("trades_list")).size(), 1u);
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
