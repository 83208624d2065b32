/*
 * Drives the alert link's stream session, its polling path and the supervisor that switches
 * between them, against a fake relay. The first test feeds next_step and session_message plain
 * values; the others share the TvStream fixture, whose TvLinkState is read and changed through
 * with_state. Sessions and the supervisor run on threads of their own, so a test waits for a
 * visible effect, such as an open stream or a changed transport, before its next move. Supervisor
 * tests that count stream requests exactly after a fallback join the thread first, so the numbers
 * can no longer move.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/engine_world.hpp"
#include "fakes/maker_tvrelay.hpp"
#include "tvlink/manager.hpp"

namespace velmora::tvlink {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::MakerTvRelay;

SessionResult closed() { return StreamEnd{StreamEnd::Kind::Closed, {}}; }
SessionResult stopped() { return StreamEnd{StreamEnd::Kind::Stopped, {}}; }
SessionResult idle() { return StreamEnd{StreamEnd::Kind::Idle, {}}; }
// A stream that ended badly is still a value of the result, with a code inside; the 401 row below
// sits on the error side instead.
SessionResult failed(std::string code) { return StreamEnd{StreamEnd::Kind::Failed, std::move(code)}; }
SessionResult error(std::string code) { return api::relay_fail(std::move(code)); }

TEST(TvSupervisorStep, WaitsAfterEachKindOfEnd) {
  const LinkTimings t;
  // The first field is the wait, the second says whether to poll next instead of opening a stream
  // again.
  const NextStep now{}, retry{3'000ms, false}, poll{0ms, true};
  struct Row {
    std::uint32_t failures_before;
    SessionResult result;
    NextStep want;
    std::uint32_t failures_after;
  };
  // A first idle end (0 failures) waits 3,000 ms and counts 1; a second one (1 before) switches to
  // polling and sets the count back to 0. tvRateLimited skips the retry and polls even from 0. A
  // closed or stopped stream clears earlier failures.
  const std::vector<Row> rows = {
      {0, closed(), now, 0},
      {1, stopped(), now, 0},
      {0, idle(), retry, 1},
      {1, idle(), poll, 0},
      {0, failed("tvStreamOversized"), retry, 1},
      {1, error("ostrelUnreachable"), poll, 0},
      {0, error("tvRateLimited"), poll, 0},
      {0, SessionResult(std::unexpected(api::status_error(401))), retry, 1},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // next_step updates the counter it is handed, so each row works on a copy and the table stays
    // unchanged.
    std::uint32_t failures = rows[i].failures_before;
    EXPECT_EQ(next_step(rows[i].result, failures, t), rows[i].want) << i;
    EXPECT_EQ(failures, rows[i].failures_after) << i;
  }
  // Closed and stopped are ordinary ends and yield no message; idle gets a fixed code, and
  // failures pass their own code through.
  EXPECT_EQ(session_message(closed()), std::nullopt);
  EXPECT_EQ(session_message(stopped()), std::nullopt);
  EXPECT_EQ(session_message(idle()), "tvStreamIdle");
  EXPECT_EQ(session_message(failed("tvStreamRead")), "tvStreamRead");
  EXPECT_EQ(session_message(error("tvHttp|500")), "tvHttp|500");
}

class TvStream : public ::testing::Test {
 protected:
  // With receive off, neither the supervisor nor poll_once would send a request, so the fixture
  // switches it on first.
  TvStream() {
    app().manage(tv);
    tv->with_state([](TvLinkState& s) { s.receive = true; });
  }
  // The supervisor thread uses app() and tv, so it is joined before the members go, even when a
  // failed ASSERT leaves a test early.
  ~TvStream() override { stop_supervisor(); }

  lib::App& app() { return e.w.app; }
  std::string token() { return std::string(e.membership->valid_access_token()->view()); }
  // Runs the session on a thread of its own, so the test can feed the relay meanwhile. The base is
  // captured by value because the parameter is gone before the thread may read it. The future's
  // destructor waits for the session, so an early exit from a test leaves none running.
  std::future<SessionResult> session(std::string base = {}) {
    if (base.empty()) base = e.svc.base_url();
    return std::async(std::launch::async, [this, base] { return tv->stream_session(app(), base, token()); });
  }
  // Copies the state, so fields read from one result belong to the same moment; two calls may see
  // different ones.
  TvLinkState state() const { return tv->with_state([](const TvLinkState& s) { return s; }); }
  std::vector<std::string> result_ids() const {
    std::vector<std::string> ids;
    for (const auto& r : state().results) ids.push_back(r.event_id);
    return ids;
  }
  std::size_t hits(const char* path) const { return e.svc.count("GET", path); }
  // Tries p about every 10 ms; the call after the deadline catches a condition that came true
  // during the last sleep. The 10 s limit leaves room for two idle sessions of 2 s each.
  template <class P>
  static bool eventually(P p, std::chrono::milliseconds limit = 10s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (p()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return p();
  }
  void start_supervisor() {
    supervisor = std::jthread([this](std::stop_token st) { tv->stream_supervisor(app(), st); });
  }
  // Can run twice, from a test and again from the destructor: after the join the thread is no
  // longer joinable.
  void stop_supervisor() {
    if (supervisor.joinable()) {
      supervisor.request_stop();
      supervisor.join();
    }
  }

  // Must precede relay, which is built from e.svc.
  fakes::EngineWorld e;
  MakerTvRelay relay{e.svc};
  // The live and paper poll waits differ, so the 40ms that poll_once answers below shows which one
  // was chosen.
  std::shared_ptr<TvManager> tv = std::make_shared<TvManager>(LinkTimings{
      .stream_quiet = 2s, .idle_wait = 50ms, .retry_wait = 50ms, .poll_window = 60s, .poll_live = 20ms, .poll_paper = 40ms});
  std::jthread supervisor;
};

TEST_F(TvStream, ASessionCatchesUpThenHandsLiveEventsOnInRelayOrder) {
  relay.receive("one");
  relay.receive("two");
  relay.receive("three");
  tv->with_state([](TvLinkState& s) { s.cursor = "1"; });
  auto s = session();
  ASSERT_TRUE(relay.wait_for_stream());
  // Both missed alerts must be in before the fourth is sent, or that one could arrive as part of
  // the catch-up.
  ASSERT_TRUE(eventually([&] { return result_ids().size() == 2; }));
  relay.receive("four");
  ASSERT_TRUE(eventually([&] { return result_ids().size() == 3; }));
  relay.close_streams();
  EXPECT_EQ(s.get()->kind, StreamEnd::Kind::Closed);

  // Results are kept newest first. Alert 1 is absent because the session asked only for what
  // follows cursor 1.
  EXPECT_EQ(result_ids(), (std::vector<std::string>{"4", "3", "2"}));
  const auto st = state();
  EXPECT_EQ(st.cursor, "4");
  EXPECT_EQ(st.transport, "stream");
  EXPECT_TRUE(st.last_poll_at && st.server_clock);
  const auto sent = e.svc.server().requests("GET", MakerTvRelay::kStream).at(0);
  EXPECT_EQ(sent.query, "after=1");
  EXPECT_EQ(sent.header("Last-Event-ID"), "1");
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
}

TEST_F(TvStream, ACursorWithAControlCharacterTravelsInTheQueryOnly) {
  // CR and LF would end a header line and begin another. In the query they are percent-encoded as
  // %0D and %0A, while the Last-Event-ID header is left out altogether.
  tv->with_state([](TvLinkState& s) { s.cursor = "7\r\nX-Evil: 1"; });
  auto s = session();
  ASSERT_TRUE(relay.wait_for_stream());
  relay.close_streams();
  EXPECT_EQ(s.get()->kind, StreamEnd::Kind::Closed);
  const auto sent = e.svc.server().requests("GET", MakerTvRelay::kStream).at(0);
  EXPECT_EQ(sent.query, "after=7%0D%0AX-Evil%3A+1");
  EXPECT_FALSE(sent.header("Last-Event-ID"));
  EXPECT_FALSE(sent.header("X-Evil"));
}

TEST_F(TvStream, FramesThatCountAsContactAndFramesThatEndTheSession) {
  auto s = session();
  ASSERT_TRUE(relay.wait_for_stream());
  // The relay's catch-up ends in a block with a retry line alone: contact, without the relay's clock.
  ASSERT_TRUE(eventually([&] { return state().transport == "stream"; }));
  // A known clock value shows later that a ping without readable data leaves it alone.
  tv->set_server_clock(5, 0);
  // Cleared so that the next contact is visible: transport returns to "stream" and both errors
  // vanish.
  tv->with_state([](TvLinkState& st) { st.transport.reset(), st.last_error = st.stream_error = "old"; });
  // The pieces split the field name "data" and the CR LF pair. The parser has to join them: CR and
  // the first LF end one line, and the second LF is the blank line that completes the frame.
  relay.send_raw(": a comment\nevent: ping\nda");
  relay.send_raw("ta: not json\r");
  relay.send_raw("\n\n");
  ASSERT_TRUE(eventually([&] { return state().transport == "stream"; }));
  auto st = state();
  EXPECT_EQ(st.server_clock->first, 5u);
  EXPECT_FALSE(st.last_error || st.stream_error);

  tv->with_state([](TvLinkState& x) { x.transport.reset(); });
  // Neither unreadable hello data nor an unknown event name ends the session; the next frame does,
  // since its "events" is an object and not a list.
  relay.send_raw("event: hello\ndata: x\n\nevent: x\nid: 3\n\n");
  ASSERT_TRUE(eventually([&] { return state().transport == "stream"; }));
  relay.send_raw("event: events\ndata: {\"events\":{}}\n\n");
  EXPECT_EQ(s.get()->code, "tvBadResponse");

  // With its "data: " prefix the line runs six bytes past kMaxStreamEvent and no line end follows,
  // so the limit has to act on an unfinished frame.
  e.svc.server().reply("GET", MakerTvRelay::kStream,
                       FakeReply{.open_stream = true, .stream_first = "data: " + std::string(api::kMaxStreamEvent, 'x')});
  EXPECT_EQ(session().get()->code, "tvStreamOversized");

  // Puts the normal stream back in place of the oversized reply; with nothing more sent, the 2 s
  // quiet limit ends the session as idle.
  relay.serve_stream();
  auto quiet = session();
  EXPECT_EQ(quiet.get()->kind, StreamEnd::Kind::Idle);
}

TEST_F(TvStream, TheSessionStopsAfterTheFrameInWhichTheLinkWasSwitchedOff) {
  auto s = session();
  ASSERT_TRUE(relay.wait_for_stream());
  // Cleared before the ping, because the session acts on the flag once a frame has come in.
  tv->with_state([](TvLinkState& st) { st.receive = false; });
  relay.ping();
  EXPECT_EQ(s.get()->kind, StreamEnd::Kind::Stopped);
}

TEST_F(TvStream, OpeningFailuresGiveRelayCodes) {
  relay.refuse_stream(429);
  EXPECT_EQ(api::error_code(session().get().error()), "tvRateLimited");
  relay.serve_stream();
  // A held request gets no answer, which ends in tvTimeout; an address without a listener gives
  // ostrelUnreachable instead.
  e.svc.server().hold(MakerTvRelay::kStream);
  EXPECT_EQ(api::error_code(session().get().error()), "tvTimeout");
  e.svc.server().release(MakerTvRelay::kStream);
  EXPECT_EQ(api::error_code(session("http://127.0.0.1:1").get().error()), "ostrelUnreachable");
}

TEST_F(TvStream, APollHandsOnAPageAndAsksAgainAtOnceWhenItWasFull) {
  // With pages of 50, the first poll takes alerts 1 to 50 and asks again at once; the second gets
  // 49, one short of full, and so answers the normal wait.
  for (int i = 0; i < 99; ++i) relay.receive("alert " + std::to_string(i));
  EXPECT_EQ(tv->poll_once(app()), 0ms);
  EXPECT_EQ(state().cursor, "50");
  EXPECT_EQ(tv->poll_once(app()), 40ms);
  EXPECT_EQ(state().cursor, "99");
  EXPECT_EQ(state().results.size(), 99u);
  EXPECT_EQ(state().transport, "poll");
  EXPECT_EQ(e.svc.server().requests("GET", MakerTvRelay::kEvents).back().query, "limit=50&after=50");

  // A poll must not relabel a link marked "stream": the mark is still there after a failure and a
  // success, while last_error is set by the one and cleared by the other.
  tv->with_state([](TvLinkState& s) { s.transport = "stream"; });
  e.svc.server().reply("GET", MakerTvRelay::kEvents, FakeReply{500, "{}"});
  EXPECT_EQ(tv->poll_once(app()), 40ms);
  EXPECT_EQ(state().last_error, "tvHttp|500");
  relay.serve();
  EXPECT_EQ(tv->poll_once(app()), 40ms);
  EXPECT_EQ(state().last_error, std::nullopt);
  EXPECT_EQ(state().transport, "stream");

  tv->with_state([](TvLinkState& s) { s.receive = false; });
  const auto before = hits(MakerTvRelay::kEvents);
  EXPECT_EQ(tv->poll_once(app()), 40ms);
  EXPECT_EQ(hits(MakerTvRelay::kEvents), before);
}

TEST_F(TvStream, TheSupervisorSendsNothingWhileTheLinkIsOff) {
  tv->with_state([](TvLinkState& s) { s.receive = false, s.transport = "poll"; });
  start_supervisor();
  // The cleared transport proves that the supervisor has looked at the link; without this wait,
  // zero requests could just mean that its thread had not started.
  ASSERT_TRUE(eventually([&] { return !state().transport; }));
  // Each look with the link off clears the transport again: two more looks, and still nothing was sent.
  for (int look = 0; look < 2; ++look) {
    tv->with_state([](TvLinkState& s) { s.transport = "poll"; });
    ASSERT_TRUE(eventually([&] { return !state().transport; }));
  }
  EXPECT_EQ(hits(MakerTvRelay::kStream) + hits(MakerTvRelay::kEvents), 0u);
}

TEST_F(TvStream, TheSupervisorPollsAfterTwoIdleSessions) {
  start_supervisor();
  ASSERT_TRUE(eventually([&] { return hits(MakerTvRelay::kEvents) > 0; }));
  stop_supervisor();
  // The first idle end only earns a retry; the second one turns to polling.
  EXPECT_EQ(hits(MakerTvRelay::kStream), 2u);
  EXPECT_EQ(state().stream_error, "tvStreamIdle");
  EXPECT_EQ(state().transport, "poll");
}

TEST_F(TvStream, TheSupervisorPollsAtOnceWhenTheStreamIsRateLimited) {
  relay.refuse_stream(429);
  start_supervisor();
  ASSERT_TRUE(eventually([&] { return hits(MakerTvRelay::kEvents) > 0; }));
  stop_supervisor();
  EXPECT_EQ(hits(MakerTvRelay::kStream), 1u);
  // The successful poll leaves no last_error, but stream_error still tells why the stream is not
  // in use.
  EXPECT_EQ(state().last_error, std::nullopt);
  EXPECT_EQ(state().stream_error, "tvRateLimited");
}

TEST_F(TvStream, TheSupervisorReconnectsAtOnceAfterAClose) {
  start_supervisor();
  ASSERT_TRUE(relay.wait_for_stream());
  relay.close_streams();
  ASSERT_TRUE(eventually([&] { return hits(MakerTvRelay::kStream) == 2; }));
  relay.receive("late");
  ASSERT_TRUE(eventually([&] { return state().results.size() == 1; }));
  stop_supervisor();
  // No poll was made, so the late alert can only have come over the second stream.
  EXPECT_EQ(hits(MakerTvRelay::kEvents), 0u);
}

}  // namespace
}  // namespace velmora::tvlink
