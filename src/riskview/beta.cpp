#include "riskview/beta.hpp"

#include <algorithm>
#include <cmath>

#include "riskview/history.hpp"

namespace velmora::riskview::beta {

Returns hourly_log_returns(const Bars& bars) {
  Returns out;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const auto& prev = bars[i - 1];
    const auto& cur = bars[i];
    if (cur.open_time != prev.open_time + kHourMs || !(prev.close > 0) || !(cur.close > 0)) continue;
    const double r = std::log(cur.close / prev.close);
    if (std::isfinite(r)) out.emplace_back(static_cast<std::int64_t>(cur.open_time), r);
  }
  return out;
}

std::optional<BetaInfo> estimate_beta(const Bars& coin, const Bars& btc) {
  const Returns c = hourly_log_returns(coin);
  const Returns b = hourly_log_returns(btc);
  std::vector<std::pair<double, double>> pairs;
  for (std::size_t i = 0, j = 0; i < c.size() && j < b.size();) {
    if (c[i].first == b[j].first) pairs.emplace_back(c[i++].second, b[j++].second);
    else if (c[i].first < b[j].first) ++i;
    else ++j;
  }
  const std::size_t k = pairs.size();
  if (k < kMinPairs) return std::nullopt;
  double sum_c = 0, sum_b = 0;
  for (const auto& [x, y] : pairs) {
    sum_c += x;
    sum_b += y;
  }
  const double mc = sum_c / static_cast<double>(k), mb = sum_b / static_cast<double>(k);
  // Centred sums in a second pass: one-pass formulas lose the small hourly variances to cancellation.
  double scc = 0, scb = 0, sbb = 0;
  for (const auto& [x, y] : pairs) {
    scc += (x - mc) * (x - mc);
    scb += (x - mc) * (y - mb);
    sbb += (y - mb) * (y - mb);
  }
  if (!std::isfinite(sbb) || sbb <= 0) return std::nullopt;
  const double raw = scb / sbb;
  if (!std::isfinite(raw)) return std::nullopt;
  const double r2 = scc > 0 ? std::min(scb * scb / (scc * sbb), 1.0) : 0.0;
  const double clamped = std::clamp(raw, 0.0, 3.0);
  return BetaInfo{clamped, raw, r2, static_cast<std::uint32_t>(k), clamped != raw};
}

}  // namespace velmora::riskview::beta

namespace velmora::riskview {

BetaOutcome refresh_btc_history(std::string_view symbol, MarketKind market, std::uint64_t now,
                                membership::MembershipManager& membership, RiskViewManager& manager) {
  if (symbol == "BTCUSDT") return BetaInfo{1, 1, 1, 0, false};
  BetaKey key{market, std::string(symbol)};
  if (auto cached = manager.cached_beta(key, now)) return std::move(*cached);

  const std::uint64_t end = now - now % kHourMs;
  const std::uint64_t start = end > beta::kWindowMs ? end - beta::kWindowMs : 0;
  const BetaOutcome outcome = [&]() -> BetaOutcome {
    auto btc = manager.cached_btc_history(market, now);
    if (!btc) {
      auto fetched = fetch_history("BTCUSDT", market, start, end, membership, manager);
      if (!fetched) return std::unexpected(std::move(fetched.error()));
      manager.store_btc_history(market, *fetched, now);
      btc = std::move(*fetched);
    }
    auto coin = fetch_history(symbol, market, start, end, membership, manager);
    if (!coin) return std::unexpected(std::move(coin.error()));
    if (auto info = beta::estimate_beta(*coin, *btc)) return *info;
    return std::unexpected(std::string("betaShort"));
  }();
  // A sign-in takes effect at the next computation.
  if (outcome || outcome.error() != "historySignIn") manager.store_beta(std::move(key), outcome, now);
  return outcome;
}

std::map<BetaKey, BetaOutcome> refresh_betas(std::span<const BetaKey> keys, std::uint64_t now,
                                             membership::MembershipManager& membership, RiskViewManager& manager) {
  std::map<BetaKey, BetaOutcome> out;
  for (const auto& key : keys)
    if (!out.contains(key)) out.emplace(key, refresh_btc_history(key.symbol, key.market, now, membership, manager));
  return out;
}

}  // namespace velmora::riskview
