#include "riskview/stress.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmora::riskview {

using bot::strategy::Side;

BookResult book_result(double capital, std::vector<WeightedContribution> contributions, std::uint32_t excluded) {
  BookResult out;
  out.included = static_cast<std::uint32_t>(contributions.size());
  out.excluded = excluded;
  double loss_sum = 0.0, weighted_loss = 0.0;
  for (const auto& [c, weight] : contributions) {
    out.pnl += c.pnl;
    const double loss = std::max(-c.pnl, 0.0);
    loss_sum += loss;
    weighted_loss += loss * weight.value_or(0.0);
    if (c.basis == "beta") ++out.estimated;
  }
  if (out.included > 0 && capital > 0) out.pct_of_capital = out.pnl / capital * 100.0;
  if (loss_sum > 1e-9) out.btc_share_pct = weighted_loss / loss_sum * 100.0;
  for (auto& w : contributions)
    if (w.contribution.pnl < 0) out.top.push_back(std::move(w.contribution));
  std::stable_sort(out.top.begin(), out.top.end(), [](const auto& a, const auto& b) { return a.pnl < b.pnl; });
  if (out.top.size() > 5) out.top.resize(5);
  return out;
}

BookResult scenario_result(std::span<const BookItem> items, double move_pct, std::uint64_t hour_start) {
  double capital = 0.0;
  std::uint32_t excluded = 0;
  std::vector<WeightedContribution> contributions;
  for (const auto& [entry, beta] : items) {
    capital += entry->capital;
    if (!beta) {
      ++excluded;
      continue;
    }
    const double p0 = entry->mark();
    double factor = 1.0 + beta->beta * move_pct / 100.0;
    if (!(factor >= 0.01)) factor = 0.01;  // NaN included
    const double p1 = p0 * factor;
    const bot::strategy::StrategyBar bar{.open_time = hour_start,
                                         .close_time = hour_start + kHourMs - 1,
                                         .open = p0,
                                         .high = std::max(p0, p1),
                                         .low = std::min(p0, p1),
                                         .close = p1};
    const auto run = bot::strategy::run_candidate(entry->item, std::span(&bar, 1));
    contributions.push_back({Contribution{.id = entry->id,
                                          .symbol = entry->symbol,
                                          .label = entry->label,
                                          .source = entry->source,
                                          .pnl = run.pnl_delta,
                                          .exit = run.exit},
                             beta->r2});
  }
  return book_result(capital, std::move(contributions), excluded);
}

std::vector<Scenario> scenarios(std::span<const BookItem> items, std::uint64_t hour_start) {
  std::vector<Scenario> out;
  for (const double m : kBtcMoves) out.push_back({m, scenario_result(items, m, hour_start)});
  return out;
}

CheckLevel check_level(std::optional<double> value, double threshold) {
  if (!value) return CheckLevel::Unavailable;
  if (*value > threshold) return CheckLevel::Danger;
  if (*value >= 0.8 * threshold) return CheckLevel::Warn;
  return CheckLevel::Ok;
}

namespace {

std::string coin_of(const std::string& symbol) {
  if (symbol.size() > 4 && symbol.ends_with("USDT")) return symbol.substr(0, symbol.size() - 4);
  return symbol;
}

Concentration concentration(std::span<const BookItem> items, double total) {
  Concentration c;
  if (!(total > 0)) return c;
  double long_cap = 0.0, short_cap = 0.0;
  std::map<std::string, double> per_coin;  // ordered by bytes: the first of equal sums wins
  double beta_cap = 0.0, beta_sum = 0.0;
  for (const auto& [entry, beta] : items) {
    if (entry->direction == Side::Long) long_cap += entry->capital;
    if (entry->direction == Side::Short) short_cap += entry->capital;
    per_coin[coin_of(entry->symbol)] += entry->capital;
    if (beta) {
      ++c.with_beta;
      beta_sum += beta->beta * entry->capital;
      beta_cap += entry->capital;
    }
  }
  const bool short_wins = short_cap > long_cap;
  const double dominant = short_wins ? short_cap : long_cap;
  if (dominant > 0) {
    c.same_direction_pct = dominant / total * 100.0;
    c.dominant = short_wins ? Side::Short : Side::Long;
  }
  const auto top = std::max_element(per_coin.begin(), per_coin.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
  c.top_coin = top->first;
  c.top_coin_pct = top->second / total * 100.0;
  if (beta_cap > 0) c.avg_beta = beta_sum / beta_cap;
  return c;
}

}  // namespace

BookStress book_stress(std::span<const BookItem> items, bool live, const risk::ViewThresholds& thresholds,
                       std::uint64_t hour_start) {
  BookStress out{.live = live, .scenarios = scenarios(items, hour_start)};
  if (items.empty()) return out;
  double total = 0.0;
  for (const auto& item : items) total += item.entry->capital;
  out.concentration = concentration(items, total);
  std::optional<double> stress;
  for (const auto& s : out.scenarios) {
    if (s.btc_move_pct != -20.0) continue;
    if (s.book.pct_of_capital && s.book.excluded == 0) stress = std::max(-*s.book.pct_of_capital, 0.0);
    break;
  }
  const auto check = [](CheckKey key, std::optional<double> value, double threshold) {
    return Check{.key = key, .value = value, .threshold = threshold, .level = check_level(value, threshold)};
  };
  out.checks = {check(CheckKey::SameDirection, out.concentration.same_direction_pct, thresholds.same_direction_pct),
                check(CheckKey::SingleCoin, out.concentration.top_coin_pct, thresholds.single_coin_pct),
                check(CheckKey::Stress20, stress, thresholds.stress20_pct)};
  out.capital = total;
  out.exposures = static_cast<std::uint32_t>(items.size());
  return out;
}

std::vector<Check> track_danger(DangerSince& since, std::uint8_t book, std::vector<Check>& checks,
                                std::uint64_t now) {
  std::vector<Check> entered;
  if (checks.empty()) {
    std::erase_if(since, [&](const auto& kv) { return kv.first.first == book; });
    return entered;
  }
  for (auto& check : checks) {
    const std::pair key{book, check.key};
    if (check.level == CheckLevel::Danger) {
      if (const auto it = since.find(key); it != since.end()) {
        check.since_ms = it->second;
        continue;
      }
      since.emplace(key, now);
      check.since_ms = now;
      entered.push_back(check);
    } else if (check.value && *check.value < 0.9 * check.threshold) {
      since.erase(key);
    }
  }
  return entered;
}

}  // namespace velmora::riskview
