#include "link/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "desk_link/execute.hpp"
#include "fakes/desk_relay.hpp"
#include "fakes/maker_service.hpp"
#include "json/text.hpp"

namespace velmora::link {
namespace {

using namespace std::chrono_literals;
using desk_link::SessionEnd;
using fakes::DeskPeer;
using fakes::FakeDeskRelay;
using Result = std::expected<void, SessionEnd>;

constexpr std::uint64_t kT0 = 1'800'000'000'000;

// The session's view of the test's clock, counting its reads: each check and heartbeat tick reads it once, so
// waiting for reads waits for ticks, which a fixed pause only hopes to cover.
class WatchedClock final : public platform::Clock {
 public:
  explicit WatchedClock(const platform::Clock& clock) : clock_(clock) {}
  std::uint64_t wall_ms() const override {
    ++reads_;
    return clock_.wall_ms();
  }
  std::uint64_t mono_ms() const override { return clock_.mono_ms(); }

  // Waits, at most ten seconds, until the clock was read `n` more times.
  bool read_again(std::uint64_t n) const {
    const auto from = reads_.load();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (reads_.load() - from < n)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  }

 private:
  const platform::Clock& clock_;
  mutable std::atomic<std::uint64_t> reads_{0};
};

// The application's side as a script: fixed answers, and a close-all that can be held and that can move
// the clock forward, as closing live positions would.
class ScriptedHost final : public desk_link::DeskHost {
 public:
  explicit ScriptedHost(platform::ManualClock& clock) : clock_(clock) {}

  desk_link::DeskStatus status() override { return {{"futures"}, 2, 0.5, {}, 10.0, 1.0, false}; }
  desk_link::Marked stop_opening(desk_link::BotSelector) override {
    return desk_link::applied(desk_link::Outcome::stopped(3));
  }
  desk_link::Marked start(desk_link::BotSelector) override { return desk_link::refused(desk_link::Outcome::code("no_bots")); }
  desk_link::Marked close_all(desk_link::BotSelector) override {
    std::unique_lock lk(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !hold_; });
    clock_.advance(takes_ms_);
    ++closes_done_;
    return desk_link::applied(desk_link::Outcome::closed(1, 0));
  }

  void hold() {
    std::lock_guard lk(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lk(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  bool wait_entered() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return entered_; });
  }
  void takes(std::uint64_t ms) { takes_ms_ = ms; }
  int closes_done() {
    std::lock_guard lk(mu_);
    return closes_done_;
  }

 private:
  platform::ManualClock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool entered_ = false;
  int closes_done_ = 0;
  std::uint64_t takes_ms_ = 0;
};

class RelaySession : public testing::Test {
 protected:
  RelaySession() {
    token_ = maker_.issue_access_token("desk@example.com");
    make_pairing("desk-1");
  }

  void make_pairing(std::string desk_id) {
    PairingOffer offer{std::move(desk_id), relay_.base_url(), *desk_link::random_key(), kT0, false};
    peer_.emplace(*desk_link::pairing_uri(offer, kT0));
    shared_ = std::make_shared<SharedSession>();
    shared_->session = Session::for_offer(offer, host_, kT0);
    *pairing_.offer.lock().value() = std::move(offer);
  }

  session::Options options() {
    session::Options o;
    o.clock = &watched_;
    o.check_period = 20ms;
    o.heartbeat_period = 40ms;
    o.handshake_timeout = 2s;
    o.abort = abort_;
    return o;
  }

  void start(std::string base = {}, std::string token = {}) {
    if (base.empty()) base = relay_.base_url();
    if (token.empty()) token = token_;
    abort_ = std::make_shared<session::Abort>();
    result_ = std::async(std::launch::async, [this, base, token, o = options()] {
      return session::run(base, shared_->session.desk_id, token, pairing_, shared_, state_, o);
    });
  }

  Result finish(std::chrono::seconds within = 10s) {
    EXPECT_EQ(result_.wait_for(within), std::future_status::ready);
    return result_.get();
  }

  bool running() { return result_.wait_for(0ms) != std::future_status::ready; }

  // Waits for the n-th text frame from the desk and opens it as the remote desk does.
  nlohmann::json frame(std::size_t n) {
    EXPECT_TRUE(relay_.wait_for_frames(n + 1)) << "no frame " << n;
    const auto texts = relay_.texts();
    if (texts.size() <= n) return {};
    auto m = peer_->open(texts[n].data);
    EXPECT_TRUE(m.has_value()) << m.error();
    return m ? *m : nlohmann::json{};
  }

  void send(std::string_view payload) { relay_.push_text(peer_->seal(payload, clock_.wall_ms())); }

