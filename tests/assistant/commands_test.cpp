#include "assistant/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "assistant/manager.hpp"
#include "bot/manager.hpp"
#include "fakes/cli.hpp"
#include "fakes/error_of.hpp"
#include "fakes/openrouter.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/url_opener.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"

namespace velmora::assistant {
namespace {

const std::string kKey20 = "sk-or-v1-0123456789a";

class AssistantCommandsTest : public ::testing::Test {
 protected:
  AssistantCommandsTest()
      : app(lib::AppOptions{.data_dir = dir.path(), .opener = opener, .clock = &clock, .credentials = keys}),
        table(app) {
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(std::make_shared<AssistantManager>());
    commands::register_commands(table);
    table.ready();
  }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  std::string error(const std::string& name, json::Value payload = json::Value::object()) {
    auto r = call(name, std::move(payload));
    return r ? "no error" : r.error();
  }
  json::Value ok(const std::string& name, json::Value payload = json::Value::object()) {
    auto r = call(name, std::move(payload));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? *r : json::Value();
  }
  std::optional<std::string> meta(std::string_view key) {
    return store::meta::get(*app.state<store::StoreManager>(), key).value_or(std::nullopt);
  }
  void set_meta(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store::meta::set(*app.state<store::StoreManager>(), key, value));
  }
  std::vector<std::uint64_t> history_times(const json::Value& st) {
    std::vector<std::uint64_t> out;
    for (const auto& v : st["history"]) out.push_back(v["savedAtMs"].get<std::uint64_t>());
    return out;
  }

  fakes::TempDir dir;
  platform::ManualClock clock{1'700'000'000'000, 0};
  std::shared_ptr<platform::MemoryCredentialStore> keys = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<fakes::RecordingUrlOpener> opener = std::make_shared<fakes::RecordingUrlOpener>();
  lib::App app;
  lib::Dispatcher table;
};

TEST_F(AssistantCommandsTest, FreshStatus) {
  const auto st = ok("assistant_status");
  std::vector<std::string> names;
  for (const auto& [k, v] : st.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"keyPresent", "model", "prompt", "promptIsDefault", "defaultPrompt",
                                             "guard", "promptVersion", "history", "conversation", "busy",
                                             "toolNames"}));
  EXPECT_FALSE(st["keyPresent"].get<bool>());
  EXPECT_TRUE(st["model"].is_null());
  EXPECT_EQ(st["prompt"], std::string(kDefaultPrompt));
  EXPECT_TRUE(st["promptIsDefault"].get<bool>());
  EXPECT_EQ(st["guard"], std::string(kGuard));
  EXPECT_EQ(st["promptVersion"], "assistant-v1");
  EXPECT_EQ(st["history"], json::Value::array());
  EXPECT_EQ(st["conversation"], json::Value::array());
  EXPECT_FALSE(st["busy"].get<bool>());
  EXPECT_EQ(st["toolNames"], json::Value::parse(R"(["list_bots","open_positions","pnl_summary","risk_summary",)"
                                                R"("before_you_trade","recent_signals","draft_bot"])"));
  EXPECT_EQ(std::count(kDefaultPrompt.begin(), kDefaultPrompt.end(), '\n'), 13);
  EXPECT_EQ(std::count(kGuard.begin(), kGuard.end(), '\n'), 5);
  EXPECT_FALSE(meta(commands::kSettingsKey)) << "reading writes nothing";
}

TEST_F(AssistantCommandsTest, KeyRules) {
  const std::string k256 = "sk-or-" + std::string(250, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kKey20, kKey20},
      {" \t" + kKey20 + "\n\xE2\x80\x83", kKey20},
      {k256, k256},
      {"sk-or-v1_AZaz09-_xy", ""},              // 19
      {k256 + "a", ""},                         // 257
      {"SK-OR-v1-0123456789a", ""},
      {"sk-or-v1-0123456789.", ""},
      {"sk-ab-v1-0123456789a", ""},
      {"sk-or-v1-01234 56789a", ""},
  };
  for (const auto& [in, stored] : cases) {
    SCOPED_TRACE(in);
    ASSERT_TRUE(keys->remove(commands::kKeyEntry));
    if (stored.empty()) {
      EXPECT_EQ(error("assistant_set_key", {{"key", in}}), "assistantKeyFormat");
      EXPECT_FALSE(keys->peek(commands::kKeyEntry));
    } else {
      EXPECT_TRUE(ok("assistant_set_key", {{"key", in}})["keyPresent"].get<bool>());
      EXPECT_EQ(keys->peek(commands::kKeyEntry), stored);
    }
  }
}

