#include "link/commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <regex>

#include "desk_link/execute.hpp"
#include "fakes/desk_relay.hpp"
#include "fakes/maker_health.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "link/desk.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"
#include "util/files.hpp"

namespace velmora::link {
namespace {

using namespace std::chrono_literals;
using commands::PairingQr;
using fakes::DeskPeer;
using fakes::FakeDeskRelay;
using fakes::MakerService;
using fakes::ScopedEnv;

constexpr std::uint64_t kT0 = 1'800'000'000'000;
constexpr std::uint64_t kTtl = 120000;

class StatusHost final : public desk_link::DeskHost {
 public:
  desk_link::DeskStatus status() override { return {{}, 0, 0.0, {}, 0.0, 0.0, false}; }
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

// The application with the link's managers and the real service account, signed in at the maker's fake
// whose tokens the fake relay checks; VELMORA_RELAY_URL names that relay.
class PairingCommands : public testing::Test {
 protected:
  PairingCommands() {
    maker_.add_account({"u1", "desk@example.com", "pw", "member", "Desk"});
    app_.manage(std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
        .api_base = maker_.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>(),
        .clock = &clock_, .http = {.timeout = 10s}}));
    app_.manage(pairing_);
    app_.manage(runtime_);
    runtime_->timing = {.second = 2ms, .check_period = 20ms, .heartbeat_period = 40ms, .handshake_timeout = 2s};
    runtime_->state->watch([this](const LinkState& s) {
      {
        std::lock_guard lk(mu_);
        seen_.push_back(s);
      }
      cv_.notify_all();
    });
    commands::register_commands(table_);
    table_.ready();
  }

  void sign_in() { ASSERT_TRUE(account()->sign_in("desk@example.com", "pw")); }
  std::shared_ptr<membership::MembershipManager> account() { return app_.state<membership::MembershipManager>(); }

  Result<PairingQr> begin(const commands::KeySource& keys = desk_link::random_key) {
    return commands::begin_pairing(app_, pairing_, *runtime_, host_, keys);
  }
  Result<std::optional<PairingQr>> status() { return commands::pairing_status(clock_, *pairing_); }

  lib::Reply call(const std::string& name) {
    std::promise<lib::Reply> done;
    table_.dispatch({name, json::Value::object(), false, [&](lib::Reply r) { done.set_value(std::move(r)); }});
    return done.get_future().get();
  }

  bool wait_for(const LinkState& s, long n = 1) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return std::count(seen_.begin(), seen_.end(), s) >= n; });
  }
  std::vector<LinkState> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Until `n` supervisors are left running, at most ten seconds: an aborted one has ended and can write no more.
  bool supervisors_become(int n) {
    for (const auto until = std::chrono::steady_clock::now() + 10s; *runtime_->supervisors_running != n;)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  }

  std::shared_ptr<SharedSession> current_session() { return *runtime_->session.lock().value(); }
  bool revoked(const std::shared_ptr<SharedSession>& s) {
    std::lock_guard lk(s->mutex);
    return s->session.revoked;
  }

  std::string desk_file() {
    std::string text;
    EXPECT_FALSE(files::read_all(dir_.path() / "desk-id", text));
    return text;
  }

  fakes::TempDir dir_;
  platform::ManualClock clock_{kT0, 0};
  // What the state watcher writes: declared before the application, so a supervisor still running when a test
  // ends writes into them until the application's tasks are joined.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LinkState> seen_;
  MakerService maker_;
  fakes::MakerHealth health_{maker_.server()};
  FakeDeskRelay relay_{[this](std::string_view t) { return maker_.access_token_known(t); }};
  ScopedEnv relay_env_{"VELMORA_RELAY_URL", relay_.base_url().c_str()};
  std::shared_ptr<PairingState> pairing_ = std::make_shared<PairingState>();
  std::shared_ptr<LinkRuntime> runtime_ = std::make_shared<LinkRuntime>();
  std::shared_ptr<desk_link::DeskHost> host_ = std::make_shared<StatusHost>();
  lib::App app_{lib::AppOptions{.data_dir = dir_.path(),
                                .clock = &clock_,
                                .credentials = std::make_shared<platform::MemoryCredentialStore>()}};
  lib::Dispatcher table_{app_};
};

