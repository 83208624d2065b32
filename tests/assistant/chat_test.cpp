/*
 * Drives the assistant's chat loop against a scripted server and compares what comes back and what
 * was sent. A test queues one reply per expected round, and the fixture runs the chat once and
 * keeps the requests of that run alone, because the server is shared and its record keeps growing.
 * Replies and errors are flattened to one line of text so that tables can hold them. The tests
 * cover tool calls over several rounds, summed usage, error codes, the limit on rounds, the exact
 * request bodies and time-outs.
 */
#include "assistant/chat.hpp"

#include <gtest/gtest.h>

#include "assistant/tool_context.hpp"
#include "fakes/openrouter.hpp"
#include "json/text.hpp"

namespace velmora::assistant::openrouter {
namespace {

using fakes::FakeOpenRouter;
using fakes::FakeReply;
using Json = FakeOpenRouter::Json;
using Value = json::Value;

constexpr const char* kKey = "sk-or-v1-0123456789abcdef0123456789abcdef";

// The reply in one line: text|model|prompt,completion,cost|tool uses|drafts' paths|truncated.
std::string summary(const Result<ChatReply>& r) {
  // An error is returned as its bare code, so it cannot be mistaken for a reply, which contains
  // bars. Two rounds with one tool call read "Hello|fake/model|20,10,0.002|list_bots=ok;||whole",
  // where the empty field means no drafts.
  if (!r) return r.error();
  std::string s = r->text + "|" + r->model + "|" + std::to_string(r->usage.prompt_tokens) + "," +
                  std::to_string(r->usage.completion_tokens) + "," +
                  (r->usage.cost_usd ? json::to_text(Value(*r->usage.cost_usd)) : "none") + "|";
  for (const auto& t : r->tools) s += t.name + "=" + t.outcome + ";";
  s += "|";
  for (const auto& d : r->drafts) s += d.path + ";";
  return s + (r->truncated ? "|truncated" : "|whole");
}

// Connects the chat to the shared server and to a scripted tool context, so tools answer without a
// real store. After run, requests holds what that run sent, in order.
class ChatTest : public ::testing::Test {
 protected:
  ChatTest() : fake(FakeOpenRouter::shared()) {}

  // The chat over the scripted rounds, and the requests it made.
  Result<ChatReply> run(std::vector<FakeReply> rounds, std::vector<Value> history = {},
                        const platform::HttpClient* http = nullptr) {
    fake.chat(std::move(rounds));
    // The server's record still contains the requests of earlier tests. This count marks where the
    // new ones begin.
    const std::size_t before = fake.chat_requests().size();
    const platform::SecretString key(kKey);
    // With a client given, the chat sends through it, which lets a test choose its own time-out.
    // Otherwise chat uses its default way of sending. All other arguments are the same, so both
    // paths can be compared with the same expectations.
    auto reply = http ? chat_via([http](const platform::HttpRequest& r) { return http->send(r); },
                                 std::move(history), key, ctx, "openai/gpt-4o", "SYSTEM", "How are my bots?")
                      : chat(std::move(history), key, ctx, "openai/gpt-4o", "SYSTEM", "How are my bots?");
    const auto all = fake.chat_requests();
    requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return reply;
  }
  // Reads the body of request i. The index is checked, so a missing request throws instead of
  // reading past the end.
  Value body(std::size_t i) const { return Value::parse(requests.at(i).body); }

