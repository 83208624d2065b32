#include "membership/manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/maker_service.hpp"
#include "json/text.hpp"
#include "membership/persisted.hpp"

namespace velmora::membership {
namespace {

using fakes::FakeReply;
using fakes::MakerService;

constexpr std::uint64_t kStart = 1'000'000;

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    svc.add_account({"u1", "ann@example.com", "pw", "admin", "Ann"});
    svc.add_account({"u2", "bob@example.com", "pw2", "", ""});
  }

  std::unique_ptr<MembershipManager> make(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return std::make_unique<MembershipManager>(MembershipManager::Options{
        .api_base = svc.base_url(), .store = store, .clock = &clock, .http = {.timeout = timeout}});
  }

  void sign_in(const char* email = "ann@example.com", const char* password = "pw") {
    auto r = m->sign_in(email, password);
    ASSERT_TRUE(r) << r.error();
  }

  std::optional<PersistedSession> stored() const {
    auto text = store->peek(kSessionEntry);
    if (!text) return std::nullopt;
    auto s = json::read_text<PersistedSession>(*text);
    if (!s) return std::nullopt;
    return std::move(*s);
  }
  std::optional<std::string> stored_token() const {
    auto s = stored();
    return s ? std::optional(std::string(s->refresh_token.view())) : std::nullopt;
  }

  std::size_t refreshes() const { return svc.count("POST", MakerService::kRefresh); }

  MakerService svc;
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  platform::ManualClock clock{0, kStart};
  std::unique_ptr<MembershipManager> m = make();
};

TEST_F(ManagerTest, SignInKeepsTheSessionInMemoryAndInTheStore) {
  EXPECT_FALSE(m->is_signed_in());
  EXPECT_EQ(m->valid_access_token(), std::nullopt);
  sign_in();
  const auto s = m->session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->access_token, "access-1");
  EXPECT_EQ(s->expires_at, kStart + 3'600'000);
  EXPECT_EQ(store->peek(kSessionEntry),
            R"({"refresh_token":"refresh-1","id":"u1","email":"ann@example.com","role":"admin","display_name":"Ann"})");
  EXPECT_EQ(m->api_base(), svc.base_url());
}

