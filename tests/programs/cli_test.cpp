// The headless runner end to end: the real program, its data folder from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "fakes/cli.hpp"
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

fakes::CliResult run_cli(const std::filesystem::path& data_home, const std::string& args,
                         const std::string& input = "") {
  return fakes::run_cli({{"XDG_DATA_HOME", data_home.string()}}, args, input);
}

TEST(Cli, InvokePrintsReplyOrErrorCode) {
  fakes::TempDir home;
  auto ok = run_cli(home.path(), "invoke app_version '{}'");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "\"0.3.23\"\n");
  auto bad = run_cli(home.path(), "invoke no_such '{}'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "Command no_such not found\n");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "com.ostrelquarven.velm" / "velm.lock"));
}

TEST(Cli, RiskSettingsAreLoadedAtSetUpAndSurviveARestart) {
  fakes::TempDir home;
  auto set = run_cli(home.path(), "invoke risk_set_level '{\"level\":\"greedy\"}'");
  EXPECT_EQ(set.status, 0) << set.out;
  auto get = run_cli(home.path(), "invoke risk_get '{}'");
  EXPECT_NE(get.out.find("\"level\":\"greedy\""), std::string::npos) << get.out;
}

TEST(Cli, PaperBotIsResumedAfterARestart) {
  fakes::TempDir home;
  const std::string config =
      R"({"config":{"kind":"futures","exchangeId":"binance","maxPositions":3,"capital":10,"leverage":3}})";
  auto first = run_cli(home.path(), "", "bot_configure " + config + "\nbot_start {\"kind\":\"futures\"}\nbot_status {}\n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 3) << first.out;
  const auto status_line = first.out.substr(first.out.rfind("{\"ok\"", first.out.size() - 2));
  EXPECT_NE(status_line.find("\"futuresRunning\":true"), std::string::npos) << first.out;
  EXPECT_NE(status_line.find("\"capital\":10.0"), std::string::npos) << first.out;

  auto again = run_cli(home.path(), "", "bot_status {}\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("\"futuresRunning\":true"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"exchangeId\":\"binance\""), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"recentSkips\":[]"), std::string::npos) << again.out;
}

TEST(Cli, ScriptedLinesAnswerInOrder) {
  fakes::TempDir home;
  auto r = run_cli(home.path(), "", "app_version {}\n\nmissing {}\napp_version {not json\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"ok\":\"0.3.23\"}\n{\"err\":\"Command missing not found\"}\n{\"err\":\"invalid JSON payload\"}\n");
}

TEST(Cli, SecondCopyOnTheSameFolderExitsWithZero) {
  fakes::TempDir home;
  const auto data = home.path() / "com.ostrelquarven.velm";
  std::filesystem::create_directories(data);
  // The first copy holds the lock while it waits for input; once it answers a line it holds it. Closing its
  // input ends it.
  fakes::CliProcess holder({{"XDG_DATA_HOME", home.path().string()}});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.call("app_version").starts_with("{\"ok\":")) << "the first copy never answered";
  EXPECT_TRUE(std::filesystem::exists(data / "velm.lock"));
  auto r = run_cli(home.path(), "invoke app_version '{}'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Velmora is already running on " + data.string() + "\n");
  EXPECT_EQ(holder.finish(), 0);
}

// ---- a paper trade end to end: the real program, the maker's service and exchange fakes, the keyring ----

using namespace std::chrono_literals;

using fakes::ok_of;
using fakes::position_of;

json::Value poll_status(fakes::CliProcess& cli, const std::function<bool(const json::Value&)>& done) {
  return fakes::poll_reply(cli, "bot_status", done);
}

