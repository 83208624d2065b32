#include "signal/manager.hpp"

#include <gtest/gtest.h>

#include "fakes/signal_json.hpp"
#include "json/codec.hpp"

namespace velmora::signal {
namespace {

using client::StreamError;
using client::StreamErrorKind;

constexpr std::uint64_t kNow = 1'714'557'600'000;  // 2024-05-01T10:00:00Z
constexpr std::uint64_t kMin = 60'000;

Signal make(const std::string& id, std::uint64_t created, std::uint64_t expires = kNow + 3'600'000,
            const std::string& symbol = "BTCUSDT") {
  auto s = json::Codec<Signal>::read(fakes::signal_json(id, symbol, created, expires));
  EXPECT_TRUE(s) << s.error();
  return *s;
}

class Manager : public ::testing::Test {
 protected:
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& s : m.recent()) out.push_back(s.id);
    return out;
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : m.take_notices())
      out.push_back(std::string(reason_code(n.kind)) + " " + n.symbol + (n.detail.empty() ? "" : " " + n.detail));
    return out;
  }
  platform::ManualClock clock{kNow, 0};
  SignalManager m{SignalManagerOptions{.clock = &clock}};
};

TEST_F(Manager, PhaseTransitionTable) {
  using P = StreamPhase;
  struct Row {
    const char* setter;
    P from;
    P to;
    bool since_now;  // else kept (or 0 for idle)
    std::optional<std::string> error;
  };
  const std::optional<std::string> kept = "before";
  const std::vector<Row> rows = {
      {"connecting", P::Idle, P::Connecting, true, std::nullopt},
      {"connecting", P::Live, P::Connecting, true, std::nullopt},
      {"connecting", P::Connecting, P::Connecting, false, kept},
      {"connecting", P::Retrying, P::Retrying, false, kept},
      {"connecting", P::Down, P::Retrying, false, kept},
      {"error", P::Idle, P::Retrying, true, "signalStreamIdle"},
      {"error", P::Live, P::Retrying, true, "signalStreamIdle"},
      {"error", P::Connecting, P::Retrying, false, "signalStreamIdle"},
      {"error", P::Down, P::Retrying, false, "signalStreamIdle"},
      {"closed", P::Live, P::Retrying, true, "streamClosed"},
      {"closed", P::Connecting, P::Connecting, false, kept},
      {"closed", P::Down, P::Down, false, kept},
      {"no_token", P::Idle, P::Down, true, "noAccessToken"},
      {"no_token", P::Live, P::Down, true, "noAccessToken"},
      {"no_token", P::Retrying, P::Down, false, "noAccessToken"},
      {"live", P::Down, P::Live, true, std::nullopt},
      {"idle", P::Retrying, P::Idle, false, std::nullopt},
  };
  const auto apply = [&](std::string_view setter) {
    if (setter == "connecting") m.set_connecting();
    else if (setter == "error") m.set_error({StreamErrorKind::StreamIdle});
    else if (setter == "closed") m.set_closed();
    else if (setter == "no_token") m.set_no_token();
    else if (setter == "live") m.set_live();
    else m.set_idle();
  };
  // Brings the manager into `p` at kNow with the error "before" where the phase keeps one.
  const auto enter = [&](P p) {
    clock.set_wall(kNow);
    m.set_idle();
    if (p == P::Live) m.set_live();
    if (p == P::Connecting) m.set_connecting();
    if (p == P::Retrying) m.set_error({StreamErrorKind::TicketNetwork});
    if (p == P::Down) m.set_no_token();
  };
  for (const auto& r : rows) {
    enter(r.from);
    const auto before = m.status();
    clock.set_wall(kNow + 7'000);
    apply(r.setter);
    const auto s = m.status();
    const std::string label = std::string(r.setter) + " from " + std::string(to_string(r.from));
    EXPECT_EQ(s.phase, r.to) << label;
    EXPECT_EQ(s.connected, r.to == P::Live) << label;
    if (r.to == P::Idle || r.to == P::Live) EXPECT_EQ(s.not_live_secs, std::nullopt) << label;
    else EXPECT_EQ(s.not_live_secs, r.since_now ? 0u : 7u) << label;
    EXPECT_EQ(s.last_error, r.error == kept ? before.last_error : r.error) << label;
  }
}

TEST_F(Manager, StatusJsonBeforeAnythingAndAfterADisconnect) {
  EXPECT_EQ(json::Codec<SignalStatus>::write(m.status()).dump(),
            R"({"connected":false,"phase":"idle","notLiveSecs":null,"lastSignalSecs":null,"latencyMs":null,"lastError":null})");
  m.upsert_signal(make("a", kNow - kMin));
  m.set_error({StreamErrorKind::TicketRefused, 401});
  clock.advance(2'500);
  EXPECT_EQ(json::Codec<SignalStatus>::write(m.status()).dump(),
            R"({"connected":false,"phase":"retrying","notLiveSecs":2,"lastSignalSecs":2,"latencyMs":null,"lastError":"signalTicketRefused|401"})");
  m.stop();
  EXPECT_EQ(m.status(), (SignalStatus{.phase = StreamPhase::Idle, .last_signal_secs = 2}));
}

TEST_F(Manager, UpsertDropsExpiredKeepsFirstCopyAndNotesRejections) {
  m.upsert_signal(make("old", kNow - kMin, kNow));  // expires now: no trace
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(m.status().last_signal_secs, std::nullopt);

  auto a = make("a", kNow - kMin);
  m.upsert_signal(a);
  clock.advance(5'000);
  a.entry = 1.0;
  m.upsert_signal(a);  // duplicate: dropped, but the time moves
  EXPECT_EQ(m.recent().at(0).entry, 100.0);
  EXPECT_EQ(m.status().last_signal_secs, 0u);

  m.upsert_signal(std::unexpected(client::SignalRejection{"x", "ETHUSDT", "missing field `sl`"}));
  EXPECT_EQ(notices(), std::vector<std::string>{"signalParseError ETHUSDT missing field `sl`"});
}

TEST_F(Manager, RegeneratedSignalsSupersedeWithNotices) {
  auto r = make("r", kNow - 5 * kMin);
  r.regenerated = true;
  m.upsert_signal(make("a", kNow - 10 * kMin));
  m.upsert_signal(make("b", kNow - 5 * kMin));
  auto later = make("c", kNow - kMin);
  m.upsert_signal(later);
  m.upsert_signal(r);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "r"}));
  EXPECT_EQ(notices(), (std::vector<std::string>{"superseded BTCUSDT", "superseded BTCUSDT"}));
  m.upsert_signal(make("a", kNow - 10 * kMin));  // a superseded id never comes back
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "r"}));
  m.upsert_signal(make("stale", kNow - 6 * kMin));  // older than the held regenerated one
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "r"}));
  EXPECT_EQ(notices(), std::vector<std::string>{"superseded BTCUSDT"});
}

