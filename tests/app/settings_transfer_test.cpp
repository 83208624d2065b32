// The settings file: its export from a real store, the refusals of a whole file, and an import applied entry by
// entry against the bot manager, the strategy store and the fake exchange's symbol lists.
#include "app/settings_transfer.hpp"

#include <thread>

#include "app/commands.hpp"
#include "bot/defaults.hpp"
#include "bot/manager.hpp"
#include "bot/strategy/commands_fixture.hpp"
#include "fakes/error_of.hpp"
#include "json/text.hpp"

namespace velmora::app::settings_transfer {
namespace {

using bot::BotConfig;
using bot::BotKind;
using bot::strategy::MarketKind;
using bot::strategy::RunState;
using bot::strategy::StrategyConfig;
using fakes::error_of;

std::string file_text(const json::Value& signal, const json::Value& strategy) {
  json::Value doc = json::Value::object();
  doc["format"] = kFormat;
  doc["formatVersion"] = 1;
  doc["signalBots"] = signal;
  doc["strategyBots"] = strategy;
  return json::to_text(doc);
}

class SettingsTransfer : public bot::strategy::commands::StrategyCommandsWorld {
 protected:
  bot::BotManager& bots() { return *app().state<bot::BotManager>(); }
  store::StoreManager& store() { return *app().state<store::StoreManager>(); }
  void set_meta(std::string_view key, std::string_view value) { ASSERT_TRUE(store::meta::set(store(), key, value)); }
  BotConfig signal(BotKind kind, std::string exchange = "binance") {
    return bot::default_bot_config(*app().state<risk::RiskManager>(), kind, std::move(exchange));
  }
  Result<std::string> exported() { return export_json(app(), manager()); }
};

TEST_F(SettingsTransfer, FreshInstallExportsTheSixMembersLaidOutTwoSpacesIn) {
  const auto text = exported();
  ASSERT_TRUE(text) << text.error();
  const std::string golden = std::string("{\n") + "  \"format\": \"velmora-bot-settings\",\n" +
                             "  \"formatVersion\": 1,\n" + "  \"appVersion\": \"" + kVersion + "\",\n" +
                             "  \"exportedAtMs\": " + std::to_string(bot::strategy::commands::kToday + 5000) + ",\n" +
                             "  \"signalBots\": [],\n" + "  \"strategyBots\": []\n" + "}";
  EXPECT_EQ(*text, golden);
}

TEST_F(SettingsTransfer, ExportWritesTheThreeKindsAsStoredAndStrategiesInListOrder) {
  auto futures = signal(BotKind::Futures);
  futures.live = true;
  futures.mode = bot::TradeMode::Live;
  set_meta("bot_config.futures", futures.serialize());
  set_meta("bot_config.spot", signal(BotKind::Spot).serialize());
  // Never read, so their secrets cannot leak into the file.
  set_meta("bot_config.tradingview", R"({"kind":"tradingview","tv":{"passphraseHash":"TVHASHSECRET"}})");
  set_meta("bot_config.pine", R"({"kind":"pine","pine":{"script":"PINESCRIPTSECRET"}})");
  auto b = put("sb_b", RunState::Stopped, 200, "ETHUSDT");
  auto a = put("sb_a", RunState::Stopped, 100, "BTCUSDT");  // same creation time: identifier order

  const auto text = exported();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("TVHASHSECRET"), std::string::npos);
  EXPECT_EQ(text->find("PINESCRIPTSECRET"), std::string::npos);
  const auto doc = json::parse_strict(*text);
  ASSERT_TRUE(doc);
  const auto& s = (*doc)["signalBots"];
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], json::Codec<BotConfig>::write(futures));
  EXPECT_EQ(s[0]["mode"], "live");
  EXPECT_EQ(s[0]["live"], true);
  EXPECT_EQ(s[1]["kind"], "spot");
  const auto& st = (*doc)["strategyBots"];
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0], json::Codec<StrategyConfig>::write(a.config));
  EXPECT_EQ(st[1], json::Codec<StrategyConfig>::write(b.config));
}

TEST_F(SettingsTransfer, ExportRefusesAStoredValueThatIsNotItsKindsConfiguration) {
  auto wrong = signal(BotKind::Futures);
  set_meta("bot_config.pump", wrong.serialize());
  EXPECT_EQ(error_of(exported()), "exportConfigUnreadable|pump");
  set_meta("bot_config.pump", signal(BotKind::Pump).serialize());
  set_meta("bot_config.spot", "not json");
  EXPECT_EQ(error_of(exported()), "exportConfigUnreadable|spot");
  EXPECT_EQ(meta("bot_config.spot"), "not json");
}