TEST_F(PairingCommands, BeforeAnyPairingStatusIsNullAndTheLinkUnpaired) {
  auto s = call("link_pairing_status");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->is_null());
  auto st = call("link_state");
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(json::to_text(*st), R"({"state":"unpaired"})");
  auto c = call("link_cancel_pairing");
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->is_null());
  EXPECT_EQ(runtime_->state->get(), LinkState::unpaired());
}

TEST_F(PairingCommands, TheOfferIsGivenForItsWholeLifeAndThenTold) {
  sign_in();
  auto r = call("link_begin_pairing");
  ASSERT_TRUE(r) << r.error();
  const auto link = (*r)["qr"].get<std::string>();
  const auto desk = desk_file();
  EXPECT_TRUE(std::regex_match(desk, std::regex("desk-[0-9a-f]{32}")));
  EXPECT_TRUE(link.starts_with("velmora://pair?relay=" + relay_.base_url() + "&desk=" + desk + "&k=")) << link;
  EXPECT_EQ(json::to_text(*r), R"({"qr":")" + link + R"(","remainingMs":120000,"ttlMs":120000,"expiredReason":null})");

  struct Case {
    std::uint64_t at;
    PairingQr want;
  };
  const Case cases[] = {
      {kT0, {link, kTtl, kTtl, std::nullopt}},
      {kT0 + 1, {link, kTtl - 1, kTtl, std::nullopt}},
      {kT0 + kTtl, {link, 0, kTtl, std::nullopt}},
      {kT0 + kTtl + 1, {std::nullopt, 0, kTtl, "pairingExpired"}},
      {kT0 - 5000, {link, kTtl, kTtl, std::nullopt}},  // a clock set back counts as age 0
  };
  for (const auto& c : cases) {
    clock_.set_wall(c.at);
    EXPECT_EQ(status().value(), std::optional(c.want)) << c.at - kT0;
  }
}

TEST_F(PairingCommands, TheFirstAcceptedEnvelopeUsesTheOffer) {
  sign_in();
  auto qr = begin();
  ASSERT_TRUE(qr) << qr.error();
  DeskPeer peer(*qr->qr);
  ASSERT_TRUE(relay_.wait_for_frames(1));
  relay_.push_text(peer.seal(R"({"cmd":"status"})", clock_.wall_ms()));
  ASSERT_TRUE(relay_.wait_for_frames(2));
  const auto opened = peer.open_all(relay_.texts());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->at(1).at("msg"), "status");
  EXPECT_EQ(status().value(), std::optional(PairingQr{std::nullopt, 0, kTtl, "pairingUsed"}));
  EXPECT_EQ(runtime_->state->get(), LinkState::connected());
}

TEST_F(PairingCommands, SignedOutOrWithoutRandomBytesNothingChanges) {
  auto r = begin();
  EXPECT_EQ(r, Result<PairingQr>(fail("linkSignInFirst")));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "desk-id"));
  sign_in();
  auto failing = [] { return Result<platform::SecretBytes>(fail("getrandom failed")); };
  EXPECT_EQ(begin(failing), Result<PairingQr>(fail("linkRandomFailed")));
  EXPECT_EQ(status(), Result<std::optional<PairingQr>>(std::nullopt));
  EXPECT_FALSE(current_session());

  auto first = begin();
  ASSERT_TRUE(first);
  account()->sign_out();
  EXPECT_EQ(begin(), Result<PairingQr>(fail("linkSignInFirst")));
  EXPECT_EQ(status()->value().qr, first->qr);
  // Signing out leaves the running link alone: its next pass stops it.
  EXPECT_FALSE(revoked(current_session()));
}