TEST_F(AssistantCommandsTest, KeyStoreFailuresAndRemoval) {
  EXPECT_TRUE(ok("assistant_remove_key")["keyPresent"] == false) << "removing no key is fine";
  ASSERT_TRUE(keys->set(commands::kKeyEntry, platform::SecretString("sk-or-short")));
  EXPECT_FALSE(ok("assistant_status")["keyPresent"].get<bool>()) << "a stored key breaking the rules is no key";

  ASSERT_TRUE(ok("assistant_set_key", {{"key", kKey20}})["keyPresent"].get<bool>());
  keys->set_failing({.get = true});
  EXPECT_FALSE(ok("assistant_status")["keyPresent"].get<bool>()) << "a failed read is no key";
  keys->set_failing({.set = true});
  EXPECT_EQ(error("assistant_set_key", {{"key", kKey20 + "b"}}), "assistantKeychainFailed");
  keys->set_failing({.remove = true});
  EXPECT_TRUE(ok("assistant_remove_key")["keyPresent"].get<bool>()) << "a failed delete is ignored; the key stays";
  keys->set_failing({});
  EXPECT_FALSE(ok("assistant_remove_key")["keyPresent"].get<bool>());
  EXPECT_FALSE(keys->peek(commands::kKeyEntry));
}

TEST_F(AssistantCommandsTest, ModelRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "a"},
      {std::string(200, 'm'), std::string(200, 'm')},
      {"  openai/gpt-4o\t", "openai/gpt-4o"},
      {std::string(201, 'm'), ""},
      {"", ""},
      {" \t ", ""},
      {"openai/gpt 4o", ""},
      {"openai/gpt-\xC3\xA9", ""},
  };
  for (const auto& [in, stored] : cases) {
    SCOPED_TRACE(in);
    if (stored.empty()) {
      EXPECT_EQ(error("assistant_set_model", {{"model", in}}), "assistantModelInvalid");
    } else {
      EXPECT_EQ(ok("assistant_set_model", {{"model", in}})["model"], stored);
    }
  }
  // The first model on a fresh installation stores the built-in prompt beside it.
  auto stored = json::read_text<Settings>(*meta(commands::kSettingsKey));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->prompt.text, kDefaultPrompt);
  EXPECT_EQ(json::write_text(*stored), *meta(commands::kSettingsKey));
  EXPECT_EQ(error("assistant_set_model", {{"model", 5}}).find("invalid args `model`"), 0u);
}

TEST_F(AssistantCommandsTest, PromptRules) {
  std::string multi;
  for (int i = 0; i < 8000; ++i) multi += "\xE2\x82\xAC";  // €, three bytes each
  const auto st = ok("assistant_save_prompt", {{"text", "\n  " + multi + " \n"}});
  EXPECT_EQ(st["prompt"], multi);
  EXPECT_EQ(error("assistant_save_prompt", {{"text", multi + "\xE2\x82\xAC"}}), "assistantPromptTooLong|8000");
  EXPECT_EQ(error("assistant_save_prompt", {{"text", " \n\t\xE3\x80\x80"}}), "assistantPromptEmpty");
  EXPECT_EQ(ok("assistant_status")["history"].size(), 1u) << "refused prompts change nothing";

  EXPECT_FALSE(ok("assistant_save_prompt", {{"text", std::string(kDefaultPrompt) + "."}})["promptIsDefault"].get<bool>());
}

TEST_F(AssistantCommandsTest, PromptHistory) {
  for (int i = 1; i <= 11; ++i) {
    clock.set_wall(1000 + i);
    const auto st = ok("assistant_save_prompt", {{"text", "p" + std::to_string(i)}});
    EXPECT_EQ(st["history"][0]["text"], st["prompt"]);
  }
  auto st = ok("assistant_status");
  ASSERT_EQ(st["history"].size(), 10u);
  EXPECT_EQ(history_times(st).front(), 1011u);
  EXPECT_EQ(history_times(st).back(), 1002u) << "the eleventh save drops the oldest";

  clock.set_wall(2000);
  ok("assistant_save_prompt", {{"text", "p11"}});
  st = ok("assistant_status");
  EXPECT_EQ(st["history"][0]["text"], "p11");
  EXPECT_EQ(st["history"][1]["text"], "p11") << "the same text twice gives two versions";

  clock.set_wall(3000);
  st = ok("assistant_reset_prompt");
  EXPECT_TRUE(st["promptIsDefault"].get<bool>());
  clock.set_wall(3001);
  st = ok("assistant_reset_prompt");
  EXPECT_EQ(history_times(st)[0], 3001u) << "a reset when already default still adds a version";
  EXPECT_EQ(history_times(st)[1], 3000u);
}