  FakeOpenRouter& fake;
  tools::ScriptedToolContext ctx;
  std::vector<fakes::RecordedRequest> requests;
};

// A reply with a hand-written body, for answers that the fake's own builders would not produce,
// such as HTML, broken JSON or an error inside a 200.
FakeReply raw(int status, std::string body, std::string type = "application/json") {
  return FakeReply{.status = status, .body = std::move(body), .content_type = std::move(type)};
}

// Each row lists the scripted rounds, the flattened result and the number of requests. A call to
// an unknown tool is noted and the chat goes on, while an error in a later round discards all that
// came before, drafts included. A 401 whose body is not JSON counts as a bad response, not as a
// rejected key.
TEST_F(ChatTest, RepliesAndFailuresAsTheTableSays) {
  const auto call = [](const char* id, const char* name, const char* args = "{}") {
    return FakeOpenRouter::call(id, name, args);
  };
  const auto calling = [&](Json calls) { return FakeOpenRouter::completion(FakeOpenRouter::calls(std::move(calls))); };
  const auto hello = FakeOpenRouter::completion(FakeOpenRouter::text("Hello"));
  // Longer than the 64 characters kept of a tool name, so the expected text shows the cut.
  const std::string name80(80, 'n');
  // Error codes inside a 200 are reduced to 16 bits: 65937 - 65536 = 401 gives orKeyRejected,
  // while 65536 becomes 0 and is a bad response, as is a negative code. Usage is summed over
  // rounds, skipping values of the wrong kind: prompts 10 + 3 = 13 with 12.5 left out, completions
  // 5 + 7 = 12 with -2 left out, and cost 0.001 + 0.25 = 0.251 with the text "0.5" left out.
  const struct {
    const char* what;
    std::vector<FakeReply> rounds;
    std::string expected;
    std::size_t requests;
  } cases[] = {
      {"content with an empty tool_calls",
       {FakeOpenRouter::completion(FakeOpenRouter::calls(Json::array(), "Two bots run."))},
       "Two bots run.|fake/model|10,5,0.001|||whole", 1},
      {"neither content nor calls", {FakeOpenRouter::completion(Json{{"role", "assistant"}})},
       "|fake/model|10,5,0.001|||whole", 1},
      {"content that is not a string",
       {FakeOpenRouter::completion(Json{{"role", "assistant"}, {"content", Json::array({{{"type", "text"}}})}})},
       "|fake/model|10,5,0.001|||whole", 1},
      {"content next to calls is not the answer",
       {calling(Json::array({call("c1", "list_bots")})), hello},
       "Hello|fake/model|20,10,0.002|list_bots=ok;||whole", 2},
      {"200 with an error code", {raw(200, R"({"error":{"code":402,"message":"no credits"}})")}, "orNoCredits", 1},
      {"200 with a code past 65535", {raw(200, R"({"error":{"code":65937}})")}, "orKeyRejected", 1},
      {"200 with a code that is 0 modulo 65536", {raw(200, R"({"error":{"code":65536}})")}, "orBadResponse", 1},
      {"error null", {raw(200, R"({"error":null,"choices":[{"message":{"content":"x"}}]})")}, "orBadResponse", 1},
      {"error without a code", {raw(200, R"({"error":{"message":"x"}})")}, "orBadResponse", 1},
      {"error with a text code", {raw(200, R"({"error":{"code":"429"}})")}, "orBadResponse", 1},
      {"error with a negative code", {raw(200, R"({"error":{"code":-401}})")}, "orBadResponse", 1},
      {"401 with JSON", {FakeOpenRouter::error(401, 401)}, "orKeyRejected", 1},
      {"401 with HTML", {raw(401, "<html><body>Unauthorized</body></html>", "text/html")}, "orBadResponse", 1},
      {"402", {FakeOpenRouter::error(402, 402)}, "orNoCredits", 1},
      {"403", {FakeOpenRouter::error(403, 403)}, "orForbidden", 1},
      {"408", {FakeOpenRouter::error(408, 408)}, "orTimeout", 1},
      {"429", {FakeOpenRouter::error(429, 429, {{"Retry-After", "30"}})}, "orRateLimited", 1},
      {"502", {FakeOpenRouter::error(502, 502)}, "orHttp|502", 1},
      {"503", {FakeOpenRouter::error(503, 503)}, "orHttp|503", 1},
      {"504", {FakeOpenRouter::error(504, 504)}, "orTimeout", 1},
      {"a redirect is not followed", {FakeReply{.status = 307, .body = "{}", .headers = {{"Location", "/api/v1/models"}}}},
       "orHttp|307", 1},
      {"no choices", {raw(200, R"({"id":"g","model":"m"})")}, "orBadResponse", 1},
      {"empty choices", {raw(200, R"({"id":"g","choices":[]})")}, "orBadResponse", 1},
      {"a choice without a message", {raw(200, R"({"choices":[{"finish_reason":"stop"}]})")}, "orBadResponse", 1},
      {"a body that is not an object", {raw(200, "[1]")}, "orBadResponse", 1},
      {"a streamed body", {raw(200, "data: {\"choices\":[]}\n\ndata: [DONE]\n\n", "text/event-stream")},
       "orBadResponse", 1},
      {"a dropped connection", {FakeReply{.status = 200, .body = R"({"choices":[)", .cut_body = true}},
       "orBadResponse", 1},
      {"a call without function, then an answer",
       {calling(Json::array({Json{{"id", "c1"}, {"type", "function"}}})), hello},
       "Hello|fake/model|20,10,0.002|=unknownTool;||whole", 2},
      {"an 80-character name is recorded with 64",
       {calling(Json::array({call("c1", name80.c_str())})), hello},
       "Hello|fake/model|20,10,0.002|" + std::string(64, 'n') + "=unknownTool;||whole", 2},
      {"usage absent",
       {FakeOpenRouter::completion(FakeOpenRouter::calls(Json::array({call("a", "risk_summary")})), nullptr),
        FakeOpenRouter::completion(FakeOpenRouter::text("ok"), nullptr)},
       "ok|fake/model|0,0,none|risk_summary=ok;||whole", 2},
      {"cost only in round 2, prompt_tokens 12.5",
       {calling(Json::array({call("a", "pnl_summary")})), FakeOpenRouter::completion(
            FakeOpenRouter::calls(Json::array({call("b", "draft_bot", R"({"bot_type":"grid","symbol":"solusdt"})")})),
            FakeOpenRouter::usage_of(12.5, 7, 0.25)),
        FakeOpenRouter::completion(FakeOpenRouter::text("done"), FakeOpenRouter::usage_of(3, -2, "0.5"))},
       "done|fake/model|13,12,0.251|pnl_summary=ok;draft_bot=draft;|/bots/grid/new?symbol=SOLUSDT;|whole", 3},
      {"the model the reply names",
       {FakeOpenRouter::completion(FakeOpenRouter::text("hi"), FakeOpenRouter::usage_of(1, 1, nullptr),
                                   "openai/gpt-4o-2024-08-06")},
       "hi|openai/gpt-4o-2024-08-06|1,1,none|||whole", 1},
      {"429 in round 3 drops rounds 1 and 2",
       {calling(Json::array({call("a", "list_bots")})),
        calling(Json::array({call("b", "draft_bot", R"({"bot_type":"dca"})")})),
        FakeOpenRouter::error(429, 429, {{"Retry-After", "5"}})},
       "orRateLimited", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(run(c.rounds)), c.expected) << c.what;
    // The count matters for failures as well: a rate limit or a server error must reach the caller
    // after one try.
    EXPECT_EQ(requests.size(), c.requests) << c.what << ": nothing is repeated";
  }
}

// The chat stops after six rounds even if the model still wants tools. Usage covers all six: 6 x
// 10 = 60 prompt tokens, 6 x 5 = 30 completion tokens and a cost of 0.006.
TEST_F(ChatTest, SixthRoundStillCallingToolsIsTruncated) {
  std::vector<FakeReply> rounds;
  // Five rounds ask for open_positions and the last for draft_bot, so the result shows whether
  // tools called in the final round are still run and their draft kept.
  for (int i = 1; i <= 6; ++i)
    rounds.push_back(FakeOpenRouter::completion(FakeOpenRouter::calls(
        Json::array({FakeOpenRouter::call("c" + std::to_string(i), i == 6 ? "draft_bot" : "open_positions",
                                          i == 6 ? R"({"bot_type":"signal_spot"})" : "{}")}))));
  // One reply more than may be used. If the chat asked a seventh time, this text and the request
  // count would give it away.
  rounds.push_back(FakeOpenRouter::completion(FakeOpenRouter::text("never asked for")));
  EXPECT_EQ(summary(run(rounds)),
            "|fake/model|60,30,0.006|open_positions=ok;open_positions=ok;open_positions=ok;open_positions=ok;"
            "open_positions=ok;draft_bot=draft;|/bots/signal?bot=spot;|truncated");
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(body(i)["tool_choice"], "auto") << i;
    EXPECT_EQ(body(i)["tools"], tools::catalogue()) << i;
  }
  // The last request offers no tools, which pushes the model towards a written answer. The
  // scripted reply calls one regardless.
  EXPECT_FALSE(body(5).contains("tools"));
  EXPECT_FALSE(body(5).contains("tool_choice"));
  // 2 + 2 x 5 = 12 messages: the sixth request carries the calls and results of the five rounds
  // before it.
  EXPECT_EQ(body(5)["messages"].size(), 2u + 2 * 5) << "system, user, then a call and its result per round";
}

// Compares whole request bodies as text, so a change in member order, spacing or number format
// fails even where the JSON would mean the same.
TEST_F(ChatTest, RequestsCarryTheMessagesInOrder) {
  // Calls sent back exactly as received: member order, an extra member and numbers kept.
  const std::string calls_text =
      R"([{"type":"function","id":"call_1","function":{"arguments":"{\"bot_type\":\"DCA\"}","name":"draft_bot"},)"
      R"("index":0,"weight":1.5},{"id":"call_2","type":"function","function":{"name":"recent_signals"}},)"
      R"({"id":7,"function":{"name":"list_bots","arguments":"x"}}])";
  const Json calls = Json::parse(calls_text);
  std::vector<Value> history{Value::parse(R"({"role":"user","content":"earlier"})"),
                             Value::parse(R"({"role":"assistant","content":"before"})")};
  auto reply = run({FakeOpenRouter::completion(FakeOpenRouter::calls(calls, "Let me look.")),
                    FakeOpenRouter::completion(FakeOpenRouter::text("All quiet."))},
                   std::move(history));
  // "DCA" in capitals is refused as a bot type, but the chat continues. Missing arguments, and
  // arguments that are not JSON, still let the tools run that report ok here.
  EXPECT_EQ(summary(reply),
            "All quiet.|fake/model|20,10,0.002|draft_bot=draftBotTypeInvalid;recent_signals=ok;list_bots=ok;||whole");
  ASSERT_EQ(requests.size(), 2u);

  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(r.header("X-Title"), "Velmora");
    EXPECT_EQ(r.header("X-OpenRouter-Title"), "Velmora");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // Written from the live catalogue, so adding or rewording a tool does not break the two body
  // comparisons.
  const std::string tools_text = json::to_text(tools::catalogue());
  EXPECT_EQ(requests[0].body,
            R"({"model":"openai/gpt-4o","messages":[{"role":"system","content":"SYSTEM"},)"
            R"({"role":"user","content":"earlier"},{"role":"assistant","content":"before"},)"
            R"({"role":"user","content":"How are my bots?"}],"max_tokens":1500,"tools":)" +
                tools_text + R"(,"tool_choice":"auto"})");
  // A refused call is answered with the reason and the allowed tool names, so the model can
  // correct itself. The quotes are escaped because the result travels as a string inside the
  // message.
  const std::string refused =
      R"({\"refused\":\"draftBotTypeInvalid\",\"allowed_tools\":[\"list_bots\",\"open_positions\",\"pnl_summary\",)"
      R"(\"risk_summary\",\"before_you_trade\",\"recent_signals\",\"draft_bot\"]})";
  // The second request repeats the first conversation, then adds the assistant's message with its
  // calls untouched and one result per call in the same order. The third call has the number 7 as
  // its id, which is not text, so its result carries an empty tool_call_id.
  EXPECT_EQ(requests[1].body,
            R"({"model":"openai/gpt-4o","messages":[{"role":"system","content":"SYSTEM"},)"
            R"({"role":"user","content":"earlier"},{"role":"assistant","content":"before"},)"
            R"({"role":"user","content":"How are my bots?"},)"
            R"({"role":"assistant","content":"Let me look.","tool_calls":)" + calls_text + "}," +
                R"({"role":"tool","tool_call_id":"call_1","content":")" + refused + R"("},)" +
                R"({"role":"tool","tool_call_id":"call_2","content":"[]"},)" +
                R"({"role":"tool","tool_call_id":"","content":"[]"}],"max_tokens":1500,"tools":)" + tools_text +
                R"(,"tool_choice":"auto"})");
  // No part of the body may mention streaming, since a streamed reply is treated as a bad
  // response.
  for (const auto& r : requests) EXPECT_EQ(r.body.find("stream"), std::string::npos);
}

