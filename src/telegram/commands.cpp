#include "telegram/commands.hpp"

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "membership/manager.hpp"
#include "telegram/api.hpp"
#include "telegram/command_bot.hpp"
#include "telegram/official.hpp"
#include "telegram/tasks.hpp"
#include "vault/credential.hpp"

namespace velmora::telegram::commands {

namespace {

using Account = membership::MembershipManager;
using official::RelayError;

constexpr std::chrono::milliseconds kGetMeTimeout{15'000};

const char* on_off(bool v) { return v ? "on" : "off"; }

Result<TelegramStatus> saved_then_status(lib::App& app, TelegramManager& tg, const Settings& copy) {
  if (auto saved = save_settings(app, copy); !saved) return std::unexpected(saved.error());
  return reply_status(app, tg);
}

// Every queued message dropped without a report: nothing meant for the old target is sent later.
void empty_send_queue(TelegramManager& tg) {
  {
    auto q = tg.queue_lock();
    queue_empty(tg.queue());
  }
  auto lk = tg.lock();
  tg.state().official_queued = 0;
}

// One relay operation with the session steps; "tvSignedOut" comes back as "tgSignedOut".
template <class F>
auto relay_call(TelegramManager& tg, Account& account, F f) {
  const std::string base = account.api_base();
  auto r =
      tvlink::api::with_session(account, [&](std::string_view token) { return f(tg.relay_client(), base, token); });
  if (!r) r = std::unexpected(official::map_signed_out(std::move(r.error())));
  return r;
}

}  // namespace

TelegramStatus reply_status(lib::App& app, TelegramManager& tg) {
  auto lk = tg.lock();
  return status_of(tg.state(), app.clock().wall_ms());
}

TelegramStatus status(lib::App& app, TelegramManager& tg, Account& account) {
  Mode mode;
  {
    auto lk = tg.lock();
    mode = tg.state().mode();
  }
  if (mode == Mode::official) official_live_check(app, tg, account);
  return reply_status(app, tg);
}

Result<TelegramStatus> set_mode(lib::App& app, TelegramManager& tg, Mode mode) {
  Settings copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    if (s.settings.mode == mode) return status_of(s, app.clock().wall_ms());
    s.settings.mode = mode;
    s.link_code.reset();
    s.official_link.reset();
    s.last_error.reset();
    // Nothing from before the switch is notified in the new mode.
    if (auto base = tasks::rebaseline(app, s); !base) {
      s.last_error = base.error();
      s.last_error_from_poll = false;
      ++s.generation;
    }
    copy = s.settings;
  }
  empty_send_queue(tg);
  return saved_then_status(app, tg, copy);
}

Result<TelegramStatus> set_prefs(lib::App& app, TelegramManager& tg, const Prefs& prefs) {
  Settings copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    const Mode mode = s.mode();
    // Commands are the own bot's; the official bot keeps what was stored.
    const bool commands = mode == Mode::own ? prefs.commands_enabled : s.settings.commands_enabled;
    const bool wants_any = mode == Mode::own ? prefs.enabled || prefs.commands_enabled : prefs.enabled;
    bool enabled = false;
    if (wants_any) {
      const bool linked = mode == Mode::own ? s.settings.chat_id.has_value() : s.settings.official_linked;
      if (!linked) return fail("telegramNotLinked");
      if (prefs.enabled) {
        if (!s.settings.enabled)
          if (auto base = tasks::rebaseline(app, s); !base) return std::unexpected(base.error());
        enabled = true;
      }
    }
    s.settings.enabled = enabled;
    s.settings.commands_enabled = commands;
    s.settings.categories = prefs.categories;
    copy = s.settings;
  }
  return saved_then_status(app, tg, copy);
}

