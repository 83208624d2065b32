#pragma once
// The fixed rules by which the adapter reads the client's JSON replies: a missing link is null, a number may
// arrive as text, a text may arrive as an integer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec_fwd.hpp"

namespace velmora::exchange::venue::adapter {

// The member, or one shared null; nothing is copied.
const json::Value& value_get(const json::Value& value, std::string_view key);
// A float, an integer converted, a text parsed as a decimal (0 when it does not parse); 0 for anything else.
double number_of(const json::Value& value);
// As number_of, but none unless the value is a number or a text that parses.
std::optional<double> numeric_of(const json::Value& value);
// A text, or an integer's decimal digits; none for anything else.
std::optional<std::string> text_of(const json::Value& value);
// The member `group` is an array holding the text `entry` exactly.
bool group_contains(const json::Value& value, std::string_view group, std::string_view entry);
// A key permission's flag: a bool, an integer (not 0 is true), or the text "1", "true", "0", "false" in any case.
std::optional<bool> flag_of(const json::Value& value);
// A number above 0, else none.
std::optional<double> positive_number(const json::Value& value);
json::Value number_or_null(std::optional<double> value);
// A number (or numeric text) as a 64-bit integer: whole numbers exact, others truncated toward zero; none when
// there is no number or it is past that range.
std::optional<std::int64_t> whole_of(const json::Value& value);
// whole_of as a JSON integer, else null.
json::Value int_or_null(const json::Value& value);
// A request parameter that is the boolean true.
bool param_flag(const json::Value& params, std::string_view name);
// A market's unified symbol: BASE/QUOTE:SETTLE for a perpetual; a dated contract adds its UTC expiry as -YYMMDD
// (its venue id when the expiry is not readable), so it never takes the perpetual's name.
std::string unified_symbol(std::string_view base, std::string_view quote, std::string_view settle, bool perpetual,
                           const json::Value& expiry_ms, std::string_view venue_id);

}  // namespace velmora::exchange::venue::adapter