  platform::ManualClock clock_{kT0 + 1000};
  WatchedClock watched_{clock_};
  fakes::MakerService maker_;
  FakeDeskRelay relay_{[this](std::string_view t) { return maker_.access_token_known(t); }};
  std::shared_ptr<ScriptedHost> host_ = std::make_shared<ScriptedHost>(clock_);
  PairingState pairing_;
  std::shared_ptr<SharedSession> shared_;
  std::shared_ptr<LinkStateCell> state_ = std::make_shared<LinkStateCell>();
  std::optional<DeskPeer> peer_;
  std::string token_;
  std::shared_ptr<session::Abort> abort_ = std::make_shared<session::Abort>();
  std::future<Result> result_;
};

TEST_F(RelaySession, ConnectsUnderTheBasePathWithBothHeadersThenSendsAHeartbeatAtOnce) {
  make_pairing("desk-\xC3\xA9-1");  // bytes above 0x7F go out unchanged
  start(relay_.base_url() + "/relay");
  ASSERT_TRUE(relay_.wait_for_connections(1));
  const auto hs = relay_.handshakes().at(0);
  EXPECT_EQ(hs.target, "/relay/link/desk");
  EXPECT_EQ(hs.header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(hs.header("Quarven-Desk"), "desk-\xC3\xA9-1");
  const auto hb = frame(0);
  EXPECT_EQ(hb, (nlohmann::json{{"msg", "heartbeat"}, {"at_ms", kT0 + 1000}}));
  EXPECT_EQ(state_->get(), LinkState::connected());
  relay_.close_normally();
  EXPECT_TRUE(finish().has_value());
}

TEST_F(RelaySession, HeaderBytesThatCannotBeSentEndUnauthorizedWithoutTraffic) {
  start({}, token_ + "\nX-Evil: 1");
  EXPECT_EQ(finish(), Result(std::unexpected(SessionEnd{SessionEnd::Kind::Unauthorized, {}})));
  make_pairing("desk\x7f");
  start();
  EXPECT_EQ(finish(), Result(std::unexpected(SessionEnd{SessionEnd::Kind::Unauthorized, {}})));
  EXPECT_EQ(relay_.tcp_accepts(), 0u);
  EXPECT_EQ(state_->get(), LinkState::unpaired());
}

TEST_F(RelaySession, HeartbeatsKeepTheirSpacingAcrossReconnectsAndSeqContinues) {
  start();
  EXPECT_EQ(frame(0)["at_ms"], kT0 + 1000);
  relay_.close_normally();
  ASSERT_TRUE(finish().has_value());

  clock_.advance(10000);
  start();
  ASSERT_TRUE(relay_.wait_for_connections(2));
  // Two check ticks come between heartbeat ticks: eight reads of the clock hold at least two heartbeat ticks.
  ASSERT_TRUE(watched_.read_again(8));
  clock_.advance(19999);  // 29999 ms since the last one
  ASSERT_TRUE(watched_.read_again(8));
  EXPECT_EQ(relay_.texts().size(), 1u);
  clock_.advance(1);
  const auto hb = frame(1);  // seq 2, checked by the peer
  EXPECT_EQ(hb["at_ms"], kT0 + 31000);
  EXPECT_EQ(relay_.texts().at(1).connection, 2u);
  relay_.drop();  // gone without a closing handshake: the stream has ended all the same
  EXPECT_TRUE(finish().has_value());
}

TEST_F(RelaySession, CommandsAreAnsweredStampedWithTheTimeTheirFrameWasTaken) {
  start();
  frame(0);
  send(R"({"cmd":"status"})");
  const auto status = frame(1);
  EXPECT_EQ(status["msg"], "status");
  EXPECT_EQ(status["bots_running"], nlohmann::json::array({"futures"}));
  EXPECT_TRUE(pairing_.offer.lock().value()->value().used);

  clock_.advance(5000);
  const auto stop_at = clock_.wall_ms();
  send(R"({"cmd":"stop_opening","bot":"all"})");
  const auto ack = frame(2);
  EXPECT_EQ(ack["msg"], "ack");
  EXPECT_EQ(ack["for_seq"], 2);
  EXPECT_EQ(ack["at_ms"], stop_at);
  EXPECT_EQ(ack["applied"], true);

  // A close-all longer than two heartbeat periods: its ack still carries the time its frame was taken, and
  // the heartbeat comes after it, not before.
  host_->takes(70000);
  const auto close_at = clock_.wall_ms();
  send(R"({"cmd":"close_all","bot":"all"})");
  const auto close_ack = frame(3);
  EXPECT_EQ(close_ack["at_ms"], close_at);
  EXPECT_EQ(close_ack["reply"]["code"], "closed");
  const auto hb = frame(4);
  EXPECT_EQ(hb["msg"], "heartbeat");
  EXPECT_EQ(hb["at_ms"], close_at + 70000);
  relay_.close_normally();
  EXPECT_TRUE(finish().has_value());
}

TEST_F(RelaySession, RefusedFramesAreDroppedWithOneLineEachAndTheConnectionStays) {
  start();
  frame(0);
  testing::internal::CaptureStderr();
  const auto now = clock_.wall_ms();
  relay_.push_text(peer_->seal_as("desk-2", 1, 1, now, R"({"cmd":"status"})"));
  relay_.push_text(peer_->seal_as(peer_->desk_id(), 1, 1, now - 90001, R"({"cmd":"status"})"));
  const auto valid = peer_->seal(R"({"cmd":"status"})", now);
  relay_.push_binary(valid);
  relay_.push_text("not json");
  relay_.ping();
  relay_.push_text(valid);
  const auto status = frame(1);
  EXPECT_EQ(status["msg"], "status");
  relay_.push_text(valid);  // a replay
  send(R"({"cmd":"start","bot":"all"})");
  EXPECT_EQ(frame(2)["msg"], "ack");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
  EXPECT_NE(err.find("link: envelope rejected: "), std::string::npos);
  EXPECT_EQ(relay_.texts().size(), 3u);
  bool pong = false;
  for (const auto& f : relay_.frames()) pong |= f.kind == FakeDeskRelay::Kind::pong;
  EXPECT_TRUE(pong);
  EXPECT_TRUE(running());
  relay_.close_normally();
  EXPECT_TRUE(finish().has_value());
}

TEST_F(RelaySession, AnUnverifiedPairingEndsAtItsDeadlineAndAVerifiedOneStays) {
  start();
  frame(0);
  clock_.set_wall(kT0 + 120001);
  EXPECT_EQ(finish(), Result(std::unexpected(SessionEnd{SessionEnd::Kind::PairingExpired, {}})));
  std::lock_guard lk(shared_->mutex);
  EXPECT_TRUE(shared_->session.revoked);
  const auto later = accept_frame(shared_->session, peer_->seal(R"({"cmd":"status"})", kT0 + 120001), kT0 + 120001);
  EXPECT_EQ(later.error().kind, desk_link::ErrorKind::KeyRevoked);
}

TEST_F(RelaySession, AVerifiedPairingOutlivesItsDeadline) {
  start();
  frame(0);
  send(R"({"cmd":"status"})");
  frame(1);
  clock_.set_wall(kT0 + 200000);
  EXPECT_EQ(frame(2)["msg"], "heartbeat");
  ASSERT_TRUE(watched_.read_again(4));  // several check ticks past the deadline
  EXPECT_TRUE(running());
  relay_.close_normally();
  EXPECT_TRUE(finish().has_value());
}

TEST_F(RelaySession, RefusalsAndFailuresEndAsTheirStatusSays) {
  const std::pair<int, SessionEnd::Kind> cases[] = {{401, SessionEnd::Kind::Unauthorized},
                                                    {403, SessionEnd::Kind::Unauthorized},
                                                    {409, SessionEnd::Kind::DeskConflict},
                                                    {500, SessionEnd::Kind::Failed}};
  for (const auto& [status, kind] : cases) {
    relay_.refuse_with(status);
    start();
    const auto end = finish();
    ASSERT_FALSE(end.has_value()) << status;
    EXPECT_EQ(end.error().kind, kind) << status;
    if (kind == SessionEnd::Kind::Failed) {
      EXPECT_NE(end.error().text.find("500"), std::string::npos) << end.error().text;
    }
  }
  relay_.refuse_with(0);
  start({}, "access-unknown");  // a token the service never issued
  EXPECT_EQ(finish().error().kind, SessionEnd::Kind::Unauthorized);

  start("http://127.0.0.1:1");
  EXPECT_EQ(finish().error().kind, SessionEnd::Kind::Failed);
  EXPECT_EQ(state_->get(), LinkState::unpaired());
}

TEST_F(RelaySession, AHungHandshakeFailsAfterTheTimeOut) {
  relay_.hang_handshakes(true);
  abort_ = std::make_shared<session::Abort>();
  auto o = options();
  o.handshake_timeout = 300ms;
  const auto end = session::run(relay_.base_url(), "desk-1", token_, pairing_, shared_, state_, o);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().kind, SessionEnd::Kind::Failed);
  EXPECT_NE(end.error().text.find("timed out"), std::string::npos) << end.error().text;
  EXPECT_EQ(relay_.tcp_accepts(), 1u);
}

TEST_F(RelaySession, AbortWhileConnectingEndsAtOnceAndWritesNoState) {
  relay_.hang_handshakes(true);
  start();
  ASSERT_TRUE(relay_.wait_for_tcp_accepts(1));
  abort_->abort();
  EXPECT_FALSE(finish(5s).has_value());
  EXPECT_EQ(state_->get(), LinkState::unpaired());
}

TEST_F(RelaySession, ARelayWithAnUntrustedCertificateNeverSeesTheToken) {
  FakeDeskRelay tls_relay({}, FakeDeskRelay::Tls::self_signed);
  start(tls_relay.base_url());
  const auto end = finish();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().kind, SessionEnd::Kind::Failed);
  EXPECT_NE(end.error().text.find("TLS"), std::string::npos) << end.error().text;
  EXPECT_EQ(tls_relay.tcp_accepts(), 1u);
  EXPECT_TRUE(tls_relay.handshakes().empty());
}