TEST(SettingsParseFile, WholeFileRefusals) {
  const std::string ok = R"({"format":"velmora-bot-settings","formatVersion":1})";
  std::string at_limit = ok;
  at_limit.insert(1, kMaxBytes - ok.size(), ' ');
  std::string deep(129, '[');
  deep += std::string(129, ']');
  struct Case {
    std::string text;
    std::string code;
  };
  for (const auto& c : std::vector<Case>{
           {at_limit, "no error"},
           {at_limit + " ", "importTooLarge"},
           {"", "importUnreadable"},
           {R"(["velmora-bot-settings",1])", "importUnreadable"},
           {R"({"format":"velmora-bot-settings"})", "importUnreadable"},
           {R"({"format":"velmora-bot-settings","formatVersion":"1"})", "importUnreadable"},
           {R"({"format":"velmora-bot-settings","formatVersion":1,"signalBots":{}})", "importUnreadable"},
           {R"({"format":"velmora-bot-settings","formatVersion":1,"strategyBots":1})", "importUnreadable"},
           {R"({"format":"velmora-bot-settings","formatVersion":1,"signalBots":[],"signalBots":[]})",
            "importUnreadable"},
           {R"({"format":"velmora-bot-settings","formatVersion":1,"signalBots":[)" + deep + "]}",
            "importUnreadable"},
           {"{\"format\":\"velmora-bot-settings\",\"formatVersion\":1,\"x\":\"\xff\"}", "importUnreadable"},
           {ok + " x", "importUnreadable"},
           {R"({"format":"Velmora-Bot-Settings","formatVersion":1})", "importNotSettings"},
           {R"({"format":"velmora-bot-settings","formatVersion":0})", "no error"},
           {R"({"format":"velmora-bot-settings","formatVersion":2})", "importNewerFormat|2"},
       })
    EXPECT_EQ(error_of(parse_file(c.text)), c.code) << c.text.substr(0, 120);
}

TEST(SettingsParseFile, EachElementReadOnItsOwn) {
  const auto parsed =
      parse_file(R"({"format":"velmora-bot-settings","formatVersion":1,"signalBots":[1,{"kind":"spot"}],)"
                 R"("strategyBots":[null],"appVersion":[],"other":{}})");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->signal_bots.size(), 2u);
  EXPECT_EQ(error_of(parsed->signal_bots[0]), "importEntryUnreadable");
  EXPECT_EQ(error_of(parsed->signal_bots[1]), "importEntryUnreadable");
  ASSERT_EQ(parsed->strategy_bots.size(), 1u);
  EXPECT_EQ(error_of(parsed->strategy_bots[0]), "importEntryUnreadable");
}

