// A question end to end: velmora-cli with the maker's service (sign-in, the briefing) and OpenRouter faked,
// the key in the real Secret Service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fakes/cli.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/maker_briefings.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/openrouter.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::assistant {
namespace {

using fakes::ok_of;
using Value = json::Value;
using Or = fakes::FakeOpenRouter;

std::string err_of(const std::string& line) {
  const auto v = Value::parse(line, nullptr, false);
  return !v.is_discarded() && v.contains("err") && v["err"].is_string() ? v["err"].get<std::string>() : line;
}

TEST(AssistantCli, AQuestionWithToolsADraftAFailedRequestAndTheConversationAfterARestart) {
  VELMORA_NEED_PRIVATE_KEYRING();
  auto& fake = Or::shared();
  fake.server().clear_requests();
  fakes::MakerService svc;
  svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
  fakes::MakerBriefings briefings(svc.server());
  const std::string en = fakes::MakerBriefings::fixture("before-you-trade/en.json");
  briefings.set_briefing("en", fakes::FakeReply{200, en});
  const Value fixture = Value::parse(en);
  const std::string key = "sk-or-v1-" + std::string(36, 'e') + "EndToEnd7";
  fakes::TempDir home;
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_API_BASE", svc.base_url()},
                                                             {"VELMORA_TEST_ENDPOINTS", fake.test_endpoints()}};
  std::string output;
  const auto call = [&](fakes::CliProcess& cli, const std::string& name, const Value& args) {
    const std::string line = cli.call(name, args.dump(), std::chrono::seconds(120));
    output += line + "\n";
    return line;
  };

