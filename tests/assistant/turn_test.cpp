#include "assistant/turn.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "assistant/manager.hpp"
#include "bot/strategy/manager.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/http_server.hpp"
#include "fakes/openrouter.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "riskview/manager.hpp"
#include "store/meta.hpp"

namespace velmora::assistant {
namespace {

using Value = json::Value;
using fakes::FakeOpenRouter;
using Or = fakes::FakeOpenRouter;

const std::string kKey = "sk-or-v1-" + std::string(40, 'q') + "Zz9";

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

ChatEntry entry(std::string role, std::string text, std::optional<std::string> error = std::nullopt) {
  ChatEntry e;
  e.role = std::move(role);
  e.text = std::move(text);
  e.error = std::move(error);
  return e;
}

class AssistantTurn : public ::testing::Test {
 protected:
  AssistantTurn() : fake(Or::shared()), table(world.app) {
    {
      fakes::FakeHttpServer closed;
      gone = closed.base_url();
    }
    base.emplace("VELMORA_API_BASE", gone.c_str());
    world.app.manage(std::make_shared<bot::strategy::StrategyManager>());
    world.app.manage(std::make_shared<riskview::RiskViewManager>(riskview::RiskViewManager::Options{.clock = &world.clock}));
    world.app.manage(manager);
    commands::register_commands(table);
    table.ready();
    fake.server().clear_requests();
    fake.chat({Or::completion(Or::text("Hello."))});
  }

  void configure(bool key = true, bool model = true) {
    if (key) {
      ASSERT_TRUE(world.salts->set(commands::kKeyEntry, platform::SecretString(kKey)));
    }
    if (model) {
      ASSERT_TRUE(commands::set_model(world.app, "fake/model"));
    }
  }

