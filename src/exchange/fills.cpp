#include "exchange/fills.hpp"

#include <algorithm>
#include <limits>

#include "exchange/providers/rest.hpp"
#include "json/text.hpp"

namespace velmora::exchange::live_orders {

std::vector<std::pair<std::uint64_t, std::uint64_t>> week_windows(std::uint64_t start, std::uint64_t end) {
  constexpr std::uint64_t kSpan = 604'799'999;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t s = start; s < end;) {
    const std::uint64_t e = end - s > kSpan ? s + kSpan : end;
    out.emplace_back(s, e);
    if (e == std::numeric_limits<std::uint64_t>::max()) break;
    s = e + 1;
  }
  if (out.empty()) out.emplace_back(start, std::max(start, end));
  return out;
}

std::optional<std::vector<TradeFill>> parse_user_trades(std::string_view reply) {
  const auto raw = json::read_text<std::vector<RawTrade>>(reply);
  if (!raw) return std::nullopt;
  return fills_of(*raw);
}

std::optional<std::vector<TradeFill>> fills_of(std::span<const RawTrade> raw) {
  std::vector<TradeFill> out;
  out.reserve(raw.size());
  for (const RawTrade& t : raw) {
    if (t.side != "BUY" && t.side != "SELL") return std::nullopt;
    const auto price = providers::rest::parse_decimal(t.price);
    const auto qty = providers::rest::parse_decimal(t.qty);
    const auto commission = providers::rest::parse_decimal(t.commission);
    if (!price || !qty || !commission) return std::nullopt;
    if (t.id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        t.order_id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    out.push_back(TradeFill{t.commission_asset, static_cast<std::int64_t>(t.id), static_cast<std::int64_t>(t.order_id),
                            *price, *qty, *commission, t.time, t.side == "SELL"});
  }
  return out;
}

}  // namespace velmora::exchange::live_orders
