// The foreign-fill watch end to end, as a new user would meet it: the real program in line mode, the real
// keyring and SQLite file, the maker's service fake and the fake Binance account, with a live bot whose own
// fills, a liquidation and one order placed by hand all reach the commission income.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/foreign_fill.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/signal_json.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "platform/credential_store.hpp"
#include "platform/paths.hpp"
#include "store/meta.hpp"
#include "util/clock.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBinance;
using fakes::ok_of;
using fakes::poll_reply;
using fakes::position_of;

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The watch passes once a minute after start: waits up to two for `done`.
json::Value await_pass(fakes::CliProcess& cli, const std::function<bool(const json::Value&)>& done) {
  const auto until = std::chrono::steady_clock::now() + 150s;
  json::Value status;
  while (std::chrono::steady_clock::now() < until) {
    status = ok_of(cli.call("foreign_fill_status"));
    if (status.is_null() || done(status)) return status;
    std::this_thread::sleep_for(500ms);
  }
  ADD_FAILURE() << "no pass came: " << status.dump();
  return status;
}

TEST(CliForeignFill, AHandPlacedFillIsTheOneAlarmAndStopsTheBotsUntilTheUserStartsThem) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::ExchangePrices prices;
  FakeBinance& binance = prices.binance();
  fakes::live_binance_account(prices, now_ms());
  const auto move_price = [&](double p) { fakes::move_btc_price(prices, p); };
  fakes::TempDir home;
  const auto data = home.path() / platform::kAppIdentifier;
  {
    // The watch was switched on earlier; its last pass was 5 minutes ago.
    std::filesystem::create_directories(data);
    store::StoreManager store(data);
    app::foreign_fill::WatchState seeded;
    seeded.enabled = true;
    seeded.cursor.cursor_ms = now_ms() - 300'000;
    ASSERT_TRUE(store::meta::set(store, app::foreign_fill::kStateKey, json::write_text(seeded)));
  }
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_API_BASE", svc.base_url()},
                                                             {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}};
  const auto errors = home.path() / "stderr-1.txt";
  std::int64_t hand_order = 0;
  {
    fakes::CliProcess cli(env, errors);
    ASSERT_TRUE(cli.started());
    const json::Value first = ok_of(cli.call("foreign_fill_status"));
    EXPECT_EQ(first["enabled"], true);
    EXPECT_EQ(first["watching"], false);  // until the first pass
    ASSERT_TRUE(fakes::sign_in_with_key(cli, "binance", "hmac-key", "hmac-secret").is_array());
    ASSERT_TRUE(fakes::arm_futures_bot(cli, "binance").is_object());
    ASSERT_EQ(ok_of(cli.call("bot_start", R"({"kind":"futures"})")).value("futuresRunning", false), true);
    ASSERT_FALSE(ok_of(cli.call("signal_connect")).is_discarded());
    ASSERT_TRUE(svc.wait_for_stream());

    // The bot's entry with its stop at 95, then the stop triggered into an order.
    svc.send_event("signal", fakes::signal_json("e2e-ff", "BTCUSDT", now_ms() - 5'000, now_ms() + 3'600'000).dump());
    json::Value status =
        poll_reply(cli, "bot_status", [](const json::Value& s) { return position_of(s, "e2e-ff").has_value(); });
    ASSERT_TRUE(position_of(status, "e2e-ff")) << status.dump();
    move_price(94);
    poll_reply(cli, "bot_status", [](const json::Value& s) { return !position_of(s, "e2e-ff"); });
    // A liquidation of a position the exchange then closes itself, and one order placed by hand.
    binance.account().set_position("BTCUSDT", 0.2, 94);
    binance.account().exchange_close("BTCUSDT", "autoclose-" + std::to_string(now_ms()));
    hand_order = binance.account().fill_by_hand("BTCUSDT", "BUY", 0.003, "web_hand1");

    const json::Value after = await_pass(cli, [](const json::Value& s) { return !s["lastCheckMs"].is_null(); });
    EXPECT_EQ(after["watching"], true);
    EXPECT_EQ(after["lastError"], nullptr);
    ASSERT_EQ(after["alarms"].size(), 1u) << after.dump();
    const json::Value& alarm = after["alarms"][0];
    EXPECT_EQ(alarm["symbol"], "BTCUSDT");
    EXPECT_EQ(alarm["orderId"], hand_order);
    EXPECT_EQ(alarm["side"], "BUY");
    EXPECT_DOUBLE_EQ(alarm["qty"].get<double>(), 0.003);
    EXPECT_DOUBLE_EQ(alarm["price"].get<double>(), 94);

    status = poll_reply(cli, "bot_status", [](const json::Value& s) { return !s.value("futuresRunning", true); });
    EXPECT_EQ(status["futuresRunning"], false);
    const json::Value report = ok_of(cli.call("live_preflight"));
    bool failed = false;
    for (const auto& c : report["checks"])
      if (c["id"] == "foreignTrades") {
        failed = c["verdict"] == "fail" && c["value"] == "BTCUSDT";
        EXPECT_TRUE(failed) << c.dump();
      }
    EXPECT_TRUE(failed) << report.dump();
    EXPECT_EQ(cli.finish(), 0);
  }
  const std::string told = text_of(errors);
  std::size_t lines = 0;
  for (std::size_t at = told.find("foreign fill: "); at != std::string::npos; at = told.find("foreign fill: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << told;
  EXPECT_NE(told.find(" order " + std::to_string(hand_order) + " BUY 0.003 @ 94\n"), std::string::npos) << told;

  // A restart: the alarm is back; clearing it starts nothing, and the next pass finds nothing new.
  const auto errors2 = home.path() / "stderr-2.txt";
  fakes::CliProcess cli(env, errors2);
  ASSERT_TRUE(cli.started());
  ASSERT_EQ(ok_of(cli.call("vault_unlock", R"({"password":"correct horse battery"})")).value("state", ""), "unlocked");
  const json::Value back = ok_of(cli.call("foreign_fill_status"));
  EXPECT_EQ(back["enabled"], true);
  ASSERT_EQ(back["alarms"].size(), 1u);
  EXPECT_EQ(back["alarms"][0]["orderId"], hand_order);
  const json::Value cleared = ok_of(cli.call("foreign_fill_ack"));
  EXPECT_TRUE(cleared["alarms"].empty());
  EXPECT_EQ(ok_of(cli.call("bot_status"))["futuresRunning"], false);
  const auto last_check = back["lastCheckMs"];
  const json::Value next = await_pass(cli, [&](const json::Value& s) { return s["lastCheckMs"] != last_check; });
  EXPECT_TRUE(next["alarms"].empty()) << next.dump();
  EXPECT_EQ(next["lastError"], nullptr);
  EXPECT_EQ(ok_of(cli.call("bot_status"))["futuresRunning"], false);
  EXPECT_EQ(cli.finish(), 0);
  EXPECT_EQ(text_of(errors2).find("foreign fill: "), std::string::npos) << text_of(errors2);
}

}  // namespace
}  // namespace velmora