Result<TelegramStatus> test(lib::App& app, TelegramManager& tg) {
  std::optional<platform::SecretString> token;
  std::int64_t chat_id = 0;
  bool enabled = false, commands = false;
  {
    auto lk = tg.lock();
    const State& s = tg.state();
    if (s.mode() == Mode::own) {
      if (!s.token) return fail("telegramNoToken");
      if (!s.settings.chat_id) return fail("telegramNotLinked");
      token = s.token->clone();
      chat_id = *s.settings.chat_id;
    } else if (!s.settings.official_linked) {
      return fail("telegramNotLinked");
    }
    enabled = s.settings.enabled;
    commands = s.settings.commands_enabled;
  }
  const bool live = is_live(app);

  if (token) {
    const std::string text = fmt::format("{}\nTest message. Notifications are {}. Commands are {}.", reply_header(live),
                                         on_off(enabled), on_off(commands));
    auto sent = tasks::send_message_paced(app, *token, chat_id, text);
    token.reset();  // wiped
    if (!sent) return std::unexpected(sent.error());
    return reply_status(app, tg);
  }

  const std::string text = fmt::format("{}\nTest message. Notifications are {}.", reply_header(live), on_off(enabled));
  const auto account = app.state<Account>();
  official::RelayResult<void> sent = tvlink::api::relay_fail("tgSignedOut");
  if (account) sent = tasks::send_official_with_retry(tg, *account, text);
  std::optional<Settings> copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    if (sent) {
      s.last_sent_at = app.clock().wall_ms();
      s.official_blocked = false;
      s.official_unavailable = false;
      s.last_error.reset();
    } else {
      const std::string code = tvlink::api::error_code(sent.error());
      s.official_unavailable = code == "tgUnavailable";
      if (code == "tgNotLinked") {
        mark_official_unlinked(s);
        copy = s.settings;
      } else if (code == "tgBlocked") {
        s.official_blocked = true;
      }
    }
  }
  // A failing save is the error; otherwise the send's own code.
  if (copy)
    if (auto saved = save_settings(app, *copy); !saved) return std::unexpected(saved.error());
  if (!sent) return fail(tvlink::api::error_code(sent.error()));
  return reply_status(app, tg);
}

Result<TelegramStatus> set_token(lib::App& app, TelegramManager& tg, const platform::SecretString& given) {
  auto checked = validate_token(given.view());
  if (!checked) return std::unexpected(checked.error());
  platform::SecretString token = platform::SecretString::take(*checked);

  auto me = api::call_method(tg, token, "getMe", json::Value::object(), kGetMeTimeout);
  if (!me) return std::unexpected(me.error());
  const auto username = me->is_object() ? me->find("username") : me->end();
  if (!me->is_object() || username == me->end() || !username->is_string()) return fail("telegramBadResponse");
  std::string bot_username = username->get<std::string>();

  const auto& credentials = app.credentials();
  if (!credentials || !credentials->set(kTokenEntry, token)) return fail("telegramKeychainFailed");

  Settings copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    // The same token again keeps the linked chat; another bot cannot reach it.
    if (!s.token || !(*s.token == token)) forget_chat(s);
    s.token = std::move(token);  // the old text is wiped as it is replaced
    s.settings.bot_username = std::move(bot_username);
    s.last_error.reset();
    copy = s.settings;
  }
  return saved_then_status(app, tg, copy);
}

Result<TelegramStatus> link_code(lib::App& app, TelegramManager& tg) {
  auto lk = tg.lock();
  State& s = tg.state();
  if (!s.token) return fail("telegramNoToken");
  const std::uint64_t now = app.clock().wall_ms();
  s.link_code = LinkCode{make_link_code(kLinkCodeLength), now + kLinkCodeLifetimeMs};
  return status_of(s, now);
}

Result<TelegramStatus> remove(lib::App& app, TelegramManager& tg) { return remove_own_bot(app, tg); }

Result<TelegramStatus> start_over(lib::App& app, TelegramManager& tg) {
  tg.unreadable_guard.store(false);
  Settings copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    s.settings_unreadable.reset();
    s.last_error.reset();
    copy = s.settings;
  }
  return saved_then_status(app, tg, copy);
}

void official_live_check(lib::App& app, TelegramManager& tg, Account& account) {
  const auto reply = relay_call(tg, account, official::status);
  std::optional<Settings> copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    if (!reply) {
      const std::string code = tvlink::api::error_code(reply.error());
      s.official_signed_in = code != "tgSignedOut";
      if (code == "tgSignedOut")
        s.official_check_error.reset();
      else
        s.official_check_error = code;
    } else {
      s.official_signed_in = true;
      s.official_available = reply->available;
      s.official_bot = reply->bot;
      s.official_check_error.reset();
      const Settings before = s.settings;
      if (reply->linked) {
        // A new link hears nothing that happened before it.
        if (mark_official_linked(s, reply->chat_label, reply->linked_at) && s.mode() == Mode::official)
          if (auto base = tasks::rebaseline(app, s); !base) {
            s.last_error = base.error();
            s.last_error_from_poll = false;
          }
      } else if (s.settings.official_linked) {
        mark_official_unlinked(s);
      }
      if (s.settings != before) copy = s.settings;
    }
  }
  // Kept in memory when the save fails; the next successful save carries it.
  if (copy) (void)save_settings(app, *copy);
}

