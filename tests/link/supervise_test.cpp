/*
 * Runs the link supervisor on a thread of its own against a fake relay and a fake account service,
 * and checks the exact sequence of link states it writes. The fixture gives the supervisor, the
 * fake desk peer and the test one pairing, and records each state through a watch callback. A test
 * signs in where it needs to, sets how the fakes answer, calls start(), and waits for a state or
 * for the end. It then compares the recorded list as a whole, so an extra or missing write fails
 * it as surely as a wrong one.
 */
#include "link/supervise.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <vector>

#include "desk_link/execute.hpp"
#include "fakes/desk_relay.hpp"
#include "fakes/maker_service.hpp"
#include "json/text.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"

namespace velmora::link {
namespace {

using namespace std::chrono_literals;
using fakes::DeskPeer;
using fakes::FakeDeskRelay;
using fakes::MakerService;
using States = std::vector<LinkState>;
}  // namespace

// GoogleTest finds PrintTo through the namespace of its argument, a lookup that does not reach
// into an unnamed namespace, so this stands between the two unnamed blocks. Failed comparisons
// then show states as JSON.
void PrintTo(const LinkState& s, std::ostream* os) { *os << json::write_text(s); }

namespace {

// The offer is made at this wall time in milliseconds. clock_ starts one second later, so the
// offer is still young until a test moves the clock.
constexpr std::uint64_t kT0 = 1'800'000'000'000;

// Gives fixed answers without any bots behind them, enough for a session to reply to a command
// such as "status".
class StatusHost final : public desk_link::DeskHost {
 public:
  desk_link::DeskStatus status() override { return {{"futures"}, 1, 0.0, {}, 0.0, 0.0, false}; }
  desk_link::Marked stop_opening(desk_link::BotSelector) override {
    return desk_link::applied(desk_link::Outcome::stopped(0));
  }
  desk_link::Marked close_all(desk_link::BotSelector) override {
    return desk_link::applied(desk_link::Outcome::closed(0, 0));
  }
  desk_link::Marked start(desk_link::BotSelector) override {
    return desk_link::refused(desk_link::Outcome::code("nothing_to_start"));
  }
};

LinkState connecting() { return LinkState::connecting(); }
LinkState connected() { return LinkState::connected(); }
LinkState retrying(std::uint32_t s) { return LinkState::retrying(s); }
LinkState stopped(std::string code) { return LinkState::stopped(std::move(code)); }

// One pairing with its supervisor run on a thread of the test; the service account is the real one, signed
// in at the maker's fake, whose tokens the fake relay checks.
class Supervisor : public testing::Test {
 protected:
  Supervisor() {
    maker_.add_account({"u1", "desk@example.com", "pw", "member", "Desk"});
    PairingOffer offer{"desk-1", relay_.base_url(), *desk_link::random_key(), kT0, false};
    // The peer learns the pairing from its URI, while the session is built from the offer itself.
    // Both therefore hold the same random key, and the offer may be moved away only after these
    // two reads.
    peer_.emplace(*desk_link::pairing_uri(offer, kT0));
    shared_->session = Session::for_offer(offer, std::make_shared<StatusHost>(), kT0);
    *pairing_->offer.lock().value() = std::move(offer);
    state_->watch([this](const LinkState& s) {
      {
        // The write is recorded before the hook runs, so the hook sees it as the last entry. The
        // hook runs with mu_ held and must not call seen() or wait_for(), which lock the same
        // mutex.
        std::lock_guard lk(mu_);
        seen_.push_back(s);
        if (on_write_) on_write_(s, seen_);
      }
      cv_.notify_all();
    });
  }

  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void sign_in() { ASSERT_TRUE(account_->sign_in("desk@example.com", "pw")); }

  // `second` is the real length of one back-off second: at 2 ms, a wait of 60 takes 120 ms.
  void start(std::chrono::milliseconds second = 2ms) {
    session::SupervisorOptions o;
    o.second = second;
    o.session.clock = &clock_;
    o.session.check_period = 20ms;
    o.session.heartbeat_period = 40ms;
    o.session.handshake_timeout = 2s;
    o.session.abort = abort_;
    // The options are copied because `o` is gone once start() returns. std::launch::async matters:
    // a deferred task would never run under wait_for. The future's destructor blocks until the
    // task is done, so a test has to bring the supervisor to its end.
    task_ = std::async(std::launch::async, [this, o] {
      session::supervise(account_, relay_.base_url(), "desk-1", pairing_, shared_, state_, o);
    });
  }

  bool ended(std::chrono::seconds within = 10s) { return task_.wait_for(within) == std::future_status::ready; }

