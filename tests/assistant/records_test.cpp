/*
 * Checks how the assistant's stored records are read from and written to JSON, and the helpers
 * that keep them within their limits. The first three tests are tables run through
 * json::testing::check: each case pairs an input with the text it must be written back as, or with
 * the expected error after an exclamation mark. The later tests call the conversation, trimming
 * and name-cutting helpers directly. kBare serves both as the expected form of a minimal entry and
 * as an element of the stored conversation.
 */
#include "assistant/records.hpp"

#include <gtest/gtest.h>

#include "json/record_cases.hpp"
#include "json/text.hpp"

namespace velmora::assistant {
namespace {

using json::testing::Case;

// The conversation test writes this entry back and compares the text, so member order and the lack
// of spaces count.
constexpr const char* kBare =
    R"({"role":"user","text":"hi","atMs":5,"model":null,"usage":null,"tools":[],"drafts":[],"error":null,"truncated":false})";

TEST(AssistantRecords, ChatEntryWritesAllNineMembersAndReadsBack) {
  // Members may come in any order and unknown ones are dropped. A missing model, usage or error is
  // written as null and missing lists as empty. Null is accepted for those three but not for
  // truncated, which must be a boolean or absent, and atMs has no default and must be a whole
  // number of zero or more.
  const std::vector<Case> cases = {
      {R"({"role":"user","text":"hi","atMs":5})", kBare},
      {R"({"atMs":5,"text":"hi","role":"user","model":null,"usage":null,"error":null,"other":[1]})", kBare},
      {R"({"role":"assistant","text":"","atMs":7,"model":"m/x","usage":{"promptTokens":3,"completionTokens":4},)"
       R"("tools":[{"name":"list_bots","outcome":"ok"}],"drafts":[{"botType":"dca","path":"/bots/new?type=dca"}],)"
       R"("error":"orTimeout","truncated":true})",
       R"({"role":"assistant","text":"","atMs":7,"model":"m/x","usage":{"promptTokens":3,"completionTokens":4,)"
       R"("costUsd":null},"tools":[{"name":"list_bots","outcome":"ok"}],"drafts":[{"botType":"dca","presetId":null,)"
       R"("symbol":null,"note":null,"path":"/bots/new?type=dca"}],"error":"orTimeout","truncated":true})"},
      {R"({"role":"user","text":"hi","atMs":5,"usage":{"promptTokens":1,"completionTokens":2,"costUsd":0.25}})",
       R"({"role":"user","text":"hi","atMs":5,"model":null,"usage":{"promptTokens":1,"completionTokens":2,)"
       R"("costUsd":0.25},"tools":[],"drafts":[],"error":null,"truncated":false})"},
      {R"({"role":"user","text":"hi"})", "!missing field `atMs`"},
      {R"({"role":"user","text":"hi","atMs":-1})", "!invalid value: integer `-1`, expected u64"},
      {R"({"role":"user","text":"hi","atMs":1.5})", "!invalid type: floating point `1.5`, expected u64"},
      {R"({"role":"user","text":"hi","atMs":5,"usage":{"promptTokens":1}})", "!missing field `completionTokens`"},
      {R"({"role":"user","text":"hi","atMs":5,"tools":[{"name":"x"}]})", "!missing field `outcome`"},
      {R"({"role":"user","text":"hi","atMs":5,"truncated":null})", "!invalid type: null, expected a boolean"},
      {R"({"role":"user","text":"hi","atMs":5,"text":"again"})", "!duplicate field `text`", true},
  };
  for (const auto& c : cases) json::testing::check<ChatEntry>(c);
}

TEST(AssistantRecords, BotDraftHasFiveMembersAndNamesItsShape) {
  // The array is refused for its length, two elements against five, while the bare string is
  // refused for its type.
  const std::vector<Case> cases = {
      {R"({"botType":"grid","path":"/p"})",
       R"({"botType":"grid","presetId":null,"symbol":null,"note":null,"path":"/p"})"},
      {R"({"path":"/p","note":"n","symbol":"ETHUSDT","presetId":"g1","botType":"grid","x":1})",
       R"({"botType":"grid","presetId":"g1","symbol":"ETHUSDT","note":"n","path":"/p"})"},
      {R"({"botType":"grid"})", "!missing field `path`"},
      {R"(["grid",null])", "!invalid length 2, expected struct BotDraft with 5 elements"},
      {R"("grid")", "!invalid type: string \"grid\", expected struct BotDraft"},
      {R"({"botType":"grid","path":"/p","path":"/q"})", "!duplicate field `path`", true},
  };
  for (const auto& c : cases) json::testing::check<BotDraft>(c);
}

TEST(AssistantRecords, SettingsDefaultsAndRefusals) {
  // dump() quotes and escapes the default prompt, so that it can be spliced into the expected JSON
  // as it stands.
  const std::string def = json::Value(std::string(kDefaultPrompt)).dump();
  // An absent prompt gets the default text, but an explicit null is refused. A prompt of the
  // user's own keeps its outer spaces.
  const std::vector<Case> cases = {
      {"{}", R"({"model":null,"prompt":{"text":)" + def + R"(,"history":[]}})"},
      {R"({"model":"m/x","x":1})", R"({"model":"m/x","prompt":{"text":)" + def + R"(,"history":[]}})"},
      {R"({"prompt":{"text":"  own  ","history":[{"savedAtMs":3,"text":"a"}]}})",
       R"({"model":null,"prompt":{"text":"  own  ","history":[{"savedAtMs":3,"text":"a"}]}})"},
      {R"({"prompt":{"history":[{"savedAtMs":3}]}})", "!missing field `text`"},
      {R"({"model":5})", "!invalid type: integer `5`, expected a string"},
      {R"({"prompt":null})", "!invalid type: null, expected struct PromptState"},
      {R"({"model":"a","model":"b"})", "!duplicate field `model`", true},
  };
  for (const auto& c : cases) json::testing::check<Settings>(c);
}

TEST(AssistantRecords, ConversationReadsOnlyAWholeArray) {
  const std::string one = std::string("[") + kBare + "]";
  // Space, tab, line feed and carriage return may surround the array. The no-break space among the
  // refused texts below may not, as it is not JSON whitespace.
  const std::vector<std::pair<std::string, std::size_t>> readable = {
      {"[]", 0}, {" \n\t[]\r\n ", 0}, {one, 1}, {" " + one + "\n", 1}};
  for (const auto& [text, n] : readable) {
    auto list = read_conversation(text);
    ASSERT_TRUE(list.has_value()) << text;
    EXPECT_EQ(list->size(), n);
  }
  // Nothing is salvaged from a damaged text: a valid first entry followed by one with atMs -1
  // refuses the whole list, and so does anything after the closing bracket.
  for (const std::string& text : std::vector<std::string>{"{}", "\"x\"", "not json", "[] x", one + ",", "\xC2\xA0[]", R"([{"role":"user","text":"a"}])",
        "[" + std::string(kBare) + R"(,{"role":"user","text":"a","atMs":-1}])", R"(["\ud800"])"})
    EXPECT_FALSE(read_conversation(text).has_value()) << text;

  auto list = read_conversation(one);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(write_conversation(*list), one);
}

TEST(AssistantRecords, ExchangeKeepsTheNewest200) {
  // The time doubles as a serial number, so the front entry's at_ms tells how many were dropped.
  const auto entry = [](std::uint64_t at) { return ChatEntry{.role = "user", .text = "t", .at_ms = at}; };
  // Two entries are added each time: 200 becomes 202 and drops two, 199 becomes 201 and drops one,
  // 198 just fits. The odd case shows that trimming goes by single entries, not by pairs.
  for (const auto& [before, dropped] : std::vector<std::pair<std::size_t, std::size_t>>{{200, 2}, {199, 1}, {198, 0}}) {
    std::vector<ChatEntry> list;
    for (std::size_t i = 0; i < before; ++i) list.push_back(entry(i));
    append_exchange(list, entry(1000), entry(1001));
    ASSERT_EQ(list.size(), std::min<std::size_t>(before + 2, 200)) << before;
    EXPECT_EQ(list.front().at_ms, dropped) << before;
    EXPECT_EQ(list[list.size() - 2].at_ms, 1000u);
    EXPECT_EQ(list.back().at_ms, 1001u);
  }
}

TEST(AssistantRecords, ToolNamesAreCutToSixtyFourScalars) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xC3\xA9";  // é, two bytes each
  // 64 letters of two bytes are 128 bytes; a cut at 64 bytes would keep only 32 of them.
  EXPECT_EQ(tool_use(name, "ok").name, name.substr(0, 128));
  EXPECT_EQ(tool_use("list_bots", "ok").name, "list_bots");
  // The emoji is one scalar of four bytes, so two scalars are five bytes here. The literal is
  // split because b is a hex digit and would otherwise be read as part of the last escape.
  EXPECT_EQ(first_scalars("a\xF0\x9F\x98\x80" "b", 2), "a\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace velmora::assistant
