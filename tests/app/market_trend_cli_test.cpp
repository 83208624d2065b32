// The market trend and the connection checks end to end: velmora-cli in line mode against the fake maker
// service and the fake Binance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fakes/binance.hpp"
#include "fakes/binance_daily.hpp"
#include "fakes/cli.hpp"
#include "fakes/maker_health.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "util/clock.hpp"

namespace velmora {
namespace {

using fakes::kDayMs;

json::Value reply_of(const std::string& line) {
  const auto v = json::Value::parse(line, nullptr, false);
  if (v.is_discarded()) ADD_FAILURE() << "not JSON: " << line;
  return v;
}

// The side of each close against the mean of the 50 closes ending with it, flipped only by two closes in a
// row on the other side.
struct Expected {
  bool up = false;
  std::uint64_t since = 0;
  std::vector<std::uint64_t> changes;
};
Expected expected_sides(const std::vector<double>& closes,
                                                                     std::uint64_t first_open) {
  std::optional<bool> side;
  std::uint64_t since = 0;
  std::vector<std::uint64_t> changes;
  bool previous_other = false;
  for (std::size_t i = 49; i < closes.size(); ++i) {
    double mean = 0;
    for (std::size_t j = 0; j < 50; ++j) mean += closes[i - 49 + j];
    mean /= 50;
    const bool up = closes[i] > mean;
    const std::uint64_t start = first_open + (i + 1) * kDayMs;  // close time + 1 ms
    if (!side) {
      side = up;
      since = start;
    } else if (up != *side) {
      if (previous_other) {
        side = up;
        since = start;
        changes.push_back(start);
        previous_other = false;
        continue;
      }
      previous_other = true;
      continue;
    }
    previous_other = false;
  }
  return {side.value_or(false), since, changes};
}

class TrendAndCockpitCli : public ::testing::Test {
 protected:
  TrendAndCockpitCli() : maker(std::make_unique<fakes::MakerService>()), health(maker->server()) {
    maker->add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    base = maker->base_url();
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_DATA_HOME", home.path().string()},
            {"VELMORA_API_BASE", base},
            {"VELMORA_TEST_ENDPOINTS", binance.test_endpoints()}};
  }

  fakes::FakeBinance binance;
  std::unique_ptr<fakes::MakerService> maker;
  fakes::MakerHealth health;
  std::string base;
  fakes::TempDir home;
};

TEST_F(TrendAndCockpitCli, TrendFromScriptedDaysAndTheChecksSignedOut) {
  // 419 closed days and the one forming now; whole-dollar closes so the texts read back exactly.
  std::vector<double> closes;
  for (int i = 0; i < 420; ++i)
    closes.push_back(30000.0 + std::floor(6000.0 * std::sin(i / 23.0)) + static_cast<double>((i * 7919) % 900));
  const std::uint64_t first_open = (now_ms() / kDayMs - 419) * kDayMs;
  binance.set_klines(fakes::FakeBinance::kSpot, "BTCUSDT", fakes::daily_rows(closes, first_open));
  binance.set_price(fakes::FakeBinance::kSpot, "BTCUSDT", 65000.0);
  binance.set_price(fakes::FakeBinance::kFutures, "BTCUSDT", 65010.0);
  closes.pop_back();
  const auto [up, since, changes] = expected_sides(closes, first_open);
  ASSERT_GE(changes.size(), 2u);

  fakes::CliProcess cli(env());
  ASSERT_TRUE(cli.started());
  const auto trend = reply_of(cli.call("market_trend"))["ok"];
  ASSERT_TRUE(trend.is_object()) << trend.dump();
  const std::uint64_t checked = trend["checkedAtMs"];
  std::uint32_t within_year = 0;
  for (auto t : changes) within_year += t + 31'536'000'000ull >= checked ? 1 : 0;
  EXPECT_EQ(trend["state"], up ? "up" : "down");
  EXPECT_EQ(trend["sinceMs"], since);
  EXPECT_EQ(trend["days"], (checked - since) / kDayMs);
  EXPECT_EQ(trend["switches365d"], within_year);
  EXPECT_EQ(trend["close"], closes.back());
  EXPECT_EQ(reply_of(cli.call("market_trend"))["ok"], trend);
  EXPECT_EQ(binance.requests(fakes::FakeBinance::kSpot, "GET", "/api/v3/klines").size(), 1u);

  EXPECT_EQ(reply_of(cli.call("cockpit_ostrel"))["ok"]["detail"], "cockpitNotSignedIn");
  const auto exchange = reply_of(cli.call("cockpit_exchange", R"({"exchangeId":"binance"})"))["ok"];
  EXPECT_EQ(exchange["ok"], true);
  EXPECT_EQ(exchange["detail"], "cockpitReachable");
  EXPECT_TRUE(exchange["latencyMs"].is_number_unsigned());
  EXPECT_EQ(reply_of(cli.call("cockpit_exchange", R"({"exchangeId":"nope"})"))["ok"],
            (json::Value{{"ok", false}, {"latencyMs", nullptr}, {"detail", "cockpitUnreachable"}}));

  maker.reset();  // the service stops
  EXPECT_EQ(reply_of(cli.call("cockpit_ostrel"))["ok"],
            (json::Value{{"ok", false}, {"latencyMs", nullptr}, {"detail", "cockpitHostUnreachable|" + base}}));
  EXPECT_EQ(cli.finish(), 0);
}

TEST_F(TrendAndCockpitCli, SignedInTheServiceIssuesAStreamTicket) {
  // Sign-in keeps its session in the Secret Service under the application's own name.
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::CliProcess cli(env());
  ASSERT_TRUE(cli.started());
  ASSERT_EQ(reply_of(cli.call("membership_login", R"({"email":"ann@example.com","password":"pw"})"))["ok"]
                .value("authenticated", false),
            true);
  const auto ready = reply_of(cli.call("cockpit_ostrel"))["ok"];
  EXPECT_EQ(ready["detail"], "cockpitStreamReady");
  EXPECT_EQ(ready["ok"], true);
  health.refuse_tickets(401);
  EXPECT_EQ(reply_of(cli.call("cockpit_ostrel"))["ok"]["detail"], "cockpitTicketFailed|401");
  EXPECT_EQ(maker->count("POST", fakes::MakerService::kRefresh), 0u);
  ASSERT_FALSE(reply_of(cli.call("membership_logout")).is_discarded());
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
