// A turn whose model calls every tool, several times, changes nothing but the stored conversation, reaches no
// exchange and sends no secret to OpenRouter.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>

#include "assistant/commands.hpp"
#include "assistant/manager.hpp"
#include "bot/status.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy/read_commands.hpp"
#include "fakes/binance.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/maker_briefings.hpp"
#include "fakes/openrouter.hpp"
#include "fakes/signal_json.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec.hpp"
#include "lib/dispatch.hpp"
#include "riskview/manager.hpp"
#include "store/trades.hpp"

namespace velmora::assistant {
namespace {

using Value = json::Value;
using Or = fakes::FakeOpenRouter;

// One distinct text per secret, so that a failed search of the request bodies at the end names the
// one that got out.
const std::string kKey = "sk-or-v1-" + std::string(30, 'r') + "ReadOnly9";
const std::string kVaultKey = "VAULTAPIKEY0123456789abcdef";
const std::string kVaultSecret = "VAULTSECRET0123456789abcdef";
const std::string kPassHash = "$argon2id$v=19$m=8192,t=1,p=1$c2FsdHNhbHQ$TVPASSHASHTVPASSHASH";

// Every row of every table, as text; the conversation's meta row left out.
std::string dump_tables(const std::filesystem::path& db) {
  // A read-only connection of its own, so that taking the dump cannot change what is being
  // compared.
  sqlite3* c = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> tables;
  sqlite3_stmt* s = nullptr;
  // Sorted by name, so that two dumps list the tables in the same order and can be compared as
  // plain text.
  sqlite3_prepare_v2(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  std::string out;
  for (const auto& t : tables) {
    out += "[" + t + "]\n";
    // Sending a message rewrites that one meta row; the other meta rows stay in the dump, so a
    // change to them still shows.
    const std::string sql = "SELECT * FROM \"" + t + "\"" + (t == "meta" ? " WHERE key <> 'assistant.conversation'" : "");
    sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // SQLite converts numbers to text here and gives a null pointer for SQL NULL, which must
        // not be appended to a string.
        const auto* v = sqlite3_column_text(s, i);
        out += v ? reinterpret_cast<const char*>(v) : "NULL";
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(c);
  return out;
}

TEST(AssistantReadOnly, EveryToolSeveralTimesChangesNothingReachesNoExchangeAndSendsNoSecret) {
  // The exchange fake's hosts must be in the redirect table before the OpenRouter fake reads it.
  static fakes::FakeBinance binance;
  std::optional<fakes::ScopedEnv> endpoints;
  // An environment that already names its endpoints is left alone. The optional allows the
  // override to be conditional and still last to the end of the test.
  if (!std::getenv("VELMORA_TEST_ENDPOINTS")) endpoints.emplace("VELMORA_TEST_ENDPOINTS", binance.test_endpoints().c_str());
  auto& fake = Or::shared();
  // The fake is shared with other tests, and the count of three requests below must cover this
  // turn only.
  fake.server().clear_requests();
  fakes::FakeHttpServer maker;
  fakes::MakerBriefings briefings(maker);
  // Gives before_you_trade a real payload from a local server, so that its outcome can be ok.
  briefings.set_briefing("en", fakes::FakeReply{200, fakes::MakerBriefings::fixture("before-you-trade/en.json")});
  fakes::ScopedEnv base("VELMORA_API_BASE", maker.base_url().c_str());

  fakes::TempDir dir;
  fakes::BotWorld world(dir.path(), fakes::BotWorld::roomy());
  // The test keeps its own pointer next to the app's, to add a bot now and to list the views
  // before and after the turn.
  auto strategies = std::make_shared<bot::strategy::StrategyManager>();
  world.app.manage(strategies);
  world.app.manage(std::make_shared<riskview::RiskViewManager>(riskview::RiskViewManager::Options{.clock = &world.clock}));
  auto manager = std::make_shared<AssistantManager>();
  world.app.manage(manager);
  lib::Dispatcher table(world.app);
  commands::register_commands(table);
  table.ready();

  // A desk with something everywhere.
  ASSERT_TRUE(world.salts->set(commands::kKeyEntry, platform::SecretString(kKey)));
  ASSERT_TRUE(commands::set_model(world.app, "fake/model"));
  for (auto kind : {bot::BotKind::Futures, bot::BotKind::Spot, bot::BotKind::Pump})
    world.bots().save_config(world.app, fakes::paper_config(kind));
  // Saved for its passphrase hash, which must not reach a request. The list_bots result still has
  // three signal bots, as this kind is not among them.
  auto tv = fakes::paper_config(bot::BotKind::TradingView);
  tv.tv = bot::TvSettings{.passphrase_hash = kPassHash};
  world.bots().save_config(world.app, tv);
  // One bot is left running, so a tool that stopped it would show up in the status comparison.
  ASSERT_TRUE(world.bots().start(world.app, bot::BotKind::Futures));
  world.bots().push_position(fakes::open_position("sig-1", bot::BotKind::Futures, "ETHUSDT", false));
  bot::strategy::StrategyBot sb;
  sb.id = "strat-1";
  sb.created_at = 1;
  sb.run_state = bot::strategy::RunState::Armed;
  sb.config.name = "Grid";
  sb.config.exchange_id = "binance";
  sb.config.symbol = "BTCUSDT";
  sb.config.budget = 500;
  sb.config.leverage = 1;
  strategies->upsert_bot(sb);
  store::TradeRecord trade;
  trade.signal_id = "sig-0";
  trade.bot_kind = "futures";
  trade.symbol = "BTCUSDT";
  trade.entry = 100;
  trade.exit = 105;
  trade.leverage = 3;
  trade.capital = 10;
  // From 100 to 105 is 5%, times leverage 3 is 15%, and 15% of the capital of 10 is 1.5.
  trade.pnl_quote = 1.5;
  trade.exit_reason = "tp";
  trade.opened_at = fakes::kBotWorldNow - 7'200'000;
  trade.closed_at = fakes::kBotWorldNow - 3'600'000;
  ASSERT_TRUE(store::trades::record_close(world.store(), trade, trade.signal_id, trade.bot_kind));
  world.app.state<signal::SignalManager>()->upsert_signal(*json::Codec<signal::Signal>::read(fakes::signal_json(
      "sig-2", "SOLUSDT", fakes::kBotWorldNow - 60'000, fakes::kBotWorldNow + 3'600'000)));
  {
    // The vault gets a key and a secret, so that finding neither in the requests means something.
    const auto path = dir.path() / "vault.velm";
    ASSERT_TRUE(world.vault().create(path, "password123"));
    vault::ExchangeCredential c;
    c.exchange_id = "binance";
    c.label = "main";
    c.api_key = platform::SecretString(kVaultKey);
    c.api_secret = platform::SecretString(kVaultSecret);
    c.permission = vault::KeyPermission::TradeOnly;
    c.added_at = 1;
    ASSERT_TRUE(world.vault().add_credential(path, std::move(c)));
  }

  // Captures the managers' state in memory as well as the tables on disk, since a tool could
  // change one without the other. It is called once before and once after the turn.
  const auto state = [&] {
    Value s = Value::object();
    s["status"] = json::Codec<bot::BotStatus>::write(world.bots().status());
    s["book"] = json::Codec<std::vector<bot::engine::OpenPosition>>::write(world.bots().positions());
    s["strategies"] = json::Codec<std::vector<bot::strategy::StrategyBotView>>::write(
        bot::strategy::commands::list_views(*strategies));
    s["tables"] = dump_tables(dir.path() / "velm.db");
    return s;
  };
  const Value before = state();
  // Guards the comparison below: if nothing ran, or the dump came back empty, before and after
  // would be equal without proving anything.
  ASSERT_TRUE(before["status"]["futuresRunning"].get<bool>());
  ASSERT_NE(before["tables"].get<std::string>().find("sig-0"), std::string::npos);

  const std::vector<std::string> reads{"list_bots",        "open_positions", "pnl_summary",
                                       "risk_summary",     "before_you_trade", "recent_signals"};
  Value first = Value::array();
  Value second = Value::array();
  // Every reading tool is called once in each round, with the prefixes a- and b- keeping the call
  // ids distinct, so that each result can be found again in the last request.
  for (const auto& name : reads) {
    first.push_back(Or::call("a-" + name, name));
    second.push_back(Or::call("b-" + name, name));
  }
  first.push_back(Or::call("a-draft", "draft_bot", R"({"bot_type":"signal_futures"})"));
  // A completion with tool calls makes the turn send their results in a further request, and one
  // with plain text ends it. Two rounds of calls and a closing text therefore make three requests.
  fake.chat({Or::completion(Or::calls(first)), Or::completion(Or::calls(second)),
             Or::completion(Or::text("All read."))});

  std::promise<lib::Reply> done;
  table.dispatch(lib::Invocation{"assistant_send", Value{{"text", "Tell me everything"}}, false,
                                 [&](lib::Reply r) { done.set_value(std::move(r)); }});
  // Waits for the reply, which also keeps the promise alive for the callback that holds a
  // reference to it.
  const auto reply = done.get_future().get();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // Entry 0 is the user's message and entry 1 the answer, as the conversation was empty before
  // this turn.
  const Value& answer = (*reply)["conversation"][1];
  EXPECT_EQ(answer["text"], "All read.");
  // Six reads and a draft in the first round, six reads in the second: 13.
  ASSERT_EQ(answer["tools"].size(), 13u);
  for (const auto& t : answer["tools"])
    EXPECT_EQ(t["outcome"], t["name"] == "draft_bot" ? "draft" : "ok") << t.dump();

  const Value after = state();
  EXPECT_EQ(after["status"], before["status"]);
  EXPECT_EQ(after["book"], before["book"]);
  EXPECT_EQ(after["strategies"], before["strategies"]);
  EXPECT_EQ(after["tables"], before["tables"]);
  for (const char* host : {fakes::FakeBinance::kFutures, fakes::FakeBinance::kFuturesTestnet, fakes::FakeBinance::kSpot})
    EXPECT_TRUE(binance.server(host).requests().empty()) << host;

  const auto requests = fake.chat_requests();
  ASSERT_EQ(requests.size(), 3u);
  // The last request repeats the turn so far, so it alone holds the tool results of both rounds.
  const Value last = Value::parse(requests[2].body);
  std::size_t tool_messages = 0;
  for (const auto& m : last["messages"]) {
    if (m["role"] != "tool") continue;
    ++tool_messages;
    // A tool result travels as JSON text inside a JSON string, so it has to be parsed a second
    // time.
    const Value content = Value::parse(m["content"].get<std::string>());
    // These checks show that the seeded desk really reached the model; with empty answers, the
    // search for secrets below would prove little.
    if (m["tool_call_id"] == "a-list_bots") {
      EXPECT_TRUE(content["signal_bots"][0]["running"].get<bool>());
      EXPECT_EQ(content["signal_bots"].size(), 3u);
      EXPECT_EQ(content["strategy_bots"][0]["id"], "strat-1");
    }
    if (m["tool_call_id"] == "a-open_positions") {
      EXPECT_EQ(content["signal_positions"][0]["signalId"], "sig-1");
    }
    if (m["tool_call_id"] == "b-pnl_summary") {
      EXPECT_EQ(content["signal_paper"]["totalTrades"], 1);
    }
    if (m["tool_call_id"] == "b-recent_signals") {
      EXPECT_EQ(content[0]["id"], "sig-2");
    }
  }
  EXPECT_EQ(tool_messages, 13u);
  // The key belongs in the header of each request, so only bodies are searched. The short piece of
  // the hash is searched for too, which catches a hash sent without its leading parameters.
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kKey);
    for (const std::string& secret : {kKey, kVaultKey, kVaultSecret, kPassHash, std::string("TVPASSHASH")})
      EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace velmora::assistant
