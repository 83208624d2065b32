#include "bot/engine/take_profit.hpp"

#include <cmath>

#include "util/text.hpp"

namespace velmora::bot::engine::take_profit {
namespace {

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

bool valid_price(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

TakeProfitTarget target_for_symbol(const BotConfig& config, std::string_view symbol) {
  for (const auto& [key, target] : config.take_profit_overrides)
    if (equal_ascii_nocase(key, symbol)) return target;
  return config.take_profit;
}

std::expected<ResolvedTarget, Skip> resolve_target(const signal::Signal& s, const TakeProfitTarget& target,
                                                   double fill) {
  const bool is_long = s.direction == Direction::Long;
  ResolvedTarget r;
  std::string beyond_detail;
  if (target.kind == TakeProfitKind::Custom) {
    const double pct = target.pct;
    const std::string pct_text = text::shortest_decimal(pct);
    r.level = (is_long ? 1 + pct / 100 : 1 - pct / 100) * fill;
    if (!std::isfinite(pct) || pct < 0.1 || pct > 1000 || !valid_price(r.level))
      return std::unexpected(Skip{"tpCustomInvalid", pct_text});
    r.label = "custom:" + pct_text;
    beyond_detail = "+" + pct_text + "%";
  } else {
    const std::size_t asked = static_cast<std::size_t>(target.kind);  // 0 for tp1 .. 2 for tp3
    std::size_t used = 0;
    for (std::size_t i = asked; i >= 1; --i) {
      if (i < s.tp.size() && valid_price(s.tp[i])) {
        used = i;
        break;
      }
    }
    if (used == 0 && (s.tp.empty() || !valid_price(s.tp[0]))) return std::unexpected(Skip{"incoherentGeometry", {}});
    r.level = s.tp[used];
    r.label = "tp" + std::to_string(used + 1);
    if (used != asked) r.fallback_from = "tp" + std::to_string(asked + 1);
    beyond_detail = r.label;
  }
  const bool beyond = valid_price(fill) && (is_long ? r.level > fill : r.level < fill);
  if (!beyond) return std::unexpected(Skip{"tpNotBeyondFill", beyond_detail});
  return r;
}

}  // namespace velmora::bot::engine::take_profit
