#pragma once
// What a DCA or grid configuration would do at a reference price, before it is saved: the ladder or the levels,
// the capital, the costs, the worst loss, a suggested stop-loss and the warnings. Nothing is stored.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/strategy/cycle.hpp"
#include "bot/strategy/preview.hpp"
#include "bot/strategy/validate.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy {

struct StrategyPreview {
  StrategyKind kind = StrategyKind::Dca;
  double reference_price = 0.0;
  double required_capital = 0.0;
  std::optional<double> min_budget;
  CostModel costs;
  std::optional<DcaLadderPreview> dca;
  std::optional<GridPreview> grid;
  std::vector<std::string> warnings;
  std::optional<validate::ConfigError> error;
  bool operator==(const StrategyPreview&) const = default;
};

}  // namespace velmora::bot::strategy

namespace velmora::bot::strategy::backtest {

// Pure; an invalid configuration is previewed all the same, with `error` set.
StrategyPreview preview_checks(const StrategyConfig& config, double price, std::uint8_t leverage_ceiling);

}  // namespace velmora::bot::strategy::backtest

namespace velmora::bot::strategy::commands {

// A futures configuration whose symbol (ASCII case aside) another futures bot trades on the same exchange.
bool symbol_shared_live(const StrategyConfig& config, const std::optional<std::string>& bot_id,
                        const std::vector<std::pair<std::string, StrategyConfig>>& bots);
// `lastPrice` when finite and above 0, else the exchange's price of the market; "priceUnavailable".
Result<StrategyPreview> preview(const lib::App& app, const StrategyConfig& config, std::optional<double> last_price,
                                const std::optional<std::string>& bot_id);

}  // namespace velmora::bot::strategy::commands

namespace velmora::json {

template <>
struct Codec<bot::strategy::StrategyPreview> : WriteOnlyRecord<bot::strategy::StrategyPreview> {
  using T = bot::strategy::StrategyPreview;
  static constexpr auto kFields = std::tuple{
      required("kind", &T::kind),
      required<FiniteOrNull>("referencePrice", &T::reference_price),
      required<FiniteOrNull>("requiredCapital", &T::required_capital),
      required<FiniteOrNull>("minBudget", &T::min_budget),
      required("costs", &T::costs),
      required("dca", &T::dca),
      required("grid", &T::grid),
      required("warnings", &T::warnings),
      required("error", &T::error),
  };
};

}  // namespace velmora::json