TEST_F(ManagerTest, RenewedFromOneHundredTwentySecondsBeforeExpiry) {
  sign_in();
  clock.advance(3'600'000 - 121'000);
  EXPECT_EQ(m->valid_access_token(), "access-1");
  EXPECT_EQ(refreshes(), 0u);
  clock.advance(1'000);  // exactly 120 s ahead
  EXPECT_EQ(m->valid_access_token(), "access-2");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(m->session()->expires_at, clock.mono_ms() + 3'600'000);
  EXPECT_EQ(m->session()->user.email, "ann@example.com");
  EXPECT_EQ(stored_token(), "refresh-2");
  EXPECT_EQ(stored()->role, "admin");
}

TEST_F(ManagerTest, ExpiredTokenHandedOutUnchangedByAccessToken) {
  sign_in();
  clock.advance(10'000'000);
  EXPECT_EQ(m->access_token(), "access-1");
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(ManagerTest, SessionWithoutLifetimeIsRenewedOnlyAfterARejection) {
  svc.set_expires_in(std::nullopt);
  sign_in();
  clock.advance(UINT64_MAX / 2);
  EXPECT_EQ(m->valid_access_token(), "access-1");
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_TRUE(m->refresh_after_rejection("access-1"));
  EXPECT_EQ(m->access_token(), "access-2");
  EXPECT_EQ(m->session()->expires_at, std::nullopt);
}

TEST_F(ManagerTest, TenCallersShareOneRefresh) {
  sign_in();
  clock.advance(3'600'000);
  svc.server().hold(MakerService::kRefresh);
  std::vector<std::optional<platform::SecretString>> got(10);
  std::vector<std::thread> callers;
  for (auto& g : got) callers.emplace_back([&] { g = m->valid_access_token(); });
  ASSERT_TRUE(svc.server().wait_for_held(MakerService::kRefresh, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the others queue on the refresh lock
  svc.server().release(MakerService::kRefresh);
  for (auto& t : callers) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "access-2");
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(ManagerTest, RefreshAfterRejection) {
  EXPECT_FALSE(m->refresh_after_rejection("access-1")) << "signed out";
  sign_in();
  EXPECT_TRUE(m->refresh_after_rejection("access-1"));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_TRUE(m->refresh_after_rejection("access-1")) << "already replaced: retry with the new token";
  EXPECT_EQ(refreshes(), 1u);
  svc.server().reply("POST", MakerService::kRefresh, {503, ""});
  EXPECT_FALSE(m->refresh_after_rejection("access-2"));
  EXPECT_TRUE(m->is_signed_in());
}

TEST_F(ManagerTest, FailedRefreshKeepsTheSessionAndTheOldToken) {
  sign_in();
  clock.advance(3'600'000);
  for (FakeReply reply : {FakeReply{503, ""}, FakeReply{200, "{}"}}) {
    svc.server().reply("POST", MakerService::kRefresh, reply);
    EXPECT_EQ(m->valid_access_token(), "access-1");
    EXPECT_TRUE(m->is_signed_in());
    EXPECT_EQ(stored_token(), "refresh-1");
  }
  svc.serve_auth();
  EXPECT_EQ(m->valid_access_token(), "access-2") << "the next caller tries again";
}

TEST_F(ManagerTest, UnreachableServiceKeepsTheSession) {
  // Long enough for the sign-in under the sanitizers on a loaded machine; the refresh reply comes far later.
  m = make(std::chrono::milliseconds(1500));
  sign_in();
  svc.server().reply("POST", MakerService::kRefresh, {200, "{}", "application/json", {}, std::chrono::seconds(6)});
  auto r = m->refresh_session("refresh-1");
  ASSERT_TRUE(std::holds_alternative<client::Failed>(r));
  EXPECT_EQ(std::get<client::Failed>(r).code, "ostrelUnreachable");
  EXPECT_EQ(m->access_token(), "access-1");
}

TEST_F(ManagerTest, RejectionIsRetriedOnceWithTheStoredToken) {
  sign_in();
  svc.revoke_refresh_tokens();
  // Another copy of the application signed in and stored its token meanwhile.
  const auto other = svc.issue_refresh_token("ann@example.com");
  save_session(*store, PersistedSession::make(other, m->session()->user));

  auto r = m->refresh_session("refresh-1");
  ASSERT_TRUE(std::holds_alternative<platform::SecretString>(r));
  const auto sent = svc.server().requests("POST", MakerService::kRefresh);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, R"({"refresh_token":")" + other + "\"}");
  EXPECT_EQ(m->access_token(), std::get<platform::SecretString>(r).view());
  EXPECT_NE(m->session()->refresh_token, other);
  EXPECT_EQ(stored_token(), m->session()->refresh_token);
}

TEST_F(ManagerTest, RejectionOfTheStoredTokenSignsOutWithoutRetry) {
  sign_in();
  svc.revoke_refresh_tokens();
  clock.advance(3'600'000);
  EXPECT_EQ(m->valid_access_token(), std::nullopt);
  EXPECT_FALSE(m->is_signed_in());
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);
}

TEST_F(ManagerTest, RejectedTwiceDeletesOnlyTheTokenRejectedLast) {
  sign_in();
  svc.revoke_refresh_tokens();
  save_session(*store, PersistedSession::make("stale-stored", m->session()->user));
  auto r = m->refresh_session("refresh-1");
  EXPECT_TRUE(std::holds_alternative<SessionEnded>(r));
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_FALSE(m->is_signed_in());
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);

  // Now the stored entry changes between the second rejection and the check: it is left alone.
  sign_in();
  svc.revoke_refresh_tokens();
  save_session(*store, PersistedSession::make("stale-stored", m->session()->user));
  svc.server().handle("POST", MakerService::kRefresh, [&](const fakes::RecordedRequest& req) {
    if (req.body.find("stale-stored") != std::string::npos)
      save_session(*store, PersistedSession::make("newest", AuthUser{"u1", "ann@example.com", "", ""}));
    return FakeReply{401, ""};
  });
  EXPECT_TRUE(std::holds_alternative<SessionEnded>(m->refresh_session(m->session()->refresh_token.view())));
  EXPECT_EQ(stored_token(), "newest");
}

TEST_F(ManagerTest, SignOutDuringARefreshDiscardsItsResult) {
  sign_in();
  svc.server().hold(MakerService::kRefresh);
  RefreshResult r;
  std::thread refresher([&] { r = m->refresh_session("refresh-1"); });
  ASSERT_TRUE(svc.server().wait_for_held(MakerService::kRefresh, 1));
  m->sign_out();
  svc.server().release(MakerService::kRefresh);
  refresher.join();
  EXPECT_TRUE(std::holds_alternative<SessionEnded>(r));
  EXPECT_FALSE(m->is_signed_in());
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);
}

TEST_F(ManagerTest, NewSignInDuringARefreshWins) {
  sign_in();
  svc.server().hold(MakerService::kRefresh);
  RefreshResult r;
  std::thread refresher([&] { r = m->refresh_session("refresh-1"); });
  ASSERT_TRUE(svc.server().wait_for_held(MakerService::kRefresh, 1));
  sign_in("bob@example.com", "pw2");
  const std::string bob(m->session()->refresh_token.view());
  svc.server().release(MakerService::kRefresh);
  refresher.join();
  EXPECT_TRUE(std::holds_alternative<SessionEnded>(r));
  EXPECT_EQ(m->session()->user.email, "bob@example.com");
  EXPECT_EQ(m->session()->refresh_token, bob);
  EXPECT_EQ(stored_token(), bob);
}

