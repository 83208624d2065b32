#include "app/market_trend.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "exchange/providers/binance_http.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "platform/endpoint_override.hpp"
#include "platform/http.hpp"

namespace velmora::app::market_trend {
namespace {

std::uint64_t age(std::uint64_t now_ms, std::uint64_t then_ms) { return now_ms > then_ms ? now_ms - then_ms : 0; }

std::shared_ptr<Cache> cache_of(lib::App& app) {
  if (auto c = app.state<Cache>()) return c;
  app.try_manage(std::make_shared<Cache>());
  return app.state<Cache>();
}

Result<TrendState> unavailable() { return fail(std::string(kUnavailable)); }

// One request and computation; every failure is the same code, without the reason.
Result<TrendState> request(std::uint64_t now_ms) {
  // The status is not looked at: Binance's error object fails in the klines reader.
  auto reply = client().get(klines_url());
  if (!reply) return unavailable();
  auto doc = json::parse_strict(reply->body);
  if (!doc) return unavailable();
  auto candles = exchange::providers::klines::parse_klines(*doc, now_ms);
  if (!candles) return unavailable();
  auto state = compute(*candles, now_ms);
  if (!state) return unavailable();
  return std::move(*state);
}

}  // namespace

std::optional<TrendState> compute(std::span<const Kline> candles, std::uint64_t now_ms) {
  if (candles.size() < kWindow) return std::nullopt;
  std::optional<bool> run_side, state;
  std::size_t run_length = 0;
  std::uint64_t since = 0;
  std::vector<std::uint64_t> changes;
  double close = 0.0, average = 0.0;
  for (std::size_t i = kWindow - 1; i < candles.size(); ++i) {
    // Summed afresh for every window: a running sum would carry one NaN close into every later average.
    double sum = 0.0;
    for (std::size_t j = i + 1 - kWindow; j <= i; ++j) sum += candles[j].close;
    average = sum / static_cast<double>(kWindow);
    close = candles[i].close;
    // Strictly above; an equal close or one that cannot be compared counts as below.
    const bool above = close > average;
    if (!run_side || *run_side != above) {
      run_side = above;
      run_length = 1;
    } else {
      ++run_length;
    }
    if (!state) {
      state = above;
      since = candles[i].close_time + 1;
    } else if (*state != above && run_length >= 2) {
      state = above;
      since = candles[i].close_time + 1;
      changes.push_back(since);
    }
  }
  TrendState out;
  out.state = *state ? "up" : "down";
  out.since_ms = since;
  out.days = static_cast<std::uint32_t>(age(now_ms, since) / kDayMs);
  out.close = close;
  out.sma50 = average;
  out.gap_pct = (close / average - 1.0) * 100.0;
  for (const std::uint64_t at : changes)
    if (at + kYearMs >= now_ms) ++out.switches365d;
  out.checked_at_ms = now_ms;
  return out;
}

std::string klines_url() {
  return platform::endpoint_override(std::string(exchange::providers::binance_http::kSpotBase) +
                                     "/api/v3/klines?symbol=BTCUSDT&interval=1d&limit=" + std::to_string(kLimit));
}

std::optional<Result<TrendState>> Cache::answer(std::uint64_t now_ms) const {
  std::lock_guard lk(mu_);
  if (state_ && age(now_ms, state_->checked_at_ms) < kFreshMs) return Result<TrendState>(*state_);
  if (failed_ && age(now_ms, failed_at_ms_) < kBackoffMs) return unavailable();
  return std::nullopt;
}

void Cache::store(TrendState state) {
  std::lock_guard lk(mu_);
  state_ = std::move(state);
  failed_ = false;
}

void Cache::fail(std::uint64_t now_ms) {
  std::lock_guard lk(mu_);
  failed_ = true;
  failed_at_ms_ = now_ms;
}

Side Cache::side(std::uint64_t now_ms) const {
  std::lock_guard lk(mu_);
  if (!state_ || age(now_ms, state_->checked_at_ms) > kCachedSideMs) return Side::unknown;
  return state_->state == "up" ? Side::up : Side::down;
}

const platform::HttpClient& client() {
  static const platform::HttpClient http([] {
    platform::HttpClientOptions o;
    o.timeout = std::chrono::seconds(15);
    o.max_body_bytes = kMaxBodyBytes;
    return o;
  }());
  return http;
}

Result<TrendState> fetch(lib::App& app) {
  const std::uint64_t now = app.clock().wall_ms();
  const auto cache = cache_of(app);
  if (auto due = cache->answer(now)) return std::move(*due);
  // Two callers that both get here both ask; the later writer wins.
  auto state = request(now);
  if (state) cache->store(*state);
  else cache->fail(now);
  return state;
}

Side cached_state(lib::App& app, std::uint64_t now_ms) { return cache_of(app)->side(now_ms); }

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command("market_trend", Run::task, &fetch, app_handle()));
}

}  // namespace velmora::app::market_trend
