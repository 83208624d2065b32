// The Telegram commands against the real state, store and relay client: the Bot API and the maker's relay as
// local fakes, the clock set by the test.
#include "telegram/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bot/manager.hpp"
#include "fakes/error_of.hpp"
#include "fakes/maker_tgrelay.hpp"
#include "fakes/telegram_api.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/url_opener.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "membership/manager.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "store/trades.hpp"

namespace velmora::telegram::commands {
namespace {

using fakes::FakeReply;
using fakes::MakerTgRelay;

constexpr std::uint64_t kNow = 1'766'000'000'000;
const std::string kToken = "424242:AAH" + std::string(33, 'c');
const std::string kOtherToken = "515151:BBH" + std::string(33, 'd');

class TelegramCommands : public ::testing::Test {
 protected:
  TelegramCommands() {
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(std::make_shared<bot::BotManager>(&clock));
    app.manage(account);
    app.manage(tg);
    EXPECT_TRUE(account->sign_in("ann@example.com", "pw"));
  }

  State& state() { return tg->state(); }
  template <class F>
  auto with_state(F f) {
    auto lk = tg->lock();
    return f(tg->state());
  }
  std::string meta() {
    auto v = store::meta::get(*app.state<store::StoreManager>(), kSettingsKey);
    return v && *v ? **v : "<none>";
  }
  Settings stored() { return json::read_text<Settings>(meta()).value(); }
  void mark_meta() { ASSERT_TRUE(store::meta::set(*app.state<store::StoreManager>(), kSettingsKey, "{}")); }
  void close_trade(int n) {
    store::TradeRecord t;
    t.signal_id = "sig-" + std::to_string(n);
    t.bot_kind = "spot";
    t.symbol = "ETHUSDT";
    t.exit_reason = "tp";
    t.opened_at = clock.wall_ms() - 1000;
    t.closed_at = clock.wall_ms();
    ASSERT_TRUE(store::trades::record_close(*app.state<store::StoreManager>(), t, t.signal_id, t.bot_kind));
  }
  std::size_t queued() {
    auto q = tg->queue_lock();
    return tg->queue().entries.size();
  }
  void own(std::optional<std::int64_t> chat, bool enabled = false) {
    with_state([&](State& s) {
      s.settings.mode = Mode::own;
      s.token = platform::SecretString(kToken);
      s.settings.chat_id = chat;
      s.settings.chat_label = chat ? std::optional<std::string>("@ann") : std::nullopt;
      s.settings.enabled = enabled;
    });
  }
  void official(bool linked, bool enabled = false) {
    if (linked) relay.link_chat("@ann");
    with_state([&](State& s) {
      s.settings.mode = Mode::official;
      s.settings.official_linked = linked;
      s.settings.enabled = enabled;
    });
  }

  fakes::TempDir dir;
  platform::ManualClock clock{kNow, 1};
  std::shared_ptr<platform::MemoryCredentialStore> keys = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<fakes::RecordingUrlOpener> opener = std::make_shared<fakes::RecordingUrlOpener>();
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .opener = opener, .clock = &clock, .credentials = keys}};
  fakes::MakerService svc;
  MakerTgRelay relay{svc};
  fakes::FakeTelegramApi bot{kToken};
  std::shared_ptr<TelegramManager> tg = std::make_shared<TelegramManager>(bot.base_url());
  std::shared_ptr<membership::MembershipManager> account =
      std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
          .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>(), .clock = &clock});
};

