#include "telegram/records.hpp"

#include <gtest/gtest.h>

#include <set>

#include "json/text.hpp"

namespace velmora::telegram {
namespace {

TEST(TelegramRecords, EmptyObjectReadsDefaultsAndWritesAllTwelveMembers) {
  auto s = json::read_text<Settings>("{}");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, Settings{});
  EXPECT_TRUE(s->categories.kill_switch && s->categories.bot_error && s->categories.stop_loss &&
              s->categories.deal_closed);
  EXPECT_EQ(json::write_text(*s),
            R"({"mode":null,"enabled":false,"commandsEnabled":false,"chatId":null,"chatLabel":null,)"
            R"("botUsername":null,"categories":{"killSwitch":true,"botError":true,"stopLoss":true,"dealClosed":true},)"
            R"("cursors":{"tradeId":0,"cycleClosedAt":0,"skipAtMs":0,"foreignAtMs":0},"updateOffset":0,)"
            R"("officialLinked":false,"officialChatLabel":null,"officialLinkedAt":null})");
}

TEST(TelegramRecords, FullRecordRoundTripsAndArraysAndModeObjectsRead) {
  Settings s;
  s.mode = Mode::own;
  s.enabled = true;
  s.chat_id = -1001234567890;
  s.chat_label = "@ana";
  s.categories.stop_loss = false;
  s.cursors = {42, 7, 8, 9};
  s.update_offset = 77;
  s.official_linked_at = 1'700'000'000'000;
  EXPECT_EQ(json::read_text<Settings>(json::write_text(s)).value(), s);

  auto arr = json::read_text<Settings>(R"(["own",true])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->mode, Mode::own);
  EXPECT_TRUE(arr->enabled);
  EXPECT_EQ(json::read_text<Settings>(R"({"mode":{"official":null}})").value().mode, Mode::official);
  EXPECT_EQ(json::read_text<Cursors>("[5,6]").value(), (Cursors{5, 6, 0, 0}));
  EXPECT_FALSE(json::read_text<Categories>("[true,false]").value().bot_error);
  // An unknown member is skipped.
  EXPECT_TRUE(json::read_text<Settings>(R"({"later":1})"));
}

TEST(TelegramRecords, RefusesBadModeRepeatsAndWrongTypes) {
  for (const char* text : {R"({"mode":"both"})", R"({"mode":{"other":null}})", R"({"enabled":true,"enabled":false})",
                           R"({"chatId":"12"})", R"({"cursors":{"tradeId":1.5}})", R"({"categories":[1]})", "nope"})
    EXPECT_FALSE(json::read_text<Settings>(text)) << text;
}

TEST(TelegramRecords, PrefsNeedEveryMember) {
  EXPECT_TRUE(json::read_text<Prefs>(R"({"enabled":true,"commandsEnabled":false,"categories":{}})"));
  EXPECT_TRUE(json::read_text<Prefs>(R"([true,false,{}])"));
  auto missing = json::read_text<Prefs>(R"({"enabled":true,"categories":{}})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("commandsEnabled"), std::string::npos);
  EXPECT_FALSE(json::read_text<Prefs>(R"([true,false])"));
}

TEST(TelegramRecords, EffectiveMode) {
  Settings s;
  EXPECT_EQ(effective_mode(s, false), Mode::official);
  EXPECT_EQ(effective_mode(s, true), Mode::own);
  s.mode = Mode::own;
  EXPECT_EQ(effective_mode(s, false), Mode::own);
  s.mode = Mode::official;
  EXPECT_EQ(effective_mode(s, true), Mode::official);
}

TEST(TelegramRecords, TokenFormat) {
  const std::string d20(20, '1'), s64(64, 'a'), s30(30, 'Z');
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {d20 + ":" + s64, true},
      {"  123:" + s30 + "\t\n", true},
      {"1:" + std::string(28, '_') + "-x", true},
      {std::string(21, '1') + ":" + s64, false},
      {":" + s64, false},
      {"123:" + std::string(29, 'a'), false},
      {"123:" + std::string(65, 'a'), false},
      {"12a:" + s30, false},
      {"123:" + s30 + ":x", false},
      {"123:" + std::string(29, 'a') + ".", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = validate_token(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error(), "telegramTokenFormat");
    }
  }
  EXPECT_EQ(validate_token("  123:" + s30 + " ").value(), "123:" + s30);
}

TEST(TelegramRecords, LinkCodesUseTheAlphabetAndDiffer) {
  std::set<std::string> seen;
  std::set<char> symbols;
  for (int i = 0; i < 200; ++i) {
    const auto code = make_link_code(8);
    ASSERT_EQ(code.size(), 8u);
    for (char c : code) {
      ASSERT_NE(std::string_view("ABCDEFGHJKMNPQRSTUVWXYZ23456789").find(c), std::string_view::npos) << code;
      symbols.insert(c);
    }
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(symbols.size(), 31u);  // 1600 draws over 31 symbols: each one appears
}

TEST(TelegramRecords, LimitTextCountsCharacters) {
  EXPECT_EQ(limit_text(std::string(4000, 'a')), std::string(4000, 'a'));
  const auto cut = limit_text(std::string(4001, 'a'));
  EXPECT_EQ(cut, std::string(3999, 'a') + "\u2026");
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "\u00e9";
  EXPECT_EQ(limit_text(wide), wide);
  const auto wide_cut = limit_text(wide + "\U0001F600");
  EXPECT_EQ(wide_cut, wide.substr(0, 3999 * 2) + "\u2026");
}

}  // namespace
}  // namespace velmora::telegram
