#include "telegram/command_bot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "portfolio/snapshot.hpp"
#include "telegram/texts.hpp"
#include "util/text.hpp"

namespace velmora::telegram {

namespace {

// The length of the UTF-8 character that begins with `lead`; the text is valid UTF-8.
std::size_t char_len(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The words of a valid UTF-8 text, split on Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    const bool space = text::contains_ws(text.substr(i, n));
    if (space && word_start != std::string_view::npos) {
      out.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += n;
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

bool is_start_word(std::string_view w) { return w == "/start" || w.starts_with("/start@"); }

BotCommand command_of(std::string_view first_word) {
  const std::string word = text::ascii_lower(first_word.substr(0, first_word.find('@')));
  if (word == "/status") return BotCommand::status;
  if (word == "/stop") return BotCommand::stop;
  return BotCommand::help;
}

// date × 1000, 0 for a negative date, saturated instead of wrapping.
std::uint64_t date_ms(std::int64_t date) {
  if (date <= 0) return 0;
  const auto d = static_cast<std::uint64_t>(date);
  if (d > std::numeric_limits<std::uint64_t>::max() / 1000) return std::numeric_limits<std::uint64_t>::max();
  return d * 1000;
}

}  // namespace

std::optional<std::string> chat_label(const Chat& chat) {
  if (chat.username) return "@" + *chat.username;
  return chat.first_name;
}

UpdateAction classify_update(const Update& update, std::optional<std::int64_t> linked_chat,
                             const std::optional<LinkCode>& link_code, bool commands_enabled, std::uint64_t now_ms) {
  if (!update.message || !update.message->text) return action::Ignore{};
  const Message& m = *update.message;
  const std::string valid = text::to_valid_utf8(*m.text);
  const std::string_view text = text::trim_ws(valid);

  if (link_code && now_ms < link_code->expires_at_ms && m.chat.type == "private") {
    const auto words = words_of(text);
    if (words.size() == 2 && is_start_word(words[0]) && words[1] == link_code->code)
      return action::Link{chat_label(m.chat), m.chat.id};
  }

  if (!linked_chat || m.chat.id != *linked_chat || text.empty() || text.front() != '/') return action::Ignore{};
  const std::uint64_t sent = date_ms(m.date);
  if (sent < now_ms && now_ms - sent > kCommandMaxAgeMs) return action::Ignore{};
  if (!commands_enabled) return action::CommandsOff{m.chat.id};
  const auto words = words_of(text);
  return action::Command{m.chat.id, command_of(words.empty() ? std::string_view() : words[0])};
}

Result<std::vector<Update>> read_updates(const json::Value& result) {
  auto updates = json::Codec<std::vector<Update>>::read(result);
  if (!updates) return fail("telegramBadResponse");
  return std::move(*updates);
}

bool is_live(const lib::App& app) {
  if (const auto bots = app.state<bot::BotManager>(); bots && bots->has_live_exposure()) return true;
  if (const auto live = app.state<portfolio::LiveStrategies>())
    for (const auto& s : live->states())
      if (s.enabled || s.last_real_qty != 0.0) return true;
  return false;
}

std::string reply_header(bool live) { return fmt::format("{} \u00b7 {}", kProductName, live ? "LIVE" : "Paper"); }

std::string help_reply(bool live) {
  return reply_header(live) +
         "\n/status: bots running, open positions, today's net.\n/stop: stop new entries on every bot. Open "
         "positions stay open.";
}

std::string status_reply(bool live, const desk_link::DeskStatus& snapshot, bool today_known) {
  std::string running = "0";
  if (!snapshot.bots_running.empty())
    running = fmt::format("{} ({})", snapshot.bots_running.size(), fmt::join(snapshot.bots_running, ", "));
  // The record's 0 for a day that could not be read is not shown as a flat day.
  const std::string today = today_known ? texts::signed_amount(snapshot.today_net_pct) + "%" : "unknown";
  return fmt::format("{}\nBots running: {}\nOpen positions: {}\nToday net: {}\nDaily loss stop: {}",
                     reply_header(live), running, snapshot.open_positions, today,
                     snapshot.kill_switch_tripped ? "tripped" : "not tripped");
}

std::string stop_reply(bool live, bool stopped, std::optional<std::int64_t> open) {
  if (!stopped) return reply_header(live) + "\nStop failed. Check the app.";
  return fmt::format(
      "{}\nNew entries stopped on every bot (signal, DCA, Grid). Nothing was closed. Open positions still managed: "
      "{}.",
      reply_header(live), open ? std::to_string(*open) : std::string("unknown"));
}

std::string commands_off_reply(bool live) {
  return reply_header(live) + "\nCommands are off. Turn them on in Settings, Notifications, Telegram.";
}

std::string linked_reply(bool live, bool commands_enabled) {
  return fmt::format("{}\nLinked to this chat. Notifications are on. Commands are {}.", reply_header(live),
                     commands_enabled ? "on" : "off");
}

}  // namespace velmora::telegram
