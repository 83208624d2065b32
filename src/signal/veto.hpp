#pragma once
// Vetoes of signals by the BTC market regime: the stream's "veto" event and the items of the
// vetoed-signals backfill both become a RegimeVetoEvent. Read only, never written.
#include <cstddef>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "signal/records.hpp"

namespace velmora::signal {

struct RegimeVetoEvent {
  std::string signal_id;
  std::string symbol;
  std::optional<Direction> direction;
  std::string reason_code;  // such as "btc_regime_turn_bearish"
  std::string reason_text;
  std::string trigger;
  double btc_price = 0.0;
  std::string btc_trend;
  double btc_strength = 0.0;
  double btc_change_1h_pct = 0.0;
  std::string vetoed_at;  // as the service wrote it
  bool operator==(const RegimeVetoEvent&) const = default;

  // The data of a "veto" event, or the reader's message.
  static Result<RegimeVetoEvent> from_json(std::string_view text);
};

}  // namespace velmora::signal

namespace velmora::signal {
class SignalManager;
}

namespace velmora::signal::veto {

inline constexpr std::size_t kMaxVetoedIds = 500;
inline constexpr std::size_t kMaxRegimeVetoes = 500;

// The event of one vetoed-page item, or nothing when the item is not a BTC regime
// invalidation with a text id.
std::optional<RegimeVetoEvent> event_from_invalidation(const json::Value& item);

// The data of an "invalidation" or "signal_invalidated" event: the id joins the invalidated ids once, with
// a notice. Data that is not JSON or names no text id is ignored.
void record_veto(SignalManager& m, std::string_view data);
// The data of a "veto" event: a new event is kept with a notice; every readable one starts the close task.
void apply_regime_veto(SignalManager& m, std::string_view data);
// The events of a vetoed backfill page: kept with their notices; no time is set and no close task starts.
std::size_t apply_vetoed_page(SignalManager& m, const std::vector<RegimeVetoEvent>& events);
bool is_vetoed(const SignalManager& m, std::string_view id);

}  // namespace velmora::signal::veto

namespace velmora::signal::regime_veto {

bool has_veto(const SignalManager& m, std::string_view id);
std::optional<RegimeVetoEvent> veto_for(const SignalManager& m, std::string_view id);

}  // namespace velmora::signal::regime_veto

namespace velmora::json {

template <>
struct Codec<signal::RegimeVetoEvent> : RecordCodec<signal::RegimeVetoEvent> {
  using T = signal::RegimeVetoEvent;
  static constexpr std::string_view kName = "RegimeVetoEvent";
  static constexpr auto kFields = std::tuple{
      required("signal_id", &T::signal_id),
      required("symbol", &T::symbol),
      defaulted("direction", &T::direction),
      required("reason_code", &T::reason_code),
      defaulted("reason_text", &T::reason_text),
      defaulted("trigger", &T::trigger),
      defaulted("btc_price", &T::btc_price),
      defaulted("btc_trend", &T::btc_trend),
      defaulted("btc_strength", &T::btc_strength),
      defaulted("btc_change_1h_pct", &T::btc_change_1h_pct),
      defaulted("vetoed_at", &T::vetoed_at),
  };
};

}  // namespace velmora::json
