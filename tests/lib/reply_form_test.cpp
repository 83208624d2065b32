// Replies whose writers became member declarations: the text sent to the front end, as the hand-written
// writers sent it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/backup.hpp"
#include "app/cockpit.hpp"
#include "app/market_trend.hpp"
#include "app/preflight.hpp"
#include "exchange/manager.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "lib/dispatch.hpp"
#include "signal/manager.hpp"

namespace velmora::lib {
namespace {

template <class T>
std::string sent(const T& v) {
  return encode_reply(Reply(to_reply(v))).json;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ReplyForm, DeclaredRecordsWriteTheSameText) {
  using app::preflight::PreflightVerdict;
  const std::pair<std::string, std::string> cases[] = {
      {sent(app::cockpit::ProbeResult{true, 12, "x"}), R"({"ok":true,"latencyMs":12,"detail":"x"})"},
      {sent(app::cockpit::ProbeResult{false, std::nullopt, ""}), R"({"ok":false,"latencyMs":null,"detail":""})"},
      {sent(app::market_trend::TrendState{"up", 1, 2, kNaN, 1.5, -2.5, 3, 4}),
       R"({"state":"up","sinceMs":1,"days":2,"close":null,"sma50":1.5,"gapPct":-2.5,"switches365d":3,"checkedAtMs":4})"},
      {sent(exchange::ExchangeListing{"binance", "Binance", std::nullopt, true, false}),
       R"({"id":"binance","name":"Binance","supportsFutures":true,"supportsSpot":false})"},
      {sent(exchange::ExchangeHealth{2.5, std::nullopt, 40, true}),
       R"({"healthy":true,"latencyMs":40,"spotPrice":2.5,"futuresPrice":null})"},
      {sent(signal::SignalStatus{false, signal::StreamPhase::Retrying, 5, std::nullopt, std::nullopt, std::nullopt}),
       R"({"connected":false,"phase":"retrying","notLiveSecs":5,"lastSignalSecs":null,"latencyMs":null,"lastError":null})"},
      {sent(signal::SignalStatus{true, signal::StreamPhase::Down, std::nullopt, 7, 8, "gone"}),
       R"({"connected":true,"phase":"down","notLiveSecs":null,"lastSignalSecs":7,"latencyMs":8,"lastError":"gone"})"},
      {sent(app::preflight::PreflightReport{
           9, "bybit", {{"clock", PreflightVerdict::Warn, "clockSkew", std::nullopt}}, PreflightVerdict::Warn}),
       R"({"checkedAtMs":9,"venue":"bybit","checks":[{"id":"clock","verdict":"warn","code":"clockSkew","value":null}],"overall":"warn"})"},
      {sent(app::backup::BackupEntry{"b", "manual", std::nullopt, "1.2", 5, 6, {"a", "b"}}),
       R"({"name":"b","kind":"manual","fromVersion":null,"toVersion":"1.2","atMs":5,"sizeBytes":6,"files":["a","b"]})"},
      {sent(exchange::AccountSnapshot{{{"BTCUSDT", -0.5, 100.5, kInf}}, 10.5, 8.25, 1.5}),
       R"({"totalWalletBalance":10.5,"availableBalance":8.25,"totalUnrealizedPnl":1.5,"positions":[{"symbol":"BTCUSDT","positionAmt":-0.5,"entryPrice":100.5,"unrealizedPnl":null}]})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace velmora::lib
