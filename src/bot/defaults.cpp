#include "bot/defaults.hpp"

#include <algorithm>
#include <cmath>

#include "risk/risk.hpp"

namespace velmora::bot {

BotConfig default_config(BotKind kind, std::string exchange_id) {
  BotConfig c;
  c.kind = kind;
  c.exchange_id = std::move(exchange_id);
  c.max_positions = 3;
  c.capital = 100.0;
  c.leverage = kind == BotKind::Spot ? 1 : 3;
  c.sizing = SizingMode::Risk;
  c.risk_per_trade_pct = 1.0;
  if (kind == BotKind::TradingView) c.tv = TvSettings{};
  if (kind == BotKind::Pine) c.pine = PineSettings{};
  return c;
}

void fit_to_capital_cap(BotConfig& c, double cap) {
  c.capital = 100.0;
  c.risk_per_trade_pct = 1.0;
  if (std::isfinite(cap) && cap > 0.0) {
    const double rounded = cap >= 1.0 ? std::floor(cap) : std::floor(cap * 100.0) / 100.0;
    c.capital = std::min(rounded, 100.0);
  }
  if (std::isfinite(c.capital) && c.capital > 0.0) {
    // The order of operations is part of the result: the examples depend on it.
    const double tenths = std::ceil(0.506 / c.capital * 100.0 * 10.0 - 0.000000001) / 10.0;
    c.risk_per_trade_pct = std::clamp(tenths, 1.0, 5.0);
  }
}

BotConfig default_bot_config(const risk::RiskManager& risk, BotKind kind, std::string exchange_id) {
  BotConfig c = default_config(kind, std::move(exchange_id));
  fit_to_capital_cap(c, risk.status().max_capital_quote);
  return c;
}

}  // namespace velmora::bot
