#include "bot/validate.hpp"

#include <cmath>

#include "util/text.hpp"

namespace velmora::bot {

namespace {

constexpr std::size_t kNameMaxChars = 40;
constexpr std::size_t kScriptMaxBytes = 512'000;
constexpr std::size_t kTriggersMax = 256;
constexpr std::size_t kTriggerIdMaxBytes = 64;
constexpr std::size_t kPineSymbolsMax = 10;

// NaN compares false both ways, so every range written as "within" fails it.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool blank(std::string_view s) { return text::trim_ws(s).empty(); }

bool name_invalid(std::string_view name) { return blank(name) || text::count_scalars(name) > kNameMaxChars; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

bool take_profit_out_of_range(const TakeProfitTarget& t) {
  return t.kind == TakeProfitKind::Custom && !(std::isfinite(t.pct) && within(t.pct, 0.1, 1000.0));
}

bool pine_symbol_valid(std::string_view s) {
  if (s.size() < 5 || !s.ends_with("USDT")) return false;
  for (char ch : s)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return false;
  return true;
}

bool input_missing(const std::optional<std::string>& name) { return !name || blank(*name); }

}  // namespace

Status validate_config(const BotConfig& c) {
  if (c.max_positions == 0) return fail("botMaxPositionsMin");
  if (!positive_finite(c.capital)) return fail("botCapitalInvalid");
  if (c.leverage == 0) return fail("botLeverageMin");
  if (c.min_confidence && !within(*c.min_confidence, 0.0, 1.0)) return fail("botConfidenceRange");
  if (c.max_loss_pct && !positive_finite(*c.max_loss_pct)) return fail("botMaxLossInvalid");
  if (c.direction && !ascii_iequals(*c.direction, "all") && !ascii_iequals(*c.direction, "long") &&
      !ascii_iequals(*c.direction, "short"))
    return fail("botDirectionInvalid");
  if (c.sizing == SizingMode::Risk && !within(c.risk_per_trade_pct, 0.1, 5.0)) return fail("botRiskRange|0.1%–5%");
  if (take_profit_out_of_range(c.take_profit)) return fail("botTakeProfitRange|0.1%–1000%");
  for (const auto& [symbol, target] : c.take_profit_overrides) {
    if (blank(symbol)) return fail("botTakeProfitSymbol");
    if (take_profit_out_of_range(target)) return fail("botTakeProfitRange|" + symbol + ": 0.1%–1000%");
  }
  if (c.kind == BotKind::TradingView) {
    if (!c.tv) return fail("tvSettingsMissing");
    if (auto s = validate_tv(*c.tv); !s) return s;
  }
  if (c.kind == BotKind::Pine) {
    if (!c.pine) return fail("pineSettingsMissing");
    if (auto s = validate_pine(*c.pine); !s) return s;
    if (!c.pine->stop_pct && c.mode == TradeMode::Live) return fail("pineLiveStopRequired");
  }
  return {};
}

Status validate_tv(const TvSettings& tv) {
  if (name_invalid(tv.name)) return fail("tvBotNameInvalid");
  if (!positive_finite(tv.budget_usdt)) return fail("tvBudgetInvalid");
  if (!(std::isfinite(tv.max_size_usdt) && tv.max_size_usdt >= 5.0)) return fail("tvMaxSizeInvalid|5");
  if (tv.max_opens_per_day < 1 || tv.max_opens_per_day > 200) return fail("tvOpensPerDayRange|1–200");
  if (tv.stale_s < 5 || tv.stale_s > 120) return fail("tvStaleRange|5–120");
  if (!(positive_finite(tv.price_guard_pct) && tv.price_guard_pct <= 10.0)) return fail("tvPriceGuardRange|0–10");
  return {};
}

Status validate_pine(const PineSettings& p) {
  if (name_invalid(p.name)) return fail("pineBotNameInvalid");
  if (blank(p.script)) return fail("pineScriptEmpty");
  if (p.script.size() > kScriptMaxBytes) return fail("pineScriptTooLarge|500");
  if (p.symbols.empty()) return fail("pineSymbolsMin|1");
  if (p.symbols.size() > kPineSymbolsMax) return fail("pineSymbolsMax|10");
  for (const std::string& s : p.symbols)
    if (!pine_symbol_valid(s)) return fail("pineSymbolInvalid|" + s);
  if (p.triggers.size() > kTriggersMax || has_bad_trigger_id(p.triggers)) return fail("pineTriggerMapInvalid");
  if (p.warmup_bars < 300 || p.warmup_bars > 5000) return fail("pineWarmupRange|300–5000");
  if (!positive_finite(p.budget_usdt)) return fail("pineBudgetInvalid");
  if (!(std::isfinite(p.max_size_usdt) && p.max_size_usdt >= 5.0)) return fail("pineMaxSizeInvalid|5");
  if (p.max_opens_per_day < 1 || p.max_opens_per_day > 200) return fail("pineOpensPerDayRange|1–200");
  if (p.stop_pct && !within(*p.stop_pct, 0.1, 50.0)) return fail("pineStopRange|0.1–50");
  if (p.take_profit_pct && !within(*p.take_profit_pct, 0.1, 1000.0)) return fail("pineTargetRange|0.1–1000");
  if (!p.stop_pct && input_missing(p.stop_input)) return fail("pineStopRequired");
  if (!p.take_profit_pct && input_missing(p.target_input)) return fail("pineTargetRequired");
  if (p.stale_s < 15 || p.stale_s > 300) return fail("pineStaleRange|15–300");
  if (!(positive_finite(p.price_guard_pct) && p.price_guard_pct <= 10.0)) return fail("pinePriceGuardRange|0–10");
  return {};
}

bool has_bad_trigger_id(const std::map<std::string, PineAction>& triggers) {
  for (const auto& [id, action] : triggers)
    if (blank(id) || id.size() > kTriggerIdMaxBytes) return true;
  return false;
}

}  // namespace velmora::bot
