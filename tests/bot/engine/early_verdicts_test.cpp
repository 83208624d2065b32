// A day of pending signals judged on every tick twice, through the kept verdicts and afresh, verdict by verdict.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "bot/defaults.hpp"
#include "bot/engine/signal_entries.hpp"
#include "fakes/signal_json.hpp"
#include "platform/clock.hpp"
#include "signal/manager.hpp"

namespace velmora::bot::engine {
namespace {

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kDayStart = 20'000ULL * 86'400'000;

TEST(EarlyVerdicts, ADayOfSignalsJudgedBothWaysGivesTheSameVerdicts) {
  platform::ManualClock clock{kDayStart};
  signal::SignalManager signals(signal::SignalManagerOptions{.clock = &clock});
  std::mt19937 rng(85);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> symbols{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "ADAUSDT"};

  std::map<BotKind, BotConfig> configs;
  for (BotKind kind : entry::kSignalKinds) configs.emplace(kind, default_config(kind, "binance"));
  std::set<std::pair<BotKind, std::string>> held;
  BtcRegime regime = BtcRegime::Unknown;
  const std::vector<BtcRegime> regimes{BtcRegime::Normal, BtcRegime::Break, BtcRegime::Normal, BtcRegime::Unknown};
  entry::EarlyVerdicts kept;
  std::map<std::string, int> reasons;
  std::size_t judged = 0;
  int next_id = 0;

  // Every 40 s for a day; expiries and ages turn on some ticks and between others.
  for (std::uint64_t now = kDayStart; now < kDayStart + 86'400'000; now += 40'000) {
    clock.set_wall(now);
    const std::uint64_t minute = (now - kDayStart) / kMinute;
    const bool on_minute = now % kMinute < 40'000;  // the first tick of the minute
    if (on_minute && minute % 7 == 0) {
      signal::Signal s;
      s.id = "sig-" + std::to_string(next_id++);
      s.symbol = symbols[static_cast<std::size_t>(pick(6))];
      s.direction = pick(3) == 0 ? Direction::Short : Direction::Long;
      const bool is_long = s.direction == Direction::Long;
      s.entry = 100;
      s.sl = is_long ? 95 : 105;
      s.tp = {pick(8) == 0 ? 100.0 : (is_long ? 110.0 : 90.0)};  // now and then an incoherent target
      if (const int m = pick(6); m == 0) s.market_type = "spot";
      else if (m == 1) s.market_type = " Futures ";
      if (pick(4) == 0)
        s.confluence = {{"pump", 1, 1}, {"choch", 1, 1}, {"fvg", 1, 1}};
      const std::uint64_t created = now - static_cast<std::uint64_t>(pick(40)) * kMinute;
      s.created_at = fakes::iso_ms(created);
      s.expires_at = fakes::iso_ms(created + static_cast<std::uint64_t>(20 + pick(400)) * kMinute);
      signals.upsert_signal(s);
    }
    if (on_minute && minute % 90 == 45) regime = regimes[(minute / 90) % regimes.size()];
    if (on_minute && minute % 45 == 20 && next_id > 0) {
      const auto symbol = symbols[static_cast<std::size_t>(pick(6))];
      const auto key = std::make_pair(entry::kSignalKinds[static_cast<std::size_t>(pick(3))], symbol);
      if (!held.erase(key)) held.insert(key);
    }
    if (on_minute && minute % 50 == 33 && next_id > 0)
      signals.remember_vetoed("sig-" + std::to_string(pick(next_id)));
    if (on_minute && minute % 130 == 61 && next_id > 0)
      (void)signals.push_regime_event(signal::RegimeVetoEvent{.signal_id = "sig-" + std::to_string(pick(next_id))});
    if (minute == 600 && on_minute) configs.at(BotKind::Futures).symbols = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
    if (minute == 900 && on_minute) configs.at(BotKind::Spot).max_signal_age_min = 30;
    if (minute == 1200 && on_minute) configs.at(BotKind::Futures).symbols.clear();

    const auto list = signals.recent_shared();
    for (const auto& s : *list) {
      for (BotKind kind : entry::kSignalKinds) {
        const pipeline::Evaluation ev{.now = now,
                                      .config = configs.at(kind),
                                      .signal = s,
                                      .regime = regime,
                                      .manual = false,
                                      .holds = held.contains({kind, s.symbol})};
        const auto afresh = pipeline::early_checks(pipeline::early_context(signals, ev), false);
        const auto verdict = kept.judge(signals, ev, list);
        ASSERT_EQ(verdict, afresh) << s.id << " kind " << static_cast<int>(kind) << " at minute " << minute;
        ++reasons[afresh ? afresh->reason : "passes"];
        ++judged;
      }
    }
  }
  // The day went through every kind of turn: expiries, ages, vetoes, filters, the guard, held markets.
  for (const char* reason : {"passes", "expired", "tooOld", "invalidated", "vetoedByRegime", "symbolFiltered",
                             "btcGuardUnknown", "btcBreakGuard", "marketHeld", "signalOtherMarket", "spotLongOnly",
                             "notPumpSignal", "incoherentGeometry"})
    EXPECT_GT(reasons[reason], 0) << reason;
  EXPECT_GT(judged, 100'000u);
}

}  // namespace
}  // namespace velmora::bot::engine