Result<TelegramStatus> official_link(lib::App& app, TelegramManager& tg, Account& account) {
  {
    auto lk = tg.lock();
    if (tg.state().mode() == Mode::own) return fail("tgNotOfficial");
  }
  const std::uint64_t requested_at = app.clock().wall_ms();
  auto offer =
      relay_call(tg, account, [requested_at](const auto& client, std::string_view base, std::string_view token) {
        return official::link_code(client, base, token, requested_at);
      });
  if (!offer) return fail(tvlink::api::error_code(offer.error()));
  auto lk = tg.lock();
  State& s = tg.state();
  s.official_bot = offer->bot;
  s.official_link = std::move(*offer);
  s.official_signed_in = true;
  return status_of(s, app.clock().wall_ms());
}

Result<TelegramStatus> official_open(lib::App& app, TelegramManager& tg) {
  std::string link;
  {
    auto lk = tg.lock();
    const State& s = tg.state();
    if (!s.official_link || app.clock().wall_ms() >= s.official_link->expires_at_ms ||
        !official::is_deep_link(s.official_link->deep_link))
      return fail("tgLinkExpired");
    link = s.official_link->deep_link;
  }
  if (!app.opener().open(link)) return fail("tgOpenFailed");
  return reply_status(app, tg);
}

Result<TelegramStatus> official_unlink(lib::App& app, TelegramManager& tg, Account& account) {
  const auto unlinked = relay_call(tg, account, official::unlink);
  if (!unlinked) return fail(tvlink::api::error_code(unlinked.error()));
  Settings copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    mark_official_unlinked(s);
    s.last_error.reset();
    copy = s.settings;
  }
  empty_send_queue(tg);
  return saved_then_status(app, tg, copy);
}

void register_commands(lib::Dispatcher& t) {
  using lib::app_handle;
  using lib::arg;
  using lib::command;
  using lib::managed;
  using lib::Run;
  using Tg = std::shared_ptr<TelegramManager>;
  using Acc = std::shared_ptr<Account>;
  const auto tg = [] { return managed<TelegramManager>("tg"); };
  const auto account = [] { return managed<Account>("membership"); };

  t.add(command(
      "telegram_status", Run::task, [](lib::App& app, const Tg& m, const Acc& a) { return status(app, *m, *a); },
      app_handle(), tg(), account()));
  t.add(command(
      "telegram_set_mode", Run::task, [](lib::App& app, const Tg& m, Mode mode) { return set_mode(app, *m, mode); },
      app_handle(), tg(), arg<Mode>("mode")));
  t.add(command(
      "telegram_set_prefs", Run::at_once,
      [](lib::App& app, const Tg& m, const Prefs& p) { return set_prefs(app, *m, p); }, app_handle(), tg(),
      arg<Prefs>("prefs")));
  t.add(command(
      "telegram_test", Run::task, [](lib::App& app, const Tg& m) { return test(app, *m); }, app_handle(), tg()));
  t.add(command(
      "telegram_set_token", Run::task,
      [](lib::App& app, const Tg& m, const platform::SecretString& token) { return set_token(app, *m, token); },
      app_handle(), tg(), arg<platform::SecretString>("token")));
  t.add(command(
      "telegram_link_code", Run::at_once, [](lib::App& app, const Tg& m) { return link_code(app, *m); }, app_handle(),
      tg()));
  t.add(command(
      "telegram_remove", Run::at_once, [](lib::App& app, const Tg& m) { return remove(app, *m); }, app_handle(), tg()));
  t.add(command(
      "telegram_start_over", Run::at_once, [](lib::App& app, const Tg& m) { return start_over(app, *m); }, app_handle(),
      tg()));
  t.add(command(
      "telegram_official_link", Run::task,
      [](lib::App& app, const Tg& m, const Acc& a) { return official_link(app, *m, *a); }, app_handle(), tg(),
      account()));
  t.add(command(
      "telegram_official_open", Run::at_once, [](lib::App& app, const Tg& m) { return official_open(app, *m); },
      app_handle(), tg()));
  t.add(command(
      "telegram_official_unlink", Run::task,
      [](lib::App& app, const Tg& m, const Acc& a) { return official_unlink(app, *m, *a); }, app_handle(), tg(),
      account()));
}

}  // namespace velmora::telegram::commands
