// The stream task and its sessions against the fake of the maker's service, with shortened waits.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/maker_service.hpp"
#include "fakes/signal_json.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "signal/manager.hpp"
#include "util/clock.hpp"

namespace velmora::signal {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::MakerService;

// With this as the backfill period no periodic backfill falls due within a test, so exact request
// counts see only the backfill made as each session starts.
constexpr std::chrono::milliseconds kHour{3'600'000};

// The 100 ms retry wait is also how long a Retrying phase stays visible, against a poll every 5
// ms. Tests that read more of the status during that wait, or expect several refusals in a row,
// pass their own timings with 300 ms.
StreamTimings fast() {
  // The idle limit leaves room for a machine loaded by a parallel sanitizer run; heartbeats come every 100 ms.
  return {.ticket_timeout = 2s, .backfill_timeout = 2s, .idle = 1200ms, .backfill_every = kHour, .retry = 100ms};
}

// Polls every 5 ms and checks once more after the deadline, so a condition that turns true during
// the last sleep still counts. The predicate can run many times, so any side effect in it must
// bear repeating.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Members are built in declaration order: the service and the store must come before the
// membership manager, which takes the base URL and the store, and the folder before the app that
// uses it. Destruction runs the other way, so the app goes first and the fake service last.
class StreamTask : public ::testing::Test {
 protected:
  StreamTask() {
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    app.manage(membership);
  }

  // The assertion ends only this helper when it fails; the test body runs on, already marked as
  // failed.
  void sign_in() { ASSERT_TRUE(membership->sign_in("ann@example.com", "pw")); }
  // Must run before status() or phase_is(), since signals is empty until then. A test that starts
  // a second session calls start_stream on the same manager instead, which keeps its counters.
  void start(StreamTimings t = fast()) {
    signals = std::make_shared<SignalManager>(SignalManagerOptions{.timings = t});
    app.manage(signals);
    signals->start_stream(app);
  }
  SignalStatus status() const { return signals->status(); }
  // Phase and error are compared within one status snapshot, so they belong to the same moment.
  // Leaving out the error means any error will do, not that there is none; the absence of an error
  // has to be checked on status() itself.
  bool phase_is(StreamPhase p, std::optional<std::string> error = std::nullopt) const {
    return eventually([&] {
      const auto s = status();
      return s.phase == p && (!error || s.last_error == error);
    });
  }
  std::size_t count(const char* method, const char* path) const { return svc.count(method, path); }
  std::string signal_text(const std::string& id) const {
    const auto now = now_ms();
    return fakes::signal_json(id, "BTCUSDT", now - 1000, now + 600'000).dump();
  }

  MakerService svc;
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<membership::MembershipManager> membership = std::make_shared<membership::MembershipManager>(
      membership::MembershipManager::Options{.api_base = svc.base_url(), .store = store});
  std::shared_ptr<SignalManager> signals;
  fakes::TempDir dir;
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .credentials = store}};
};

