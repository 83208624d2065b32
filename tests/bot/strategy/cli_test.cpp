// The strategy commands through the real velmora-cli, with the symbol lists from the fake exchange, and what
// they leave in the store file.
#include "fakes/cli.hpp"

#include <gtest/gtest.h>

#include "fakes/binance.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

std::string error_line(const std::string& reply) {
  const auto v = json::Value::parse(reply, nullptr, false);
  return v.is_object() && v.contains("err") ? v["err"].get<std::string>() : "no error: " + reply;
}

TEST(StrategyCli, CreateChangeStartStopAndRiskSettingsReachTheStore) {
  fakes::FakeBinance binance;
  binance.set_futures_symbols(
      {fakes::FakeBinance::symbol_entry("BTCUSDT"), fakes::FakeBinance::symbol_entry("ETHUSDT")});
  fakes::MakerService svc;  // the engine loop that a start ensures asks nothing of the outside world
  fakes::TempDir home;
  auto cli = std::make_unique<fakes::CliProcess>(
      std::vector<std::pair<std::string, std::string>>{{"XDG_DATA_HOME", home.path().string()},
                                                       {"VELMORA_API_BASE", svc.base_url()},
                                                       {"VELMORA_TEST_ENDPOINTS", binance.test_endpoints()}});
  ASSERT_TRUE(cli->started());
  ASSERT_TRUE(fakes::ok_of(cli->call("risk_set_level", R"({"level":"balanced"})")).is_object());

  const auto grid =
      fakes::ok_of(cli->call("strategy_default", R"({"kind":"grid","exchangeId":"binance","symbol":"BTCUSDT"})"));
  EXPECT_EQ(grid["params"]["nGrids"], 16);
  auto config =
      fakes::ok_of(cli->call("strategy_default", R"({"kind":"dca","exchangeId":"binance","symbol":"BTCUSDT"})"));
  EXPECT_EQ(config["params"]["maxSo"], 8);

  auto risky = config;
  risky["leverage"] = 10;
  const auto checked = fakes::ok_of(cli->call("strategy_validate", json::Value{{"config", risky}}.dump()));
  EXPECT_EQ(checked["ok"], false);
  EXPECT_EQ(checked["minBudget"], 17.7);  // the classic floor at ten times the leverage

  const auto presets = fakes::ok_of(cli->call("strategy_presets"));
  ASSERT_EQ(presets.size(), 12u);
  EXPECT_EQ(presets[0]["id"], "dca_long_classic");

  config["budget"] = 300;
  auto unlisted = config;
  unlisted["symbol"] = "XRPUSDT";
  EXPECT_EQ(error_line(cli->call("strategy_create", json::Value{{"config", unlisted}}.dump())), "symbolUnknown|symbol");
  const auto created = fakes::ok_of(cli->call("strategy_create", json::Value{{"config", config}}.dump()));
  ASSERT_TRUE(created.is_object());
  const std::string id = created["id"].get<std::string>();
  const std::string by_id = json::Value{{"id", id}}.dump();

  config["budget"] = 250;
  EXPECT_EQ(fakes::ok_of(cli->call("strategy_update", json::Value{{"id", id}, {"config", config}}.dump()))["budget"],
            250.0);
  EXPECT_EQ(fakes::ok_of(cli->call("strategy_start", by_id))["runState"], "armed");
  EXPECT_EQ(fakes::ok_of(cli->call("strategy_risk_set", R"({"portfolioDdPct":12,"budgetCapPct":35})"))["budgetCapPct"],
            35.0);
  const auto risk = fakes::ok_of(cli->call("strategy_risk_get"));
  EXPECT_EQ(risk["portfolioDdPct"], 12.0);
  EXPECT_EQ(risk["reservedBudget"], 250.0);
  EXPECT_EQ(fakes::ok_of(cli->call("strategy_stop", by_id))["runState"], "stopped");
  EXPECT_EQ(cli->finish(), 0);

  fakes::SqliteFile db(home.path() / "com.ostrelquarven.velm" / "velm.db");
  EXPECT_EQ(db.rows("SELECT id, run_state, budget, symbol FROM strategy_bots"),
            std::vector<std::string>{id + "|stopped|250.0|BTCUSDT"});
  EXPECT_EQ(db.rows("SELECT value FROM meta WHERE key = 'strategy_risk'"),
            std::vector<std::string>{R"({"portfolioDdPct":12.0,"budgetCapPct":35.0})"});
}

}  // namespace
}  // namespace velmora
