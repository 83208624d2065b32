#pragma once
// The own bot's command side: the updates read from getUpdates, what one message asks for (a link by code, a
// command from the linked chat), the replies, and the poller that long-polls while there is something to hear.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "desk_link/messages.hpp"
#include "json/codec.hpp"
#include "telegram/manager.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::telegram {

inline constexpr std::int64_t kLongPollS = 25;
inline constexpr std::uint64_t kCommandMaxAgeMs = 120'000;
inline constexpr std::chrono::milliseconds kIdleWait{3'000};
inline constexpr std::chrono::milliseconds kPollFailureWait{10'000};

struct Chat {
  std::int64_t id = 0;
  std::optional<std::string> username;
  std::string type;
  std::optional<std::string> first_name;
};

struct Message {
  Chat chat;
  std::optional<std::string> text;
  std::int64_t date = 0;  // seconds since 1970
};

struct Update {
  std::int64_t update_id = 0;
  std::optional<Message> message;
};

enum class BotCommand : std::uint8_t { status, stop, help };

namespace action {
struct Link {
  std::optional<std::string> label;
  std::int64_t chat_id = 0;
  bool operator==(const Link&) const = default;
};
struct Command {
  std::int64_t chat_id = 0;
  BotCommand command = BotCommand::help;
  bool operator==(const Command&) const = default;
};
struct CommandsOff {
  std::int64_t chat_id = 0;
  bool operator==(const CommandsOff&) const = default;
};
struct Ignore {
  bool operator==(const Ignore&) const = default;
};
}  // namespace action

using UpdateAction = std::variant<action::Link, action::Command, action::CommandsOff, action::Ignore>;

// "@" and the user name, else the first name, else none.
std::optional<std::string> chat_label(const Chat& chat);

// A link needs the pending, unexpired code from a private chat (no age limit); a command needs the linked chat
// and a message at most 120 s old.
UpdateAction classify_update(const Update& update, std::optional<std::int64_t> linked_chat,
                             const std::optional<LinkCode>& link_code, bool commands_enabled, std::uint64_t now_ms);

// The result of getUpdates, or "telegramBadResponse".
Result<std::vector<Update>> read_updates(const json::Value& result);

// True when anything trades live: a signal bot or a live strategy state.
bool is_live(const lib::App& app);

std::string reply_header(bool live);
std::string help_reply(bool live);
// Today's net shows "unknown" when the day's result could not be read.
std::string status_reply(bool live, const desk_link::DeskStatus& snapshot, bool today_known);
std::string stop_reply(bool live, bool stopped, std::optional<std::int64_t> open);
std::string commands_off_reply(bool live);
std::string linked_reply(bool live, bool commands_enabled);

}  // namespace velmora::telegram

namespace velmora::telegram::tasks {

// One pass of the poller: decide, long-poll once, act on the batch. Answers how long to wait before the next
// pass (zero after a successful poll).
std::chrono::milliseconds poll_once(lib::App& app, TelegramManager& tg, std::stop_token stop);
// Passes until the stop is requested.
void poll_loop(lib::App& app, TelegramManager& tg, std::stop_token stop);

}  // namespace velmora::telegram::tasks

namespace velmora::json {

template <>
struct Codec<telegram::Chat> : RecordCodec<telegram::Chat> {
  using C = telegram::Chat;
  static constexpr std::string_view kName = "Chat";
  static constexpr auto kFields = std::tuple{required("id", &C::id), defaulted("username", &C::username),
                                             defaulted("type", &C::type), defaulted("first_name", &C::first_name)};
};

template <>
struct Codec<telegram::Message> : RecordCodec<telegram::Message> {
  using C = telegram::Message;
  static constexpr std::string_view kName = "Message";
  static constexpr auto kFields =
      std::tuple{required("chat", &C::chat), defaulted("text", &C::text), defaulted("date", &C::date)};
};

template <>
struct Codec<telegram::Update> : RecordCodec<telegram::Update> {
  using C = telegram::Update;
  static constexpr std::string_view kName = "Update";
  static constexpr auto kFields = std::tuple{required("update_id", &C::update_id), defaulted("message", &C::message)};
};

}  // namespace velmora::json
