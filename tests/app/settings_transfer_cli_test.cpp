// The settings file through the real velmora-cli as a new user meets it: configure, export, import into a fresh
// data folder, export there, import twice, and a damaged copy that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/binance.hpp"
#include "fakes/cli.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string error_line(const std::string& reply) {
  const auto v = json::Value::parse(reply, nullptr, false);
  return v.is_object() && v.contains("err") ? v["err"].get<std::string>() : "no error: " + reply;
}

std::filesystem::path db_of(const fakes::TempDir& home) { return home.path() / "com.ostrelquarven.velm" / "velm.db"; }

class SettingsTransferCli : public ::testing::Test {
 protected:
  SettingsTransferCli() {
    binance.set_futures_symbols(
        {fakes::FakeBinance::symbol_entry("BTCUSDT"), fakes::FakeBinance::symbol_entry("ETHUSDT")});
  }
  std::unique_ptr<fakes::CliProcess> cli(const fakes::TempDir& home) {
    auto p = std::make_unique<fakes::CliProcess>(Env{{"XDG_DATA_HOME", home.path().string()},
                                                     {"VELMORA_API_BASE", svc.base_url()},
                                                     {"VELMORA_TEST_ENDPOINTS", binance.test_endpoints()}});
    EXPECT_TRUE(p->started());
    return p;
  }
  static json::Value exported(fakes::CliProcess& c) {
    const auto text = fakes::ok_of(c.call("settings_export"));
    EXPECT_TRUE(text.is_string()) << text;
    return json::Value::parse(text.get<std::string>());
  }

  fakes::FakeBinance binance;
  fakes::MakerService svc;
};

TEST_F(SettingsTransferCli, ExportImportIntoAFreshFolderAndADamagedCopy) {
  fakes::TempDir first;
  const auto configure = [](fakes::CliProcess& c, const char* kind) {
    auto config = fakes::ok_of(c.call("bot_default_config", json::Value{{"kind", kind}, {"exchangeId", "binance"}}.dump()));
    ASSERT_TRUE(fakes::ok_of(c.call("bot_configure", json::Value{{"config", config}}.dump())).is_object()) << kind;
  };
  {
    auto c = cli(first);
    ASSERT_TRUE(fakes::ok_of(c->call("risk_set_level", R"({"level":"balanced"})")).is_object());
    configure(*c, "futures");
    EXPECT_EQ(c->finish(), 0);
  }
  {
    // The futures bot as a live one leaves it stored: armed, on its live book.
    fakes::SqliteFile db(db_of(first));
    auto futures = json::Value::parse(db.rows("SELECT value FROM meta WHERE key = 'bot_config.futures'").at(0));
    futures["live"] = true;
    futures["mode"] = "live";
    db.exec("UPDATE meta SET value = '" + futures.dump() + "' WHERE key = 'bot_config.futures'");
  }
  json::Value original;
  {
    auto c = cli(first);
    configure(*c, "spot");
    for (const char* kind : {"dca", "grid"}) {
      auto config = fakes::ok_of(
          c->call("strategy_default", json::Value{{"kind", kind}, {"exchangeId", "binance"}, {"symbol", "BTCUSDT"}}.dump()));
      config["budget"] = 200;
      config["name"] = std::string(" My ") + kind + " ";
      ASSERT_TRUE(fakes::ok_of(c->call("strategy_create", json::Value{{"config", config}}.dump())).is_object()) << kind;
    }
    original = exported(*c);
    EXPECT_EQ(c->finish(), 0);
  }
  EXPECT_EQ(original["signalBots"][0]["mode"], "live");
  ASSERT_EQ(original["signalBots"].size(), 2u);
  ASSERT_EQ(original["strategyBots"].size(), 2u);
  const std::string text = original.dump(2);

  fakes::TempDir second;
  auto c = cli(second);
  ASSERT_TRUE(fakes::ok_of(c->call("risk_set_level", R"({"level":"balanced"})")).is_object());
  const auto report = fakes::ok_of(c->call("settings_import", json::Value{{"json", text}}.dump()));
  ASSERT_TRUE(report.is_object()) << report;
  for (const auto& row : report["signalBots"]) EXPECT_EQ(row["ok"], true) << row;
  for (const auto& row : report["strategyBots"]) EXPECT_EQ(row["ok"], true) << row;
  EXPECT_EQ(report["strategyBots"][0]["name"], "My dca");

  auto copy = exported(*c);
  auto want = original;
  for (auto* doc : {&copy, &want}) {
    doc->erase("exportedAtMs");
    for (auto& s : (*doc)["signalBots"]) {
      s.erase("live");
      s.erase("mode");
    }
    // The bots of one import share their creation time, so they stand in the order of their new identifiers.
    auto& list = (*doc)["strategyBots"];
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a["name"] < b["name"]; });
  }
  EXPECT_EQ(copy, want);
  const auto imported = exported(*c);
  for (const auto& s : imported["signalBots"]) {
    EXPECT_EQ(s["live"], false);
    EXPECT_FALSE(s.contains("mode"));  // paper
  }

  const auto again = fakes::ok_of(c->call("settings_import", json::Value{{"json", text}}.dump()));
  EXPECT_EQ(again["strategyBots"].size(), 2u);
  const auto before = exported(*c);
  EXPECT_EQ(before["strategyBots"].size(), 4u);
  auto damaged = text;
  damaged.pop_back();
  EXPECT_EQ(error_line(c->call("settings_import", json::Value{{"json", damaged}}.dump())), "importUnreadable");
  auto after = exported(*c);
  after["exportedAtMs"] = before["exportedAtMs"];
  EXPECT_EQ(after, before);
  EXPECT_EQ(c->finish(), 0);

  fakes::SqliteFile db(db_of(second));
  const auto rows = db.rows("SELECT run_state, paper FROM strategy_bots ORDER BY created_at, id");
  EXPECT_EQ(rows, std::vector<std::string>(4, "stopped|1"));
  fakes::SqliteFile old(db_of(first));
  for (const auto& id : old.rows("SELECT id FROM strategy_bots"))
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_bots WHERE id = '" + id + "'"), 0) << "id reused";
}

}  // namespace
}  // namespace velmora
