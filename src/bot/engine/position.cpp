#include "bot/engine/position.hpp"

#include <algorithm>
#include <cmath>

#include "json/text.hpp"
#include "util/number.hpp"

namespace velmora::bot::engine {

std::string OpenPosition::serialize() const { return json::write_text(*this); }

json::Value OpenPosition::to_value() const { return json::Codec<OpenPosition>::write(*this); }

Result<OpenPosition> OpenPosition::deserialize_json(std::string_view text) {
  return json::read_text<OpenPosition>(text);
}

Result<OpenPosition> OpenPosition::from_value(const json::Value& v) { return json::Codec<OpenPosition>::read(v); }

std::optional<std::string_view> OpenPosition::first_non_finite() const {
  std::optional<std::string_view> found;
  std::apply(
      [&](const auto&... f) {
        auto check = [&](const auto& field) {
          using M = typename std::remove_cvref_t<decltype(field)>::Member;
          if constexpr (std::is_same_v<M, double>) {
            if (!std::isfinite(this->*(field.ptr))) found = field.name;
          }
          return found.has_value();
        };
        (void)(check(f) || ...);
      },
      json::Codec<OpenPosition>::kFields);
  return found;
}

double OpenPosition::notional() const {
  if (notional_usdt > 0) return notional_usdt;
  const double lev = effective_leverage > 0 ? effective_leverage : static_cast<double>(leverage);
  return lev * capital;
}

std::uint8_t OpenPosition::whole_leverage() const {
  const double top = std::max<double>(leverage, 1);
  const double n = notional();
  if (!(n > 0 && capital > 0)) return static_cast<std::uint8_t>(top);
  return util::checked_integer<std::uint8_t>(std::clamp(std::ceil(n / capital), 1.0, top))
      .value_or(static_cast<std::uint8_t>(top));
}

double OpenPosition::net_pnl_pct(double price) const {
  const double lev = effective_leverage > 0 ? effective_leverage : static_cast<double>(leverage);
  const double pf = std::clamp(partial_fraction, 0.0, 1.0);
  const double sign = direction == Direction::Short ? -1.0 : 1.0;
  double move = 0.0, partial_move = 0.0;
  if (entry > 0) {
    move = sign * (price - entry) / entry * 100.0;
    if (partial_price) partial_move = sign * (*partial_price - entry) / entry * 100.0;
  }
  const double fee = bot_kind == BotKind::Spot ? 0.002 : 0.001;
  double pnl = lev * ((1.0 - pf) * move + pf * partial_move) - 100.0 * fee * lev;
  // A margin position cannot lose more than its margin.
  if (bot_kind != BotKind::Spot && capital > 0) {
    const double floor = -(notional() / whole_leverage()) / capital * 100.0;
    if (pnl < floor) pnl = floor;
  }
  return pnl;
}

}  // namespace velmora::bot::engine