TEST_F(PairingCommands, ABrokenLockIsAnsweredWithItsName) {
  sign_in();
  auto breaks = [](auto& lock) {
    try {
      auto g = lock.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  };
  breaks(runtime_->session);
  auto r = begin();
  EXPECT_EQ(r, Result<PairingQr>(fail("link mutex")));
  // The new offer stands, with no supervisor for it.
  EXPECT_TRUE(status()->value().qr);
  EXPECT_FALSE(*runtime_->supervisor.lock().value());
  EXPECT_EQ(commands::cancel_pairing(*pairing_, *runtime_), Status(fail("link mutex")));
  EXPECT_EQ(status(), Result<std::optional<PairingQr>>(std::nullopt));

  breaks(pairing_->offer);
  EXPECT_EQ(begin(), Result<PairingQr>(fail("pairing mutex")));
  EXPECT_EQ(status(), Result<std::optional<PairingQr>>(fail("pairing mutex")));
  EXPECT_EQ(commands::cancel_pairing(*pairing_, *runtime_), Status(fail("pairing mutex")));
}

TEST_F(PairingCommands, BeginningAgainReplacesTheLinkWholeAndTheOldPeerIsRefused) {
  sign_in();
  auto first = begin();
  ASSERT_TRUE(first);
  DeskPeer old_peer(*first->qr);
  ASSERT_TRUE(wait_for(LinkState::connected()));
  ASSERT_TRUE(relay_.wait_for_frames(1));
  const auto old_session = current_session();

  auto second = begin();
  ASSERT_TRUE(second);
  DeskPeer peer(*second->qr);
  EXPECT_NE(first->qr, second->qr);
  EXPECT_EQ(peer.desk_id(), old_peer.desk_id());
  EXPECT_TRUE(relay_.wait_for_disconnect_of(1));
  ASSERT_TRUE(wait_for(LinkState::connected(), 2));
  ASSERT_TRUE(relay_.wait_for_frames(2));
  for (int i = 0; i < 500 && !revoked(old_session); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(revoked(old_session));

  testing::internal::CaptureStderr();
  relay_.push_text(old_peer.seal(R"({"cmd":"status"})", clock_.wall_ms()));
  relay_.push_text(peer.seal(R"({"cmd":"status"})", clock_.wall_ms()));
  ASSERT_TRUE(relay_.wait_for_frames(3));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const auto texts = relay_.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].connection, 2u);
  // The new link counts from seq 1 again: its peer opens both frames of the second connection.
  const auto opened = peer.open_all({texts[1], texts[2]});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->at(1).at("msg"), "status");
  EXPECT_EQ(seen(), (std::vector<LinkState>{LinkState::connecting(), LinkState::connected(), LinkState::connecting(),
                                            LinkState::connected()}));
}

TEST_F(PairingCommands, BeginningAgainDuringABackOffOrATokenFetchOnlyTheNewSupervisorWrites) {
  // A back-off wait of a minute a second: only the abort can end it.
  runtime_->timing.second = 60s;
  sign_in();
  relay_.refuse_with(503);
  ASSERT_TRUE(begin());
  ASSERT_TRUE(wait_for(LinkState::retrying(1)));
  relay_.refuse_with(0);
  ASSERT_TRUE(begin());
  ASSERT_TRUE(wait_for(LinkState::connected()));
  EXPECT_EQ(seen(), (std::vector<LinkState>{LinkState::connecting(), LinkState::retrying(1), LinkState::connecting(),
                                            LinkState::connected()}));

  // A token fetch held at the service: the old supervisor's ends after the new pairing and goes nowhere.
  ASSERT_TRUE(commands::cancel_pairing(*pairing_, *runtime_));
  maker_.set_expires_in(60);
  sign_in();
  maker_.server().hold(MakerService::kRefresh);
  ASSERT_TRUE(begin());
  ASSERT_TRUE(maker_.server().wait_for_held(MakerService::kRefresh, 1));
  ASSERT_TRUE(begin());
  ASSERT_TRUE(wait_for(LinkState::connecting(), 4));
  maker_.server().release(MakerService::kRefresh);
  ASSERT_TRUE(wait_for(LinkState::connected(), 2));
  ASSERT_TRUE(relay_.wait_for_connections(2));  // the relay counts an upgrade after the link shows it
  ASSERT_TRUE(supervisors_become(1)) << "the old supervisor never ended";
  EXPECT_EQ(relay_.connections(), 2u);
  const auto all = seen();
  EXPECT_EQ(std::vector<LinkState>(all.begin() + 4, all.end()),
            (std::vector<LinkState>{LinkState::unpaired(), LinkState::connecting(), LinkState::connecting(),
                                    LinkState::connected()}));
}

