#include "bot/engine/book.hpp"

#include <cmath>

#include "signal/time.hpp"

namespace velmora::bot::engine::book {

namespace {
// A position outlives its signal's expiry by three days before the horizon closes it.
constexpr std::uint64_t kHorizonAfterExpiryMs = 259'200'000;
}  // namespace

OpenPosition new_position(const BotConfig& config, const signal::Signal& s, double entry, std::uint8_t leverage,
                          std::uint64_t opened_at, const ResolvedTarget& target) {
  OpenPosition p;
  p.signal_id = s.id;
  p.symbol = s.symbol;
  p.timeframe = s.timeframe;
  p.direction = s.direction;
  p.sl = s.sl;
  p.signal_entry = s.entry;
  p.risk_r = std::abs(s.entry - s.sl);
  p.plan = s.management_plan;
  p.bot_kind = config.kind;
  p.exchange_id = config.exchange_id;
  p.capital = config.capital;
  p.sizing_mode = config.sizing;
  p.entry = entry;
  p.leverage = leverage;
  p.opened_at = opened_at;
  p.tp = target.level;
  p.tp_target = target.label;
  p.tp_fallback_from = target.fallback_from;
  if (auto expires = signal::time::parse_ts_ms(s.expires_at)) p.horizon_ms = *expires + kHorizonAfterExpiryMs;
  return p;
}

}  // namespace velmora::bot::engine::book
