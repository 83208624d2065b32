#include "telegram/command_bot.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace velmora::telegram {
namespace {

constexpr std::uint64_t kNow = 1'766'000'000'000;
constexpr std::int64_t kLinked = 77;
const LinkCode kCode{"K7M2Q9XA", kNow + 1};

Update message(std::int64_t chat, std::string type, std::optional<std::string> text, std::int64_t date_s) {
  return Update{1, Message{Chat{chat, "ann", std::move(type), "Ann"}, std::move(text), date_s}};
}

TEST(TelegramClassify, Table) {
  const std::int64_t fresh = kNow / 1000;
  struct Case {
    const char* name;
    Update update;
    std::optional<std::int64_t> linked;
    std::optional<LinkCode> code;
    bool commands;
    UpdateAction want;
  };
  const std::vector<Case> cases = {
      {"link by code", message(5, "private", "/start K7M2Q9XA", fresh), std::nullopt, kCode, true,
       action::Link{"@ann", 5}},
      {"start@ any bot name, surrounding blanks", message(5, "private", "  /start@x_bot\tK7M2Q9XA \n", fresh),
       std::nullopt, kCode, true, action::Link{"@ann", 5}},
      {"an old message still links", message(5, "private", "/start K7M2Q9XA", 1), std::nullopt, kCode, true,
       action::Link{"@ann", 5}},
      {"a second chat replaces the linked one", message(6, "private", "/start K7M2Q9XA", fresh), kLinked, kCode, true,
       action::Link{"@ann", 6}},
      {"the code is case-sensitive", message(5, "private", "/start k7m2q9xa", fresh), std::nullopt, kCode, true,
       action::Ignore{}},
      {"a third word", message(5, "private", "/start K7M2Q9XA now", fresh), std::nullopt, kCode, true,
       action::Ignore{}},
      {"/started is not /start", message(5, "private", "/started K7M2Q9XA", fresh), std::nullopt, kCode, true,
       action::Ignore{}},
      {"an expired code still held", message(5, "private", "/start K7M2Q9XA", fresh), std::nullopt,
       LinkCode{"K7M2Q9XA", kNow}, true, action::Ignore{}},
      {"the right code from a group", message(5, "group", "/start K7M2Q9XA", fresh), std::nullopt, kCode, true,
       action::Ignore{}},
      {"status in capitals with a bot name and more words", message(kLinked, "private", "/STATUS@x_bot more", fresh),
       kLinked, std::nullopt, true, action::Command{kLinked, BotCommand::status}},
      {"stop", message(kLinked, "private", "/stop", fresh), kLinked, std::nullopt, true,
       action::Command{kLinked, BotCommand::stop}},
      {"start alone is help", message(kLinked, "private", "/start", fresh), kLinked, std::nullopt, true,
       action::Command{kLinked, BotCommand::help}},
      {"a lone slash is help", message(kLinked, "private", " / ", fresh), kLinked, std::nullopt, true,
       action::Command{kLinked, BotCommand::help}},
      {"a wrong code from the linked chat is help", message(kLinked, "private", "/start WRONG", fresh), kLinked, kCode,
       true, action::Command{kLinked, BotCommand::help}},
      {"non-ASCII letters are not lowered", message(kLinked, "private", "/STATUſ", fresh), kLinked, std::nullopt, true,
       action::Command{kLinked, BotCommand::help}},
      {"a text without a slash", message(kLinked, "private", "status please", fresh), kLinked, std::nullopt, true,
       action::Ignore{}},
      {"no text", message(kLinked, "private", std::nullopt, fresh), kLinked, std::nullopt, true, action::Ignore{}},
      {"120 s old is answered", message(kLinked, "private", "/status", fresh - 120), kLinked, std::nullopt, true,
       action::Command{kLinked, BotCommand::status}},
      {"121 s old is ignored", message(kLinked, "private", "/status", fresh - 121), kLinked, std::nullopt, true,
       action::Ignore{}},
      {"a date in the future counts as fresh", message(kLinked, "private", "/status", fresh + 3600), kLinked,
       std::nullopt, true, action::Command{kLinked, BotCommand::status}},
      {"a negative date is old", message(kLinked, "private", "/status", -5), kLinked, std::nullopt, true,
       action::Ignore{}},
      {"commands off", message(kLinked, "private", "/status", fresh), kLinked, std::nullopt, false,
       action::CommandsOff{kLinked}},
      {"another chat with commands off", message(8, "private", "/status", fresh), kLinked, std::nullopt, false,
       action::Ignore{}},
      {"another chat", message(8, "private", "/status", fresh), kLinked, std::nullopt, true, action::Ignore{}},
      {"no chat linked", message(kLinked, "private", "/status", fresh), std::nullopt, std::nullopt, true,
       action::Ignore{}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_update(c.update, c.linked, c.code, c.commands, kNow), c.want) << c.name;

  EXPECT_EQ(classify_update(Update{3, std::nullopt}, kLinked, kCode, true, kNow), UpdateAction(action::Ignore{}));
}

TEST(TelegramClassify, ChatLabel) {
  EXPECT_EQ(chat_label(Chat{1, "ann", "private", "Ann"}), "@ann");
  EXPECT_EQ(chat_label(Chat{1, std::nullopt, "private", "Ann"}), "Ann");
  EXPECT_EQ(chat_label(Chat{1, std::nullopt, "private", std::nullopt}), std::nullopt);
}

TEST(TelegramClassify, UpdatesAsTelegramSendsThemAndAsArrays) {
  const auto result = json::parse_strict(R"([
    {"update_id":10,"message":{"message_id":3,"from":{"id":5},"date":1766000000,
      "chat":{"id":5,"type":"private","first_name":"Ann"},"text":"/status"}},
    {"update_id":11,"edited_message":{}},
    {"update_id":12,"message":null},
    [13,[[-100,null,"group"],null]]
  ])");
  ASSERT_TRUE(result);
  const auto updates = read_updates(*result);
  ASSERT_TRUE(updates) << updates.error();
  ASSERT_EQ(updates->size(), 4u);
  EXPECT_EQ((*updates)[0].message->chat.first_name, "Ann");
  EXPECT_EQ((*updates)[0].message->date, 1766000000);
  EXPECT_FALSE((*updates)[1].message);
  EXPECT_FALSE((*updates)[2].message);
  EXPECT_EQ((*updates)[3].message->chat.id, -100);
  EXPECT_EQ((*updates)[3].message->chat.type, "group");
  EXPECT_EQ((*updates)[3].message->date, 0);

  for (const char* bad : {R"({"update_id":1})", R"([{"message":null}])", R"([{"update_id":1,"message":{}}])",
                          R"([{"update_id":"1"}])", R"([{"update_id":1,"message":{"chat":{"id":1},"date":"x"}}])"}) {
    const auto v = json::parse_strict(bad);
    ASSERT_TRUE(v) << bad;
    EXPECT_EQ(read_updates(*v).error(), "telegramBadResponse") << bad;
  }
}

TEST(TelegramReplies, Texts) {
  EXPECT_EQ(reply_header(true), "Velmora \u00b7 LIVE");
  EXPECT_EQ(help_reply(false),
            "Velmora \u00b7 Paper\n/status: bots running, open positions, today's net.\n/stop: stop new entries on "
            "every bot. Open positions stay open.");

  desk_link::DeskStatus idle;
  idle.today_net_pct = -0.001;
  EXPECT_EQ(
      status_reply(false, idle, true),
      "Velmora \u00b7 Paper\nBots running: 0\nOpen positions: 0\nToday net: +0.00%\nDaily loss stop: not tripped");
  desk_link::DeskStatus busy;
  busy.bots_running = {"futures", "pine"};
  busy.open_positions = 3;
  busy.today_net_pct = -1.256;
  busy.kill_switch_tripped = true;
  EXPECT_EQ(status_reply(true, busy, true),
            "Velmora \u00b7 LIVE\nBots running: 2 (futures, pine)\nOpen positions: 3\nToday net: -1.26%\nDaily loss "
            "stop: tripped");
  EXPECT_EQ(status_reply(true, busy, false),
            "Velmora \u00b7 LIVE\nBots running: 2 (futures, pine)\nOpen positions: 3\nToday net: unknown\nDaily "
            "loss stop: tripped");

  EXPECT_EQ(stop_reply(false, true, 4),
            "Velmora \u00b7 Paper\nNew entries stopped on every bot (signal, DCA, Grid). Nothing was closed. Open "
            "positions still managed: 4.");
  EXPECT_EQ(stop_reply(false, true, std::nullopt),
            "Velmora \u00b7 Paper\nNew entries stopped on every bot (signal, DCA, Grid). Nothing was closed. Open "
            "positions still managed: unknown.");
  EXPECT_EQ(stop_reply(true, false, 4), "Velmora \u00b7 LIVE\nStop failed. Check the app.");
  EXPECT_EQ(commands_off_reply(false),
            "Velmora \u00b7 Paper\nCommands are off. Turn them on in Settings, Notifications, Telegram.");
  EXPECT_EQ(linked_reply(false, false),
            "Velmora \u00b7 Paper\nLinked to this chat. Notifications are on. Commands are off.");
}

}  // namespace
}  // namespace velmora::telegram
