#pragma once
// A relayed TradingView alert body turned into the message the routing acts on, or into a refusal
// code with whatever the body had already revealed; freshness, test alerts and execution switched off
// are decided here too.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bot/level.hpp"
#include "bot/records.hpp"
#include "json/codec_fwd.hpp"
#include "util/result.hpp"

namespace velmora::tvlink::message {

enum class AlertAction : std::uint8_t { Buy, Sell, Close };
enum class MarketPosition : std::uint8_t { Long, Short, Flat };

std::string_view action_word(AlertAction a);
std::string_view position_word(MarketPosition p);

struct AlertMessage {
  AlertAction action = AlertAction::Buy;
  std::optional<MarketPosition> market_position;
  std::string symbol;
  bool perp = false;
  bool spot = false;
  std::optional<std::string> passphrase;
  std::optional<std::string> id;
  std::optional<double> price;
  std::optional<double> size_usdt;
  std::optional<bot::Level> tp;
  std::optional<bot::Level> sl;
};

struct AlertError {
  std::string code;
  std::optional<std::string> symbol;
  std::optional<AlertAction> action;
  std::optional<bot::BotKind> bot_kind;
  bool operator==(const AlertError&) const = default;
};

struct AlertClock {
  std::optional<std::uint64_t> received_at;
  std::optional<std::uint64_t> relay_now;
  bool app_offline = false;
};

struct SymbolCheck {
  std::string symbol;
  bool perp = false;
};

// A refused symbol is kept as written, cut to this many characters.
inline constexpr std::size_t kMaxKeptSymbolChars = 64;
inline constexpr std::size_t kMaxIdChars = 64;

Result<SymbolCheck> check_symbol(std::string_view text);

std::expected<AlertMessage, AlertError> parse_alert(std::string_view body, bool relay_test, bool execute,
                                                    const AlertClock& clock, std::uint64_t max_age_ms);

// Absent (missing, null or blank), the text trimmed and ASCII lower-cased, or an error for another type.
Result<std::optional<std::string>> field_text(const json::Value& obj, std::string_view key);
// A JSON number, or a string whose trimmed text is a decimal floating-point number.
std::optional<double> is_numeric(const json::Value& v);
Result<bot::Level> level_number(const json::Value& v, bot::LevelKind kind);
Result<std::optional<bot::Level>> read_level(const json::Value& obj, std::string_view price_key,
                                             std::string_view pct_key);

// Unicode white space trimmed from valid UTF-8, ASCII white space from anything else.
std::string_view trim_text(std::string_view s);

// The first n Unicode characters of valid UTF-8 text (bytes beyond an invalid sequence are cut too).
std::string first_chars(std::string_view s, std::size_t n);

}  // namespace velmora::tvlink::message