TEST_F(StreamTask, LiveSessionBackfillsThenHandlesEventsInOrder) {
  sign_in();
  const auto now = now_ms();
  // ETHUSDT appears only here. The later invalidation of p1 carries no symbol, so the notice that
  // names ETHUSDT shows that the backfilled signal was looked up by its id.
  svc.set_pending(nlohmann::json{{"signals", {fakes::signal_json("p1", "ETHUSDT", now - 5000, now + 600'000)}}}.dump());
  svc.set_vetoed(R"({"data":[{"id":"v1","symbol":"SOLUSDT","invalidation_reason":"btc_regime_turn_bearish"}]})");
  start();
  ASSERT_TRUE(svc.wait_for_stream());
  EXPECT_TRUE(phase_is(StreamPhase::Live));

  // The snapshot is taken once the session is live. The exact comparison fixes the order, ticket
  // first and both backfills before the stream is opened, and also rules out extra requests. The
  // login is skipped because it comes from sign_in().
  const auto reqs = svc.server().requests();
  std::vector<std::string> paths;
  for (const auto& r : reqs)
    if (r.path != MakerService::kLogin) paths.push_back(r.method + " " + r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /api/v1/stream/ticket", "GET /api/public/signals/pending",
                                             "GET /api/public/signals/vetoed", "GET /api/v1/stream"}));
  const auto ticket = svc.server().requests("POST", MakerService::kTicket).at(0);
  EXPECT_EQ(ticket.body, "{}");
  EXPECT_TRUE(ticket.header("Authorization")->starts_with("Bearer access-"));
  EXPECT_TRUE(svc.server().requests("GET", MakerService::kStream).at(0).query.starts_with("ticket=ticket-"));
  EXPECT_EQ(svc.server().requests("GET", MakerService::kPending).at(0).query, "limit=300");
  EXPECT_TRUE(regime_veto::has_veto(*signals, "v1"));

  svc.send_event("other", "{}");
  svc.send_event("signal", "not json");
  svc.send_event("signal", signal_text("s1"));
  // Sent last on purpose: events are handled in order, so once the veto of p1 shows, the three
  // before it have been dealt with and the checks below need no further waiting.
  svc.send_event("invalidation", R"({"signal_id":"p1","reason":"stale"})");
  ASSERT_TRUE(eventually([&] { return veto::is_vetoed(*signals, "p1"); }));
  const auto recent = signals->recent();
  // The vetoed p1 stays in the list next to s1; the unreadable signal adds nothing.
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].id, "s1");

  const auto notices = signals->take_notices();
  std::vector<std::string> seen;
  for (const auto& n : notices) seen.push_back(std::string(reason_code(n.kind)) + " " + n.symbol);
  // The first notice comes from the backfill, before any event. The unreadable signal has no
  // symbol to show, hence the dash. Neither the unknown event nor the valid signal s1 leaves a
  // notice.
  EXPECT_EQ(seen, (std::vector<std::string>{"vetoedByRegime SOLUSDT", "signalParseError —", "ostrelVeto ETHUSDT"}));
  EXPECT_TRUE(status().last_signal_secs);
}

TEST_F(StreamTask, HeartbeatsKeepTheStreamSilenceEndsItAsIdle) {
  sign_in();
  start();
  ASSERT_TRUE(svc.wait_for_stream());
  // Paced on the real clock: the idle limit is measured on it.
  for (int i = 0; i < 8; ++i) {
    svc.send_heartbeat();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status().phase, StreamPhase::Live);
  EXPECT_EQ(count("GET", MakerService::kStream), 1u);
  // An empty optional would not equal 0, so the field has a value here although the test sent
  // nothing but heartbeats.
  EXPECT_EQ(status().last_signal_secs, 0u);
  EXPECT_TRUE(phase_is(StreamPhase::Retrying, "signalStreamIdle"));
  // The next attempt comes after the retry wait and goes live again.
  EXPECT_TRUE(svc.wait_for_stream());
  EXPECT_TRUE(phase_is(StreamPhase::Live));
  // Going live clears the error of the session before.
  EXPECT_EQ(status().last_error, std::nullopt);
}

TEST_F(StreamTask, ServerClosingTheStreamShowsStreamClosedThenReconnects) {
  sign_in();
  // An idle limit of 5 s keeps silence from ending the session first, so the error seen can only
  // come from the disconnect.
  start(StreamTimings{.ticket_timeout = 2s, .backfill_timeout = 2s, .idle = 5s, .backfill_every = kHour, .retry = 300ms});
  ASSERT_TRUE(svc.wait_for_stream());
  ASSERT_TRUE(phase_is(StreamPhase::Live));
  svc.disconnect();
  EXPECT_TRUE(phase_is(StreamPhase::Retrying, "streamClosed"));
  // Read during the 300 ms retry wait, while the stream is still down.
  EXPECT_TRUE(status().not_live_secs);
  EXPECT_TRUE(eventually([&] { return count("GET", MakerService::kStream) == 2; }));
  EXPECT_TRUE(phase_is(StreamPhase::Live));
}

TEST_F(StreamTask, RefusedTicketRenewsTheTokenOnceThenGoesLive) {
  sign_in();
  // Revoked after signing in, so the manager still holds a token that the service now refuses. The
  // first ticket request gets 401, one refresh follows, and the second request carries the new
  // token.
  svc.revoke_access_tokens();
  start(StreamTimings{.ticket_timeout = 2s, .backfill_timeout = 2s, .idle = 5s, .backfill_every = kHour, .retry = 300ms});
  EXPECT_TRUE(phase_is(StreamPhase::Retrying, "signalTicketRefused|401"));
  ASSERT_TRUE(svc.wait_for_stream());
  EXPECT_TRUE(phase_is(StreamPhase::Live));
  EXPECT_EQ(count("POST", MakerService::kRefresh), 1u);
  EXPECT_EQ(count("POST", MakerService::kTicket), 2u);
  const auto tickets = svc.server().requests("POST", MakerService::kTicket);
  EXPECT_NE(tickets[0].header("Authorization"), tickets[1].header("Authorization"));
}

TEST_F(StreamTask, RefusedStreamRecordsTheStatusAndRenewsOnlyOn401) {
  sign_in();
  std::atomic<int> n{0};
  // Replaces the fake's own stream handler: the first request gets 401, the second 503, and from
  // the third on the stream opens.
  svc.server().handle("GET", MakerService::kStream, [&](const fakes::RecordedRequest&) {
    const int i = n++;
    if (i == 0) return FakeReply{401, "{}"};
    if (i == 1) return FakeReply{503, "{}"};
    return FakeReply{.open_stream = true};
  });
  start(StreamTimings{.ticket_timeout = 2s, .backfill_timeout = 2s, .idle = 5s, .backfill_every = kHour, .retry = 300ms});
  EXPECT_TRUE(phase_is(StreamPhase::Retrying, "signalStreamRefused|401"));
  EXPECT_TRUE(phase_is(StreamPhase::Retrying, "signalStreamRefused|503"));
  ASSERT_TRUE(svc.wait_for_stream());
  EXPECT_TRUE(phase_is(StreamPhase::Live));
  // Two refusals but one refresh: the 503 is retried with the token at hand.
  EXPECT_EQ(count("POST", MakerService::kRefresh), 1u);
}

TEST_F(StreamTask, OversizedEventEndsTheSession) {
  sign_in();
  start();
  ASSERT_TRUE(svc.wait_for_stream());
  // The data line is never ended, so the limit has to act on bytes still being gathered, not on a
  // finished event.
  svc.send_raw("event: signal\ndata: " + std::string(client::kMaxEventBytes, 'x'));
  EXPECT_TRUE(phase_is(StreamPhase::Retrying, "signalStreamOversized"));
  EXPECT_TRUE(signals->recent().empty());
}

TEST_F(StreamTask, DisconnectDropsTheSessionWhereverItWaits) {
  sign_in();
  // In the middle of the ticket request: nothing is recorded, the session never goes live.
  svc.server().hold(MakerService::kTicket);
  start();
  ASSERT_TRUE(svc.server().wait_for_held(MakerService::kTicket, 1));
  signals->stop();
  // The whole status is compared, so an error or a time left over from the dropped session would
  // fail here too.
  EXPECT_EQ(status(), (SignalStatus{.phase = StreamPhase::Idle}));
  // The ticket answer now arrives after the stop and must change nothing.
  svc.server().release(MakerService::kTicket);
  // The task waits for the switch again: nothing it could still do follows.
  ASSERT_TRUE(eventually([&] { return signals->switch_off_waits() == 1; }));
  EXPECT_EQ(status(), (SignalStatus{.phase = StreamPhase::Idle}));
  EXPECT_EQ(count("POST", MakerService::kTicket), 1u);

  // Mid-stream: the server sees the stream closed, and no new attempt follows.
  signals->start_stream(app);
  ASSERT_TRUE(svc.wait_for_stream());
  ASSERT_TRUE(phase_is(StreamPhase::Live));
  signals->stop();
  EXPECT_EQ(status().phase, StreamPhase::Idle);
  // The fake notices a closed peer only when it writes.
  EXPECT_TRUE(eventually([&] {
    svc.send_heartbeat();
    return svc.server().open_streams(MakerService::kStream) == 0;
  }));
  // The count goes up each time the task returns to waiting for the switch, so 2 marks the end of
  // the second session. The two tickets below are one for each start.
  ASSERT_TRUE(eventually([&] { return signals->switch_off_waits() == 2; }));
  EXPECT_EQ(count("POST", MakerService::kTicket), 2u);
  EXPECT_EQ(status().phase, StreamPhase::Idle);
}

TEST_F(StreamTask, AServerThatNeverAnswersTheStreamRequestTimesOut) {
  sign_in();
  svc.server().hold(MakerService::kStream);
  start();
  ASSERT_TRUE(svc.server().wait_for_held(MakerService::kStream, 1));
  // A request without an answer counts as a network error; signalStreamIdle is for a stream that
  // opened and then fell silent.
  EXPECT_TRUE(phase_is(StreamPhase::Retrying, "signalStreamNetwork"));
  svc.server().release(MakerService::kStream);
}

TEST_F(StreamTask, PeriodicBackfillRunsAfterItsWaitAndEndsWithTheSession) {
  sign_in();
  start(StreamTimings{.ticket_timeout = 2s, .backfill_timeout = 2s, .idle = 5s, .backfill_every = 300ms, .retry = 100ms});
  ASSERT_TRUE(svc.wait_for_stream());
  // This one is the backfill at the session's start; the periodic one waits 300 ms before its
  // first run. Three or more therefore means at least two periodic runs.
  EXPECT_EQ(count("GET", MakerService::kPending), 1u);
  EXPECT_TRUE(eventually([&] { return count("GET", MakerService::kPending) >= 3; }));
  // The next backfill held at the server, so no request of it is still on its way when the count is taken.
  svc.server().hold(MakerService::kPending);
  ASSERT_TRUE(svc.server().wait_for_held(MakerService::kPending, 1));
  signals->stop();
  // The session is over once the task waits for the switch; its periodic backfill ended with it.
  ASSERT_TRUE(eventually([&] { return signals->switch_off_waits() == 1; }));
  EXPECT_EQ(signals->periodic_backfills_running(), 0);
  const auto after_stop = count("GET", MakerService::kPending);
  svc.server().release(MakerService::kPending);
  EXPECT_EQ(count("GET", MakerService::kPending), after_stop);
}

TEST_F(StreamTask, SignedOutIsDownUntilATokenIsAtHand) {
  start(StreamTimings{.ticket_timeout = 2s, .backfill_timeout = 2s, .idle = 5s, .backfill_every = kHour, .retry = 300ms});
  // Without a token the phase is Down, not Retrying. The task keeps running, so signing in is
  // enough to go live without a second start.
  EXPECT_TRUE(phase_is(StreamPhase::Down, "noAccessToken"));
  EXPECT_TRUE(status().not_live_secs);
  sign_in();
  ASSERT_TRUE(svc.wait_for_stream());
  EXPECT_TRUE(phase_is(StreamPhase::Live));
}

}  // namespace
}  // namespace velmora::signal
