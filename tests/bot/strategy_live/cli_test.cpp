// A live DCA strategy end to end through the real program: the real keyring, the fake Binance futures account
// behind a trade-only key, the live terms, create-live, arming across a restart, live mode off and on, and the
// stop of everything live.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fakes/cli.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "util/clock.hpp"

namespace velmora {
namespace {

using fakes::ok_of;

std::string error_line(const std::string& reply) {
  const auto v = json::Value::parse(reply, nullptr, false);
  return v.is_object() && v.contains("err") ? v["err"].get<std::string>() : "no error: " + reply;
}

// The one status row of the strategy.
json::Value row_of(const json::Value& status, const std::string& id) {
  if (status.is_array())
    for (const auto& r : status)
      if (r.value("botId", "") == id) return r;
  ADD_FAILURE() << "no row for " << id << " in " << status.dump();
  return json::Value::object();
}

TEST(CliLiveStrategy, CreatedLiveArmedAgainAfterARestartTurnedOffAndOnAndStoppedWithEverythingLive) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::ExchangePrices prices;
  fakes::FakeBinance& binance = prices.binance();
  binance.add_hmac_key("hmac-key", "hmac-secret");
  binance.set_key_restrictions(
      "hmac-key", fakes::FakeBinance::restrictions(false, false, false, true, true, now_ms() - 10 * 86'400'000ll));
  binance.set_futures_symbols(
      {fakes::FakeBinance::symbol_entry("BTCUSDT", fakes::FakeBinance::Rules{.tick = "0.01", .min_notional = "5"})});
  binance.account().enable(1000);
  fakes::TempDir home;
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_API_BASE", svc.base_url()},
                                                             {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}};

  auto cli = std::make_unique<fakes::CliProcess>(env);
  ASSERT_TRUE(cli->started());
  const json::Value keys = fakes::sign_in_with_key(*cli, "binance", "hmac-key", "hmac-secret");
  ASSERT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  ASSERT_EQ(keys[0]["permission"], "tradeOnly");
  ASSERT_TRUE(ok_of(cli->call("risk_set_level", R"({"level":"balanced"})")).is_object());

  auto config =
      ok_of(cli->call("strategy_default", R"({"kind":"dca","exchangeId":"binance","symbol":"BTCUSDT"})"));
  config["budget"] = 250.125;
  const json::Value terms = ok_of(cli->call("strategy_live_terms", json::Value{{"config", config}}.dump()));
  EXPECT_EQ(terms["venue"], "binance");
  EXPECT_EQ(terms["marginAtRiskUsdt"], 250.13);
  const json::Value margin = terms["marginAtRiskUsdt"];

  json::Value create{{"config", config}, {"confirmation", "yes"}, {"atRiskUsdt", margin}};
  EXPECT_EQ(error_line(cli->call("strategy_create_live", create.dump())), "liveConfirmRequired|LIVE");
  EXPECT_TRUE(ok_of(cli->call("strategy_list")).empty());
  create["confirmation"] = "LIVE";
  const json::Value view = ok_of(cli->call("strategy_create_live", create.dump()));
  ASSERT_TRUE(view.is_object()) << view.dump();
  const std::string id = view["id"];
  const std::string by_id = json::Value{{"id", id}}.dump();
  json::Value row = row_of(ok_of(cli->call("strategy_live_status")), id);
  EXPECT_EQ(row["enabled"], true);
  EXPECT_EQ(row["armed"], true);
  EXPECT_EQ(row["pilotCyclesLeft"], 3);

  EXPECT_EQ(ok_of(cli->call("strategy_start", by_id))["runState"], "armed");
  EXPECT_EQ(ok_of(cli->call("strategy_stop", by_id))["runState"], "stopped");
  EXPECT_EQ(cli->finish(), 0);

  // Live mode survives the restart, arming does not.
  cli = std::make_unique<fakes::CliProcess>(env);
  ASSERT_TRUE(cli->started());
  ASSERT_EQ(ok_of(cli->call("membership_restore")).value("authenticated", false), true);
  ASSERT_EQ(ok_of(cli->call("vault_unlock", R"({"password":"correct horse battery"})")).value("state", ""),
            "unlocked");
  row = row_of(ok_of(cli->call("strategy_live_status")), id);
  EXPECT_EQ(row["enabled"], true);
  EXPECT_EQ(row["armed"], false);
  EXPECT_EQ(error_line(cli->call("strategy_start", by_id)), "liveArmRequired");
  json::Value arm{{"id", id}, {"confirmation", "LIVE"}, {"atRiskUsdt", margin}};
  EXPECT_EQ(row_of(ok_of(cli->call("strategy_arm_live", arm.dump())), id)["armed"], true);
  EXPECT_EQ(ok_of(cli->call("strategy_start", by_id))["runState"], "armed");

  json::Value off{{"id", id}, {"enabled", false}, {"confirmation", ""}};
  row = row_of(ok_of(cli->call("strategy_set_live", off.dump())), id);
  EXPECT_EQ(row["enabled"], false);
  EXPECT_EQ(row["armed"], false);
  json::Value on{{"id", id}, {"enabled", true}, {"confirmation", "LIVE"}, {"atRiskUsdt", margin}};
  row = row_of(ok_of(cli->call("strategy_set_live", on.dump())), id);
  EXPECT_EQ(row["enabled"], true);
  EXPECT_EQ(row["armed"], true);

  const json::Value stopped = ok_of(cli->call("live_stop_all"));
  EXPECT_EQ(stopped["strategyStopped"], 1);
  EXPECT_EQ(row_of(ok_of(cli->call("strategy_live_status")), id)["armed"], false);
  const json::Value list = ok_of(cli->call("strategy_list"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["runState"], "stopped");
  EXPECT_TRUE(binance.requests(fakes::FakeBinance::kFutures, "POST", "/fapi/v1/order").empty());
  EXPECT_EQ(cli->finish(), 0);
}

}  // namespace
}  // namespace velmora