TEST_F(AssistantCommandsTest, RestorePicksTheNewestOfEqualTimes) {
  Settings s;
  s.prompt.text = "now";
  s.prompt.history = {{500, "newer"}, {500, "older"}, {400, "   "}, {300, "x"}};
  set_meta(commands::kSettingsKey, json::write_text(s));
  const std::string before = *meta(commands::kSettingsKey);

  EXPECT_EQ(error("assistant_restore_prompt", {{"savedAtMs", 7}}), "assistantPromptUnknownVersion");
  EXPECT_EQ(error("assistant_restore_prompt", {{"savedAtMs", 400}}), "assistantPromptEmpty");
  EXPECT_EQ(*meta(commands::kSettingsKey), before);
  for (const json::Value& bad : {json::Value(-1), json::Value(1.5), json::Value("500")})
    EXPECT_EQ(error("assistant_restore_prompt", {{"savedAtMs", bad}}).find("invalid args `savedAtMs`"), 0u);

  clock.set_wall(900);
  const auto st = ok("assistant_restore_prompt", {{"savedAtMs", 500}});
  EXPECT_EQ(st["prompt"], "newer");
  EXPECT_EQ(history_times(st), (std::vector<std::uint64_t>{900, 500, 500, 400, 300}));
}

TEST_F(AssistantCommandsTest, UnreadableSettingsStayUntilTheNextChange) {
  set_meta(commands::kSettingsKey, "{not json");
  const auto st = ok("assistant_status");
  EXPECT_TRUE(st["model"].is_null());
  EXPECT_TRUE(st["promptIsDefault"].get<bool>());
  EXPECT_EQ(*meta(commands::kSettingsKey), "{not json");
  EXPECT_FALSE(meta(std::string(commands::kSettingsKey) + ".unreadable")) << "nothing set aside";

  ok("assistant_set_model", {{"model", "m/x"}});
  EXPECT_EQ(*meta(commands::kSettingsKey), json::write_text(Settings{.model = "m/x"}));

  set_meta(commands::kSettingsKey, R"({"model":"only/model"})");
  const auto only = ok("assistant_status");
  EXPECT_EQ(only["model"], "only/model");
  EXPECT_EQ(only["prompt"], std::string(kDefaultPrompt));
  EXPECT_EQ(only["history"], json::Value::array());
}

TEST_F(AssistantCommandsTest, UnreadableStoredValuesAreKeptBesideAtStartWithOneNoteEach) {
  auto bots = std::make_shared<bot::BotManager>(&clock);
  app.manage(bots);
  set_meta(commands::kSettingsKey, "{not json");
  set_meta(commands::kConversationKey, R"([{"role":"user","text":"q"}])");
  commands::set_aside_unreadable(app);
  const std::string at = ".unreadable." + std::to_string(clock.wall_ms());
  EXPECT_EQ(meta(std::string(commands::kSettingsKey) + at), "{not json");
  EXPECT_EQ(meta(std::string(commands::kConversationKey) + at), R"([{"role":"user","text":"q"}])");
  EXPECT_EQ(meta(commands::kSettingsKey), "");
  EXPECT_EQ(meta(commands::kConversationKey), "");
  const auto skips = bots->recent_skips();
  ASSERT_EQ(skips.size(), 2u);
  for (const auto& s : skips) EXPECT_EQ(s.reason, "storedStateSetAside");
  EXPECT_EQ(skips[0].detail, std::string(commands::kSettingsKey) + at);

  commands::set_aside_unreadable(app);  // the next start: nothing left to keep
  EXPECT_EQ(bots->recent_skips().size(), 2u);
  EXPECT_EQ(ok("assistant_status")["conversation"], json::Value::array());
}

TEST_F(AssistantCommandsTest, ConversationLoadsAndClears) {
  std::vector<ChatEntry> list{{.role = "user", .text = "q", .at_ms = 1},
                              {.role = "assistant", .text = "", .at_ms = 2, .model = "m", .error = "orTimeout"}};
  ASSERT_TRUE(commands::save_conversation(app, list));
  EXPECT_EQ(commands::load_conversation(app), list);
  EXPECT_EQ(ok("assistant_status")["conversation"].size(), 2u);

  set_meta(commands::kConversationKey, R"([{"role":"user","text":"q"}])");
  EXPECT_TRUE(commands::load_conversation(app).empty());
  EXPECT_EQ(ok("assistant_status")["conversation"], json::Value::array());
  EXPECT_EQ(ok("assistant_clear_conversation")["conversation"], json::Value::array());
  EXPECT_EQ(*meta(commands::kConversationKey), "[]");
}