  {
    fakes::CliProcess cli(env);
    ASSERT_TRUE(cli.started());
    ASSERT_EQ(ok_of(call(cli, "membership_login", Value{{"email", "ann@example.com"}, {"password", "pw"}}))
                  .value("authenticated", false),
              true);
    EXPECT_TRUE(ok_of(call(cli, "assistant_set_key", Value{{"key", key}})).value("keyPresent", false));
    ok_of(call(cli, "assistant_set_model", Value{{"model", "fake/model"}}));

    fake.chat({Or::completion(Or::calls(Value::array({Or::call("call-1", "list_bots"),
                                                      Or::call("call-2", "before_you_trade"),
                                                      Or::call("call-3", "draft_bot",
                                                               R"({"bot_type":"grid","symbol":" ethusdt "})")})),
                              Or::usage_of(100, 20, 0.25)),
               Or::completion(Or::text("A grid on ETHUSDT is drafted; open it in New bot."), Or::usage_of(150, 30, 0.5))});
    const Value st = ok_of(call(cli, "assistant_send", Value{{"text", "What could I run on ETH?"}}));
    ASSERT_EQ(st["conversation"].size(), 2u) << st.dump();
    EXPECT_EQ(st["conversation"][0]["role"], "user");
    EXPECT_EQ(st["conversation"][0]["text"], "What could I run on ETH?");
    const Value& answer = st["conversation"][1];
    EXPECT_EQ(answer["text"], "A grid on ETHUSDT is drafted; open it in New bot.");
    EXPECT_EQ(answer["model"], "fake/model");
    std::vector<std::string> outcomes;
    for (const auto& t : answer["tools"]) outcomes.push_back(t["outcome"].get<std::string>());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", "draft"}));
    ASSERT_EQ(answer["drafts"].size(), 1u);
    EXPECT_EQ(answer["drafts"][0]["path"], "/bots/grid/new?symbol=ETHUSDT");
    EXPECT_EQ(answer["usage"]["promptTokens"], 250);
    EXPECT_EQ(answer["usage"]["completionTokens"], 50);
    EXPECT_DOUBLE_EQ(answer["usage"]["costUsd"].get<double>(), 0.75);
    EXPECT_FALSE(st["busy"].get<bool>());

    auto requests = fake.chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    const Value second = Value::parse(requests[1].body);
    std::vector<std::string> ids;
    Value briefing;
    for (const auto& m : second["messages"]) {
      if (m["role"] != "tool") continue;
      ids.push_back(m["tool_call_id"].get<std::string>());
      if (m["tool_call_id"] == "call-2") briefing = Value::parse(m["content"].get<std::string>());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"call-1", "call-2", "call-3"}));
    ASSERT_TRUE(briefing.is_object());
    EXPECT_EQ(briefing["stale"], false);
    EXPECT_TRUE(briefing["fetch_error"].is_null());
    const Value& line = briefing["payload"]["news"]["lines"][0]["text"];
    EXPECT_EQ(line["untrusted_text"], fixture["news"]["lines"][0]["text"]) << line.dump();
    EXPECT_EQ(briefing["payload"]["listings"]["upcoming"][0]["announcement"]["title"]["untrusted_text"],
              fixture["listings"]["upcoming"][0]["announcement"]["title"]);
    EXPECT_EQ(briefing["payload"]["schema"], fixture["schema"]);

    fake.chat({Or::error(402, 402)});
    const Value failed = ok_of(call(cli, "assistant_send", Value{{"text", "And a DCA?"}}));
    ASSERT_EQ(failed["conversation"].size(), 4u);
    EXPECT_EQ(failed["conversation"][3]["error"], "orNoCredits");
    EXPECT_EQ(failed["conversation"][3]["text"], "");

    fake.chat({Or::completion(Or::text("Still here."))});
    ok_of(call(cli, "assistant_send", Value{{"text", "Hello again"}}));
    requests = fake.chat_requests();
    ASSERT_EQ(requests.size(), 4u);
    const Value next = Value::parse(requests[3].body);
    std::vector<std::string> sent;
    for (const auto& m : next["messages"]) sent.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], "user:What could I run on ETH?");
    EXPECT_EQ(sent[2], "assistant:A grid on ETHUSDT is drafted; open it in New bot.");
    EXPECT_EQ(sent[3], "user:Hello again");
    EXPECT_EQ(err_of(call(cli, "assistant_send", Value{{"text", " \u3000 "}})), "assistantMessageEmpty");
  }

  {
    fakes::CliProcess cli(env);
    ASSERT_TRUE(cli.started());
    const Value st = ok_of(call(cli, "assistant_status", Value::object()));
    ASSERT_EQ(st["conversation"].size(), 6u);
    EXPECT_EQ(st["conversation"][1]["drafts"][0]["path"], "/bots/grid/new?symbol=ETHUSDT");
    EXPECT_EQ(st["conversation"][3]["error"], "orNoCredits");
    EXPECT_EQ(st["conversation"][5]["text"], "Still here.");
    EXPECT_TRUE(st["keyPresent"].get<bool>());
  }

  // The key travels only in the Authorization header of the chat requests.
  // The service's own tokens of this sign-in ("access-1", "refresh-1") never reach OpenRouter either.
  ASSERT_TRUE(svc.access_token_known("access-1"));
  const std::vector<std::string> maker_tokens{"access-1", "refresh-1"};
  for (const auto& r : svc.server().requests()) {
    for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(key), std::string::npos) << r.path;
    EXPECT_EQ(r.body.find(key), std::string::npos) << r.path;
  }
  for (const auto& r : fake.server().requests()) {
    EXPECT_EQ(r.body.find(key), std::string::npos);
    for (const auto& [name, value] : r.headers) {
      const bool authorization = r.path == Or::kChat && name == "Authorization";
      if (authorization) {
        EXPECT_EQ(value, "Bearer " + key);
      } else {
        EXPECT_EQ(value.find(key), std::string::npos) << name;
      }
    }
    for (const auto& token : maker_tokens) EXPECT_EQ(r.body.find(token), std::string::npos);
  }
  EXPECT_EQ(output.find(key), std::string::npos);
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(key.substr(9)), std::string::npos) << e.path();
  }
  EXPECT_EQ(fakes::run_cli(env, "invoke assistant_remove_key").status, 0);
}

}  // namespace
}  // namespace velmora::assistant
