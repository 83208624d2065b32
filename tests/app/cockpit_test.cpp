#include "app/cockpit.hpp"

#include <gtest/gtest.h>

#include "exchange/manager.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_health.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"

namespace velmora::app::cockpit {
namespace {

using fakes::FakeReply;
using fakes::MakerService;

std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.items()) out.push_back(k);
  return out;
}

class CockpitService : public ::testing::Test {
 protected:
  CockpitService() : health(service.server()) {
    service.add_account({"user-1", "ann@example.com", "pw", "member", "Ann"});
    app.manage(std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
        .api_base = service.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}));
  }
  membership::MembershipManager& account() { return *app.state<membership::MembershipManager>(); }
  ProbeResult probe() {
    auto r = cockpit_ostrel(app);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(ProbeResult{});
  }
  std::size_t ticket_requests() const { return service.count("POST", MakerService::kTicket); }

  MakerService service;
  fakes::MakerHealth health;
  fakes::TempDir dir;
  lib::App app{lib::AppOptions{.data_dir = dir.path()}};
};

TEST_F(CockpitService, SignedInGetsAStreamTicket) {
  ASSERT_TRUE(account().sign_in("ann@example.com", "pw"));
  const auto r = probe();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.detail, "cockpitStreamReady");
  EXPECT_TRUE(r.latency_ms);
  const auto tickets = service.server().requests("POST", MakerService::kTicket);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].header("Authorization"), "Bearer " + std::string(account().access_token()->view()));
  EXPECT_EQ(tickets[0].header("Content-Type"), "application/json");
  EXPECT_EQ(tickets[0].body, "{}");
  EXPECT_EQ(service.server().requests("GET", fakes::MakerHealth::kHealth).size(), 1u);
  const auto json = json::Codec<ProbeResult>::write(r);
  EXPECT_EQ(keys(json), (std::vector<std::string>{"ok", "latencyMs", "detail"}));
}

TEST_F(CockpitService, SignedOutStopsAfterTheHealthCheck) {
  const auto r = probe();
  EXPECT_EQ(r, (ProbeResult{false, r.latency_ms, "cockpitNotSignedIn"}));
  EXPECT_TRUE(r.latency_ms);
  EXPECT_EQ(ticket_requests(), 0u);
}

TEST_F(CockpitService, AHostThatDoesNotAnswerHealthIsUnreachable) {
  ASSERT_TRUE(account().sign_in("ann@example.com", "pw"));
  for (int status : {503, 404, 302}) {
    health.set_status(status);
    EXPECT_EQ(probe(), (ProbeResult{false, std::nullopt, "cockpitHostUnreachable|" + service.base_url()})) << status;
  }
  service.server().reply("GET", fakes::MakerHealth::kHealth, FakeReply{.drop = true});
  EXPECT_EQ(probe().detail, "cockpitHostUnreachable|" + service.base_url());
  EXPECT_EQ(ticket_requests(), 0u);
}

TEST_F(CockpitService, ARefusedTicketIsReportedWithoutRefreshOrRetry) {
  ASSERT_TRUE(account().sign_in("ann@example.com", "pw"));
  service.revoke_access_tokens();  // the token held is no longer accepted, as when it expired
  const auto r = probe();
  EXPECT_EQ(r, (ProbeResult{false, r.latency_ms, "cockpitTicketFailed|401"}));
  EXPECT_TRUE(r.latency_ms);
  EXPECT_EQ(ticket_requests(), 1u);
  EXPECT_EQ(service.count("POST", MakerService::kRefresh), 0u);

  health.refuse_tickets(500);
  EXPECT_EQ(probe().detail, "cockpitTicketFailed|500");
}

TEST_F(CockpitService, ADroppedTicketRequestIsANetworkFailure) {
  ASSERT_TRUE(account().sign_in("ann@example.com", "pw"));
  service.server().reply("POST", MakerService::kTicket, FakeReply{.drop = true});
  const auto r = probe();
  EXPECT_EQ(r.detail, "cockpitTicketNetwork");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.latency_ms);
}

TEST_F(CockpitService, TheLatencyCoversAHeldTicketReply) {
  ASSERT_TRUE(account().sign_in("ann@example.com", "pw"));
  service.server().reply("POST", MakerService::kTicket,
                         FakeReply{.status = 200, .body = R"({"ticket":"t"})", .delay = std::chrono::milliseconds(300)});
  const auto r = probe();
  EXPECT_EQ(r.detail, "cockpitStreamReady");
  ASSERT_TRUE(r.latency_ms);
  EXPECT_GE(*r.latency_ms, 300u);
}

TEST(CockpitServiceDown, NamesTheBaseThatWasAsked) {
  std::string gone;
  {
    fakes::FakeHttpServer closed;
    gone = closed.base_url();
  }
  const auto r = probe_service(gone, platform::SecretString("token"), platform::SystemClock::instance());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ProbeResult{false, std::nullopt, "cockpitHostUnreachable|" + gone}));
  EXPECT_EQ(json::Codec<ProbeResult>::write(*r)["latencyMs"], nullptr);
}

TEST(CockpitExchange, HealthyUnhealthyAndUnknown) {
  auto& prices = fakes::ExchangePrices::shared();
  auto& binance = prices.binance();
  binance.reset();
  exchange::ExchangeManager manager;
  binance.set_price(fakes::FakeBinance::kSpot, "BTCUSDT", 65000.5);
  binance.set_price(fakes::FakeBinance::kFutures, "BTCUSDT", 65010.0);
  const auto good = cockpit_exchange(manager, "binance");
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.detail, "cockpitReachable");
  EXPECT_TRUE(good.latency_ms);
  EXPECT_EQ(binance.requests(fakes::FakeBinance::kSpot, "GET", "/api/v3/ticker/price")[0].query, "symbol=BTCUSDT");

  EXPECT_EQ(cockpit_exchange(manager, "nope"), (ProbeResult{false, std::nullopt, "cockpitUnreachable"}));

  binance.clear_prices();
  exchange::ExchangeManager fresh;  // no cached probe
  const auto down = cockpit_exchange(fresh, "binance");
  EXPECT_EQ(down.detail, "cockpitUnreachable");
  EXPECT_FALSE(down.ok);
  binance.reset();
}

}  // namespace
}  // namespace velmora::app::cockpit
