#include "bot/engine/catch_up.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "bot/engine/user_trades.hpp"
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

std::string utc_seconds_text(std::uint64_t ms) {
  std::string t = user_trade::utc_ms_text(ms);
  return t.substr(0, 19) + "Z";
}

Result<std::vector<HistoryCandle>> fetch_window(membership::MembershipManager& membership,
                                                const platform::HttpClient& http, std::string_view symbol,
                                                std::string_view market, std::uint64_t start_ms, std::uint64_t end_ms,
                                                std::stop_token stop) {
  auto token = membership.valid_access_token();
  if (!token) return fail("paperCatchUpSignIn");
  std::vector<HistoryCandle> out;
  bool refreshed = false;
  std::uint64_t start = start_ms - start_ms % kMinuteMs;
  while (start < end_ms) {
    const std::uint64_t chunk_end = std::min(std::max(end_ms, start + kMinuteMs), start + kChunkMs);
    const std::string from = utc_seconds_text(start), to = utc_seconds_text(chunk_end);
    auto page = market::history::fetch_candles(http, membership.api_base(), *token, symbol, market, "1m", from, to,
                                               stop);
    if (!page && page.error().kind == market::history::HistoryErrorKind::unauthorized) {
      if (refreshed) return fail("paperCatchUpSignIn");
      refreshed = true;
      auto renewed = membership.refresh_after_rejection(*token) ? membership.access_token() : std::nullopt;
      if (!renewed) return fail("paperCatchUpSignIn");
      token = std::move(renewed);
      continue;  // the same chunk with the new token
    }
    if (!page) return fail("paperCatchUpUnavailable");
    out.insert(out.end(), std::make_move_iterator(page->candles.begin()),
               std::make_move_iterator(page->candles.end()));
    start = chunk_end;
  }
  return out;
}

}  // namespace velmora::bot::engine::catch_up_io
