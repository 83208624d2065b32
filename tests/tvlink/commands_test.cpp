#include "tvlink/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/engine_world.hpp"
#include "fakes/maker_tvrelay.hpp"
#include "lib/dispatch.hpp"
#include "tvlink/manager.hpp"

namespace velmora::tvlink::commands {
namespace {

using fakes::FakeReply;
using fakes::MakerTvRelay;

TEST(TvLinkOnline, AStreamOrARecentContact) {
  constexpr std::uint64_t now = 1'700'000'000'000;
  EXPECT_TRUE(online("stream", std::nullopt, now));
  EXPECT_TRUE(online("poll", now - 15'000, now));
  EXPECT_FALSE(online("poll", now - 15'001, now));
  EXPECT_FALSE(online(std::nullopt, now - 15'001, now));
  EXPECT_TRUE(online(std::nullopt, now + 5'000, now));
  EXPECT_FALSE(online(std::nullopt, std::nullopt, now));
  EXPECT_TRUE(online(std::nullopt, now - 99'000, 0));
}

TEST(TvSymbolMinimum, RoundsUpToTheCentInWholeSteps) {
  EXPECT_DOUBLE_EQ(minimum_order_value(60'000, 0.001, 0.001, 100), 120);
  EXPECT_DOUBLE_EQ(minimum_order_value(2.1, 0.1, 0.1, 5), 5.04);
  EXPECT_DOUBLE_EQ(minimum_order_value(0.3, 1, 1, 0), 0.3);
  EXPECT_DOUBLE_EQ(minimum_order_value(1e9, 0.001, 0.002, 5), 2e6);  // the minimum quantity decides
  EXPECT_DOUBLE_EQ(minimum_order_value(10, 0.5, std::nan(""), 0), 5);
}

class TvCommands : public ::testing::Test {
 protected:
  TvCommands() {
    app().manage(tv);
    tvlink::commands::register_commands(table);
    table.ready();
    e.prices.binance().set_exchange_info(fakes::ExchangePrices::kBinanceFutures,
                                         R"({"timezone":"UTC","serverTime":0,"symbols":[)" +
                                             fakes::FakeBinance::symbol_entry("BTCUSDT") + "]}");
  }
  ~TvCommands() override { e.prices.binance().reset(); }

  lib::App& app() { return e.w.app; }
  membership::MembershipManager& account() { return *e.membership; }
  TvLinkStatus status() { return load_status(*tv, account(), e.w.clock); }
  std::size_t hits(const char* method, const char* path) const { return e.svc.count(method, path); }

  lib::Reply invoke(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> reply;
    auto done = reply.get_future();
    table.dispatch(lib::Invocation{name, std::move(payload), false,
                                   [&reply](lib::Reply r) { reply.set_value(std::move(r)); }});
    return done.get();
  }

  fakes::EngineWorld e;
  MakerTvRelay relay{e.svc};
  std::shared_ptr<TvManager> tv = std::make_shared<TvManager>();
  lib::Dispatcher table{app()};
};

TEST_F(TvCommands, TheStatusAsksForTheSettingsOnlyOfAnActiveAddress) {
  auto s = status();
  EXPECT_TRUE(s.signed_in);
  ASSERT_TRUE(s.server);
  EXPECT_FALSE(s.server->active);
  EXPECT_FALSE(s.notice);
  EXPECT_EQ(hits("GET", MakerTvRelay::kSettings), 0u);

  ASSERT_TRUE(invoke("tv_create_url"));
  tv->with_state([](TvLinkState& st) {
    st.pending.resize(3);
    st.transport = "stream";
  });
  const auto reply = invoke("tv_status");
  ASSERT_TRUE(reply);
  const json::Value& j = *reply;
  EXPECT_EQ(j["server"]["active"], true);
  EXPECT_EQ(j["notice"].dump(), R"({"notifyOffline":true,"offlineAfterS":300,"telegram":"linked"})");
  EXPECT_EQ(j["pending"], 3);
  EXPECT_EQ(j["online"], true);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"signedIn", "server", "serverError", "prefs", "results", "lastError",
                                            "lastPollAt", "transport", "online", "notice", "noticeTouched", "pending",
                                            "streamError"}));
}

TEST_F(TvCommands, TheStatusCarriesRelayFailuresAndSigningOut) {
  e.svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{.drop = true});
  auto s = status();
  EXPECT_TRUE(s.signed_in);
  EXPECT_EQ(s.server_error, "ostrelUnreachable");
  EXPECT_FALSE(s.server || s.notice);

  tv->with_state([](TvLinkState& st) { st.receive = true, st.last_error = "tvStreamIdle"; });
  account().sign_out();
  s = status();
  EXPECT_FALSE(s.signed_in);
  EXPECT_FALSE(s.server || s.server_error || s.notice);
  EXPECT_TRUE(s.prefs.receive);
  EXPECT_EQ(s.last_error, "tvStreamIdle");
  EXPECT_EQ(invoke("tv_create_url").error(), "tvSignedOut");
  EXPECT_EQ(hits("POST", MakerTvRelay::kRelay), 0u);
}

TEST_F(TvCommands, PreferencesStoreReceiveAsReceiveOrExecute) {
  struct Row {
    bool receive, execute, want_receive, want_execute;
  };
  for (const Row r : {Row{false, true, true, true}, Row{false, false, false, false}, Row{true, false, true, false}}) {
    const auto reply = invoke("tv_set_prefs", {{"prefs", {{"receive", r.receive}, {"execute", r.execute}}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["prefs"]["receive"], r.want_receive);
    EXPECT_EQ((*reply)["prefs"]["execute"], r.want_execute);
    EXPECT_EQ(TvManager::restore_state(e.w.store()).stored.receive, r.want_receive);
  }
}

TEST_F(TvCommands, TheNoticeSendsOnlyWhatIsGiven) {
  EXPECT_EQ(invoke("tv_set_notice").error(), "tvNoUrl");
  EXPECT_FALSE(tv->with_state([](const TvLinkState& s) { return s.notify_touched; }));

  ASSERT_TRUE(invoke("tv_create_url"));
  for (const char* bad : {"4294967296", "-1", "1.5", "1e3", "\"5\""})
    EXPECT_FALSE(invoke("tv_set_notice", {{"offlineAfterS", json::Value::parse(bad)}})) << bad;
  EXPECT_EQ(hits("PATCH", MakerTvRelay::kSettings), 1u);

  const auto reply = invoke("tv_set_notice", {{"notifyOffline", nullptr}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(e.svc.server().requests("PATCH", MakerTvRelay::kSettings).back().body, "{}");
  EXPECT_EQ((*reply)["noticeTouched"], true);
  EXPECT_TRUE(TvManager::restore_state(e.w.store()).stored.notify_touched);

  ASSERT_TRUE(invoke("tv_set_notice", {{"notifyOffline", false}, {"offlineAfterS", 4294967295u}}));
  EXPECT_EQ(e.svc.server().requests("PATCH", MakerTvRelay::kSettings).back().body,
            R"({"notify_offline":false,"offline_after_s":4294967295})");
}

TEST_F(TvCommands, ATestAlertIsFetchedAtOnceOnlyWhileTheLinkIsOn) {
  ASSERT_TRUE(invoke("tv_create_url"));
  ASSERT_TRUE(invoke("tv_send_test"));
  EXPECT_EQ(hits("GET", MakerTvRelay::kEvents), 0u);

  tv->with_state([](TvLinkState& s) { s.receive = true; });
  const auto reply = invoke("tv_send_test");
  ASSERT_TRUE(reply);
  EXPECT_EQ(hits("GET", MakerTvRelay::kEvents), 1u);
  ASSERT_EQ((*reply)["results"].size(), 2u);
  EXPECT_EQ((*reply)["results"][0]["eventId"], "2");
  EXPECT_EQ((*reply)["results"][0]["test"], true);

  e.svc.server().reply("POST", MakerTvRelay::kTest, FakeReply{429, "{}"});
  EXPECT_EQ(invoke("tv_send_test").error(), "tvTestRateLimited");
  const auto results = invoke("tv_results");
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), 2u);
}

TEST_F(TvCommands, RevokingAnswersTheStatus) {
  ASSERT_TRUE(invoke("tv_create_url"));
  const auto reply = invoke("tv_revoke");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["server"]["active"], false);
  ASSERT_TRUE(invoke("tv_revoke"));  // "revoked" false still answers the status
}

TEST_F(TvCommands, TheSymbolMinimumOnBinanceFutures) {
  e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 60'000);
  e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "ETHUSDT", 3'000);
  const auto minimum = [&](const char* symbol) { return invoke("tv_symbol_minimum", {{"symbol", symbol}})->dump(); };
  EXPECT_EQ(minimum("BINANCE:btcusdt.P"),
            R"({"symbol":"BTCUSDT","status":"ok","price":60000.0,"minQty":0.001,"minNotional":100.0,"minUsdt":120.0})");
  EXPECT_EQ(minimum(" ethbtc "),
            R"({"symbol":"ETHBTC","status":"invalid","price":null,"minQty":null,"minNotional":null,"minUsdt":null})");
  EXPECT_EQ(minimum("ETHUSDT"),  // priced, but no rules
            R"({"symbol":"ETHUSDT","status":"unavailable","price":3000.0,"minQty":null,"minNotional":null,"minUsdt":null})");
  EXPECT_EQ(minimum("SOLUSDT"),
            R"({"symbol":"SOLUSDT","status":"unavailable","price":null,"minQty":null,"minNotional":null,"minUsdt":null})");
}

}  // namespace
}  // namespace velmora::tvlink::commands
