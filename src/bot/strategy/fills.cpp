#include "bot/strategy/fills.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::bot::strategy {

double fee_of(const CostModel& costs, double qty, double price, Liquidity liquidity) {
  return std::abs(qty) * price * (liquidity == Liquidity::Maker ? costs.maker : costs.taker);
}

std::string client_id(std::string_view bot_id, std::uint32_t seq, std::string_view label) {
  std::string id = client_prefix(bot_id, seq);
  id += label;
  return id;
}

std::string client_prefix(std::string_view bot_id, std::uint32_t seq) {
  if (bot_id.starts_with("sb_")) bot_id.remove_prefix(3);
  std::string id = "vq";
  id.reserve(2 + 8 + 12 + 8);
  int taken = 0;
  for (char c : bot_id) {
    if (taken == 8) break;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) continue;
    id.push_back(c);
    ++taken;
  }
  id.push_back('-');
  id += std::to_string(seq);
  id.push_back('-');
  return id;
}

void CycleCore::record_event(std::string_view label, double price, double qty, Liquidity liquidity,
                             double fee_quote, double realized_quote, FillKind kind) {
  if (!record_events) return;
  events.push_back(Fill{.client_id = client_id(bot_id, seq, label), .ts = now_ms, .price = price, .qty = qty,
                        .liquidity = liquidity, .fee_quote = fee_quote, .realized_quote = realized_quote,
                        .bar_open_ms = bar_open_ms, .leg = legs, .kind = kind});
}

std::optional<double> net_liq_price(double pos, double avg, double budget, double cash, double mmr) {
  if (pos == 0.0) return std::nullopt;
  const double k = pos > 0 ? 1.0 - mmr : 1.0 + mmr;
  const double liq = (avg * pos - (budget + cash)) / (k * pos);
  if (!(liq > 1e-12)) return std::nullopt;
  return liq;
}

double apply_fill(NetPosition position, CycleCore& core, double qty, double price, Liquidity liquidity,
                  std::string_view label) {
  const double p = position.pos;
  const bool reducing = p != 0.0 && ((p > 0 && qty <= 0) || (p < 0 && qty > 0));
  double realized = 0.0;
  if (reducing) {
    const double closed = std::min(std::abs(qty), std::abs(p));
    realized = (price - position.a) * closed;
    if (p < 0) realized = -realized;
    core.cash += realized;
    position.closes += 1;
    position.pos = p + qty;
    if (std::abs(position.pos) < std::max(std::abs(p), 1.0) * kFlatEpsilon) {
      position.pos = 0.0;
      position.a = 0.0;
    } else if ((position.pos > 0) != (p > 0)) {
      position.a = price;  // flipped: the remainder opens at the fill price
    }
  } else {
    position.a = (price * std::abs(qty) + position.a * std::abs(p)) / (std::abs(qty) + std::abs(p));
    position.pos = p + qty;
  }
  const double fee = fee_of(core.costs, qty, price, liquidity);
  core.cash -= fee;
  core.fees += fee;
  core.fills += 1;
  core.record_event(label, price, qty, liquidity, fee, realized, FillKind::Fill);
  position.liq = net_liq_price(position.pos, position.a, core.budget, core.cash, core.costs.mmr);
  return realized;
}

void charge_funding(CycleCore& core, const StrategyBar& bar, double signed_position) {
  if (!core.open || !core.costs.funding) return;
  if (bar.funding_unknown) core.funding_unknown = true;
  if (!bar.funding_rate || *bar.funding_rate == 0.0) return;
  const double amount = *bar.funding_rate * bar.open * signed_position;
  if (amount == 0.0) return;
  core.cash -= amount;
  core.funding += amount;
  core.record_event("fund", bar.open, signed_position, Liquidity::Taker, amount, 0.0, FillKind::Funding);
}

std::vector<Fill> take_fills(CycleCore& core) { return std::exchange(core.events, {}); }

}  // namespace velmora::bot::strategy