TEST_F(TelegramCommands, SetModeSwitchesOnceDroppingOffersAndTheQueue) {
  const auto pending = [&] {
    with_state([&](State& s) {
      s.link_code = LinkCode{"K7M2Q9XA", kNow + 1000};
      s.official_link = OfficialLink{"LNK", "bot", "https://t.me/bot?start=LNK", kNow + 1000};
      s.last_error = "tgTimeout";
    });
    auto q = tg->queue_lock();
    queue_push(tg->queue(), {"waiting", kNow});
  };
  official(false);
  pending();
  ASSERT_TRUE(set_mode(app, *tg, Mode::official));
  with_state([](State& s) {
    EXPECT_TRUE(s.link_code && s.official_link);
    EXPECT_EQ(s.last_error, "tgTimeout");
  });
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(meta(), "<none>");

  // Not chosen, a token held: already own in effect, yet the choice is stored and everything pending dropped.
  with_state([](State& s) {
    s.settings.mode.reset();
    s.token = platform::SecretString(kToken);
  });
  close_trade(1);
  const auto generation = with_state([](State& s) { return s.generation; });
  const auto st = set_mode(app, *tg, Mode::own);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->mode, Mode::own);
  with_state([&](State& s) {
    EXPECT_FALSE(s.link_code || s.official_link || s.last_error);
    EXPECT_EQ(s.settings.cursors.trade_id, 1);
    EXPECT_GT(s.generation, generation);
    EXPECT_EQ(s.official_queued, 0u);
  });
  EXPECT_EQ(queued(), 0u);
  {
    auto q = tg->queue_lock();
    EXPECT_EQ(tg->queue().dropped, 0u);
  }
  EXPECT_EQ(stored().mode, Mode::own);
  EXPECT_EQ(stored().cursors.trade_id, 1);
}

TEST_F(TelegramCommands, SetPrefsNeedsALinkedChatAndBaselinesOnlyWhenSwitchingOn) {
  const Categories some{true, false, true, false};
  own(std::nullopt);
  EXPECT_EQ(set_prefs(app, *tg, Prefs{false, true, some}).error(), "telegramNotLinked");
  EXPECT_EQ(set_prefs(app, *tg, Prefs{true, false, some}).error(), "telegramNotLinked");
  EXPECT_EQ(meta(), "<none>");
  // Both off always passes and still stores the categories.
  ASSERT_TRUE(set_prefs(app, *tg, Prefs{false, false, some}));
  EXPECT_EQ(stored().categories, some);

  own(77);
  auto st = set_prefs(app, *tg, Prefs{false, true, {}});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->prefs, (Prefs{false, true, {}}));

  close_trade(1);
  ASSERT_TRUE(set_prefs(app, *tg, Prefs{true, true, {}}));
  EXPECT_EQ(stored().cursors.trade_id, 1);
  close_trade(2);
  ASSERT_TRUE(set_prefs(app, *tg, Prefs{true, false, {}}));  // already on: the cursors stay
  EXPECT_EQ(stored().cursors.trade_id, 1);
  EXPECT_FALSE(stored().commands_enabled);

  // Official: commands keep what was stored; only notifications need the link.
  official(false);
  with_state([](State& s) { s.settings.commands_enabled = true; });
  EXPECT_EQ(set_prefs(app, *tg, Prefs{true, false, {}}).error(), "telegramNotLinked");
  st = set_prefs(app, *tg, Prefs{false, false, some});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->prefs, (Prefs{false, true, some}));
  official(true);
  st = set_prefs(app, *tg, Prefs{true, false, {}});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->prefs, (Prefs{true, true, {}}));
  EXPECT_EQ(stored().cursors.trade_id, 2);

  // After an unreadable start nothing is saved until the user starts over.
  tg->unreadable_guard = true;
  with_state([](State& s) { s.settings_unreadable = "telegram.settings.unreadable.1"; });
  EXPECT_EQ(set_prefs(app, *tg, Prefs{false, false, {}}).error(), "tgSettingsUnreadable");
  st = start_over(app, *tg);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->settings_unreadable);
  EXPECT_FALSE(stored().enabled);
  EXPECT_TRUE(set_prefs(app, *tg, Prefs{true, false, {}}));
}

