#include <algorithm>
#include <limits>

#include "json/text.hpp"
#include "lib/app.hpp"
#include "link/remote.hpp"
#include "platform/tasks.hpp"
#include "portfolio/snapshot.hpp"
#include "telegram/api.hpp"
#include "telegram/command_bot.hpp"
#include "telegram/tasks.hpp"

namespace velmora::telegram::tasks {

namespace {

constexpr std::chrono::milliseconds kPollRequestTimeout{(kLongPollS + 10) * 1000};

struct PollPlan {
  platform::SecretString token;
  std::int64_t offset = 0;
};

// Only in the own bot's mode (chosen or not yet chosen), with a token, and while a code waits or the linked chat
// may send commands.
std::optional<PollPlan> decide(lib::App& app, TelegramManager& tg) {
  const std::uint64_t now = app.clock().wall_ms();
  auto lk = tg.lock();
  const State& s = tg.state();
  if (s.settings.mode == Mode::official || !s.token) return std::nullopt;
  const bool code_pending = s.link_code && now < s.link_code->expires_at_ms;
  const bool commands_heard = s.settings.chat_id && s.settings.commands_enabled;
  if (!code_pending && !commands_heard) return std::nullopt;
  return PollPlan{s.token->clone(), s.settings.update_offset};
}

bool same_token(const State& s, const platform::SecretString& used) { return s.token && *s.token == used; }

void save_or_record(lib::App& app, const Settings& copy) {
  if (auto saved = save_settings(app, copy); !saved) set_last_error(app, saved.error(), false);
}

void link_chat(lib::App& app, TelegramManager& tg, const platform::SecretString& token, const action::Link& link) {
  Settings copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    s.settings.chat_id = link.chat_id;
    s.settings.chat_label = link.label;
    s.settings.enabled = true;
    s.link_code.reset();
    // The chat hears nothing that happened before it was linked.
    if (auto base = rebaseline(app, s); !base) {
      s.last_error = base.error();
      s.last_error_from_poll = false;
    }
    copy = s.settings;
  }
  save_or_record(app, copy);
  (void)send_message_paced(app, token, link.chat_id, linked_reply(is_live(app), copy.commands_enabled));
}

std::string command_reply(lib::App& app, BotCommand command) {
  switch (command) {
    case BotCommand::status: {
      const auto reading = portfolio::read(app);
      return status_reply(is_live(app), reading.status, reading.today_known);
    }
    case BotCommand::stop: {
      const auto outcome = link::stop_opening_all(app, desk_link::BotSelector::All);
      const auto open = outcome.counts().find("open");
      return stop_reply(is_live(app), outcome.code() == "stopped",
                        open != outcome.counts().end() ? std::optional<std::int64_t>(open->second) : std::nullopt);
    }
    case BotCommand::help:
      break;
  }
  return help_reply(is_live(app));
}

void act(lib::App& app, TelegramManager& tg, const platform::SecretString& token, const UpdateAction& a) {
  if (const auto* link = std::get_if<action::Link>(&a)) {
    link_chat(app, tg, token, *link);
  } else if (const auto* cmd = std::get_if<action::Command>(&a)) {
    (void)send_message_paced(app, token, cmd->chat_id, command_reply(app, cmd->command));
  } else if (const auto* off = std::get_if<action::CommandsOff>(&a)) {
    (void)send_message_paced(app, token, off->chat_id, commands_off_reply(is_live(app)));
  }
}

}  // namespace

std::chrono::milliseconds poll_once(lib::App& app, TelegramManager& tg, std::stop_token stop) {
  const auto plan = decide(app, tg);
  if (!plan) return kIdleWait;

  json::Value body = json::Value::object();
  body["offset"] = plan->offset;
  body["timeout"] = kLongPollS;
  body["allowed_updates"] = json::Value::array({"message"});
  auto result = api::call_method(tg, plan->token, "getUpdates", body, kPollRequestTimeout, stop);
  if (stop.stop_requested()) return std::chrono::milliseconds(0);
  auto updates = result ? read_updates(*result) : Result<std::vector<Update>>(std::unexpected(result.error()));
  if (!updates) {
    set_last_error(app, updates.error(), true);
    return kPollFailureWait;
  }
  {
    auto lk = tg.lock();
    State& s = tg.state();
    if (s.last_error && s.last_error_from_poll) s.last_error.reset();
  }

  std::int64_t next_offset = plan->offset;
  for (const Update& u : *updates) {
    if (u.update_id < std::numeric_limits<std::int64_t>::max()) next_offset = std::max(next_offset, u.update_id + 1);
    if (!u.message) continue;
    UpdateAction a;
    {
      auto lk = tg.lock();
      const State& s = tg.state();
      // Fetched with a token that was removed or replaced meanwhile: not this bot's messages any more.
      if (!same_token(s, plan->token)) continue;
      a = classify_update(u, s.settings.chat_id, s.link_code, s.settings.commands_enabled, app.clock().wall_ms());
    }
    act(app, tg, plan->token, a);
  }

  if (next_offset != plan->offset) {
    std::optional<Settings> copy;
    {
      auto lk = tg.lock();
      State& s = tg.state();
      if (same_token(s, plan->token)) {
        s.settings.update_offset = next_offset;
        copy = s.settings;
      }
    }
    if (copy) save_or_record(app, *copy);
  }
  return std::chrono::milliseconds(0);
}

void poll_loop(lib::App& app, TelegramManager& tg, std::stop_token stop) {
  while (!stop.stop_requested()) {
    const auto wait = poll_once(app, tg, stop);
    if (wait.count() > 0 && !platform::Runtime::sleep_for(stop, wait)) return;
  }
}

}  // namespace velmora::telegram::tasks