TEST_F(PairingCommands, CancelEndsTheLinkAtOnceAndKeepsTheDeskId) {
  sign_in();
  ASSERT_TRUE(begin());
  ASSERT_TRUE(wait_for(LinkState::connected()));
  const auto desk = desk_file();
  const auto session = current_session();
  auto r = call("link_cancel_pairing");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(relay_.wait_for_disconnect());
  EXPECT_TRUE(revoked(session));
  EXPECT_EQ(json::to_text(*call("link_state")), R"({"state":"unpaired"})");
  EXPECT_TRUE(call("link_pairing_status")->is_null());
  EXPECT_EQ(desk_file(), desk);
  ASSERT_TRUE(supervisors_become(0)) << "the supervisor never ended";
  EXPECT_EQ(seen().back(), LinkState::unpaired());
  EXPECT_EQ(relay_.connections(), 1u);
}

TEST(DeskId, TrimmedKeptInAnyFormOrMadeAfreshAndWrittenBack) {
  const std::regex fresh("desk-[0-9a-f]{32}");
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<std::string> want;  // none: a fresh identifier
  };
  const Case cases[] = {
      {"trimmed", " \tdesk-0123abcd\r\n", "desk-0123abcd"},
      {"another form kept", "desk-5f0c0f52-6c0e-4c4a-9d57-2b4b1a7f4c11", "desk-5f0c0f52-6c0e-4c4a-9d57-2b4b1a7f4c11"},
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", " \n\t ", std::nullopt},
      {"not text", std::string("desk-\xff\xfe"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    if (c.content) {
      ASSERT_FALSE(files::write_atomic(dir.path() / "desk-id", *c.content));
    }
    const auto id = commands::load_desk_id(dir.path());
    std::string stored;
    ASSERT_FALSE(files::read_all(dir.path() / "desk-id", stored));
    if (c.want) {
      EXPECT_EQ(id, *c.want);
      EXPECT_EQ(stored, *c.content);
    } else {
      EXPECT_TRUE(std::regex_match(id, fresh)) << id;
      EXPECT_EQ(stored, id);
      EXPECT_EQ(commands::load_desk_id(dir.path()), id);
    }
  }
}

TEST(RelayBase, OverrideTrimmedOrRefusedAndTheServiceBaseTurned) {
  struct Case {
    const char* relay;
    const char* api;
    std::string want;
  };
  const Case cases[] = {
      {" ws://127.0.0.1:9/relay/// ", nullptr, "ws://127.0.0.1:9/relay"},
      {"wss://relay.example", nullptr, "wss://relay.example"},
      {"ws://relay.example", nullptr, "wss://ostrelquarven.com"},  // plain ws to a remote host
      {" // ", nullptr, "wss://ostrelquarven.com"},
      {"", "http://localhost:1234/", "ws://localhost:1234"},
      {nullptr, "https://api.example:8443/base", "wss://api.example:8443/base"},
      {"https://relay.example/", nullptr, "https://relay.example"},  // kept: every attempt then fails
  };
  for (const auto& c : cases) {
    ScopedEnv r("VELMORA_RELAY_URL", c.relay);
    ScopedEnv a("VELMORA_API_BASE", c.api);
    EXPECT_EQ(commands::relay_url(), c.want) << (c.relay ? c.relay : "(unset)");
  }
}

TEST(RelayHealth, TwoHundredsAreHealthyAndEverythingElseIsNot) {
  MakerService maker;
  fakes::MakerHealth health(maker.server());
  ScopedEnv a("VELMORA_API_BASE", (maker.base_url() + "/").c_str());
  EXPECT_TRUE(commands::relay_health());
  const auto probes = maker.server().requests("GET", fakes::MakerHealth::kLinkHealth);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].header("Authorization"));
  health.set_link_status(503);
  EXPECT_FALSE(commands::relay_health());
  health.set_link_status(200);
  health.hold_link();
  EXPECT_FALSE(commands::relay_health(200ms));
  health.release_link();
  ScopedEnv none("VELMORA_API_BASE", "http://127.0.0.1:1");
  EXPECT_FALSE(commands::relay_health());
}

}  // namespace
}  // namespace velmora::link
