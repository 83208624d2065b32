#pragma once
// The Telegram subsystem's records: the stored settings with their categories and cursors, the preferences the
// front end edits in one piece, and the notification scan's runtime memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::telegram {

inline constexpr std::string_view kSettingsKey = "telegram.settings";
inline constexpr std::string_view kTokenEntry = "telegram-bot-token";
inline constexpr std::string_view kDefaultOfficialBot = "OstrelQuarven_bot";
inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::uint64_t kLinkCodeLifetimeMs = 600'000;
inline constexpr std::size_t kMaxTextChars = 4000;

enum class Mode : std::uint8_t { official, own };

struct Categories {
  bool kill_switch = true;
  bool bot_error = true;
  bool stop_loss = true;
  bool deal_closed = true;
  bool operator==(const Categories&) const = default;
};

struct Cursors {
  std::int64_t trade_id = 0;
  std::uint64_t cycle_closed_at = 0;
  std::uint64_t skip_at_ms = 0;
  std::uint64_t foreign_at_ms = 0;
  bool operator==(const Cursors&) const = default;
};

struct Settings {
  std::optional<Mode> mode;
  bool enabled = false;
  bool commands_enabled = false;
  std::optional<std::int64_t> chat_id;
  std::optional<std::string> chat_label;
  std::optional<std::string> bot_username;
  Categories categories;
  Cursors cursors;
  std::int64_t update_offset = 0;
  bool official_linked = false;
  std::optional<std::string> official_chat_label;
  std::optional<std::uint64_t> official_linked_at;
  bool operator==(const Settings&) const = default;
};

struct Prefs {
  bool enabled = false;
  bool commands_enabled = false;
  Categories categories;
  bool operator==(const Prefs&) const = default;
};

// The notification scan's memory of what was already reported; never stored.
struct SeenState {
  std::set<std::string> ended_bots;
  std::set<std::string> seen_cycles;
  bool initialized = false;
  bool daily_stop_was_tripped = false;
  bool portfolio_was_tripped = false;
  bool operator==(const SeenState&) const = default;
};

// `own` when chosen, or when nothing is chosen and a token is held; `official` otherwise.
Mode effective_mode(const Settings& settings, bool token_held);

// The trimmed token, or "telegramTokenFormat".
Result<std::string> validate_token(std::string_view text);

// `length` symbols drawn uniformly from "ABCDEFGHJKMNPQRSTUVWXYZ23456789" with OpenSSL's generator: the code
// lets a chat take control of the bot, so it must not be guessable from earlier codes.
std::string make_link_code(std::size_t length);

// At most 4000 Unicode scalar values: a longer text keeps its first 3999 and ends with "…".
std::string limit_text(std::string_view text);

}  // namespace velmora::telegram

namespace velmora::json {

template <>
struct Codec<telegram::Mode> : UnitEnumCodec<telegram::Mode> {
  static constexpr std::array<std::string_view, 2> kNames{"official", "own"};
};

template <>
struct Codec<telegram::Categories> : RecordCodec<telegram::Categories> {
  using C = telegram::Categories;
  static constexpr std::string_view kName = "Categories";
  static constexpr auto kFields =
      std::tuple{defaulted("killSwitch", &C::kill_switch), defaulted("botError", &C::bot_error),
                 defaulted("stopLoss", &C::stop_loss), defaulted("dealClosed", &C::deal_closed)};
};

template <>
struct Codec<telegram::Cursors> : RecordCodec<telegram::Cursors> {
  using C = telegram::Cursors;
  static constexpr std::string_view kName = "Cursors";
  static constexpr auto kFields =
      std::tuple{defaulted("tradeId", &C::trade_id), defaulted("cycleClosedAt", &C::cycle_closed_at),
                 defaulted("skipAtMs", &C::skip_at_ms), defaulted("foreignAtMs", &C::foreign_at_ms)};
};

template <>
struct Codec<telegram::Settings> : RecordCodec<telegram::Settings> {
  using C = telegram::Settings;
  static constexpr std::string_view kName = "Settings";
  static constexpr auto kFields = std::tuple{defaulted("mode", &C::mode),
                                             defaulted("enabled", &C::enabled),
                                             defaulted("commandsEnabled", &C::commands_enabled),
                                             defaulted("chatId", &C::chat_id),
                                             defaulted("chatLabel", &C::chat_label),
                                             defaulted("botUsername", &C::bot_username),
                                             defaulted("categories", &C::categories),
                                             defaulted("cursors", &C::cursors),
                                             defaulted("updateOffset", &C::update_offset),
                                             defaulted("officialLinked", &C::official_linked),
                                             defaulted("officialChatLabel", &C::official_chat_label),
                                             defaulted("officialLinkedAt", &C::official_linked_at)};
};

template <>
struct Codec<telegram::Prefs> : RecordCodec<telegram::Prefs> {
  using C = telegram::Prefs;
  static constexpr std::string_view kName = "Prefs";
  static constexpr auto kFields =
      std::tuple{required("enabled", &C::enabled), required("commandsEnabled", &C::commands_enabled),
                 required("categories", &C::categories)};
};

}  // namespace velmora::json
