// The signal pass over hours of ticks in two back ends fed the same day: one leaves the refusals it already
// recorded alone while nothing they read moved, the other judges every signal afresh on every pass. What each
// records (the skip ring, the handled and skipped memory, the stored skips) must be the same after every pass.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "bot/engine/signal_entries.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/signal_json.hpp"
#include "store/skips.hpp"

namespace velmora::bot::engine {
namespace {

constexpr std::uint64_t kMinute = 60'000;

struct Side {
  fakes::TempDir dir;
  fakes::BotWorld w{dir.path(), fakes::BotWorld::roomy()};
};

std::vector<std::string> ring(BotManager& bots) {
  std::vector<std::string> out;
  for (const auto& s : bots.recent_skips())
    out.push_back(std::to_string(s.at_ms) + " " + s.symbol + " " + s.reason + " " + s.detail.value_or(""));
  return out;
}

TEST(SettledSkips, HoursOfTicksRecordTheSameAsJudgingEverySignalAfresh) {
  Side kept, fresh;
  Side* sides[] = {&kept, &fresh};
  std::mt19937 rng(85);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> symbols{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "ADAUSDT"};
  const std::vector<BtcRegime> regimes{BtcRegime::Unknown, BtcRegime::Break, BtcRegime::Normal, BtcRegime::Unknown};
  for (Side* side : sides)
    for (BotKind kind : entry::kSignalKinds) {
      side->w.bots().put_config(fakes::paper_config(kind));
      ASSERT_TRUE(side->w.bots().start(side->w.app, kind));
    }

  BtcRegime regime = BtcRegime::Unknown;
  std::set<std::pair<BotKind, std::string>> held;
  std::map<std::string, int> reasons;
  int next_id = 0;
  const std::uint64_t start = fakes::kBotWorldNow;
  for (std::uint64_t now = start; now < start + 10 * 60 * kMinute; now += 40'000) {
    const std::uint64_t minute = (now - start) / kMinute;
    const bool on_minute = now % kMinute < 40'000;
    // The same turn of the day, drawn once, applied to both sides.
    std::vector<std::function<void(Side&)>> turns;
    if (on_minute && minute % 6 == 0) {
      signal::Signal s;
      s.id = "sig-" + std::to_string(next_id++);
      s.symbol = symbols[static_cast<std::size_t>(pick(6))];
      s.direction = pick(3) == 0 ? Direction::Short : Direction::Long;
      const bool is_long = s.direction == Direction::Long;
      s.entry = 100;
      s.sl = is_long ? 95 : 105;
      s.tp = {pick(8) == 0 ? 100.0 : (is_long ? 110.0 : 90.0)};
      if (const int m = pick(6); m == 0) s.market_type = "spot";
      else if (m == 1) s.market_type = "futures";
      if (pick(4) == 0) s.confluence = {{"pump", 1, 1}, {"choch", 1, 1}, {"fvg", 1, 1}};
      const std::uint64_t created = now - static_cast<std::uint64_t>(pick(40)) * kMinute;
      s.created_at = fakes::iso_ms(created);
      s.expires_at = fakes::iso_ms(created + static_cast<std::uint64_t>(20 + pick(300)) * kMinute);
      turns.push_back([s](Side& side) { side.w.app.state<signal::SignalManager>()->upsert_signal(s); });
    }
    if (on_minute && minute % 50 == 25) regime = regimes[(minute / 50) % regimes.size()];
    if (on_minute && minute % 23 == 11) {
      const auto key = std::make_pair(entry::kSignalKinds[static_cast<std::size_t>(pick(3))],
                                      symbols[static_cast<std::size_t>(pick(6))]);
      const bool add = !held.contains(key);
      if (add) held.insert(key);
      else held.erase(key);
      turns.push_back([key, add](Side& side) {
        const std::string id = "held-" + key.second + "-" + std::string(kind_name(key.first));
        if (add) side.w.bots().push_position(fakes::open_position(id, key.first, key.second, false));
        else side.w.bots().remove_position(id, key.first);
      });
    }
    if (on_minute && minute % 37 == 30 && next_id > 0) {
      const std::string id = "sig-" + std::to_string(pick(next_id));
      turns.push_back([id](Side& side) { side.w.app.state<signal::SignalManager>()->remember_vetoed(id); });
    }
    if (on_minute && minute % 71 == 40 && next_id > 0) {
      const std::string id = "sig-" + std::to_string(pick(next_id));
      turns.push_back([id](Side& side) {
        (void)side.w.app.state<signal::SignalManager>()->push_regime_event(signal::RegimeVetoEvent{.signal_id = id});
      });
    }
    if (on_minute && minute == 150)
      turns.push_back([](Side& side) {
        BotConfig c = *side.w.bots().config(BotKind::Futures);
        c.symbols = {"BTCUSDT", "ETHUSDT"};
        side.w.bots().put_config(c);
      });
    if (on_minute && minute == 260)
      turns.push_back([](Side& side) {
        BotConfig c = *side.w.bots().config(BotKind::Spot);
        c.max_signal_age_min = 15;
        side.w.bots().put_config(c);
        side.w.bots().forget_config_outcomes(BotKind::Spot);
      });
    if (on_minute && minute == 330)
      turns.push_back([](Side& side) { side.w.bots().mark_stopped(side.w.app, BotKind::Pump); });
    if (on_minute && minute == 400)
      turns.push_back([](Side& side) { (void)side.w.bots().start(side.w.app, BotKind::Pump); });
    // Other signals' skips push every recorded one out of the memory: each is recorded again.
    if (on_minute && minute == 470)
      turns.push_back([](Side& side) {
        for (int i = 0; i < 4000; ++i)
          side.w.bots().record_skip_once(BotKind::Futures, "other-" + std::to_string(i), "X", "marketHeld", {});
      });

    for (Side* side : sides) {
      side->w.clock.set_wall(now);
      for (const auto& turn : turns) turn(*side);
      if (side == &fresh)
        if (auto verdicts = side->w.app.state<entry::EarlyVerdicts>()) verdicts->clear();
      entry::enter_signals(side->w.app, regime);
    }
    ASSERT_EQ(ring(kept.w.bots()), ring(fresh.w.bots())) << "minute " << minute;
    for (BotKind kind : entry::kSignalKinds)
      ASSERT_EQ(kept.w.bots().handled_for_kind(kind), fresh.w.bots().handled_for_kind(kind)) << "minute " << minute;
    for (int i = 0; i < next_id; ++i)
      for (BotKind kind : entry::kSignalKinds) {
        const std::string id = "sig-" + std::to_string(i);
        ASSERT_EQ(kept.w.bots().was_handled(kind, id), fresh.w.bots().was_handled(kind, id)) << id;
      }
    for (const auto& s : kept.w.bots().recent_skips()) ++reasons[s.reason];
  }
  const auto kept_rows = store::skips::export_csv(kept.w.store());
  const auto fresh_rows = store::skips::export_csv(fresh.w.store());
  ASSERT_TRUE(kept_rows && fresh_rows);
  EXPECT_EQ(*kept_rows, *fresh_rows);
  // The day went through the refusals that are kept and those that are not.
  for (const char* reason : {"btcGuardUnknown", "marketHeld", "invalidated", "vetoedByRegime",
                             "symbolFiltered", "tooOld", "expired", "spotLongOnly", "notPumpSignal"})
    EXPECT_GT(reasons[reason], 0) << reason;
}

}  // namespace
}  // namespace velmora::bot::engine
