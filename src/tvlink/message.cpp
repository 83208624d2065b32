#include "tvlink/message.hpp"

#include <charconv>
#include <cmath>

#include "bot/engine/user_trades.hpp"
#include "json/text.hpp"
#include "util/text.hpp"

namespace velmora::tvlink::message {
namespace {

using json::Value;
using Refusal = std::unexpected<AlertError>;

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// Missing, null or a string that is blank once trimmed.
bool absent(const Value* v) {
  return v == nullptr || v->is_null() || (v->is_string() && trim_text(v->get_ref<const std::string&>()).empty());
}

const Value* member(const Value& obj, std::string_view key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Strict: an alert that names a member twice (two "action"s, two "symbol"s) is no order to guess from.
struct Parsed {
  std::optional<Value> object;  // none when the text is no JSON object
  bool repeated = false;        // a member named twice
};

Parsed parse_object(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return {std::nullopt, v.error().starts_with("duplicate field")};
  if (!v->is_object()) return {};
  return {std::move(*v)};
}

// The top level wins unless its value is absent; "alert_message" itself never comes along. False when the
// embedded message names a member twice.
bool merge_alert_message(Value& top) {
  const auto it = top.find("alert_message");
  if (it == top.end()) return true;
  std::optional<Value> inner;
  if (it->is_object()) {
    inner = std::move(*it);
  } else if (it->is_string()) {
    auto parsed = parse_object(trim_text(it->get_ref<const std::string&>()));
    if (parsed.repeated) return false;
    inner = std::move(parsed.object);
  }
  top.erase("alert_message");
  if (!inner) return true;
  for (auto& [key, value] : inner->items()) {
    if (key == "alert_message") continue;
    auto held = top.find(key);
    if (held == top.end()) {
      top[key] = std::move(value);
    } else if (absent(&*held)) {
      *held = std::move(value);
    }
  }
  return true;
}

}  // namespace

std::string_view trim_text(std::string_view s) {
  if (text::is_valid_utf8(s)) return text::trim_ws(s);
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

std::string_view action_word(AlertAction a) {
  switch (a) {
    case AlertAction::Buy: return "buy";
    case AlertAction::Sell: return "sell";
    default: return "close";
  }
}

std::string_view position_word(MarketPosition p) {
  switch (p) {
    case MarketPosition::Long: return "long";
    case MarketPosition::Short: return "short";
    default: return "flat";
  }
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) break;
    i += len;
    ++chars;
  }
  return std::string(s.substr(0, i));
}

Result<SymbolCheck> check_symbol(std::string_view text) {
  std::string s(trim_text(text));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (const auto colon = s.rfind(':'); colon != std::string::npos) s.erase(0, colon + 1);
  bool perp = false;
  if (s.size() >= 2 && s.ends_with(".P")) {
    s.resize(s.size() - 2);
    perp = true;
  } else if (s.size() >= 4 && s.ends_with("PERP")) {
    s.resize(s.size() - 4);
    perp = true;
  }
  auto normalized = bot::engine::normalize_symbol(s);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  return SymbolCheck{std::move(*normalized), perp};
}

Result<std::optional<std::string>> field_text(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (absent(v)) return std::optional<std::string>{};
  if (!v->is_string()) return fail("wrongType");
  return std::optional<std::string>(text::ascii_lower(trim_text(v->get_ref<const std::string&>())));
}

std::optional<double> is_numeric(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string_view t = trim_text(v.get_ref<const std::string&>());
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  double out = 0.0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: a number all the same, refused later as not finite or not above 0.
    return t.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return out;
}

Result<bot::Level> level_number(const Value& v, bot::LevelKind kind) {
  const auto n = is_numeric(v);
  if (!n || !positive_finite(*n)) return fail("tvBadLevels");
  return bot::Level{kind, *n};
}

Result<std::optional<bot::Level>> read_level(const Value& obj, std::string_view price_key, std::string_view pct_key) {
  const Value* price = member(obj, price_key);
  const Value* pct = member(obj, pct_key);
  const bool has_price = !absent(price), has_pct = !absent(pct);
  if (has_price && has_pct) return fail("tvBadLevels");
  if (!has_price && !has_pct) return std::optional<bot::Level>{};
  auto level = has_price ? level_number(*price, bot::LevelKind::Price) : level_number(*pct, bot::LevelKind::Pct);
  if (!level) return std::unexpected(std::move(level.error()));
  return std::optional<bot::Level>(*level);
}

std::expected<AlertMessage, AlertError> parse_alert(std::string_view body, bool relay_test, bool execute,
                                                    const AlertClock& clock, std::uint64_t max_age_ms) {
  AlertError known;
  const auto refuse = [&known](std::string code) {
    known.code = std::move(code);
    return Refusal(known);
  };

  std::optional<Value> parsed = parse_object(trim_text(body)).object;
  bool marked_test = false;
  if (parsed) {
    const Value* t = member(*parsed, "test");
    marked_test = t && t->is_boolean() && t->get<bool>();
  }

  auto fields = [&]() -> std::expected<AlertMessage, AlertError> {
    if (!parsed) return refuse("tvBadMessage");
    Value& obj = *parsed;
    if (!merge_alert_message(obj)) return refuse("tvBadMessage");
    AlertMessage m;

    auto position = field_text(obj, "market_position");
    if (!position) return refuse("tvBadPosition");
    if (*position) {
      if (**position == "long") m.market_position = MarketPosition::Long;
      else if (**position == "short") m.market_position = MarketPosition::Short;
      else if (**position == "flat") m.market_position = MarketPosition::Flat;
      else return refuse("tvBadPosition");
    }

    auto action = field_text(obj, "action");
    if (!action || !*action) return refuse("tvBadMessage");
    if (**action == "buy") m.action = AlertAction::Buy;
    else if (**action == "sell") m.action = AlertAction::Sell;
    else if (**action == "close") m.action = AlertAction::Close;
    else return refuse("tvBadMessage");
    if (m.action == AlertAction::Close && m.market_position) return refuse("tvBadMessage");
    known.action = m.action;

    const Value* symbol = member(obj, "symbol");
    if (absent(symbol) || !symbol->is_string()) return refuse("tvBadMessage");
    auto checked = check_symbol(symbol->get_ref<const std::string&>());
    if (!checked) {
      known.symbol = first_chars(trim_text(symbol->get_ref<const std::string&>()), kMaxKeptSymbolChars);
      return refuse(std::move(checked.error()));
    }
    m.symbol = checked->symbol;
    m.perp = checked->perp;
    known.symbol = m.symbol;

    auto bot = field_text(obj, "bot");
    if (!bot) return refuse("tvBadMessage");
    if (!*bot || **bot == "futures") {
      m.spot = false;
    } else if (**bot == "spot") {
      if (m.perp) return refuse("tvPerpOnSpot");
      m.spot = true;
    } else {
      return refuse("tradeBotKind");
    }
    known.bot_kind = m.spot ? bot::BotKind::Spot : bot::BotKind::Futures;

    if (const Value* p = member(obj, "passphrase"); p && !p->is_null()) {
      if (!p->is_string()) return refuse("tvBadMessage");
      m.passphrase = p->get<std::string>();
    }

    if (const Value* id = member(obj, "id"); !absent(id)) {
      if (id->is_number()) m.id = id->dump();
      else if (id->is_string()) m.id = first_chars(trim_text(id->get_ref<const std::string&>()), kMaxIdChars);
      else return refuse("tvBadMessage");
    }

    if (const Value* price = member(obj, "price"); !absent(price)) {
      const auto n = is_numeric(*price);
      if (!n || !positive_finite(*n)) return refuse("tvBadMessage");
      m.price = *n;
    }

    if (m.action == AlertAction::Close) return m;

    if (m.action == AlertAction::Sell && m.spot && m.market_position != MarketPosition::Flat)
      return refuse("spotLongOnly");

    if (const Value* size = member(obj, "size_usdt"); !absent(size)) {
      const auto n = is_numeric(*size);
      if (!n) return refuse("tvBadMessage");
      if (!positive_finite(*n)) return refuse("tradeSizeInvalid");
      m.size_usdt = *n;
    }

    auto tp = read_level(obj, "tp", "tp_pct");
    if (!tp) return refuse(tp.error());
    auto sl = read_level(obj, "sl", "sl_pct");
    if (!sl) return refuse(sl.error());
    m.tp = *tp;
    m.sl = *sl;
    if (!m.market_position && (!m.tp || !m.sl)) return refuse("tvBadLevels");

    const auto pct_at_least_100 = [](const std::optional<bot::Level>& l) {
      return l && l->kind == bot::LevelKind::Pct && l->value >= 100.0;
    };
    if (m.action == AlertAction::Buy && pct_at_least_100(m.sl)) return refuse("tvBadLevels");
    if (m.action == AlertAction::Sell &&
        (!m.market_position || m.market_position == MarketPosition::Short) && pct_at_least_100(m.tp))
      return refuse("tvBadLevels");
    return m;
  };

  auto result = fields();
  if (!relay_test && marked_test) return refuse("tvTestOnly");
  if (!result) return result;
  if (!execute) return refuse("received");
  if (clock.app_offline) return refuse("tvExpiredOffline");
  if (!clock.relay_now) return refuse("tvServerTimeMissing");
  if (!clock.received_at) return refuse("tvExpired");
  const std::uint64_t age = *clock.relay_now > *clock.received_at ? *clock.relay_now - *clock.received_at : 0;
  if (age > max_age_ms) return refuse("tvExpired");
  return result;
}

}  // namespace velmora::tvlink::message