TEST_F(Manager, BackfillResolvesSignalsMissingFromTheSnapshot) {
  m.upsert_signal(make("gone", kNow - 10 * kMin));
  m.upsert_signal(make("young", kNow - kMin + 1));
  const auto floor_signal = make("kept", kNow - 5 * kMin);
  EXPECT_EQ(m.signal_state(floor_signal, kNow), SignalState::Unknown);  // no backfill yet

  backfill::BackfillPage page;
  page.signals.push_back(floor_signal);
  page.signals.push_back(std::unexpected(client::SignalRejection{"—", "—", "bad"}));
  page.total = 2;  // complete: the floor is 0
  m.apply_backfill(page, kNow);
  EXPECT_EQ(ids(), (std::vector<std::string>{"young", "kept"}));
  EXPECT_EQ(notices(), (std::vector<std::string>{"signalParseError — bad", "signalResolved BTCUSDT"}));
  EXPECT_EQ(m.signal_state(make("gone", kNow - 10 * kMin), kNow), SignalState::Resolved);
  EXPECT_EQ(m.signal_state(floor_signal, kNow), SignalState::Open);
  EXPECT_EQ(m.signal_state(make("young", kNow - kMin + 1), kNow), SignalState::Open);
  EXPECT_EQ(m.signal_state(make("other", kNow - 2 * kMin), kNow), SignalState::Resolved);
  EXPECT_EQ(m.signal_state(make("other", kNow - 2 * kMin), kNow + 900'001), SignalState::Unknown);
  EXPECT_EQ(m.signal_state(make("gone", kNow), kNow + 900'001), SignalState::Resolved);

  // An incomplete page: signals older than its oldest are unknown, not resolved.
  backfill::BackfillPage partial;
  partial.signals.push_back(make("kept", kNow - 5 * kMin));
  m.apply_backfill(partial, kNow);
  EXPECT_EQ(m.signal_state(make("older", kNow - 9 * kMin), kNow), SignalState::Unknown);
  EXPECT_EQ(ids(), (std::vector<std::string>{"young", "kept"}));
}

TEST_F(Manager, NoticeRingKeepsTheNewestFifty) {
  for (int i = 0; i < 51; ++i) m.push_notice({.symbol = std::to_string(i)});
  const auto taken = m.take_notices();
  ASSERT_EQ(taken.size(), 50u);
  EXPECT_EQ(taken.front().symbol, "1");
  EXPECT_TRUE(m.take_notices().empty());
}

TEST_F(Manager, InvalidationsTable) {
  m.upsert_signal(make("listed", kNow - kMin, kNow + 3'600'000, "SOLUSDT"));
  struct Row {
    const char* data;
    const char* notice;  // empty: ignored
  };
  const std::vector<Row> rows = {
      {"not json", ""},
      {R"({"signal_id":42,"id":"s1"})", ""},
      {R"({"reason":"x"})", ""},
      {R"({"id":"s1","reason":null,"invalidation_reason":"x"})", "ostrelVeto —"},
      {R"({"id":"s1","reason":"again"})", ""},
      {R"({"signal_id":"listed","invalidation_reason":"tp_hit"})", "ostrelVeto SOLUSDT tp_hit"},
      {R"({"signal_id":"s3","symbol":"","reason":"r"})", "ostrelVeto  r"},
  };
  for (const auto& r : rows) {
    clock.advance(10'000);
    const auto before = m.status().last_signal_secs;
    veto::record_veto(m, r.data);
    const auto got = notices();
    if (*r.notice) {
      EXPECT_EQ(got, std::vector<std::string>{r.notice}) << r.data;
      EXPECT_EQ(m.status().last_signal_secs, 0u) << r.data;
    } else {
      EXPECT_TRUE(got.empty()) << r.data;
      EXPECT_EQ(m.status().last_signal_secs, before) << r.data;
    }
  }
  EXPECT_TRUE(veto::is_vetoed(m, "s1"));
  for (int i = 0; i < 500; ++i) veto::record_veto(m, R"({"id":"n)" + std::to_string(i) + R"("})");
  EXPECT_FALSE(veto::is_vetoed(m, "s1"));
  EXPECT_TRUE(veto::is_vetoed(m, "n0"));
}

TEST_F(Manager, RegimeVetoesKeepOnePerSignal) {
  veto::apply_regime_veto(m, R"({"signal_id":"a","symbol":"BTCUSDT"})");
  EXPECT_EQ(notices().at(0).rfind("signalParseError — vetoPayloadMalformed|missing field `reason_code`", 0), 0u);

  const char* event = R"({"signal_id":"a","symbol":"BTCUSDT","reason_code":"  ","reason_text":"BTC turned bearish"})";
  veto::apply_regime_veto(m, event);
  clock.advance(3'000);
  veto::apply_regime_veto(m, event);
  EXPECT_EQ(notices(), std::vector<std::string>{"vetoedByRegime BTCUSDT BTC turned bearish"});
  EXPECT_EQ(m.status().last_signal_secs, 0u);
  EXPECT_EQ(regime_veto::veto_for(m, "a")->reason_text, "BTC turned bearish");

  // The backfilled page adds only what is new, with notices, and leaves the time alone.
  clock.advance(3'000);
  const std::vector<RegimeVetoEvent> page{{.signal_id = "a", .symbol = "BTCUSDT", .reason_code = "c"},
                                          {.signal_id = "b", .symbol = "ETHUSDT", .reason_code = "btc_extreme_move_up"}};
  EXPECT_EQ(veto::apply_vetoed_page(m, page), 1u);
  EXPECT_EQ(notices(), std::vector<std::string>{"vetoedByRegime ETHUSDT btc_extreme_move_up"});
  EXPECT_EQ(m.status().last_signal_secs, 3u);
  EXPECT_TRUE(regime_veto::has_veto(m, "b"));
  EXPECT_FALSE(regime_veto::has_veto(m, "c"));
}

}  // namespace
}  // namespace velmora::signal
