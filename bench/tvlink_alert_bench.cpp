// One relayed alert from its stream frame's bytes to the paper open, on the fakes: the whole road, then its
// phases: parsing (frame and alert), the two saves of "tvlink.state", the passphrase check (none configured,
// and one at the stored Argon2id cost) and routing to the open. Each run reports p50 and p99 in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "bot/passphrase.hpp"
#include "fakes/engine_world.hpp"
#include "tvlink/manager.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kAt = fakes::kBotWorldNow - 1'000;
const std::string kBody = R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2,"passphrase":"open sesame"})";

std::string frame_bytes(std::uint64_t id) {
  return "event: events\nid: " + std::to_string(id) + "\ndata: " +
         json::Value{{"events", json::Value::array({json::Value{{"id", std::to_string(id)},
                                                                {"body", kBody},
                                                                {"receivedAt", kAt}}})},
                     {"now", kAt + 500}}
             .dump() +
         "\n\n";
}

// Per-iteration times, reported as percentiles.
struct Laps {
  std::vector<double> us;
  void add(Clock::duration d, benchmark::State& state) {
    const double s = std::chrono::duration<double>(d).count();
    state.SetIterationTime(s);
    us.push_back(s * 1e6);
  }
  void report(benchmark::State& state) {
    if (us.empty()) return;
    std::ranges::sort(us);
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }
};

struct World {
  explicit World(bool passphrase) {
    e.w.app.manage(tv);
    e.w.bots().set_btc_regime(bot::BtcRegime::Normal);
    e.prices.binance().set_exchange_info(fakes::ExchangePrices::kBinanceFutures,
                                         R"({"timezone":"UTC","serverTime":0,"symbols":[)" +
                                             fakes::FakeBinance::symbol_entry("BTCUSDT") + "]}");
    bot::BotConfig c = fakes::paper_config(bot::BotKind::TradingView);
    c.tv = bot::TvSettings{};
    c.tv->max_size_usdt = 200;
    c.tv->budget_usdt = 1000;
    if (passphrase) c.tv->passphrase_hash = *bot::hash_passphrase("open sesame");
    e.w.bots().put_config(c);
    (void)e.w.bots().start(e.w.app, bot::BotKind::TradingView);
    tv->with_state([](tvlink::TvLinkState& s) { s.receive = s.execute = true; });
    tv->set_server_clock(kAt + 500, e.w.clock.mono_ms());
  }
  ~World() { e.prices.binance().reset(); }

  // What one open leaves behind that would refuse the next: the position, the day's count, the content seen.
  void forget_open() {
    const auto r = tv->with_state([](tvlink::TvLinkState& s) {
      s.seen.clear();
      s.opens.reset();
      return s.results.front();
    });
    if (r.position_id) e.w.bots().remove_position(*r.position_id, bot::BotKind::TradingView);
  }

  fakes::EngineWorld e;
  std::shared_ptr<tvlink::TvManager> tv = std::make_shared<tvlink::TvManager>();
};

void BM_AlertFrameToOpen(benchmark::State& state) {
  World w(state.range(0) != 0);
  Laps laps;
  std::uint64_t id = 0;
  for (auto _ : state) {
    const std::string bytes = frame_bytes(++id);
    const auto start = Clock::now();
    auto parser = tvlink::api::make_stream_parser();
    const auto events = tvlink::api::line_splitter(parser, bytes);
    const auto frame = tvlink::api::parse_stream_frame(events->front());
    {
      std::lock_guard handling(w.tv->handle_lock());
      for (const auto& e : frame->page.events) w.tv->handle_event(w.e.w.app, e);
    }
    laps.add(Clock::now() - start, state);
    if (w.tv->with_state([](const tvlink::TvLinkState& s) { return s.results.front().outcome; }) != "opened")
      state.SkipWithError("the alert did not open");
    w.forget_open();
  }
  laps.report(state);
}
BENCHMARK(BM_AlertFrameToOpen)->ArgName("passphrase")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AlertParsing(benchmark::State& state) {
  const std::string bytes = frame_bytes(1);
  Laps laps;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto parser = tvlink::api::make_stream_parser();
    const auto events = tvlink::api::line_splitter(parser, bytes);
    const auto frame = tvlink::api::parse_stream_frame(events->front());
    const auto& e = frame->page.events.front();
    auto alert = tvlink::message::parse_alert(e.body, false, true, {e.received_at, kAt + 500, false}, 120'000);
    benchmark::DoNotOptimize(alert);
    laps.add(Clock::now() - start, state);
  }
  laps.report(state);
}
BENCHMARK(BM_AlertParsing)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The cursor's save before handling and the result's after, with 100 results kept.
void BM_AlertTwoSaves(benchmark::State& state) {
  World w(false);
  w.tv->with_state([](tvlink::TvLinkState& s) {
    tvlink::AlertResult r;
    r.outcome = "opened";
    r.position_id = "manual-tv-0123456789abcdef01234567";
    s.results.assign(100, r);
  });
  Laps laps;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!w.tv->with_store(w.e.w.app) || !w.tv->with_store(w.e.w.app)) state.SkipWithError("save failed");
    laps.add(Clock::now() - start, state);
  }
  laps.report(state);
}
BENCHMARK(BM_AlertTwoSaves)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AlertPassphrase(benchmark::State& state) {
  platform::Runtime rt;
  bot::TvSettings tv;
  if (state.range(0) != 0) tv.passphrase_hash = *bot::hash_passphrase("open sesame");
  Laps laps;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto verdict = bot::verify_passphrase_blocking(rt, tv, std::string_view("open sesame"));
    benchmark::DoNotOptimize(verdict);
    laps.add(Clock::now() - start, state);
  }
  laps.report(state);
}
BENCHMARK(BM_AlertPassphrase)->ArgName("stored")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// From the parsed alert to the open: the duplicate check, the plan, the limits, the price and the paper open.
void BM_AlertRouting(benchmark::State& state) {
  World w(false);
  const auto alert = *tvlink::message::parse_alert(kBody, false, true, {kAt, kAt + 500, false}, 120'000);
  Laps laps;
  std::uint64_t id = 0;
  for (auto _ : state) {
    const tvlink::TvAlertEvent event{std::to_string(++id), kBody, false, false, kAt};
    tvlink::AlertResult r;
    const auto start = Clock::now();
    w.tv->apply_action(w.e.w.app, alert, event, r);
    laps.add(Clock::now() - start, state);
    if (r.outcome != "opened") state.SkipWithError(("the alert did not open: " + r.outcome).c_str());
    w.tv->with_state([&](tvlink::TvLinkState& s) { s.results.insert(s.results.begin(), r); });
    w.forget_open();
  }
  laps.report(state);
}
BENCHMARK(BM_AlertRouting)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
