/*
 * Pins the rules for bot configurations through tables of small changes. Each row starts from a
 * configuration that passes, alters it, and compares the first reported error with an expected
 * code, where text after a bar gives the limit or the offending value. Whole-configuration rows
 * also reach the TradingView and Pine section validators, which have their own tables of boundary
 * values further down. Because only the first error is returned, rows that break several rules fix
 * the order of the checks.
 */
#include "bot/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "bot/defaults.hpp"
#include "fakes/error_of.hpp"

namespace velmora::bot {
namespace {

using fakes::error_of;
// Comparisons with NaN are false, so a range check written as "below the minimum or above the
// maximum" would let it through. The NaN rows make sure that each limit they cover also rejects
// it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The text error_of gives for a passing result, so that passing and failing rows share one
// comparison.
const std::string kValid = "no error";

struct Rule {
  std::string label;
  std::function<void(BotConfig&)> change;
  std::string expected;
};

BotConfig futures() { return default_config(BotKind::Futures, "binance"); }

// A fresh Pine section has neither script nor symbols and would fail on those first. Filling both
// in lets a row reach the rule it is about.
BotConfig valid_pine() {
  BotConfig c = default_config(BotKind::Pine, "binance");
  c.pine->script = "//@version=5\nstrategy('x')";
  c.pine->symbols = {"BTCUSDT"};
  return c;
}

TakeProfitTarget custom(double pct) { return {TakeProfitKind::Custom, pct}; }

void check_rules(const BotConfig& base, const std::vector<Rule>& rules) {
  for (const Rule& r : rules) {
    // Every rule works on a new copy of the base, so changes do not pile up and the rows can be
    // reordered freely.
    BotConfig c = base;
    r.change(c);
    EXPECT_EQ(error_of(validate_config(c)), r.expected) << r.label;
  }
}

TEST(ValidateConfig, WholeConfigurationRules) {
  // The risk rows leave sizing at its default and depend on that default not being Fixed, since
  // fixed sizing skips the risk range altogether. Directions are compared without regard to case
  // but are not trimmed, so "aLl" passes and " long" fails.
  check_rules(futures(), {
      {"defaults pass", [](BotConfig&) {}, kValid},
      {"positions 0 first", [](BotConfig& c) {
         // Five fields are wrong at once, and the position count has to be the one reported.
         c.max_positions = 0; c.capital = -1; c.leverage = 0; c.min_confidence = 2; c.direction = "up";
       }, "botMaxPositionsMin"},
      {"capital 0", [](BotConfig& c) { c.capital = 0; }, "botCapitalInvalid"},
      {"capital negative", [](BotConfig& c) { c.capital = -5; }, "botCapitalInvalid"},
      {"capital inf", [](BotConfig& c) { c.capital = kInf; }, "botCapitalInvalid"},
      {"capital NaN", [](BotConfig& c) { c.capital = kNaN; }, "botCapitalInvalid"},
      {"capital tiny", [](BotConfig& c) { c.capital = 0.000001; }, kValid},
      {"leverage 0", [](BotConfig& c) { c.leverage = 0; }, "botLeverageMin"},
      {"confidence 0", [](BotConfig& c) { c.min_confidence = 0.0; }, kValid},
      {"confidence 1", [](BotConfig& c) { c.min_confidence = 1.0; }, kValid},
      {"confidence above 1", [](BotConfig& c) { c.min_confidence = 1.0000001; }, "botConfidenceRange"},
      {"confidence NaN", [](BotConfig& c) { c.min_confidence = kNaN; }, "botConfidenceRange"},
      {"max loss 0", [](BotConfig& c) { c.max_loss_pct = 0.0; }, "botMaxLossInvalid"},
      {"max loss inf", [](BotConfig& c) { c.max_loss_pct = kInf; }, "botMaxLossInvalid"},
      {"max loss 3", [](BotConfig& c) { c.max_loss_pct = 3.0; }, kValid},
      {"direction LONG", [](BotConfig& c) { c.direction = "LONG"; }, kValid},
      {"direction Short", [](BotConfig& c) { c.direction = "Short"; }, kValid},
      {"direction all", [](BotConfig& c) { c.direction = "aLl"; }, kValid},
      {"direction leading blank", [](BotConfig& c) { c.direction = " long"; }, "botDirectionInvalid"},
      {"direction both", [](BotConfig& c) { c.direction = "both"; }, "botDirectionInvalid"},
      {"fixed sizing ignores risk", [](BotConfig& c) { c.sizing = SizingMode::Fixed; c.risk_per_trade_pct = 50; }, kValid},
      {"risk 0.1", [](BotConfig& c) { c.risk_per_trade_pct = 0.1; }, kValid},
      {"risk 5", [](BotConfig& c) { c.risk_per_trade_pct = 5; }, kValid},
      {"risk 0.09", [](BotConfig& c) { c.risk_per_trade_pct = 0.09; }, "botRiskRange|0.1%–5%"},
      {"risk NaN", [](BotConfig& c) { c.risk_per_trade_pct = kNaN; }, "botRiskRange|0.1%–5%"},
      {"custom tp 1000", [](BotConfig& c) { c.take_profit = custom(1000); }, kValid},
      {"custom tp 1000.5", [](BotConfig& c) { c.take_profit = custom(1000.5); }, "botTakeProfitRange|0.1%–1000%"},
      {"custom tp inf", [](BotConfig& c) { c.take_profit = custom(kInf); }, "botTakeProfitRange|0.1%–1000%"},
      {"tp3 has no range", [](BotConfig& c) { c.take_profit = {TakeProfitKind::Tp3, -7}; }, kValid},
      {"overrides in key order", [](BotConfig& c) {
         // The entries are listed with ETHUSDT first, but BTCUSDT is reported, because the
         // overrides are walked in key order and not in the order they were written.
         c.take_profit_overrides = {{"ETHUSDT", custom(2000)}, {"BTCUSDT", custom(5000)}};
       }, "botTakeProfitRange|BTCUSDT: 0.1%–1000%"},
      {"override key blank", [](BotConfig& c) { c.take_profit_overrides = {{"  ", custom(5)}}; }, "botTakeProfitSymbol"},
      {"override entry checked whole before the next", [](BotConfig& c) {
         // AAA has a bad percentage and the next key is blank. Reporting AAA shows that key and
         // range are checked together, entry by entry, and not all keys first and all ranges
         // after.
         c.take_profit_overrides = {{"AAA", custom(0)}, {"\u3000", custom(5)}};  // sorts after AAA
       }, "botTakeProfitRange|AAA: 0.1%–1000%"},
      {"tv section of another kind ignored", [](BotConfig& c) { c.tv = TvSettings{}; c.tv->name = ""; }, kValid},
  });
}

TEST(ValidateConfig, SectionRulesByKind) {
  BotConfig tv = default_config(BotKind::TradingView, "binance");
  // The section is required for this kind, while the futures table above shows that a broken one
  // is ignored elsewhere. The stale_s row proves that validate_config really calls the section's
  // own validator.
  check_rules(tv, {
      {"default tv passes", [](BotConfig&) {}, kValid},
      {"tv missing", [](BotConfig& c) { c.tv.reset(); }, "tvSettingsMissing"},
      {"tv rule reached", [](BotConfig& c) { c.tv->stale_s = 4; }, "tvStaleRange|5–120"},
  });
  BotConfig spot = default_config(BotKind::Spot, "binance");
  EXPECT_EQ(error_of(validate_config(spot)), kValid);

  // A stop may come from a script input while the bot is on paper. The last two rows differ only
  // in the mode, and live trading insists on a fixed stop percentage.
  check_rules(valid_pine(), {
      {"valid pine", [](BotConfig&) {}, kValid},
      {"pine missing", [](BotConfig& c) { c.pine.reset(); }, "pineSettingsMissing"},
      {"pine rule reached", [](BotConfig& c) { c.pine->warmup_bars = 299; }, "pineWarmupRange|300–5000"},
      {"input stop on paper", [](BotConfig& c) { c.pine->stop_pct.reset(); c.pine->stop_input = "sl"; }, kValid},
      {"input stop live", [](BotConfig& c) {
         c.pine->stop_pct.reset(); c.pine->stop_input = "sl"; c.mode = TradeMode::Live;
       }, "pineLiveStopRequired"},
  });
}

TEST(ValidateTv, Rules) {
  struct Case {
    std::string label;
    std::function<void(TvSettings&)> change;
    std::string expected;
  };
  // Name length is counted in characters, not bytes: forty "é" take 80 bytes in UTF-8 and still
  // pass. It is counted before trimming, so forty letters and a blank are one too many. The blank
  // test covers the wide space U+3000 as well as tabs. The price guard excludes 0 but includes 10,
  // while the stale range includes both ends.
  for (const Case& c : std::vector<Case>{
           {"defaults", [](TvSettings&) {}, kValid},
           {"name 40", [](TvSettings& t) { t.name = std::string(40, 'a'); }, kValid},
           {"name 40 scalars of 2 bytes", [](TvSettings& t) { t.name.clear(); for (int i = 0; i < 40; ++i) t.name += "é"; }, kValid},
           {"name 41", [](TvSettings& t) { t.name = std::string(41, 'a'); }, "tvBotNameInvalid"},
           {"name 40 plus blank", [](TvSettings& t) { t.name = std::string(40, 'a') + " "; }, "tvBotNameInvalid"},
           {"name blank", [](TvSettings& t) { t.name = " \t\u3000"; }, "tvBotNameInvalid"},
           {"budget 0", [](TvSettings& t) { t.budget_usdt = 0; }, "tvBudgetInvalid"},
           {"budget NaN", [](TvSettings& t) { t.budget_usdt = kNaN; }, "tvBudgetInvalid"},
           {"size 4.99", [](TvSettings& t) { t.max_size_usdt = 4.99; }, "tvMaxSizeInvalid|5"},
           {"size 5", [](TvSettings& t) { t.max_size_usdt = 5; }, kValid},
           {"size inf", [](TvSettings& t) { t.max_size_usdt = kInf; }, "tvMaxSizeInvalid|5"},
           {"opens 0", [](TvSettings& t) { t.max_opens_per_day = 0; }, "tvOpensPerDayRange|1–200"},
           {"opens 201", [](TvSettings& t) { t.max_opens_per_day = 201; }, "tvOpensPerDayRange|1–200"},
           {"stale 5", [](TvSettings& t) { t.stale_s = 5; }, kValid},
           {"stale 120", [](TvSettings& t) { t.stale_s = 120; }, kValid},
           {"stale 121", [](TvSettings& t) { t.stale_s = 121; }, "tvStaleRange|5–120"},
           {"guard 0", [](TvSettings& t) { t.price_guard_pct = 0; }, "tvPriceGuardRange|0–10"},
           {"guard 0.0001", [](TvSettings& t) { t.price_guard_pct = 0.0001; }, kValid},
           {"guard 10", [](TvSettings& t) { t.price_guard_pct = 10; }, kValid},
           {"guard 10.01", [](TvSettings& t) { t.price_guard_pct = 10.01; }, "tvPriceGuardRange|0–10"},
           {"first rule wins", [](TvSettings& t) { t.budget_usdt = 0; t.stale_s = 0; }, "tvBudgetInvalid"},
       }) {
    TvSettings t;
    c.change(t);
    EXPECT_EQ(error_of(validate_tv(t)), c.expected) << c.label;
  }
}

TEST(ValidatePine, Rules) {
  struct Case {
    std::string label;
    std::function<void(PineSettings&)> change;
    std::string expected;
  };
  // Builds n distinct ids, t0 up to t(n−1), so the map really holds n entries. Repeated ids would
  // collapse into one, and the 257 row would no longer cross the limit.
  auto triggers = [](std::size_t n) {
    std::map<std::string, PineAction> m;
    for (std::size_t i = 0; i < n; ++i) m.emplace("t" + std::to_string(i), PineAction::Buy);
    return m;
  };
  // The script limit is 512000 bytes, reported as 500 because 500 × 1024 = 512000. Symbols must
  // already be in upper case, unlike the symbol of a trade request, which validate_trade converts.
  // "USDT" alone fails since nothing stands before the ending. A missing stop or target percentage
  // can be replaced by the name of a script input, but a blank stop name does not count. A stale_s
  // of 5, valid for TradingView, is below the minimum of 15 here.
  for (const Case& c : std::vector<Case>{
           {"valid", [](PineSettings&) {}, kValid},
           {"name blank", [](PineSettings& p) { p.name = "  "; }, "pineBotNameInvalid"},
           {"name 41", [](PineSettings& p) { p.name = std::string(41, 'n'); }, "pineBotNameInvalid"},
           {"script blanks and line feeds", [](PineSettings& p) { p.script = " \n\n  \n"; }, "pineScriptEmpty"},
           {"script 512000 bytes", [](PineSettings& p) { p.script = std::string(512'000, 'x'); }, kValid},
           {"script 512001 bytes", [](PineSettings& p) { p.script = std::string(512'001, 'x'); }, "pineScriptTooLarge|500"},
           {"no symbol", [](PineSettings& p) { p.symbols.clear(); }, "pineSymbolsMin|1"},
           {"eleven symbols", [](PineSettings& p) { p.symbols.assign(11, "BTCUSDT"); }, "pineSymbolsMax|10"},
           {"lower case", [](PineSettings& p) { p.symbols = {"BTCUSDT", "btcusdt"}; }, "pineSymbolInvalid|btcusdt"},
           {"USDT alone", [](PineSettings& p) { p.symbols = {"USDT"}; }, "pineSymbolInvalid|USDT"},
           {"digits first", [](PineSettings& p) { p.symbols = {"1000PEPEUSDT"}; }, kValid},
           {"hyphen", [](PineSettings& p) { p.symbols = {"BTC-USDT"}; }, "pineSymbolInvalid|BTC-USDT"},
           {"not USDT", [](PineSettings& p) { p.symbols = {"BTCUSDC"}; }, "pineSymbolInvalid|BTCUSDC"},
           {"256 triggers", [&](PineSettings& p) { p.triggers = triggers(256); }, kValid},
           {"257 triggers", [&](PineSettings& p) { p.triggers = triggers(257); }, "pineTriggerMapInvalid"},
           {"trigger id 64 bytes", [](PineSettings& p) { p.triggers = {{std::string(64, 'a'), PineAction::Close}}; }, kValid},
           {"trigger id 65 bytes", [](PineSettings& p) { p.triggers = {{std::string(65, 'a'), PineAction::Close}}; }, "pineTriggerMapInvalid"},
           {"trigger id blank", [](PineSettings& p) { p.triggers = {{" ", PineAction::Close}}; }, "pineTriggerMapInvalid"},
           {"warmup 299", [](PineSettings& p) { p.warmup_bars = 299; }, "pineWarmupRange|300–5000"},
           {"warmup 5001", [](PineSettings& p) { p.warmup_bars = 5001; }, "pineWarmupRange|300–5000"},
           {"budget 0", [](PineSettings& p) { p.budget_usdt = 0; }, "pineBudgetInvalid"},
           {"size 4", [](PineSettings& p) { p.max_size_usdt = 4; }, "pineMaxSizeInvalid|5"},
           {"opens 201", [](PineSettings& p) { p.max_opens_per_day = 201; }, "pineOpensPerDayRange|1–200"},
           {"stop 50.1", [](PineSettings& p) { p.stop_pct = 50.1; }, "pineStopRange|0.1–50"},
           {"stop NaN", [](PineSettings& p) { p.stop_pct = kNaN; }, "pineStopRange|0.1–50"},
           {"target 0.09", [](PineSettings& p) { p.take_profit_pct = 0.09; }, "pineTargetRange|0.1–1000"},
           {"no stop", [](PineSettings& p) { p.stop_pct.reset(); }, "pineStopRequired"},
           {"no stop, blank input", [](PineSettings& p) { p.stop_pct.reset(); p.stop_input = " "; }, "pineStopRequired"},
           {"no target", [](PineSettings& p) { p.take_profit_pct.reset(); }, "pineTargetRequired"},
           {"target from input", [](PineSettings& p) { p.take_profit_pct.reset(); p.target_input = "tp"; }, kValid},
           {"stale 5", [](PineSettings& p) { p.stale_s = 5; }, "pineStaleRange|15–300"},
           {"stale 300", [](PineSettings& p) { p.stale_s = 300; }, kValid},
           {"guard 0", [](PineSettings& p) { p.price_guard_pct = 0; }, "pinePriceGuardRange|0–10"},
       }) {
    // Copies the section out of the temporary configuration before that is destroyed at the end of
    // the statement. A reference in its place would dangle.
    PineSettings p = *valid_pine().pine;
    c.change(p);
    EXPECT_EQ(error_of(validate_pine(p)), c.expected) << c.label;
  }
}

TEST(ValidatePine, DefaultSectionNeedsScriptThenSymbol) {
  // An untouched section is not valid as it stands. The script is asked for first, and the symbols
  // only once there is a script.
  PineSettings p;
  EXPECT_EQ(error_of(validate_pine(p)), "pineScriptEmpty");
  p.script = "plot(close)";
  EXPECT_EQ(error_of(validate_pine(p)), "pineSymbolsMin|1");
}

TEST(BotKindNames, ExactMatchOnly) {
  EXPECT_EQ(kind_from_name("tradingview"), BotKind::TradingView);
  EXPECT_EQ(kind_from_name("pine"), BotKind::Pine);
  // Names are neither lower-cased nor trimmed here, in contrast to the direction text of a
  // configuration, where case is ignored. An unknown name gives an empty result, so the caller has
  // to handle that case.
  EXPECT_EQ(kind_from_name("Futures"), std::nullopt);
  EXPECT_EQ(kind_from_name(" spot"), std::nullopt);
}

}  // namespace
}  // namespace velmora::bot
