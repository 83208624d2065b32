// The portfolio risk settings: limits of the setter, the effective cap in the view, the re-arm and the stored form.
#include "bot/strategy/risk.hpp"

#include <limits>

#include "commands_fixture.hpp"
#include "fakes/error_of.hpp"

namespace velmora::bot::strategy::commands {
namespace {

using fakes::error_of;

class StrategyRiskSettings : public StrategyCommandsWorld {
 protected:
  lib::Reply set(json::Value args) { return call("strategy_risk_set", std::move(args)); }
  static json::Value one(const char* key, double v) {
    json::Value a = json::Value::object();
    a[key] = v;
    return a;
  }
};

TEST_F(StrategyRiskSettings, DrawdownAndCapWithinTheirLimits) {
  EXPECT_EQ(set(one("portfolioDdPct", 15)).value()["portfolioDdPct"], 15.0);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double bad : {15.0001, 0.0, -5.0, kInf, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(risk_set(app(), manager(), bad, std::nullopt, false).error(), "portfolioDdInvalid") << bad;

  // balanced: a level cap of 40
  EXPECT_EQ(set(one("budgetCapPct", 40)).value()["budgetCapPct"], 40.0);
  EXPECT_EQ(error_of(set(one("budgetCapPct", 40.5))), "budgetCapInvalid");
  EXPECT_EQ(risk_set(app(), manager(), 10.0, 0.0, false).error(), "budgetCapInvalid");
  EXPECT_EQ(manager().risk().portfolio_dd_pct, 15.0) << "a refusal changes nothing";
  set_risk(risk::RiskLevel::Greedy, 10'000);
  EXPECT_TRUE(set(one("budgetCapPct", 80)));
  ASSERT_TRUE(set(one("budgetCapPct", 50)));
  EXPECT_EQ(meta("strategy_risk"), R"({"portfolioDdPct":15.0,"budgetCapPct":50.0})");

  set_risk(risk::RiskLevel::Calm, 10'000);
  const auto view = call("strategy_risk_get").value();
  EXPECT_EQ(view["budgetCapPct"], 30.0);
  EXPECT_EQ(view["levelBudgetCapPct"], 30.0);
  EXPECT_EQ(view["maxLeverage"], 3);
  EXPECT_EQ(view.size(), 14u);
  EXPECT_EQ(effective_cap_pct(StrategyRisk{}, risk::RiskLevel::Ambitious), 60.0);
  EXPECT_EQ(effective_cap_pct(StrategyRisk{15, 25}, risk::RiskLevel::Ambitious), 25.0);
}

TEST_F(StrategyRiskSettings, RearmRefusedOnTheTripDayButTheSettingsStay) {
  const std::uint64_t today = kToday;
  manager().set_tripped_day(today);
  manager().shift_portfolio_peak(90);
  auto args = one("portfolioDdPct", 10);
  args["rearm"] = true;
  EXPECT_EQ(error_of(set(args)), "portfolioDdTripped");
  EXPECT_EQ(manager().risk().portfolio_dd_pct, 10.0);
  EXPECT_EQ(meta("strategy_risk"), R"({"portfolioDdPct":10.0,"budgetCapPct":null})");

  clock.advance(kDay);
  const auto view = set(args).value();
  EXPECT_EQ(view["tripped"], false);
  EXPECT_EQ(view["peakPnlQuote"], view["pnlQuote"]);
  EXPECT_EQ(meta("strategy_portfolio_peak"), "0");
  EXPECT_EQ(meta("strategy_portfolio_tripped_day"), "0");
  EXPECT_EQ(view["breakerBots"], 0);
  EXPECT_EQ(view["botCount"], 0);
  EXPECT_EQ(view["reservedBudget"], 0.0);
}

}  // namespace
}  // namespace velmora::bot::strategy::commands