TEST_F(SettingsTransfer, SignalEntriesApplyOneByOneWithARowEach) {
  auto first = signal(BotKind::Futures);
  first.capital = 50;
  auto second = signal(BotKind::Futures);
  second.capital = 70;
  auto unknown = signal(BotKind::Spot, "nowhere");
  const json::Value entries = json::Value::array({
      json::Value{{"kind", "futures"}},  // unreadable: notes no kind
      json::Codec<BotConfig>::write(first),
      json::Codec<BotConfig>::write(second),
      json::Codec<BotConfig>::write(unknown),
      json::Codec<BotConfig>::write(signal(BotKind::Pump)),
  });
  const auto report = import_json(app(), file_text(entries, json::Value::array()));
  ASSERT_TRUE(report) << report.error();
  const std::vector<ImportItem> want{
      {std::nullopt, std::nullopt, std::nullopt, false, "importEntryUnreadable", std::nullopt},
      {"futures", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
      {"futures", std::nullopt, std::nullopt, false, "importDuplicateKind", std::nullopt},
      {"spot", std::nullopt, std::nullopt, false, "exchangeUnknown|nowhere", std::nullopt},
      {"pump", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(report->signal_bots, want);
  EXPECT_TRUE(report->strategy_bots.empty());
  EXPECT_EQ(bots().config(BotKind::Futures)->capital, 50);
  EXPECT_FALSE(bots().config(BotKind::Spot));
  EXPECT_TRUE(bots().config(BotKind::Pump));
}

TEST_F(SettingsTransfer, ALiveEntryOverAnArmedBotLeavesItStoppedAndDisarmed) {
  auto armed = signal(BotKind::Futures);
  armed.live = true;
  armed.mode = bot::TradeMode::Live;
  bots().save_config(app(), armed);
  bots().set_pilot_left(BotKind::Futures, 3);
  const auto report =
      import_json(app(), file_text(json::Value::array({json::Codec<BotConfig>::write(armed)}), json::Value::array()));
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->signal_bots.size(), 1u);
  EXPECT_TRUE(report->signal_bots[0].ok);
  const auto saved = bots().config(BotKind::Futures);
  EXPECT_FALSE(saved->live);
  EXPECT_EQ(saved->mode, bot::TradeMode::Paper);
  EXPECT_EQ(bots().pilot_left(BotKind::Futures), 0u);
  const auto skips = bots().recent_skips();
  EXPECT_TRUE(std::ranges::any_of(skips, [](const auto& s) { return s.reason == "liveDisarmedStopped"; }));
  EXPECT_EQ(BotConfig::from_json(meta("bot_config.futures"))->live, false);
}

TEST_F(SettingsTransfer, ATradingViewEntryNeverTakesTheFilesPassphrase) {
  auto tv = signal(BotKind::TradingView);
  ASSERT_TRUE(tv.tv);
  tv.tv->passphrase_hash = "FILEHASH";
  tv.tv->passphrase_sha256 = "FILEDIGEST";
  tv.tv->passphrase_salt = "FILESALT";
  const auto report =
      import_json(app(), file_text(json::Value::array({json::Codec<BotConfig>::write(tv)}), json::Value::array()));
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->signal_bots.at(0).ok) << report->signal_bots[0].code.value_or("");
  const auto saved = bots().config(BotKind::TradingView);
  EXPECT_FALSE(saved->tv->passphrase_hash || saved->tv->passphrase_sha256 || saved->tv->passphrase_salt);
  EXPECT_EQ(meta("bot_config.tradingview").find("FILE"), std::string::npos);
}

TEST_F(SettingsTransfer, StrategyEntriesBecomeNewStoppedBotsOrRefusedRows) {
  for (int i = 0; i < 7; ++i)
    put("sb_seed" + std::to_string(i), RunState::Stopped, 200, "BTCUSDT", bot::strategy::Side::Long,
        MarketKind::Futures, true);
  auto named = dca();
  named.name = "  Alpha  ";
  binance.set_exchange_info(fakes::FakeBinance::kSpot, "unreadable");
  auto no_list = dca();
  no_list.market = MarketKind::Spot;
  no_list.leverage = 1;
  auto unlisted = dca("XRPUSDT");
  auto invalid = dca();
  invalid.budget = -1;
  const json::Value entries = json::Value::array({
      json::Codec<StrategyConfig>::write(no_list),
      json::Codec<StrategyConfig>::write(unlisted),
      json::Value("junk"),
      json::Codec<StrategyConfig>::write(invalid),
      json::Codec<StrategyConfig>::write(named),
      json::Codec<StrategyConfig>::write(dca("ETHUSDT")),
      json::Codec<StrategyConfig>::write(dca()),
      json::Codec<StrategyConfig>::write(dca()),  // the eleventh
  });
  const auto report = import_json(app(), file_text(json::Value::array(), entries));
  ASSERT_TRUE(report) << report.error();
  const auto& rows = report->strategy_bots;
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].code, "symbolListUnavailable");
  EXPECT_EQ(rows[1].code, "symbolUnknown|symbol");
  EXPECT_EQ(rows[1].symbol, "XRPUSDT");
  EXPECT_EQ(rows[2], (ImportItem{std::nullopt, std::nullopt, std::nullopt, false, "importEntryUnreadable",
                                 std::nullopt}));
  EXPECT_FALSE(rows[3].ok);
  EXPECT_FALSE(rows[3].id);
  EXPECT_TRUE(rows[4].ok);
  EXPECT_EQ(rows[4].name, "Alpha");
  EXPECT_EQ(rows[4].kind, "dca");
  EXPECT_EQ(rows[4].code, std::nullopt);
  EXPECT_TRUE(rows[5].ok);
  EXPECT_TRUE(rows[6].ok);
  EXPECT_EQ(rows[7].code, "maxBots");
  ASSERT_TRUE(rows[4].id);
  EXPECT_EQ(rows[4].id->rfind("sb_", 0), 0u);
  const auto made = manager().bot_snapshot(*rows[4].id);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->run_state, RunState::Stopped);
  EXPECT_EQ(made->config.name, "Alpha");
  EXPECT_EQ(file().integer("SELECT COUNT(*) FROM strategy_bots"), 10);
}

TEST_F(SettingsTransfer, TwoImportsAtOnceAtNineBotsLeaveTen) {
  for (int i = 0; i < 9; ++i)
    put("sb_seed" + std::to_string(i), RunState::Stopped, 200, "BTCUSDT", bot::strategy::Side::Long,
        MarketKind::Futures, true);
  const auto text = file_text(json::Value::array(), json::Value::array({json::Codec<StrategyConfig>::write(dca())}));
  Result<ImportReport> a, b;
  std::thread first([&] { a = import_json(app(), text); });
  std::thread second([&] { b = import_json(app(), text); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->strategy_bots[0].ok, b->strategy_bots[0].ok);
  EXPECT_EQ(manager().list_bots().size(), 10u);
}

TEST_F(SettingsTransfer, ARefusedFileChangesNothing) {
  set_meta("bot_config.futures", signal(BotKind::Futures).serialize());
  const auto before = meta("bot_config.futures");
  auto text = file_text(json::Value::array({json::Codec<BotConfig>::write(signal(BotKind::Spot))}),
                        json::Value::array({json::Codec<StrategyConfig>::write(dca())}));
  text.pop_back();
  EXPECT_EQ(error_of(import_json(app(), text)), "importUnreadable");
  EXPECT_EQ(meta("bot_config.futures"), before);
  EXPECT_EQ(meta("bot_config.spot"), "<none>");
  EXPECT_TRUE(manager().list_bots().empty());
}

}  // namespace
}  // namespace velmora::app::settings_transfer
