/*
 * Replays past market windows against the current open book and reports the result for paper and
 * real exposures. replay_all takes the manager's gate, collects the priced entries, refreshes
 * their betas and splits the books; one_window then fetches BTC first and each distinct coin after
 * it. An exposure follows its coin's own bars if they cover the window, otherwise BTC's bars
 * scaled by its beta, and is excluded if it has neither. Paths are rescaled to start from the
 * current mark and moved to the current hour before run_candidate simulates them.
 */
#include "riskview/replay.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bot/strategy/candidate.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "riskview/beta.hpp"
#include "riskview/collect.hpp"
#include "riskview/history.hpp"
#include "riskview/stress.hpp"

namespace velmora::riskview::replay {

namespace {

bool positive(double v) { return v > 0; }  // NaN fails

// Times follow the index, not the old stamps, so gaps in the history close up: the third bar opens
// at hour_start + 7,200,000 whatever hour it came from. Past funding is cleared and not flagged as
// unknown.
Bars retimed(Bars bars, std::uint64_t hour_start) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    auto& b = bars[i];
    b.open_time = hour_start + i * kHourMs;
    b.close_time = b.open_time + kHourMs - 1;
    b.funding_rate.reset();
    b.funding_unknown = false;
  }
  return bars;
}

ReplayWindow unavailable(ReplayWindow w, std::string error) {
  w.status = "unavailable";
  w.error = std::move(error);
  return w;
}

// Codes that cost one coin its own history, leaving it to the beta fallback; any other code makes
// the whole window unavailable. The prefix test also accepts codes with more text after
// "historyBadRequest".
bool tolerated(const std::string& code) {
  return code == "historyNotAvailable" || code.starts_with("historyBadRequest");
}

ReplayWindow one_window(const ReplayWindowSpec& spec, const std::vector<ExposureEntry>& entries,
                        std::span<const BookItem> paper, std::span<const BookItem> real, MarketKind btc_market,
                        std::uint64_t now, std::uint64_t hour_start, membership::MembershipManager& membership,
                        RiskViewManager& manager) {
  ReplayWindow w{.id = std::string(spec.id), .start_ms = instant_ms(spec.start), .end_ms = instant_ms(spec.end)};
  // BTC gets no such tolerance, because the window's figures and every beta path are built on it.
  auto fetched = fetch_window(spec, btc_market, "BTCUSDT", now, membership, manager);
  if (!fetched) return unavailable(std::move(w), fetched.error());
  const Bars btc = clip_to_window(*fetched, w.start_ms, w.end_ms);
  // Passing this also guarantees that btc is not empty and that its prices are above zero, which
  // front() and the divisions below rely on.
  if (!covers_window(btc, w.start_ms, w.end_ms)) return unavailable(std::move(w), "replayBtcShort");

  CoinHistories coins;
  for (const auto& e : entries) {
    const BetaKey key = beta_key(e);
    if (coins.contains(key)) continue;
    // Reuses the clipped BTC bars when the market matches; BTCUSDT on the other market is fetched
    // like any other coin.
    if (key.symbol == "BTCUSDT" && key.market == btc_market) {
      coins.emplace(key, btc);
      continue;
    }
    auto own = fetch_window(spec, key.market, key.symbol, now, membership, manager);
    if (!own) {
      if (!tolerated(own.error())) return unavailable(std::move(w), own.error());
      // The empty record sends the coin to its beta and also keeps a later entry with the same key
      // from fetching again.
      coins.emplace(key, std::nullopt);
      continue;
    }
    Bars clipped = clip_to_window(*own, w.start_ms, w.end_ms);
    if (covers_window(clipped, w.start_ms, w.end_ms)) coins.emplace(key, std::move(clipped));
    else coins.emplace(key, std::nullopt);
  }

  // With a first open of 50,000, a lowest low of 40,000 and a last close of 45,000, the move is
  // -10 and the low -20.
  const double first_open = btc.front().open;
  if (first_open > 0) {
    double low = btc.front().low;
    for (const auto& b : btc) low = std::min(low, b.low);
    w.btc_move_pct = (btc.back().close / first_open - 1.0) * 100.0;
    w.btc_low_pct = (low / first_open - 1.0) * 100.0;
  }
  // A side without exposures keeps its result unset instead of getting a zero one.
  if (!paper.empty()) w.paper = replay_window(paper, btc, coins, hour_start);
  if (!real.empty()) w.real = replay_window(real, btc, coins, hour_start);
  return w;
}

}  // namespace

