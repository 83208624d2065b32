#include "telegram/manager.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "bot/manager.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"

namespace velmora::telegram {
namespace {

const std::string kToken = "123456:" + std::string(35, 'A');

class TelegramStateTest : public ::testing::Test {
 protected:
  TelegramStateTest() : app(lib::AppOptions{.data_dir = dir.path(), .clock = &clock, .credentials = keys}) {
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(std::make_shared<bot::BotManager>(&clock));
    app.manage(tg);
  }
  std::optional<std::string> meta(std::string_view key) {
    return store::meta::get(*app.state<store::StoreManager>(), key).value_or(std::nullopt);
  }
  void set_meta(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store::meta::set(*app.state<store::StoreManager>(), key, value));
  }
  State snapshot() {
    auto lk = tg->lock();
    State& s = tg->state();
    State copy;
    copy.settings = s.settings;
    copy.settings_unreadable = s.settings_unreadable;
    copy.generation = s.generation;
    if (s.token) copy.token = s.token->clone();
    return copy;
  }

  fakes::TempDir dir;
  platform::ManualClock clock{1'766'000'000'000, 5'000};
  std::shared_ptr<platform::MemoryCredentialStore> keys = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<TelegramManager> tg = std::make_shared<TelegramManager>();
  lib::App app;
};

TEST_F(TelegramStateTest, NothingStoredChoosesTheModeAndSavesIt) {
  restore_state(app);
  EXPECT_EQ(snapshot().settings.mode, Mode::official);
  EXPECT_EQ(json::read_text<Settings>(meta(kSettingsKey).value()).value().mode, Mode::official);
  EXPECT_FALSE(snapshot().settings_unreadable);
  EXPECT_FALSE(tg->unreadable_guard.load());
}

TEST_F(TelegramStateTest, AStoredTokenChoosesOwnForAnOldRecord) {
  ASSERT_TRUE(keys->set(kTokenEntry, platform::SecretString("  " + kToken + "\n")));
  set_meta(kSettingsKey, R"({"enabled":true})");
  restore_state(app);
  const State s = snapshot();
  EXPECT_EQ(s.settings.mode, Mode::own);
  EXPECT_TRUE(s.settings.enabled);
  ASSERT_TRUE(s.token);
  EXPECT_EQ(s.token->view(), kToken);
  EXPECT_EQ(json::read_text<Settings>(meta(kSettingsKey).value()).value().mode, Mode::own);
}

TEST_F(TelegramStateTest, AMalformedTokenIsNotHeldAndStaysStored) {
  ASSERT_TRUE(keys->set(kTokenEntry, platform::SecretString("not-a-token")));
  restore_state(app);
  EXPECT_FALSE(snapshot().token);
  EXPECT_EQ(snapshot().settings.mode, Mode::official);
  EXPECT_EQ(keys->peek(kTokenEntry), "not-a-token");
}

TEST_F(TelegramStateTest, AReadableRecordIsInstalledUnchanged) {
  set_meta(kSettingsKey, R"({"mode":"own","chatId":5,"unknown":1})");
  restore_state(app);
  EXPECT_EQ(snapshot().settings.chat_id, 5);
  EXPECT_EQ(meta(kSettingsKey), R"({"mode":"own","chatId":5,"unknown":1})");  // not saved again
}

TEST_F(TelegramStateTest, UnreadableTextIsCopiedGuardedAndReported) {
  // Unreadable, or read but holding what its users cannot take: a negative update offset or trade cursor.
  for (const char* stored : {"{not json", R"({"mode":"both"})", R"({"enabled":"yes"})", R"({"updateOffset":-3})",
                             R"({"cursors":{"tradeId":-1}})"}) {
    SCOPED_TRACE(stored);
    auto fresh = std::make_shared<TelegramManager>();
    lib::App a(lib::AppOptions{.data_dir = dir.path(), .clock = &clock, .credentials = keys});
    a.manage(std::make_shared<store::StoreManager>(dir.path()));
    auto bots = std::make_shared<bot::BotManager>(&clock);
    a.manage(bots);
    a.manage(fresh);
    ASSERT_TRUE(store::meta::set(*a.state<store::StoreManager>(), kSettingsKey, stored));
    clock.advance(1);
    restore_state(a);

    const std::string copy = "telegram.settings.unreadable." + std::to_string(clock.wall_ms());
    EXPECT_EQ(store::meta::get(*a.state<store::StoreManager>(), copy).value(), stored);
    EXPECT_TRUE(fresh->unreadable_guard.load());
    {
      auto lk = fresh->lock();
      EXPECT_EQ(fresh->state().settings_unreadable, copy);
      EXPECT_EQ(fresh->state().settings, Settings{});
    }
    const auto skips = bots->recent_skips();
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips[0].symbol, "—");
    EXPECT_EQ(skips[0].reason, "telegramSettingsUnreadable");
    EXPECT_EQ(skips[0].detail, copy);

    Settings changed;
    changed.enabled = true;
    EXPECT_EQ(save_settings(a, changed).error(), "tgSettingsUnreadable");
    EXPECT_EQ(store::meta::get(*a.state<store::StoreManager>(), kSettingsKey).value(), stored);
  }
}

TEST_F(TelegramStateTest, AStoreThatCannotBeReadCountsAsUnreadableWithoutACopy) {
  lib::App a(lib::AppOptions{.data_dir = dir.path() / "file", .clock = &clock, .credentials = keys});
  std::ofstream(dir.path() / "file") << "x";  // the data folder is a file: the store cannot open
  auto bots = std::make_shared<bot::BotManager>(&clock);
  auto fresh = std::make_shared<TelegramManager>();
  a.manage(std::make_shared<store::StoreManager>(dir.path() / "file"));
  a.manage(bots);
  a.manage(fresh);
  restore_state(a);
  EXPECT_TRUE(fresh->unreadable_guard.load());
  auto lk = fresh->lock();
  EXPECT_EQ(fresh->state().settings_unreadable, "");
  EXPECT_FALSE(bots->recent_skips().at(0).detail);
}

TEST_F(TelegramStateTest, ChatAndOfficialLinkResets) {
  auto lk = tg->lock();
  State& s = tg->state();
  s.settings.mode = Mode::official;
  s.settings.chat_id = 9;
  s.settings.enabled = true;
  s.settings.update_offset = 4;
  s.settings.bot_username = "mine_bot";
  s.link_code = LinkCode{"ABCDEFGH", 1};
  s.seen_state.initialized = true;
  forget_chat(s);
  EXPECT_FALSE(s.settings.chat_id || s.settings.enabled || s.link_code || s.seen_state.initialized);
  EXPECT_EQ(s.settings.update_offset, 0);
  EXPECT_EQ(s.settings.bot_username, "mine_bot");
  EXPECT_EQ(s.generation, 1u);

  s.official_blocked = true;
  EXPECT_TRUE(mark_official_linked(s, "@ana", 77));
  EXPECT_TRUE(s.settings.enabled);
  EXPECT_FALSE(s.official_blocked);
  EXPECT_EQ(s.generation, 2u);
  s.settings.enabled = false;
  EXPECT_FALSE(mark_official_linked(s, "@bo", 78));
  EXPECT_FALSE(s.settings.enabled);
  EXPECT_EQ(s.settings.official_chat_label, "@bo");
  EXPECT_EQ(s.generation, 2u);

  s.settings.enabled = true;
  mark_official_unlinked(s);
  EXPECT_FALSE(s.settings.official_linked || s.settings.enabled || s.settings.official_linked_at);
  EXPECT_EQ(s.generation, 3u);
}

TEST_F(TelegramStateTest, StatusShowsNoSecretsAndExpiresLinkOffers) {
  auto lk = tg->lock();
  State& s = tg->state();
  s.token = platform::SecretString(kToken);
  s.settings.chat_id = 123456789;
  s.link_code = LinkCode{"ABCDEFGH", 1000};
  s.official_link = OfficialLink{"LNK1", "x_bot", "https://t.me/x_bot?start=LNK1", 1000};
  const std::string open = json::write_text(status_of(s, 999));
  EXPECT_EQ(open.find(kToken), std::string::npos);
  EXPECT_EQ(open.find("123456789"), std::string::npos);
  EXPECT_EQ(open,
            R"({"mode":"own","official":{"bot":"OstrelQuarven_bot","available":null,"signedIn":null,"linked":false,)"
            R"("chatLabel":null,"linkedAt":null,"linking":{"code":"LNK1","expiresAtMs":1000,"bot":"x_bot"},)"
            R"("blocked":false,"paused":false,"unavailable":false,"queued":0,"checkError":null},"tokenSet":true,)"
            R"("botUsername":null,"linked":true,"chatLabel":null,"linking":{"code":"ABCDEFGH","expiresAtMs":1000},)"
            R"("prefs":{"enabled":false,"commandsEnabled":false,"categories":{"killSwitch":true,"botError":true,)"
            R"("stopLoss":true,"dealClosed":true}},"lastError":null,"lastSentAt":null})");
  const auto later = status_of(s, 1000);
  EXPECT_FALSE(later.linking);
  EXPECT_FALSE(later.official.linking);
  s.settings_unreadable = "";
  EXPECT_NE(json::write_text(status_of(s, 0)).find(R"("settingsUnreadable":"")"), std::string::npos);
}

TEST_F(TelegramStateTest, RemovingTheOwnBotDeletesTheTokenAndForgetsTheChat) {
  ASSERT_TRUE(keys->set(kTokenEntry, platform::SecretString(kToken)));
  restore_state(app);
  {
    auto lk = tg->lock();
    tg->state().settings.chat_id = 5;
    tg->state().settings.bot_username = "mine_bot";
    tg->state().last_error = "telegramChatUnreachable";
  }
  auto st = remove_own_bot(app, *tg);
  ASSERT_TRUE(st) << st.error();
  EXPECT_FALSE(st->token_set || st->linked || st->bot_username || st->last_error);
  EXPECT_FALSE(keys->peek(kTokenEntry));
  EXPECT_FALSE(json::read_text<Settings>(meta(kSettingsKey).value()).value().chat_id);
}

TEST(TelegramQueue, PushExpireAndClear) {
  SendQueue q;
  for (std::uint64_t i = 0; i < 11; ++i) queue_push(q, {"m" + std::to_string(i), 1000 + i});
  ASSERT_EQ(q.entries.size(), 10u);
  EXPECT_EQ(q.entries.front().text, "m1");
  EXPECT_EQ(q.entries.back().text, "m10");
  EXPECT_EQ(q.dropped, 1u);

  queue_expire(q, 1001 + kQueueExpiryMs);  // m1 is exactly 600000 ms old, m2 599999
  EXPECT_EQ(q.entries.front().text, "m2");
  EXPECT_EQ(q.dropped, 2u);

  q.paused_until_mono_ms = 5;
  queue_clear(q);
  EXPECT_TRUE(q.entries.empty());
  EXPECT_EQ(q.dropped, 11u);
  EXPECT_EQ(q.paused_until_mono_ms, 0u);
  queue_push(q, {"x", 1});
  queue_empty(q);
  EXPECT_EQ(q.dropped, 0u);
  EXPECT_TRUE(q.entries.empty());
}

}  // namespace
}  // namespace velmora::telegram