TEST_F(ChatTest, TimeOutBeforeTheHeadAndInsideTheBody) {
  // Long enough for a loaded machine to deliver the head of the stalled reply, far shorter than the stall.
  const platform::HttpClient quick(platform::HttpClientOptions{.timeout = std::chrono::milliseconds(1500)});
  // The request is received but no status line is sent back, so the time-out strikes before any
  // reply exists and the service counts as unavailable.
  fake.hold_chat();
  EXPECT_EQ(summary(run({FakeOpenRouter::completion(FakeOpenRouter::text("late"))}, {}, &quick)), "orUnavailable");
  // Has to come before the next run, whose reply would otherwise be held as well.
  fake.release_chat();
  EXPECT_EQ(requests.size(), 1u);

  // Sends the status and the start of the body, then stalls for 20 s against a limit of 1.5 s. As
  // a status has already arrived, the result is a bad response and not an unavailable service.
  const FakeReply stalled{.status = 200,
                          .body = R"({"choices":[{"message":)",
                          .cut_body = true,
                          .stall_body = std::chrono::milliseconds(20'000)};
  EXPECT_EQ(summary(run({stalled}, {}, &quick)), "orBadResponse");
  EXPECT_EQ(requests.size(), 1u);
}

// Checks the mapping without a server. 408 and 504 share one code, and statuses without a code of
// their own keep their number, including the extremes 0 and 65535 of the 16-bit range.
TEST(ChatErrors, StatusTable) {
  const struct {
    std::uint16_t status;
    const char* code;
  } cases[] = {{401, "orKeyRejected"}, {402, "orNoCredits"}, {403, "orForbidden"}, {408, "orTimeout"},
               {504, "orTimeout"},     {429, "orRateLimited"}, {500, "orHttp|500"},  {0, "orHttp|0"},
               {65535, "orHttp|65535"}, {301, "orHttp|301"}};
  for (const auto& c : cases) EXPECT_EQ(error_for_status(c.status), c.code) << c.status;
}

}  // namespace
}  // namespace velmora::assistant::openrouter
