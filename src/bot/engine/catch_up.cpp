#include "bot/engine/catch_up.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "bot/engine/close.hpp"
#include "bot/engine/recalc.hpp"
#include "bot/engine/user_trades.hpp"
#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "signal/manager.hpp"
#include "signal/time.hpp"
#include "signal/veto.hpp"
#include "store/recalc.hpp"
#include "market/history_chunks.hpp"
#include "membership/manager.hpp"

namespace velmora::bot::engine::catch_up_io {
namespace {

using market::history::HistoryCandle;

std::mutex slots_mu;  // "catch-up mutex"
std::map<std::string, std::uint64_t, std::less<>>& slots() {
  static std::map<std::string, std::uint64_t, std::less<>> m;
  return m;
}

constexpr std::chrono::milliseconds kOutcomeTimeout{10'000};

}  // namespace

std::string slot_key(std::string_view signal_id, BotKind kind) {
  std::string key(signal_id);
  key += '|';
  key += kind_name(kind);
  return key;
}

bool catch_up_slot(std::string_view key, std::uint64_t min_interval_ms, std::uint64_t now_ms) {
  std::lock_guard lk(slots_mu);
  auto& m = slots();
  auto it = m.find(key);
  if (it != m.end()) {
    const std::uint64_t since = now_ms > it->second ? now_ms - it->second : 0;
    if (since < min_interval_ms) return false;
    it->second = now_ms;
    return true;
  }
  m.emplace(std::string(key), now_ms);
  return true;
}

void drop_catch_up_slot(std::string_view signal_id, BotKind kind) {
  const std::string key = slot_key(signal_id, kind);
  std::lock_guard lk(slots_mu);
  if (auto it = slots().find(key); it != slots().end()) slots().erase(it);
}

std::size_t catch_up_slot_count() {
  std::lock_guard lk(slots_mu);
  return slots().size();
}

Result<signal::OstrelOutcome> fetch_outcome(const platform::HttpClient& http, std::string_view base,
                                            std::string_view signal_id) {
  platform::HttpClientOptions options = http.options();
  if (!options.timeout || *options.timeout > kOutcomeTimeout) options.timeout = kOutcomeTimeout;
  const platform::HttpClient client(options);
  auto reply = client.get(std::string(base) + "/api/public/signals/" + std::string(signal_id));
  if (!reply) return fail("outcomeUnreachable");
  if (!reply->ok()) return fail("outcomeStatus|" + std::to_string(reply->status));
  return signal::OstrelOutcome::from_json(reply->body);
}

std::vector<HistoryCandle> closed_candles(std::vector<HistoryCandle> candles, std::uint64_t now_ms) {
  std::erase_if(candles, [&](const HistoryCandle& c) {
    return !(now_ms >= c.open_time + kMinuteMs && c.low > 0 && c.low <= c.high);
  });
  std::stable_sort(candles.begin(), candles.end(),
                   [](const HistoryCandle& a, const HistoryCandle& b) { return a.open_time < b.open_time; });
  candles.erase(std::unique(candles.begin(), candles.end(),
                            [](const HistoryCandle& a, const HistoryCandle& b) { return a.open_time == b.open_time; }),
                candles.end());
  return candles;
}

Result<std::vector<HistoryCandle>> fetch_window(membership::MembershipManager& membership,
                                                const platform::HttpClient& http, std::string_view symbol,
                                                std::string_view market, std::uint64_t start_ms, std::uint64_t end_ms,
                                                std::stop_token stop) {
  std::vector<HistoryCandle> out;
  const market::history::ChunkedRequest request{.symbol = symbol,
                                                .market = market,
                                                .interval = "1m",
                                                .start_ms = start_ms - start_ms % kMinuteMs,
                                                .end_ms = end_ms,
                                                .chunk_ms = kChunkMs,
                                                .min_chunk_ms = kMinuteMs};
  auto done = market::history::fetch_chunked(
      membership, http, request,
      [&](market::history::CandlePage&& page) {
        out.insert(out.end(), std::make_move_iterator(page.candles.begin()),
                   std::make_move_iterator(page.candles.end()));
      },
      stop);
  if (!done) {
    using Kind = market::history::ChunkedFailure::Kind;
    const auto& f = done.error();
    const bool sign_in = f.kind != Kind::failed || f.error.kind == market::history::HistoryErrorKind::unauthorized;
    return fail(sign_in ? "paperCatchUpSignIn" : "paperCatchUpUnavailable");
  }
  return out;
}

}  // namespace velmora::bot::engine::catch_up_io

namespace velmora::bot::engine::book {

std::optional<CandleExit> scan_candles(OpenPosition& p, const std::vector<market::history::HistoryCandle>& candles,
                                       std::optional<double> max_loss_pct, std::optional<std::uint64_t> end_ms) {
  const bool is_long = p.direction == Direction::Long;
  for (const auto& c : candles) {
    if (end_ms && c.open_time >= *end_ms) continue;
    if (p.horizon_ms != 0 && c.open_time >= p.horizon_ms) return CandleExit{"horizon", c.open, c.open_time};
    for (const double x : {is_long ? c.low : c.high, is_long ? c.high : c.low}) {
      const ExitDecision d = evaluate_exit(p, x, c.open_time, false, max_loss_pct, FillMode::AtLevel);
      if (d.reason) return CandleExit{*d.reason, d.price, c.open_time};
    }
  }
  return std::nullopt;
}

}  // namespace velmora::bot::engine::book

namespace velmora::bot::engine::catch_up_io {
namespace {

using book::CatchUpOutcome;

platform::HttpClient service_client() {
  return platform::HttpClient(platform::HttpClientOptions{.timeout = std::chrono::seconds(30)});
}

// Records the trade under the position's claim; a position that left the book meanwhile drops it.
CatchUpOutcome close_at(lib::App& app, BotManager& bots, const OpenPosition& p, double price,
                        std::string_view reason, std::uint64_t at, const std::optional<std::string>& veto_code) {
  store::TradeRecord trade = book::trade_from_position(p, price, reason, at);
  if (veto_code) trade.veto_reason_code = *veto_code;
  if (auto claim = book::ClaimGuard::claim_if_held(bots, p.signal_id, p.bot_kind)) book::record_trade(app, p, trade);
  return CatchUpOutcome::Closed;
}

}  // namespace

CatchUpOutcome catch_up(lib::App& app, const OpenPosition& position, std::uint64_t now,
                        std::optional<double> max_loss_pct) {
  const auto bots = app.state<BotManager>();
  const auto membership = app.state<membership::MembershipManager>();
  const auto signals = app.state<signal::SignalManager>();
  if (!bots || !membership) return CatchUpOutcome::Nothing;

  const bool seen = bots->opened_within_minute(position.signal_id, position.bot_kind, now);
  const std::uint64_t since = position.last_seen_ms != 0 ? position.last_seen_ms : position.opened_at;
  const bool vetoed = signals && (signal::veto::is_vetoed(*signals, position.signal_id) ||
                                  signal::regime_veto::veto_for(*signals, position.signal_id).has_value());
  if (!catch_up_slot(slot_key(position.signal_id, position.bot_kind), !seen || vetoed ? 60'000 : 300'000, now))
    return CatchUpOutcome::Nothing;
  // A close on another thread may have dropped the slot between the book pass's copy and the line above; the slot
  // just taken would then outlive its position.
  if (!bots->has_position(position.signal_id, position.bot_kind)) {
    drop_catch_up_slot(position.signal_id, position.bot_kind);
    return CatchUpOutcome::Nothing;
  }

  const std::string market = position.bot_kind == BotKind::Spot ? "spot" : "futures";
  const platform::HttpClient http = service_client();

  std::optional<signal::time::OutcomeExit> outcome;
  if (is_service_id(position.signal_id))
    if (auto o = fetch_outcome(http, membership->api_base(), position.signal_id))
      outcome = signal::time::outcome_time(position, *o, max_loss_pct.has_value(), market);
  const bool usable = outcome && outcome->price_usable;
  // The replay below moves the partial and breakeven the candles reached; the closes and the write-back
  // carry them.
  OpenPosition caught = position;
  const auto close_outcome = [&] {
    return close_at(app, *bots, caught, outcome->exit_price, outcome->exit_reason, outcome->exit_at_ms,
                    outcome->invalidation_reason);
  };

  const std::uint64_t week_ago = now > kWeekMs ? now - kWeekMs : 0;
  std::uint64_t from = 0, to = now;
  if (seen) {
    if (!outcome) return CatchUpOutcome::Nothing;
    if (usable) return close_outcome();
    const std::uint64_t exit = outcome->exit_at_ms;
    from = std::max({exit > kMinuteMs ? exit - kMinuteMs : 0, position.opened_at, week_ago});
    to = std::min(now, exit + 120'000);
  } else {
    from = std::max({since, position.opened_at, week_ago});
  }

  const auto skip = [&](std::string_view reason) {
    if (usable) return close_outcome();
    bots->record_skip_once(position.bot_kind, position.signal_id, position.symbol, reason, std::nullopt);
    return CatchUpOutcome::Skipped;
  };

  auto fetched = fetch_window(*membership, http, position.symbol, market, from, to);
  if (!fetched) return skip(fetched.error());
  const auto candles = closed_candles(std::move(*fetched), now);

  if (!seen) {
    const std::optional<std::uint64_t> end = outcome ? std::optional(outcome->exit_at_ms) : std::nullopt;
    if (auto hit = book::scan_candles(caught, candles, max_loss_pct, end))
      return close_at(app, *bots, caught, hit->price, hit->reason, hit->time, std::nullopt);
  }

  if (!outcome) {
    bots->note_opened(caught.signal_id, caught.bot_kind, now);
    caught.last_seen_ms = now;
    if (auto claim = book::ClaimGuard::claim_if_held(*bots, caught.signal_id, caught.bot_kind))
      if (bots->replace_position(caught)) book::persist_position(app, caught);
    return CatchUpOutcome::CaughtUp;
  }
  if (usable) return close_outcome();
  for (const auto& c : candles)
    if (c.open_time + kMinuteMs > outcome->exit_at_ms)
      return close_at(app, *bots, caught, c.close, outcome->exit_reason, outcome->exit_at_ms,
                      outcome->invalidation_reason);
  return skip("paperCatchUpNoPrice");
}

void recalc_task(lib::App& app, std::stop_token stop, std::chrono::milliseconds first_wait,
                 std::chrono::milliseconds pause) {
  if (!platform::Runtime::sleep_for(stop, first_wait)) return;
  if (!app.data_dir()) return;
  const auto store = app.state<store::StoreManager>();
  const auto membership = app.state<membership::MembershipManager>();
  if (!store || !membership) return;
  const std::uint64_t checked_at = app.clock().wall_ms();
  auto trades = store::recalc::unchecked_trades(*store, checked_at, kRecalcMaxTrades);
  if (!trades) return;
  const std::string base = membership->api_base();
  const platform::HttpClient http = service_client();
  std::uint32_t recalculated = 0;
  const auto at = static_cast<std::int64_t>(checked_at);
  for (const store::TradeRecord& t : *trades) {
    if (stop.stop_requested()) return;
    if (!is_service_id(t.signal_id)) {
      (void)store::recalc::mark(*store, t.id, "notOstrel", at);
      continue;
    }
    if (auto outcome = fetch_outcome(http, base, t.signal_id)) {
      const auto decision = recalc::recalc_trade(t, *outcome);
      if (const auto* status = std::get_if<std::string>(&decision)) {
        (void)store::recalc::mark(*store, t.id, *status, at);
      } else if (const auto* result = std::get_if<store::TradeRecalc>(&decision)) {
        if (store::recalc::save_result(*store, t.id, *result, at)) ++recalculated;
      }
    }
    if (!platform::Runtime::sleep_for(stop, pause)) return;
  }
  if (recalculated > 0)
    if (const auto bots = app.state<BotManager>()) bots->push_recent(kNoSymbol, "paperRecalculated", std::to_string(recalculated));
}

}  // namespace velmora::bot::engine::catch_up_io
