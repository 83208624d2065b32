#include "signal/veto.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "json/outside.hpp"
#include "json/text.hpp"
#include "signal/client.hpp"
#include "signal/manager.hpp"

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

namespace velmora::signal::veto {
namespace {

// The notice of a newly kept regime veto: its code, or its text when the code is blank.
VetoNotice regime_notice(const RegimeVetoEvent& e) {
  const bool blank = std::all_of(e.reason_code.begin(), e.reason_code.end(),
                                 [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
  return {.id = e.signal_id,
          .symbol = e.symbol,
          .detail = blank ? e.reason_text : e.reason_code,
          .kind = VetoNoticeKind::Regime};
}

}  // namespace

void record_veto(SignalManager& m, std::string_view data) {
  const auto v = json::parse_lenient(data);
  if (v.is_discarded() || !v.is_object()) return;
  const json::Value* id = member(v, "signal_id");
  if (!id) id = member(v, "id");
  if (!id || !id->is_string()) return;
  const std::string signal_id = id->get<std::string>();
  if (!m.remember_vetoed(signal_id)) return;

  const json::Value* reason = member(v, "reason");
  if (!reason) reason = member(v, "invalidation_reason");
  std::string detail = text_or_empty(reason);
  std::string symbol;
  if (const json::Value* s = member(v, "symbol"); s && s->is_string()) symbol = s->get<std::string>();
  else symbol = m.symbol_of_id(signal_id).value_or(std::string(client::kNoText));
  m.push_notice({.id = signal_id, .symbol = std::move(symbol), .detail = std::move(detail),
                 .kind = VetoNoticeKind::Invalidated});
  m.touch();
}

void apply_regime_veto(SignalManager& m, std::string_view data) {
  auto event = RegimeVetoEvent::from_json(data);
  if (!event) {
    m.push_notice({.symbol = std::string(client::kNoText), .detail = "vetoPayloadMalformed|" + event.error(),
                   .kind = VetoNoticeKind::ParseError});
    return;
  }
  if (m.push_regime_event(*event)) m.push_notice(regime_notice(*event));
  m.touch();
  m.start_veto_close(*event);
}

std::size_t apply_vetoed_page(SignalManager& m, const std::vector<RegimeVetoEvent>& events) {
  std::size_t added = 0;
  for (const auto& e : events) {
    if (!m.push_regime_event(e)) continue;
    m.push_notice(regime_notice(e));
    ++added;
  }
  return added;
}

bool is_vetoed(const SignalManager& m, std::string_view id) { return m.is_vetoed(id); }

}  // namespace velmora::signal::veto

namespace velmora::signal::regime_veto {

bool has_veto(const SignalManager& m, std::string_view id) { return m.regime_veto_for(id).has_value(); }
std::optional<RegimeVetoEvent> veto_for(const SignalManager& m, std::string_view id) { return m.regime_veto_for(id); }

}  // namespace velmora::signal::regime_veto