TEST_F(TelegramCommands, TestMessageInBothModes) {
  EXPECT_EQ(test(app, *tg).error(), "telegramNotLinked");  // official, nothing linked
  with_state([](State& s) { s.settings.mode = Mode::own; });
  EXPECT_EQ(test(app, *tg).error(), "telegramNoToken");
  own(std::nullopt);
  EXPECT_EQ(test(app, *tg).error(), "telegramNotLinked");

  own(77, false);
  ASSERT_TRUE(test(app, *tg));
  ASSERT_EQ(bot.messages().size(), 1u);
  EXPECT_EQ(bot.messages()[0].chat_id, 77);
  EXPECT_EQ(bot.messages()[0].text, "Velmora \u00b7 Paper\nTest message. Notifications are off. Commands are off.");
  bot.fail_sends(fakes::FakeTelegramApi::Failure::blocked);
  EXPECT_EQ(test(app, *tg).error(), "telegramChatUnreachable");

  official(true, true);
  with_state([](State& s) { s.official_unavailable = true; });
  const auto st = test(app, *tg);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(relay.sent(), std::vector<std::string>{"Velmora \u00b7 Paper\nTest message. Notifications are on."});
  EXPECT_EQ(st->last_sent_at, kNow);
  EXPECT_FALSE(st->official.unavailable);

  relay.script_sends({FakeReply{403, R"({"code":"tgBlocked"})"}});
  EXPECT_EQ(test(app, *tg).error(), "tgBlocked");
  with_state([](State& s) { EXPECT_TRUE(s.official_blocked); });

  // The relay no longer knows the chat: unlinked locally and saved, the command still fails with the code.
  relay.script_sends({FakeReply{409, "{}"}});
  EXPECT_EQ(test(app, *tg).error(), "tgNotLinked");
  with_state([](State& s) {
    EXPECT_FALSE(s.settings.official_linked);
    EXPECT_FALSE(s.settings.enabled);
  });
  EXPECT_FALSE(stored().official_linked);
}

TEST_F(TelegramCommands, SetTokenChecksStoresAndForgetsTheChatOnlyForAnotherBot) {
  EXPECT_EQ(set_token(app, *tg, platform::SecretString("12345:short")).error(), "telegramTokenFormat");
  EXPECT_TRUE(bot.server().requests().empty());
  // A well-formed token the Bot API does not know.
  EXPECT_EQ(set_token(app, *tg, platform::SecretString(kOtherToken)).error(), "telegramTokenRejected");

  // The same token as held keeps the chat; the stored copy is the trimmed token.
  own(77, true);
  auto st = set_token(app, *tg, platform::SecretString("  " + kToken + "\n"));
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(keys->peek(kTokenEntry), kToken);
  EXPECT_EQ(st->bot_username, "velmora_test_bot");
  EXPECT_TRUE(st->linked && st->prefs.enabled);
  EXPECT_EQ(stored().bot_username, "velmora_test_bot");
  EXPECT_EQ(meta().find(kToken), std::string::npos);

  // Replacing another bot's token forgets its chat.
  with_state([](State& s) {
    s.token = platform::SecretString(kOtherToken);
    s.settings.update_offset = 40;
  });
  st = set_token(app, *tg, platform::SecretString(kToken));
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->linked || st->prefs.enabled || st->chat_label);
  EXPECT_EQ(stored().update_offset, 0);

  // A refused keychain write changes nothing.
  with_state([](State& s) { s.token = platform::SecretString(kOtherToken); });
  keys->set_failing({.set = true});
  EXPECT_EQ(set_token(app, *tg, platform::SecretString(kToken)).error(), "telegramKeychainFailed");
  with_state([](State& s) { EXPECT_TRUE(*s.token == kOtherToken); });
  keys->set_failing({});

  bot.server().reply("POST", "/bot" + kToken + "/getMe", FakeReply{.body = R"({"ok":true,"result":{"id":1}})"});
  EXPECT_EQ(set_token(app, *tg, platform::SecretString(kToken)).error(), "telegramBadResponse");
}

