#include "exchange/health.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "exchange/manager.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/dispatch.hpp"
#include "market/manager.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"
#include "platform/endpoint_override.hpp"
#include "signal/manager.hpp"
#include "vault/manager.hpp"

namespace velmora::exchange::health {
namespace {

using namespace std::chrono_literals;

std::pair<ExchangeListing, ExchangeHealth> down(const ExchangeEntry& e) { return {listing_of(e), ExchangeHealth{}}; }

class HealthSnapshotTest : public ::testing::Test {
 protected:
  HealthSnapshot take(const Prober& probe) { return snapshot(app, *vault, *membership, signals, market, probe); }
  json::Value json_of(const HealthSnapshot& s) { return json::Codec<HealthSnapshot>::write(s); }

  fakes::MakerService svc;
  fakes::TempDir dir;
  platform::ManualClock clock{1'750'000'000'000, 0};
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .clock = &clock}};
  std::shared_ptr<vault::VaultManager> vault = std::make_shared<vault::VaultManager>(
      std::make_shared<platform::MemoryCredentialStore>(), 30min, clock, vault::VaultOptions{nullptr, {8192, 1, 1}});
  std::shared_ptr<membership::MembershipManager> membership = std::make_shared<membership::MembershipManager>(
      membership::MembershipManager::Options{.api_base = svc.base_url(),
                                             .store = std::make_shared<platform::MemoryCredentialStore>()});
  signal::SignalManager signals;
  market::MarketManager market;
};

TEST_F(HealthSnapshotTest, EverythingDownIsStillARecord) {
  const auto j = json_of(take(down));
  ASSERT_EQ(j["exchanges"].size(), exchange_table().size());
  for (std::size_t i = 0; i < exchange_table().size(); ++i) {
    EXPECT_EQ(j["exchanges"][i]["id"], exchange_table()[i].id);
    EXPECT_EQ(j["exchanges"][i]["name"], exchange_table()[i].name);
    EXPECT_EQ(j["exchanges"][i]["level"], "down");
    EXPECT_EQ(j["exchanges"][i]["latencyMs"], json::Value(nullptr));
  }
  EXPECT_EQ(j["signal"], json::Value::parse(R"({"level":"down","connected":false,"lastSignalSecs":null,"latencyMs":null})"));
  EXPECT_EQ(j["btc"], json::Value::parse(
                          R"({"trend":"unknown","strength":0.0,"phase":"","price":0.0,"changePct":0.0,"sparkline":[]})"));
  EXPECT_EQ(j["vault"], "absent");
  EXPECT_EQ(j["generatedAt"], 1'750'000'000'000u);
  // The member order is the record's.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"exchanges", "signal", "btc", "vault", "generatedAt"}));
}

TEST_F(HealthSnapshotTest, VaultStatesAndTheBtcSummary) {
  svc.serve_btc_macro(R"({"price":65000.5,"change_pct":1.5,"trend":"up","trend_strength":0.7,"market_phase":"markup"})");
  const auto path = dir.path() / "vault.velm";
  ASSERT_TRUE(vault->create(path, "correct horse battery"));
  auto s = take(down);
  EXPECT_EQ(s.vault, VaultHealth::Unlocked);
  EXPECT_EQ(s.btc.trend, "up");
  EXPECT_EQ(s.btc.phase, "markup");
  EXPECT_EQ(s.btc.price, 65000.5);
  EXPECT_EQ(s.btc.change_pct, 1.5);
  EXPECT_TRUE(s.btc.sparkline.empty());
  vault->lock();
  EXPECT_EQ(take(down).vault, VaultHealth::Locked);
}

TEST_F(HealthSnapshotTest, ProbesRunTogetherAndKeepTheTableOrder) {
  const std::size_t n = exchange_table().size();
  std::mutex mu;
  std::condition_variable cv;
  std::size_t started = 0;
  std::size_t answered = 0;
  // Each probe waits until all are in flight, then answers in reverse table order.
  const Prober gated = [&](const ExchangeEntry& e) {
    const auto index = static_cast<std::size_t>(&e - exchange_table().data());
    std::unique_lock lk(mu);
    ++started;
    cv.notify_all();
    const bool all_in = cv.wait_for(lk, 30s, [&] { return started == n; });
    cv.wait_for(lk, 30s, [&] { return answered == n - 1 - index; });
    ++answered;
    cv.notify_all();
    ExchangeHealth h;
    h.healthy = all_in && index % 2 == 0;
    h.latency_ms = static_cast<std::uint32_t>(index);
    return std::pair{listing_of(e), h};
  };
  const auto list = probe_all(gated);
  ASSERT_EQ(list.size(), n);
  EXPECT_EQ(answered, n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(list[i].id, exchange_table()[i].id);
    EXPECT_EQ(list[i].latency_ms, i);
    EXPECT_EQ(list[i].level, i % 2 == 0 ? HealthLevel::Ok : HealthLevel::Down);
  }
}

// By name through the table, against the price fakes: Binance answers; every other host is served locally and
// has no price.
TEST_F(HealthSnapshotTest, TheCommandProbesTheExchangesItIsRegisteredWith) {
  auto& binance = fakes::ExchangePrices::shared().binance();
  binance.reset();
  binance.set_price(fakes::FakeBinance::kSpot, "BTCUSDT", 65000.5);
  binance.set_price(fakes::FakeBinance::kFutures, "BTCUSDT", 65010.0);
  for (const auto& e : exchange_table())
    for (const auto& endpoint : {e.spot, e.futures})
      if (endpoint) {
        ASSERT_NE(platform::endpoint_override(endpoint->url_template), endpoint->url_template)
            << e.id << ": no local server for " << endpoint->url_template;
      }
  app.manage(vault);
  app.manage(membership);
  app.manage(std::make_shared<ExchangeManager>(clock, exchange_client_options()));
  app.manage(std::make_shared<signal::SignalManager>());
  app.manage(std::make_shared<market::MarketManager>());
  lib::Dispatcher table(app);
  register_commands(table);
  table.ready();
  std::promise<lib::Reply> done;
  table.dispatch({"get_health_snapshot", json::Value::object(), false,
                  [&](lib::Reply r) { done.set_value(std::move(r)); }});
  const auto r = done.get_future().get();
  binance.reset();
  ASSERT_TRUE(r) << r.error();
  const auto& j = *r;
  ASSERT_EQ(j["exchanges"].size(), exchange_table().size());
  for (std::size_t i = 0; i < exchange_table().size(); ++i) {
    const std::string& id = exchange_table()[i].id;
    EXPECT_EQ(j["exchanges"][i]["id"], id);
    EXPECT_EQ(j["exchanges"][i]["level"], id == "binance" ? "ok" : "down") << id;
  }
  EXPECT_TRUE(j["exchanges"][0]["latencyMs"].is_number());
  EXPECT_EQ(j["signal"]["level"], "down");
  EXPECT_EQ(j["vault"], "absent");
  EXPECT_EQ(j["generatedAt"], 1'750'000'000'000u);
}

TEST(HealthSnapshotJson, NonFiniteNumbersAsNull) {
  HealthBtc b;
  b.price = std::numeric_limits<double>::infinity();
  b.change_pct = std::numeric_limits<double>::quiet_NaN();
  const auto j = json::Codec<HealthBtc>::write(b);
  EXPECT_EQ(j["price"].dump(), "null");
  EXPECT_EQ(j["changePct"].dump(), "null");
}

}  // namespace
}  // namespace velmora::exchange::health