  // What cancel does: stop the task, revoke the pairing, then write "unpaired" with the last word.
  void cancel() {
    abort_->abort();
    {
      // The supervisor's thread uses the same session and may still be running, so the flag
      // changes under the session's mutex.
      std::lock_guard lk(shared_->mutex);
      shared_->session.revoked = true;
    }
    state_->set(LinkState::unpaired());
  }

  // Until `s` was written n times in all.
  bool wait_for(const LinkState& s, long n = 1) {
    // Counts from the start of the list, so a state written before the call counts too. Waiting
    // for a second retrying(1) needs n = 2. After ten seconds the result is false.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return std::count(seen_.begin(), seen_.end(), s) >= n; });
  }

  States seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

  std::size_t refreshes() const { return maker_.count("POST", MakerService::kRefresh); }

  platform::ManualClock clock_{kT0 + 1000, 0};
  MakerService maker_;
  // Must stay below maker_: members are built in order and destroyed in reverse, and this check
  // calls maker_ for as long as the relay lives.
  FakeDeskRelay relay_{[this](std::string_view t) { return maker_.access_token_known(t); }};
  // Its initialiser reads maker_'s address and points at clock_, so both have to be declared
  // earlier.
  std::shared_ptr<membership::MembershipManager> account_ =
      std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
          .api_base = maker_.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>(),
          .clock = &clock_, .http = {.timeout = 10s}});
  std::shared_ptr<PairingState> pairing_ = std::make_shared<PairingState>();
  std::shared_ptr<SharedSession> shared_ = std::make_shared<SharedSession>();
  std::shared_ptr<LinkStateCell> state_ = std::make_shared<LinkStateCell>();
  std::shared_ptr<session::Abort> abort_ = std::make_shared<session::Abort>();
  std::optional<DeskPeer> peer_;
  std::future<void> task_;

  // Guards seen_, and is held while on_write_ runs.
  std::mutex mu_;
  std::condition_variable cv_;
  States seen_;
  // Runs on each write, under the test's lock: lets a test act at an exact point of the sequence.
  std::function<void(const LinkState&, const States&)> on_write_;
};

TEST_F(Supervisor, SignedOutAtTheFirstPassStopsUnauthorized) {
  start();
  ASSERT_TRUE(ended());
  EXPECT_EQ(seen(), (States{connecting(), stopped("linkUnauthorized")}));
  EXPECT_TRUE(relay_.handshakes().empty());
}

// The waits double up to 32; the next would be 64 and is capped at 60. The second 60 shows that
// the cap holds.
TEST_F(Supervisor, AnUnreachableRelayBacksOffToSixtySecondsThenTheDeadlineStopsThePairing) {
  sign_in();
  relay_.refuse_with(503);
  // The second retrying(60) moves the wall clock to 120,001 ms after the offer was made. The next
  // pass then writes pairingExpired instead of a ninth connecting, which leaves eight handshakes.
  on_write_ = [this](const LinkState& s, const States& all) {
    if (s == retrying(60) && std::count(all.begin(), all.end(), retrying(60)) == 2) clock_.set_wall(kT0 + 120001);
  };
  start();
  ASSERT_TRUE(ended());
  States want;
  for (std::uint32_t s : {1, 2, 4, 8, 16, 32, 60, 60}) {
    want.push_back(connecting());
    want.push_back(retrying(s));
  }
  want.push_back(stopped("pairingExpired"));
  EXPECT_EQ(seen(), want);
  EXPECT_EQ(relay_.handshakes().size(), 8u);
  std::lock_guard lk(shared_->mutex);
  EXPECT_TRUE(shared_->session.revoked);
}

TEST_F(Supervisor, ARejectedTokenIsRefreshedOnceThroughTheServiceAccount) {
  sign_in();
  // Only the access token dies. The account still holds it and sends it once, then gets a new one
  // with its refresh token, which is why the two Authorization headers differ.
  maker_.revoke_access_tokens();
  start();
  ASSERT_TRUE(wait_for(connected()));
  EXPECT_EQ(refreshes(), 1u);
  const auto hs = relay_.handshakes();
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_NE(hs[0].header("Authorization"), hs[1].header("Authorization"));
  cancel();
  ASSERT_TRUE(ended());
  EXPECT_EQ(seen(), (States{connecting(), retrying(1), connecting(), connected(), LinkState::unpaired()}));
}

