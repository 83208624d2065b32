#include "signal/time.hpp"

#include <cmath>
#include <limits>

#include "util/text.hpp"

namespace velmora::signal::time {
namespace {

constexpr std::uint64_t kFreshMs = 300'000;

// Exactly n ASCII digits.
std::optional<int> digits(std::string_view s, std::size_t n) {
  if (s.size() != n) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Splits s at c into exactly three pieces.
bool split3(std::string_view s, char c, std::string_view (&out)[3]) {
  for (int i = 0; i < 2; ++i) {
    const auto p = s.find(c);
    if (p == std::string_view::npos) return false;
    out[i] = s.substr(0, p);
    s.remove_prefix(p + 1);
  }
  if (s.find(c) != std::string_view::npos) return false;
  out[2] = s;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date; days past the month's end run on.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool near(double a, double b) {
  return std::abs(a - b) <= std::max({std::abs(a), std::abs(b), 1e-12}) * 1e-9;
}

}  // namespace

std::optional<std::uint64_t> parse_ts_ms(std::string_view text) {
  const std::string_view s = text::trim_ws(text);
  const auto sep = s.find_first_of(" Tt");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view date = s.substr(0, sep);
  std::string_view rest = s.substr(sep + 1);

  std::int64_t offset_s = 0;
  std::string_view clock;
  if (!rest.empty() && (rest.back() == 'Z' || rest.back() == 'z')) {
    clock = rest.substr(0, rest.size() - 1);
  } else {
    const auto sign_at = rest.find_last_of("+-");
    if (sign_at == std::string_view::npos) return std::nullopt;
    clock = rest.substr(0, sign_at);
    const std::string_view off = rest.substr(sign_at + 1);
    const auto colon = off.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto oh = digits(off.substr(0, colon), 2);
    const auto om = digits(off.substr(colon + 1), 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset_s = (*oh * 3600 + *om * 60) * (rest[sign_at] == '+' ? 1 : -1);
  }

  std::string_view ymd[3];
  if (!split3(date, '-', ymd)) return std::nullopt;
  const auto year = digits(ymd[0], 4);
  const auto month = digits(ymd[1], 2);
  const auto day = digits(ymd[2], 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  const auto dot = clock.find('.');
  const std::string_view hms_text = clock.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : clock.substr(dot + 1);
  std::string_view hms[3];
  if (!split3(hms_text, ':', hms)) return std::nullopt;
  const auto h = digits(hms[0], 2);
  const auto mi = digits(hms[1], 2);
  const auto sec = digits(hms[2], 2);
  if (!h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  int ms = 0;
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    const char c = fraction[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (i < 3) ms += (c - '0') * (i == 0 ? 100 : i == 1 ? 10 : 1);
  }

  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const std::int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *sec - offset_s;
  const std::int64_t total = secs * 1000 + ms;
  if (total < 0) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

EntryDecision entry_time(const Signal& s, double price, std::uint64_t now) {
  const bool is_long = s.direction == Direction::Long;
  const bool better = is_long ? price <= s.entry : price >= s.entry;
  bool fresh = false;
  if (auto created = parse_ts_ms(s.created_at)) {
    const std::uint64_t until = *created > std::numeric_limits<std::uint64_t>::max() - kFreshMs
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : *created + kFreshMs;
    fresh = now <= until;
  }
  bool inside = false;
  if (std::isfinite(price) && price > 0 && !s.tp.empty()) {
    inside = is_long ? s.sl < price && price < s.tp[0] && price <= 1.005 * s.entry
                     : s.tp[0] < price && price < s.sl && price >= 0.995 * s.entry;
  }
  if (!better && !(fresh && inside)) return EntryDecision::Wait;
  if (s.tp.empty()) return EntryDecision::Crossed;
  return inside ? EntryDecision::Enter : EntryDecision::Crossed;
}

std::optional<OutcomeExit> outcome_time(const bot::engine::OpenPosition& p, const OstrelOutcome& o,
                                        bool has_max_loss, std::string_view market) {
  OutcomeExit out;
  if (o.exit_type == "invalidated") {
    out.exit_reason = "invalidated";
  } else {
    if (o.exit_type == "tp_hit") out.exit_reason = "tp";
    else if (o.exit_type == "sl_hit") out.exit_reason = "sl";
    else if (o.exit_type == "be_scratch") out.exit_reason = "breakeven";
    else return std::nullopt;
    // The service's outcome follows its own first target, stop and plan; it says nothing
    // about a position that trades other levels.
    const bool same_levels = p.tp_target == "tp1" && !p.tp_fallback_from && !has_max_loss &&
                             !o.take_profit.empty() && near(o.take_profit[0], p.tp) && near(o.stop_loss, p.sl) &&
                             p.plan.has_value() == o.management_plan.has_value();
    if (!same_levels) return std::nullopt;
  }
  const auto at = parse_ts_ms(o.exit_at);
  if (!at || *at < p.opened_at) return std::nullopt;
  out.exit_at_ms = *at;
  out.exit_price = o.exit_price.value_or(0.0);
  out.price_usable = o.exit_price && std::isfinite(*o.exit_price) && *o.exit_price > 0 && o.market_type == market;
  if (out.exit_reason == "invalidated" && !text::trim_ws(o.invalidation_reason).empty())
    out.invalidation_reason = o.invalidation_reason;
  return out;
}

}  // namespace velmora::signal::time