TEST_F(ManagerTest, UnavailableStoreKeepsTheSessionInMemoryOnly) {
  store->fail_all();
  sign_in();
  EXPECT_TRUE(m->is_signed_in());
  EXPECT_TRUE(m->refresh_after_rejection("access-1"));
  m->sign_out();
  EXPECT_FALSE(m->is_signed_in());
  store->set_failing({});
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);
}

// ---- restore at start ------------------------------------------------------------------------

TEST_F(ManagerTest, RestoreWithoutEntryOrWhileSignedInSendsNothing) {
  EXPECT_FALSE(m->restore().authenticated);
  save_session(*store, PersistedSession::make("x", AuthUser{"u1", "e", "", ""}));
  store->fail_all();
  EXPECT_FALSE(m->restore().authenticated) << "an unreadable store reads as no entry";
  store->set_failing({});
  ASSERT_TRUE(store->set(kSessionEntry, platform::SecretString(R"({"refresh_token":"x"} junk)")));
  EXPECT_FALSE(m->restore().authenticated);
  EXPECT_TRUE(store->peek(kSessionEntry)) << "an unreadable entry is left in place";
  EXPECT_EQ(refreshes(), 0u);

  sign_in();
  EXPECT_TRUE(m->restore().authenticated);
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(ManagerTest, RestoreBringsTheStoredSessionBack) {
  sign_in();
  svc.add_account({"u1", "ann@example.com", "pw", "admin", "Ann Renamed"});
  auto next = make();
  const auto status = next->restore();
  EXPECT_EQ(json::write_text(status),
            R"({"authenticated":true,"email":"ann@example.com","displayName":"Ann Renamed","admin":true})");
  EXPECT_EQ(next->session()->refresh_token, "refresh-2");
  EXPECT_EQ(next->session()->expires_at, kStart + 3'600'000);
  EXPECT_EQ(svc.server().requests("GET", MakerService::kMe).at(0).header("Authorization"), "Bearer access-2");
  EXPECT_EQ(stored_token(), "refresh-2");
  EXPECT_EQ(stored()->display_name, "Ann Renamed");
}

TEST_F(ManagerTest, RestoreWithFailedLookupEmptiesTheRole) {
  sign_in();
  svc.server().reply("GET", MakerService::kMe, {500, ""});
  auto next = make();
  EXPECT_EQ(json::write_text(next->restore()),
            R"({"authenticated":true,"email":"ann@example.com","displayName":"Ann","admin":false})");
  EXPECT_EQ(stored()->role, "");
  EXPECT_EQ(stored_token(), "refresh-2");
}

TEST_F(ManagerTest, RestoreRejectedDeletesTheEntry) {
  sign_in();
  svc.revoke_refresh_tokens();
  auto next = make();
  EXPECT_FALSE(next->restore().authenticated);
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);
  EXPECT_FALSE(next->restore().authenticated);
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(ManagerTest, RestoreRejectedLeavesANewerEntry) {
  sign_in();
  svc.server().handle("POST", MakerService::kRefresh, [&](const fakes::RecordedRequest&) {
    save_session(*store, PersistedSession::make("newer", AuthUser{"u1", "ann@example.com", "", ""}));
    return FakeReply{403, ""};
  });
  EXPECT_FALSE(make()->restore().authenticated);
  EXPECT_EQ(stored_token(), "newer");
}

TEST_F(ManagerTest, RestoreWhileUnreachableKeepsTheEntryForLater) {
  sign_in();
  auto next = make(std::chrono::milliseconds(200));
  svc.server().reply("POST", MakerService::kRefresh, {200, "{}", "application/json", {}, std::chrono::seconds(2)});
  EXPECT_FALSE(next->restore().authenticated);
  EXPECT_EQ(stored_token(), "refresh-1");
  svc.serve_auth();
  EXPECT_TRUE(next->restore().authenticated);
}

TEST_F(ManagerTest, ConcurrentRestoresSendOneRequest) {
  sign_in();
  auto next = make();
  svc.server().hold(MakerService::kRefresh);
  MembershipStatus a, b;
  std::thread first([&] { a = next->restore(); });
  ASSERT_TRUE(svc.server().wait_for_held(MakerService::kRefresh, 1));
  std::thread second([&] { b = next->restore(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  svc.server().release(MakerService::kRefresh);
  first.join();
  second.join();
  EXPECT_TRUE(a.authenticated && b.authenticated);
  EXPECT_EQ(refreshes(), 1u);
}

}  // namespace
}  // namespace velmora::membership