TEST_F(RelaySession, AbortDuringACloseAllDropsTheConnectionAndSendsNothingMore) {
  start();
  frame(0);
  host_->hold();
  send(R"({"cmd":"close_all","bot":"all"})");
  ASSERT_TRUE(host_->wait_entered());
  abort_->abort();
  EXPECT_TRUE(relay_.wait_for_disconnect(5s));
  EXPECT_TRUE(running());  // the command is still running
  host_->release();
  const auto end = finish();
  EXPECT_FALSE(end.has_value());
  EXPECT_EQ(host_->closes_done(), 1);
  EXPECT_EQ(relay_.texts().size(), 1u);
  EXPECT_FALSE(pairing_.offer.lock().value()->value().used);
}

TEST(LinkSession, MapWsErrorFollowsTheStatus) {
  using K = SessionEnd::Kind;
  EXPECT_EQ(session::map_ws_error({401, false, "x"}), (SessionEnd{K::Unauthorized, {}}));
  EXPECT_EQ(session::map_ws_error({403, false, "x"}), (SessionEnd{K::Unauthorized, {}}));
  EXPECT_EQ(session::map_ws_error({409, false, "x"}), (SessionEnd{K::DeskConflict, {}}));
  EXPECT_EQ(session::map_ws_error({404, false, "status 404"}), (SessionEnd{K::Failed, "status 404"}));
  EXPECT_EQ(session::map_ws_error({0, true, "reset"}), (SessionEnd{K::Failed, "reset"}));
}