TEST(CliPaperTrade, StreamedSignalIsTradedToItsStopAcrossARestart) {
  // Sign-in keeps its session in the Secret Service under the application's own name.
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::ExchangePrices prices;
  const auto move_price = [&](double p) {
    prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", p);
    prices.set_price(fakes::ExchangePrices::kBinanceSpot, "BTCUSDT", p);
  };
  move_price(100);
  fakes::TempDir home;
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_API_BASE", svc.base_url()},
                                                             {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}};

  auto cli = std::make_unique<fakes::CliProcess>(env);
  ASSERT_TRUE(cli->started());
  ASSERT_EQ(ok_of(cli->call("membership_login", R"({"email":"ann@example.com","password":"pw"})"))
                .value("authenticated", false),
            true);
  const json::Value limits = ok_of(cli->call("risk_get"))["limits"];
  // The bot as the settings page proposes it, aiming at the second target.
  json::Value config = ok_of(cli->call("bot_default_config", R"({"kind":"futures","exchangeId":"binance"})"));
  ASSERT_TRUE(config.is_object());
  config["takeProfit"] = {{"kind", "tp2"}};
  ASSERT_EQ(config.value("sizing", ""), "risk");
  ASSERT_TRUE(ok_of(cli->call("bot_configure", json::Value{{"config", config}}.dump())).is_object());
  ASSERT_EQ(ok_of(cli->call("bot_start", R"({"kind":"futures"})")).value("futuresRunning", false), true);
  ASSERT_FALSE(ok_of(cli->call("signal_connect")).is_discarded());
  ASSERT_TRUE(svc.wait_for_stream());

  // A long at 100, stop 95, targets 105 and 110; the plan takes 40 % off at 1 R (105, the first target).
  const std::uint64_t now = now_ms();
  auto signal = fakes::signal_json("e2e-long", "BTCUSDT", now - 5'000, now + 3'600'000);
  signal["tp"] = {105.0, 110.0};
  signal["management_plan"] = {{"partial_at_r", 1.0}, {"partial_fraction", 0.4}};
  svc.send_event("signal", signal.dump());

  json::Value status = poll_status(*cli, [](const json::Value& s) { return position_of(s, "e2e-long").has_value(); });
  auto opened = position_of(status, "e2e-long");
  ASSERT_TRUE(opened) << status.dump();

  // Risk sizing: the notional that loses riskPerTradePct of the capital at the stop, costs included.
  const double capital = config["capital"].get<double>();
  const double leverage = std::min(config["leverage"].get<double>(), limits["maxLeverage"].get<double>());
  const double risk_pct = std::clamp(config["riskPerTradePct"].get<double>(), 0.1, 5.0);
  const double stop_distance = (100.0 - 95.0) / 100.0;
  const double notional = std::min(capital * risk_pct / 100.0 / (stop_distance + 0.0012), capital * leverage);
  const double effective_leverage = notional / capital;
  EXPECT_EQ(opened->value("entry", 0.0), 100.0);
  EXPECT_EQ(opened->value("tp", 0.0), 110.0);
  EXPECT_EQ(opened->value("tpTarget", ""), "tp2");
  EXPECT_EQ(opened->value("leverage", 0.0), leverage);
  EXPECT_NEAR(opened->value("notionalUsdt", 0.0), notional, 1e-9);
  EXPECT_NEAR(opened->value("effectiveLeverage", 0.0), effective_leverage, 1e-9);
  EXPECT_EQ(opened->value("frAtOpen", 0.0), 0.01);
  EXPECT_EQ(opened->value("ldAtOpen", 0.0), 1e6);
  EXPECT_EQ(opened->value("live", true), false);

  // Through the first target: the partial is taken at its level, the position stays open for 110.
  move_price(106);
  status = poll_status(*cli, [](const json::Value& s) {
    auto p = position_of(s, "e2e-long");
    return p && (*p)["partialPrice"].is_number();
  });
  auto partial = position_of(status, "e2e-long");
  ASSERT_TRUE(partial) << status.dump();
  EXPECT_EQ((*partial)["partialPrice"], 105.0);
  EXPECT_EQ((*partial)["partialFraction"], 0.4);

  // A new process: signed in again from the keyring, the bot resumed, the position and its partial kept.
  ASSERT_EQ(cli->finish(), 0);
  cli = std::make_unique<fakes::CliProcess>(env);
  ASSERT_TRUE(cli->started());
  EXPECT_EQ(ok_of(cli->call("membership_restore")).value("authenticated", false), true);
  const std::uint64_t restarted = now_ms();
  status = ok_of(cli->call("bot_status"));
  EXPECT_EQ(status.value("futuresRunning", false), true) << status.dump();
  auto kept = position_of(status, "e2e-long");
  ASSERT_TRUE(kept) << status.dump();
  // lastSeenMs moves on once a minute by itself; everything else is as the first process left it.
  kept->erase("lastSeenMs");
  partial->erase("lastSeenMs");
  EXPECT_EQ(*kept, *partial);
  // The restarted engine has looked at the position (a mark after the restart) before the price falls.
  poll_status(*cli, [&](const json::Value& s) {
    for (const auto& m : s.value("marks", json::Value::array()))
      if (m.value("signalId", "") == "e2e-long" && m.value("atMs", std::uint64_t{0}) >= restarted) return true;
    return false;
  });

  // Through the stop: the rest closes at the stop level and the trade is recorded.
  move_price(94);
  status = poll_status(*cli, [](const json::Value& s) { return !position_of(s, "e2e-long"); });
  ASSERT_FALSE(position_of(status, "e2e-long")) << status.dump();

  // Net profit on the margin: the partial at +5 %, the rest at -5 %, less the round-trip fee estimate.
  const double pf = 0.4;
  const double unlevered_move = (1 - pf) * -5.0 + pf * 5.0;
  const double pnl_pct = effective_leverage * unlevered_move - 100 * 0.001 * effective_leverage;
  const double pnl_quote = pnl_pct * capital / 100;
  const json::Value trades = ok_of(cli->call("trades_list"));
  ASSERT_TRUE(trades.is_array() && trades.size() == 1) << trades.dump();
  const json::Value& t = trades[0];
  EXPECT_EQ(t.value("signalId", ""), "e2e-long");
  EXPECT_EQ(t.value("botKind", ""), "futures");
  EXPECT_EQ(t.value("exitReason", ""), "sl");
  EXPECT_EQ(t.value("entry", 0.0), 100.0);
  EXPECT_EQ(t.value("exit", 0.0), 95.0);
  EXPECT_EQ(t.value("live", true), false);
  EXPECT_EQ(t.value("tpTarget", ""), "tp2");
  EXPECT_NEAR(t.value("pnlPct", 0.0), pnl_pct, 1e-9);
  EXPECT_NEAR(t.value("pnlQuote", 0.0), pnl_quote, 1e-9);
  EXPECT_NEAR(t.value("unleveredNetPct", 0.0), unlevered_move - 0.1 - 0.02, 1e-9);
  EXPECT_NEAR(t.value("notionalUsdt", 0.0), notional, 1e-9);

  const json::Value stats = ok_of(cli->call("trades_stats"));
  EXPECT_EQ(stats.value("totalTrades", 0), 1) << stats.dump();
  EXPECT_EQ(stats.value("losses", 0), 1);
  EXPECT_EQ(stats.value("wins", 1), 0);
  EXPECT_NEAR(stats.value("netPnlQuote", 0.0), pnl_quote, 1e-9);
  EXPECT_NEAR(stats.value("todayPnlQuote", 0.0), pnl_quote, 1e-9);
  EXPECT_NEAR(stats.value("avgPnlPct", 0.0), pnl_pct, 1e-9);
  EXPECT_EQ(cli->finish(), 0);
}

}  // namespace
}  // namespace velmora
