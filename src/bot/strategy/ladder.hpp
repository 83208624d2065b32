#pragma once
// The figures of a DCA ladder and of grid levels that validation, previews and the engine share.
#include <cstdint>
#include <optional>
#include <vector>

#include "bot/strategy/config.hpp"
#include "json/codec.hpp"

namespace velmora::bot::strategy::dca {

struct OrderNotionals {
  double base = 0.0;
  std::vector<double> safety;  // index 0 is the first safety order
};

// One row of the ladder table; written only.
struct DcaRung {
  std::uint8_t index = 0;  // 0 the base order, then the safety orders
  double deviation_pct = 0.0;
  double price = 0.0;
  double notional = 0.0;
  double qty = 0.0;
  double cum_notional = 0.0;
  double cum_qty = 0.0;
  double avg_entry = 0.0;
  double tp_price = 0.0;
  std::optional<double> liq_price;
  bool operator==(const DcaRung&) const = default;
};

// Whether the amounts are given (baseOrder or safetyOrder) rather than the weights.
bool amount_form(const DcaParams& p);
// The maxSo cumulative deviations from the entry, in percent.
std::vector<double> so_deviations(const DcaParams& p);
OrderNotionals order_notionals(const DcaParams& p, double budget, double leverage, double size_factor);
std::vector<DcaRung> ladder_rungs(const DcaParams& p, double reference, double side_sign, double budget,
                                  double leverage, double slippage, double mmr);

}  // namespace velmora::bot::strategy::dca

namespace velmora::bot::strategy::grid {

// The n + 1 levels from `lower`, ascending.
std::vector<double> geometric_levels(double lower, double ratio, std::uint32_t n);
std::vector<double> arithmetic_levels(double lower, double step, std::uint32_t n);

}  // namespace velmora::bot::strategy::grid

namespace velmora::json {

template <>
struct Codec<bot::strategy::dca::DcaRung> : WriteOnlyRecord<bot::strategy::dca::DcaRung> {
  using T = bot::strategy::dca::DcaRung;
  static constexpr auto kFields = std::tuple{
      required("index", &T::index),       required("deviationPct", &T::deviation_pct),
      required("price", &T::price),       required("notional", &T::notional),
      required("qty", &T::qty),           required("cumNotional", &T::cum_notional),
      required("cumQty", &T::cum_qty),    required("avgEntry", &T::avg_entry),
      required("tpPrice", &T::tp_price),  required("liqPrice", &T::liq_price),
  };
};

}  // namespace velmora::json