TEST_F(AssistantCommandsTest, BusyFlagAndRefreshArgument) {
  auto mgr = app.state<AssistantManager>();
  ASSERT_TRUE(mgr->try_set_busy());
  EXPECT_FALSE(mgr->try_set_busy());
  EXPECT_TRUE(ok("assistant_status")["busy"].get<bool>());
  mgr->clear_busy();
  EXPECT_FALSE(ok("assistant_status")["busy"].get<bool>());
  // Refused before the body runs, so no request is made.
  EXPECT_EQ(error("assistant_models", {{"refresh", "yes"}}).find("invalid args `refresh`"), 0u);
}

TEST_F(AssistantCommandsTest, OpensOpenRoutersKeyPage) {
  EXPECT_TRUE(ok("assistant_open_keys_page").is_null());
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://openrouter.ai/settings/keys"}));
  opener->fail_with("xdg-open failed: no handler");
  EXPECT_EQ(error("assistant_open_keys_page"), "linkOpenFailed");
}

// A folder in place of the database: every store call fails to open it.
TEST_F(AssistantCommandsTest, AFailingStoreNeverCountsAsDefaults) {
  ASSERT_TRUE(ok("assistant_save_prompt", {{"text", "mine"}}).contains("prompt"));
  ASSERT_TRUE(commands::save_conversation(app, {{.role = "user", .text = "q", .at_ms = 1}}));
  fakes::TempDir broken;
  std::filesystem::create_directory(broken.path() / store::kDatabaseFile);
  lib::App other(lib::AppOptions{.data_dir = broken.path(), .clock = &clock, .credentials = keys});
  other.manage(std::make_shared<store::StoreManager>(broken.path()));
  other.manage(std::make_shared<AssistantManager>());

  const auto st = commands::status(other);
  EXPECT_EQ(st.prompt, kDefaultPrompt);
  EXPECT_TRUE(st.conversation.empty());
  for (auto r : {commands::set_model(other, "m/x"), commands::save_prompt(other, "t"), commands::reset_prompt(other),
                 commands::restore_prompt(other, 1), commands::clear_conversation(other)})
    EXPECT_EQ(fakes::error_of(r), "storeOpenFailed");
  EXPECT_EQ(fakes::error_of(commands::load_settings_to_change(other)), "storeOpenFailed");
}

TEST(AssistantCli, KeyModelAndPromptSurviveARestartAndTheKeyStaysInTheKeyring) {
  VELMORA_NEED_PRIVATE_KEYRING();
  auto& fake = fakes::FakeOpenRouter::shared();
  fake.models_body(fakes::FakeOpenRouter::fixture_models());
  fakes::TempDir home;
  const std::string key = "sk-or-v1-" + std::string(40, 'k') + "Zz9";
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_TEST_ENDPOINTS", fake.test_endpoints()}};
  const auto run = [&](const std::string& args) { return fakes::run_cli(env, args); };
  std::string all_output;
  const auto invoke = [&](const std::string& args) {
    auto r = run("invoke " + args);
    all_output += r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    return json::Value::parse(r.out, nullptr, false);
  };

  EXPECT_TRUE(invoke("assistant_set_key '{\"key\":\"  " + key + " \"}'")["keyPresent"].get<bool>());
  invoke(R"(assistant_set_model '{"model":"openai/gpt-4o"}')");
  invoke(R"(assistant_save_prompt '{"text":"Be brief."}')");
  const auto st = invoke("assistant_status");
  EXPECT_TRUE(st["keyPresent"].get<bool>());
  EXPECT_EQ(st["model"], "openai/gpt-4o");
  EXPECT_EQ(st["prompt"], "Be brief.");
  EXPECT_EQ(st["history"].size(), 1u);

  const auto models = invoke("assistant_models");
  ASSERT_TRUE(models.is_array());
  EXPECT_EQ(models[0]["id"], "anon/nameless");
  EXPECT_EQ(fake.server().requests("GET", fakes::FakeOpenRouter::kModels).back().header("Authorization"),
            std::nullopt);

  EXPECT_EQ(all_output.find(key), std::string::npos) << "no output line holds the key";
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(key.substr(9)), std::string::npos) << e.path();
  }
  EXPECT_FALSE(invoke("assistant_remove_key")["keyPresent"].get<bool>());
  EXPECT_FALSE(invoke("assistant_status")["keyPresent"].get<bool>());
}

}  // namespace
}  // namespace velmora::assistant