TEST_F(TelegramCommands, LinkCodesAndRemoval) {
  EXPECT_EQ(link_code(app, *tg).error(), "telegramNoToken");
  own(std::nullopt);
  const auto first = link_code(app, *tg);
  ASSERT_TRUE(first && first->linking);
  EXPECT_EQ(first->linking->code.size(), 8u);
  EXPECT_EQ(first->linking->code.find_first_not_of("ABCDEFGHJKMNPQRSTUVWXYZ23456789"), std::string::npos);
  EXPECT_EQ(first->linking->expires_at_ms, kNow + 600'000);
  clock.advance(1000);
  const auto second = link_code(app, *tg);
  EXPECT_EQ(second->linking->expires_at_ms, kNow + 601'000);
  with_state([&](State& s) { EXPECT_EQ(s.link_code->code, second->linking->code); });
  EXPECT_EQ(meta(), "<none>");  // in memory only
  clock.set_wall(kNow + 601'000);
  EXPECT_FALSE(reply_status(app, *tg).linking);

  // Removal in official mode also switches the notifications off; the mode stays.
  ASSERT_TRUE(keys->set(kTokenEntry, platform::SecretString(kToken)));
  own(77, true);
  with_state([](State& s) {
    s.settings.mode = Mode::official;
    s.settings.bot_username = "velmora_test_bot";
  });
  const auto st = remove(app, *tg);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->token_set || st->linked || st->prefs.enabled || st->bot_username);
  EXPECT_EQ(st->mode, Mode::official);
  EXPECT_FALSE(keys->peek(kTokenEntry));
  EXPECT_EQ(stored().mode, Mode::official);
}

TEST_F(TelegramCommands, OfficialLinkOfferOpenedUntilItsExpiry) {
  own(std::nullopt);
  EXPECT_EQ(official_link(app, *tg, *account).error(), "tgNotOfficial");
  official(false);
  ASSERT_TRUE(official_link(app, *tg, *account));
  const auto st = official_link(app, *tg, *account);  // the second offer replaces the first
  ASSERT_TRUE(st && st->official.linking);
  EXPECT_EQ(st->official.linking->code, "LNK2");
  EXPECT_EQ(st->official.bot, "OstrelQuarven_bot");
  EXPECT_EQ(st->official.signed_in, true);
  EXPECT_EQ(json::Codec<TelegramStatus>::write(*st).dump().find("t.me"), std::string::npos);
  const std::uint64_t expiry = st->official.linking->expires_at_ms;

  clock.set_wall(expiry - 1);
  ASSERT_TRUE(official_open(app, *tg));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://t.me/OstrelQuarven_bot?start=LNK2"});
  own(std::nullopt);  // no mode check
  ASSERT_TRUE(official_open(app, *tg));
  opener->fail_with("no handler");
  EXPECT_EQ(official_open(app, *tg).error(), "tgOpenFailed");
  clock.set_wall(expiry);
  EXPECT_EQ(official_open(app, *tg).error(), "tgLinkExpired");
  with_state([&](State& s) {
    s.official_link->expires_at_ms = expiry + 10;
    s.official_link->deep_link = "https://t.me/x y";
  });
  EXPECT_EQ(official_open(app, *tg).error(), "tgLinkExpired");
  EXPECT_EQ(opener->opened().size(), 3u);

  account->sign_out();
  official(false);
  EXPECT_EQ(official_link(app, *tg, *account).error(), "tgSignedOut");
}

// The two commands by name through the table: their replies are the status the front end shows.
TEST_F(TelegramCommands, StartOverAndOfficialOpenAnswerByName) {
  lib::Dispatcher table(app);
  register_commands(table);
  table.ready();
  const auto call = [&](const std::string& name) {
    std::promise<lib::Reply> done;
    table.dispatch({name, json::Value::object(), false, [&](lib::Reply r) { done.set_value(std::move(r)); }});
    return done.get_future().get();
  };

  official(false);
  EXPECT_EQ(fakes::error_of(call("telegram_official_open")), "tgLinkExpired");
  ASSERT_TRUE(official_link(app, *tg, *account));
  auto opened = call("telegram_official_open");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://t.me/OstrelQuarven_bot?start=LNK1"});
  EXPECT_EQ((*opened)["mode"], "official");
  EXPECT_EQ((*opened)["official"]["linking"]["code"], "LNK1");
  EXPECT_FALSE(opened->contains("settingsUnreadable"));

  tg->unreadable_guard = true;
  with_state([](State& s) { s.settings_unreadable = "telegram.settings.unreadable.1"; });
  EXPECT_EQ(call("telegram_status")->value("settingsUnreadable", ""), "telegram.settings.unreadable.1");
  auto fresh = call("telegram_start_over");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_FALSE(fresh->contains("settingsUnreadable"));
  EXPECT_EQ((*fresh)["mode"], "official");
  EXPECT_FALSE(stored().enabled);
  EXPECT_TRUE(set_prefs(app, *tg, Prefs{false, false, {}})) << "saving works again after starting over";
}

TEST_F(TelegramCommands, OfficialUnlinkChangesNothingWhenTheRelayFails) {
  official(true, true);
  {
    auto q = tg->queue_lock();
    queue_push(tg->queue(), {"waiting", kNow});
  }
  svc.server().reply("DELETE", MakerTgRelay::kRelay, FakeReply{503, ""});
  EXPECT_EQ(official_unlink(app, *tg, *account).error(), "tgUnavailable");
  with_state([](State& s) { EXPECT_TRUE(s.settings.official_linked && s.settings.enabled); });
  EXPECT_EQ(queued(), 1u);

  relay.serve();
  const auto st = official_unlink(app, *tg, *account);
  ASSERT_TRUE(st) << st.error();
  EXPECT_FALSE(st->official.linked || st->prefs.enabled);
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(relay.linked());
  EXPECT_FALSE(stored().official_linked);
}

TEST_F(TelegramCommands, TheStatusChecksTheOfficialLinkAndNeverFails) {
  official(false);
  account->sign_out();
  auto st = status(app, *tg, *account);
  EXPECT_EQ(st.official.signed_in, false);
  EXPECT_FALSE(st.official.check_error);
  ASSERT_TRUE(account->sign_in("ann@example.com", "pw"));

  svc.server().reply("GET", MakerTgRelay::kRelay, FakeReply{503, ""});
  st = status(app, *tg, *account);
  EXPECT_EQ(st.official.signed_in, true);
  EXPECT_EQ(st.official.check_error, "tgUnavailable");

  // Rejected twice: one renewal, then "sessionExpired"; rejected once: the renewed session answers.
  svc.server().reply("GET", MakerTgRelay::kRelay, FakeReply{401, "{}"});
  EXPECT_EQ(status(app, *tg, *account).official.check_error, "sessionExpired");
  relay.serve();
  svc.server().reply_sequence(
      "GET", MakerTgRelay::kRelay,
      {FakeReply{401, "{}"}, FakeReply{200, R"({"available":true,"bot":"@@Maker_bot","linked":false})"}});
  st = status(app, *tg, *account);
  EXPECT_FALSE(st.official.check_error);
  EXPECT_EQ(st.official.available, true);
  EXPECT_EQ(st.official.bot, "Maker_bot");

  // A first link switches the notifications on and moves the cursors; the same answer again saves nothing.
  relay.serve();
  relay.link_chat("@ann");
  close_trade(1);
  st = status(app, *tg, *account);
  EXPECT_TRUE(st.official.linked && st.prefs.enabled);
  EXPECT_EQ(st.official.chat_label, "@ann");
  EXPECT_EQ(stored().cursors.trade_id, 1);
  EXPECT_TRUE(stored().official_linked);
  mark_meta();
  (void)status(app, *tg, *account);
  EXPECT_EQ(meta(), "{}");

  // The link gone at the relay: unlinked and off.
  ASSERT_TRUE(official_unlink(app, *tg, *account));
  with_state([](State& s) {
    s.settings.official_linked = true;
    s.settings.enabled = true;
  });
  st = status(app, *tg, *account);
  EXPECT_FALSE(st.official.linked || st.prefs.enabled);
  EXPECT_FALSE(stored().official_linked);

  // In own mode no relay call is made.
  own(77);
  svc.server().clear_requests();
  (void)status(app, *tg, *account);
  EXPECT_TRUE(svc.server().requests("GET", MakerTgRelay::kRelay).empty());
}

}  // namespace
}  // namespace velmora::telegram::commands