TEST_F(Supervisor, RejectionsThatARefreshDoesNotCureAndConflictsStopAtOnce) {
  struct Case {
    const char* name;
    int status;
    bool refresh_fails;
    States want;
    std::size_t refreshes;
  };
  const Case cases[] = {
      {"401 again right after the refresh", 401, false,
       {connecting(), retrying(1), connecting(), stopped("linkUnauthorized")}, 1},
      {"409", 409, false, {connecting(), stopped("linkDeskConflict")}, 0},
      {"403 and the refresh refused", 403, true, {connecting(), stopped("linkUnauthorized")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager with an empty store keeps one case's tokens out of the next. account_ may be
    // replaced here because the previous supervisor has ended; its task reads this member.
    account_ = std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
        .api_base = maker_.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>(), .clock = &clock_});
    sign_in();
    if (c.refresh_fails) maker_.revoke_refresh_tokens();
    // The fake's count runs on through the cases, so each case compares the difference.
    const auto before = refreshes();
    relay_.refuse_with(c.status);
    {
      std::lock_guard lk(mu_);
      seen_.clear();
    }
    start();
    ASSERT_TRUE(ended());
    EXPECT_EQ(seen(), c.want);
    EXPECT_EQ(refreshes() - before, c.refreshes);
  }
}

TEST_F(Supervisor, ANormalEndReconnectsWithoutAStateWriteAndResetsTheBackOff) {
  sign_in();
  relay_.refuse_with(503);
  // Lets the relay accept from the third attempt on, after the waits of 1 and 2 have been written.
  on_write_ = [this](const LinkState& s, const States&) {
    if (s == retrying(2)) relay_.refuse_with(0);
  };
  start();
  ASSERT_TRUE(wait_for(connected()));
  ASSERT_TRUE(relay_.wait_for_frames(1));
  relay_.push_text(peer_->seal(R"({"cmd":"status"})", clock_.wall_ms()));
  ASSERT_TRUE(relay_.wait_for_frames(2));
  const auto opened = peer_->open_all(relay_.texts());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->at(1).at("msg"), "status");
  // The refusal is set before the close because the supervisor reconnects at once and would
  // otherwise be let in again.
  relay_.refuse_with(503);
  relay_.close_normally();
  // The first retrying(1) came before the session, hence n = 2. Without the reset the next wait
  // would have been 4.
  ASSERT_TRUE(wait_for(retrying(1), 2));
  cancel();
  ASSERT_TRUE(ended());
  EXPECT_EQ(seen(), (States{connecting(), retrying(1), connecting(), retrying(2), connecting(), connected(),
                            connecting(), retrying(1), LinkState::unpaired()}));
  std::lock_guard lk(shared_->mutex);
  EXPECT_TRUE(shared_->session.verified);
}

TEST_F(Supervisor, CancelledDuringABackOffWaitItWritesNothingMore) {
  sign_in();
  relay_.refuse_with(503);
  start(60s);  // the wait of one back-off second lasts a minute: only the cancel can end it
  ASSERT_TRUE(wait_for(retrying(1)));
  cancel();
  // ended() gives up after ten seconds, well short of the minute, so success shows that the abort
  // cut the wait short.
  ASSERT_TRUE(ended());
  EXPECT_EQ(seen(), (States{connecting(), retrying(1), LinkState::unpaired()}));
}

TEST_F(Supervisor, CancelledDuringATokenFetchItNeverConnects) {
  maker_.set_expires_in(60);  // every fetch renews the token first
  sign_in();
  maker_.server().hold(MakerService::kRefresh);
  start();
  // Makes sure the supervisor is inside the token fetch before cancel() runs. The reply is
  // released only afterwards, so the new token arrives at a task already aborted.
  ASSERT_TRUE(maker_.server().wait_for_held(MakerService::kRefresh, 1));
  cancel();
  maker_.server().release(MakerService::kRefresh);
  ASSERT_TRUE(ended());
  EXPECT_EQ(seen(), (States{connecting(), LinkState::unpaired()}));
  // Counts TCP connections, not handshakes, so even a connection opened and dropped would show.
  EXPECT_EQ(relay_.tcp_accepts(), 0u);
}

TEST_F(Supervisor, CancelledDuringASessionTheRelaySeesTheDropAtOnce) {
  sign_in();
  start(60s);
  ASSERT_TRUE(wait_for(connected()));
  ASSERT_TRUE(relay_.wait_for_frames(1));
  cancel();
  // Checked before ended(), so the drop is seen from the relay's side and not inferred from the
  // task's return.
  EXPECT_TRUE(relay_.wait_for_disconnect());
  ASSERT_TRUE(ended());
  EXPECT_EQ(seen(), (States{connecting(), connected(), LinkState::unpaired()}));
  EXPECT_EQ(relay_.connections(), 1u);
}

}  // namespace
}  // namespace velmora::link