TEST(LinkSession, MarkOfferUsedOnlyWithinTheWindowAndNotThroughABrokenLock) {
  struct Case {
    std::uint64_t age_ms;
    bool used;
  };
  for (const auto [age, used] : {Case{0, true}, Case{120000, true}, Case{120001, false}}) {
    PairingState pairing;
    *pairing.offer.lock().value() = PairingOffer{"desk-1", "ws://r", {}, kT0, false};
    session::mark_offer_used(pairing, kT0 + age);
    EXPECT_EQ(pairing.offer.lock().value()->value().used, used) << age;
  }
  // A clock set back behind the offer counts as no time at all.
  PairingState early;
  *early.offer.lock().value() = PairingOffer{"desk-1", "ws://r", {}, kT0, false};
  session::mark_offer_used(early, kT0 - 5000);
  EXPECT_TRUE(early.offer.lock().value()->value().used);

  PairingState empty;
  session::mark_offer_used(empty, kT0);
  EXPECT_FALSE(empty.offer.lock().value()->has_value());

  PairingState broken;
  *broken.offer.lock().value() = PairingOffer{"desk-1", "ws://r", {}, kT0, false};
  try {
    auto held = broken.offer.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  session::mark_offer_used(broken, kT0);
  ASSERT_FALSE(broken.offer.lock().has_value());
  EXPECT_EQ(broken.offer.lock().error(), "pairing mutex");
}

TEST(LinkState, WritesTheTaggedForms) {
  EXPECT_EQ(json::write_text(LinkState::unpaired()), R"({"state":"unpaired"})");
  EXPECT_EQ(json::write_text(LinkState::connecting()), R"({"state":"connecting"})");
  EXPECT_EQ(json::write_text(LinkState::connected()), R"({"state":"connected"})");
  EXPECT_EQ(json::write_text(LinkState::retrying(4)), R"({"state":"retrying","in_secs":4})");
  EXPECT_EQ(json::write_text(LinkState::stopped("linkDeskConflict")), R"({"state":"stopped","message":"linkDeskConflict"})");
}

TEST(LinkState, LinkRuntimeStartsUnpairedWithNothingHeld) {
  LinkRuntime rt;
  EXPECT_EQ(rt.state->get(), LinkState::unpaired());
  EXPECT_FALSE(rt.supervisor.lock().value()->has_value());
  EXPECT_EQ(*rt.session.lock().value(), nullptr);
  EXPECT_EQ(rt.session.name(), "link mutex");
}

}  // namespace
}  // namespace velmora::link
