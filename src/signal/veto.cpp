#include "signal/veto.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "json/text.hpp"

namespace velmora::signal {

Result<RegimeVetoEvent> RegimeVetoEvent::from_json(std::string_view text) {
  return json::read_text<RegimeVetoEvent>(text);
}

}  // namespace velmora::signal

namespace velmora::signal::veto {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRegimeReasons{{
    {"btc_extreme_move_up", "BTC extreme move up"},
    {"btc_extreme_move_down", "BTC extreme move down"},
    {"btc_regime_turn_bullish", "BTC turned bullish"},
    {"btc_regime_turn_bearish", "BTC turned bearish"},
}};

const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string text_or_empty(const json::Value* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

}  // namespace

std::optional<RegimeVetoEvent> event_from_invalidation(const json::Value& item) {
  const json::Value* reason = member(item, "invalidation_reason");
  if (!reason || !reason->is_string()) return std::nullopt;
  const auto& code = reason->get_ref<const std::string&>();
  const auto known = std::find_if(kRegimeReasons.begin(), kRegimeReasons.end(),
                                  [&](const auto& r) { return r.first == code; });
  if (known == kRegimeReasons.end()) return std::nullopt;
  const json::Value* id = member(item, "id");
  if (!id || !id->is_string()) return std::nullopt;

  RegimeVetoEvent e;
  e.signal_id = id->get<std::string>();
  e.symbol = text_or_empty(member(item, "symbol"));
  if (const json::Value* d = member(item, "direction")) {
    if (auto dir = json::Codec<Direction>::read(*d)) e.direction = *dir;
  }
  e.reason_code = code;
  e.reason_text = std::string(known->second);
  e.vetoed_at = text_or_empty(member(item, "invalidated_at"));
  return e;
}

}  // namespace velmora::signal::veto