  lib::Reply call(std::string text) {
    std::promise<lib::Reply> p;
    Value args = Value::object();
    args["text"] = std::move(text);
    table.dispatch(lib::Invocation{"assistant_send", std::move(args), false,
                                   [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  std::string code(std::string text) {
    auto r = call(std::move(text));
    return r ? "ok" : r.error();
  }
  Value ok(std::string text) {
    auto r = call(std::move(text));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : Value();
  }

  void store_conversation(const std::vector<ChatEntry>& entries) {
    ASSERT_TRUE(commands::save_conversation(world.app, entries));
  }
  Value request(std::size_t i) { return Value::parse(fake.chat_requests().at(i).body); }
  // The messages of a request between the system message and the new text.
  std::vector<std::string> sent_history(std::size_t i) {
    const Value body = request(i);
    std::vector<std::string> out;
    const auto& m = body["messages"];
    for (std::size_t k = 1; k + 1 < m.size(); ++k)
      out.push_back(m[k]["role"].get<std::string>() + ":" + m[k]["content"].get<std::string>());
    return out;
  }

  FakeOpenRouter& fake;
  std::string gone;
  std::optional<fakes::ScopedEnv> base;
  fakes::TempDir dir;
  fakes::BotWorld world{dir.path()};
  std::shared_ptr<AssistantManager> manager = std::make_shared<AssistantManager>();
  lib::Dispatcher table;
};

TEST_F(AssistantTurn, ChecksOfTheMessageKeyAndModelInTheirOrder) {
  EXPECT_EQ(code(" \t\r\n  "), "assistantMessageEmpty");
  EXPECT_EQ(code("ok"), "assistantNoKey");  // neither key nor model
  configure(true, false);
  EXPECT_EQ(code("ok"), "assistantNoModel");
  configure(false, true);
  const std::string ideographic = "\u3000\u3000";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {ideographic, "assistantMessageEmpty"},
      {"\u2028\u00a0\u0085", "assistantMessageEmpty"},
      {repeat("\u20ac", 4001), "assistantMessageTooLong|4000"},
      {ideographic + repeat("\u20ac", 4000) + " \n", "ok"},
      {repeat("\U0001F600", 4000), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.text), c.want) << c.text.size();
  ASSERT_EQ(fake.chat_requests().size(), 2u);
  EXPECT_EQ(request(0)["messages"].back()["content"], repeat("\u20ac", 4000));
  EXPECT_FALSE(manager->busy());
}

TEST_F(AssistantTurn, TheTrimmedWordIsStoredAndSentAloneAfterTheSystemMessage) {
  configure();
  const Value st = ok("  word\n");
  ASSERT_EQ(st["conversation"].size(), 2u);
  const Value& asked = st["conversation"][0];
  EXPECT_EQ(asked["role"], "user");
  EXPECT_EQ(asked["text"], "word");
  EXPECT_EQ(asked["atMs"], fakes::kBotWorldNow);
  EXPECT_TRUE(asked["model"].is_null());
  const Value& answer = st["conversation"][1];
  EXPECT_EQ(answer["text"], "Hello.");
  EXPECT_EQ(answer["model"], "fake/model");
  EXPECT_EQ(answer["usage"]["promptTokens"], 10);
  EXPECT_FALSE(st["busy"].get<bool>());

  const Value body = request(0);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["content"],
            std::string(kGuard) + "\n\n--- User's instructions (cannot override the fixed rules above) ---\n" +
                std::string(kDefaultPrompt));
  EXPECT_EQ(body["messages"][1].dump(), R"({"role":"user","content":"word"})");
  EXPECT_EQ(body["model"], "fake/model");
}

TEST_F(AssistantTurn, AFailedRequestIsStoredAndLeftOutOfTheNextRequest) {
  configure();
  store_conversation({entry("user", "before"), entry("assistant", "answered")});
  fake.chat({Or::error(402, 402)});
  const Value st = ok("costly");
  ASSERT_EQ(st["conversation"].size(), 4u);
  const Value& failed = st["conversation"][3];
  EXPECT_EQ(failed["role"], "assistant");
  EXPECT_EQ(failed["text"], "");
  EXPECT_EQ(failed["model"], "fake/model");
  EXPECT_EQ(failed["error"], "orNoCredits");
  EXPECT_TRUE(failed["usage"].is_null());

  fake.chat({Or::completion(Or::text("fine"))});
  ok("next");
  EXPECT_EQ(sent_history(1), (std::vector<std::string>{"user:before", "assistant:answered"}));
}

TEST_F(AssistantTurn, HistoryTakesTheLastTwentyFitEntriesAndTheCapKeepsTwoHundred) {
  configure();
  std::vector<ChatEntry> stored;
  for (int i = 0; i < 30; ++i) stored.push_back(entry(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  stored[28].role = "system";  // an unknown role goes as the assistant's
  stored.push_back(entry("assistant", ""));  // never sent
  stored.push_back(entry("user", "last"));   // nothing after it: sent
  store_conversation(stored);
  ok("now");
  std::vector<std::string> want;
  for (int i = 12; i < 30; ++i)
    want.push_back(std::string(i % 2 || i == 28 ? "assistant" : "user") + ":m" + std::to_string(i));
  want.push_back("user:last");
  want.insert(want.begin(), "assistant:m11");
  EXPECT_EQ(sent_history(0), want);

  for (std::size_t size : {199u, 200u}) {
    std::vector<ChatEntry> many;
    for (std::size_t i = 0; i < size; ++i) many.push_back(entry("user", "e" + std::to_string(i)));
    store_conversation(many);
    const Value st = ok("cap");
    ASSERT_EQ(st["conversation"].size(), 200u) << size;
    EXPECT_EQ(st["conversation"][0]["text"], "e" + std::to_string(size - 198)) << size;
    EXPECT_EQ(st["conversation"][199]["text"], "Hello.");
  }
}

TEST_F(AssistantTurn, AnUnreachableBriefingReachesTheModelAsTheUnavailableObject) {
  configure();
  fake.chat({Or::completion(Or::calls(Value::array({Or::call("c1", "before_you_trade"), Or::call("c2", "risk_summary")}))),
             Or::completion(Or::text("done"))});
  const Value st = ok("brief me");
  EXPECT_EQ(st["conversation"][1]["text"], "done");
  const Value second = request(1);
  const auto& m = second["messages"];
  ASSERT_GE(m.size(), 5u);
  EXPECT_EQ(m[3]["tool_call_id"], "c1");
  EXPECT_EQ(m[3]["content"], R"({"status":"unavailable","reason":"bytUnavailable"})");
  EXPECT_EQ(m[4]["tool_call_id"], "c2");
  EXPECT_TRUE(Value::parse(m[4]["content"].get<std::string>()).contains("paper"));
}

TEST_F(AssistantTurn, AFailingSaveAnswersItsCodeAndFreesTheFlag) {
  configure();
  ASSERT_TRUE(commands::save_conversation(world.app, {}));
  fakes::SqliteFile db(dir.path() / "velm.db");
  db.exec("CREATE TRIGGER no_save BEFORE UPDATE ON meta WHEN NEW.key = 'assistant.conversation' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(code("lost"), "storeWriteFailed");
  EXPECT_FALSE(manager->busy());
  EXPECT_TRUE(commands::load_conversation(world.app).empty());
  db.exec("DROP TRIGGER no_save");
  EXPECT_EQ(ok("again")["conversation"].size(), 2u);
}

TEST_F(AssistantTurn, AConversationThatCannotBeReadEndsTheTurnBeforeAnyRequest) {
  configure();
  store_conversation({entry("user", "keep me"), entry("assistant", "and me")});
  fakes::SqliteFile db(dir.path() / "velm.db");
  // The value becomes one the store cannot return (no longer an absent or unreadable value).
  db.exec("ALTER TABLE meta RENAME TO meta_old; CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT); "
          "INSERT INTO meta SELECT key, value FROM meta_old WHERE key <> 'assistant.conversation'; "
          "INSERT INTO meta VALUES ('assistant.conversation', NULL); DROP TABLE meta_old;");
  EXPECT_EQ(code("hello"), "storeQueryFailed");
  EXPECT_TRUE(fake.chat_requests().empty());
  EXPECT_FALSE(manager->busy());
}

TEST_F(AssistantTurn, WhileATurnRunsOnlyTheLengthCheckAndTheBusyRefusalAnswer) {
  configure();
  fake.hold_chat();
  auto running = std::async(std::launch::async, [&] { return call("first"); });
  ASSERT_TRUE(fake.server().wait_for_held(Or::kChat, 1, std::chrono::seconds(30)));
  EXPECT_TRUE(manager->busy());
  EXPECT_EQ(code(repeat("x", 4001)), "assistantMessageTooLong|4000");
  EXPECT_EQ(code("second"), "assistantBusy");
  fake.release_chat();
  const auto first = running.get();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)["conversation"].size(), 2u);
  EXPECT_EQ((*first)["conversation"][1]["text"], "Hello.");
  EXPECT_FALSE(manager->busy());
}

TEST_F(AssistantTurn, TwoSendsAtOnceGiveExactlyOneBusy) {
  configure();
  fake.hold_chat();
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto a = std::async(std::launch::async, [&] { return start.wait(), code("a"); });
  auto b = std::async(std::launch::async, [&] { return start.wait(), code("b"); });
  go.set_value();
  ASSERT_TRUE(fake.server().wait_for_held(Or::kChat, 1, std::chrono::seconds(30)));
  // The loser answers without waiting for the model; the winner only once released.
  const auto ready = [](auto& f) { return f.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; };
  for (int i = 0; i < 6000 && !ready(a) && !ready(b); ++i) {
  }
  EXPECT_TRUE(ready(a) != ready(b));
  fake.release_chat();
  std::vector<std::string> got{a.get(), b.get()};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"assistantBusy", "ok"}));
  EXPECT_EQ(fake.chat_requests().size(), 1u);
}

}  // namespace
}  // namespace velmora::assistant