// Reads digits at fixed places, as in "1970-01-02T01:00:00", which gives 90,000,000 in UTC.
// Separators are not checked, so the text must have this layout and at least 19 characters.
std::uint64_t instant_ms(std::string_view t) {
  const auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const std::chrono::year_month_day day{std::chrono::year(num(0, 4)), std::chrono::month(num(5, 2)),
                                        std::chrono::day(num(8, 2))};
  const auto since = std::chrono::sys_days(day).time_since_epoch() + std::chrono::hours(num(11, 2)) +
                     std::chrono::minutes(num(14, 2)) + std::chrono::seconds(num(17, 2));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

ReplayBars fetch_window(const ReplayWindowSpec& window, MarketKind market, std::string_view symbol,
                        std::uint64_t now, membership::MembershipManager& membership, RiskViewManager& manager) {
  ReplayKey key{std::string(window.id), market, std::string(symbol)};
  if (auto cached = manager.cached_replay(key, now)) return std::move(*cached);
  ReplayBars got = fetch_history(symbol, market, instant_ms(window.start), instant_ms(window.end), membership, manager);
  // A sign-in takes effect at the next replay.
  if (got || got.error() != "historySignIn") manager.store_replay(std::move(key), got, now);
  return got;
}

Bars bars_in_window(const Bars& bars, std::uint64_t start, std::uint64_t end) {
  Bars out;
  for (const auto& b : bars)
    if (b.open_time >= start && b.open_time < end) out.push_back(b);
  return out;
}

bool covers_window(const Bars& bars, std::uint64_t start, std::uint64_t end) {
  // The order test comes first because the unsigned subtraction would wrap if end were before
  // start.
  if (end < start || end - start < kHourMs || bars.empty()) return false;
  // Integer division counts whole hours, so a window of 90 minutes expects one bar before the
  // share is applied.
  const double hours = static_cast<double>((end - start) / kHourMs);
  if (static_cast<double>(bars.size()) < hours * kCoverageShare) return false;
  if (bars.front().open_time >= start + kStartSlackMs) return false;
  return std::ranges::all_of(bars, [](const auto& b) {
    return positive(b.open) && positive(b.high) && positive(b.low) && positive(b.close);
  });
}

// Keeps the coin's own moves but starts them at today's mark: with a first open of 200 and a mark
// of 50, a close of 180 becomes 45. `own` must not be empty.
Bars history_bars(const Bars& own, double mark, std::uint64_t hour_start) {
  Bars out = own;
  const double factor = mark / own.front().open;
  for (auto& b : out) {
    b.open *= factor;
    b.high *= factor;
    b.low *= factor;
    b.close *= factor;
  }
  return retimed(std::move(out), hour_start);
}

Bars beta_bars(const Bars& btc, double beta, double mark, std::uint64_t hour_start) {
  Bars out = btc;
  const double b0 = btc.front().open;
  // BTC falling from 50,000 to 40,000 with beta 1.5 gives a ratio of 0.7, so a mark of 10 becomes
  // 7 if the floor lies below that. Without the floor, beta 3 and a 40% fall would give a negative
  // price.
  const auto scaled = [&](double p) { return std::max((p / b0 - 1.0) * beta + 1.0, kPriceFloor) * mark; };
  for (auto& b : out) {
    b.open = scaled(b.open);
    b.high = scaled(b.high);
    b.low = scaled(b.low);
    b.close = scaled(b.close);
  }
  return retimed(std::move(out), hour_start);
}

std::optional<PricePath> price_path(const std::optional<Bars>& own, const Bars& btc, const BookItem& item,
                                    std::uint64_t hour_start) {
  // Empty bars count as no history, which also keeps history_bars from reading a first bar that is
  // not there.
  if (own && !own->empty()) return PricePath{history_bars(*own, item.entry->mark(), hour_start), "history"};
  if (item.beta && !btc.empty())
    return PricePath{beta_bars(btc, item.beta->beta, item.entry->mark(), hour_start), "beta"};
  return std::nullopt;
}

BookResult replay_window(std::span<const BookItem> items, const Bars& btc, const CoinHistories& coins,
                         std::uint64_t hour_start) {
  double capital = 0.0;
  std::uint32_t excluded = 0;
  std::vector<WeightedContribution> contributions;
  for (const auto& item : items) {
    const ExposureEntry& e = *item.entry;
    // Added before the path is looked up, so excluded exposures still count in the capital handed
    // to book_result.
    capital += e.capital;
    const auto it = coins.find(beta_key(e));
    auto path = price_path(it != coins.end() ? it->second : std::nullopt, btc, item, hour_start);
    if (!path) {
      ++excluded;
      continue;
    }
    const auto run = bot::strategy::run_candidate(e.item, path->bars);
    contributions.push_back({Contribution{.id = e.id,
                                          .symbol = e.symbol,
                                          .label = e.label,
                                          .source = e.source,
                                          .pnl = run.pnl_delta,
                                          .exit = run.exit,
                                          .basis = std::move(path->basis)},
                             item.beta ? std::optional(item.beta->r2) : std::nullopt});
  }
  return book_result(capital, std::move(contributions), excluded);
}

ReplayResult replay_all(lib::App& app) {
  auto manager = app.state<RiskViewManager>();
  // Taken before the clock is read, so time spent waiting for another computation does not age
  // `now`.
  const auto gate = manager->enter_gate();
  ReplayResult out{.computed_at = app.clock().wall_ms()};
  const std::uint64_t now = out.computed_at;
  auto membership = app.state<membership::MembershipManager>();

  // Must live until the windows are done, because the items in `paper` and `real` point into it.
  const std::vector<ExposureEntry> entries = collect_exposures(app).priced;
  std::vector<BetaKey> keys;
  for (const auto& e : entries) keys.push_back(beta_key(e));
  const BetaMap betas = refresh_betas(keys, now, *membership, *manager);
  const auto paper = book_items(entries, betas, false);
  const auto real = book_items(entries, betas, true);
  // all_of is true for an empty range, hence the extra test: an empty or mixed book uses futures
  // BTC.
  const bool all_spot = !entries.empty() && std::ranges::all_of(entries, [](const auto& e) {
    return e.market == MarketKind::Spot;
  });
  const MarketKind btc_market = all_spot ? MarketKind::Spot : MarketKind::Futures;
  // Rounds down to the full hour: 10,000,000 becomes 7,200,000.
  const std::uint64_t hour_start = now - now % kHourMs;
  for (const auto& spec : kReplayWindows)
    out.windows.push_back(
        one_window(spec, entries, paper, real, btc_market, now, hour_start, *membership, *manager));
  return out;
}

}  // namespace velmora::riskview::replay
