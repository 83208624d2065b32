// Replies whose writers became member declarations: the text sent to the front end, as the hand-written
// writers sent it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/backup.hpp"
#include "app/cockpit.hpp"
#include "app/commands.hpp"
#include "app/market_trend.hpp"
#include "app/preflight.hpp"
#include "bot/strategy/commands.hpp"
#include "bot/strategy/manager.hpp"
#include "exchange/manager.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/dispatch.hpp"
#include "platform/credential_store.hpp"
#include "signal/manager.hpp"
#include "tvlink/commands.hpp"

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

TEST(ReplyForm, StrategyBotRepliesWriteTheSameText) {
  using namespace bot::strategy;
  StrategyManager m;
  StrategyBot bot;
  bot.id = "sb_a";
  bot.created_at = 7;
  bot.run_state = RunState::Stopped;
  bot.config.name = "Bot";
  bot.config.exchange_id = "binance";
  bot.config.symbol = "BTCUSDT";
  bot.config.budget = 500.0;
  bot.config.leverage = 2;
  m.upsert_bot(bot);
  m.put_cycle(bot, std::nullopt, {{"c1", PlannedOrder{.client_id = "c1", .price = 100.5, .qty = 0.25}}});
  const std::string view =
      R"({"id":"sb_a","kind":"dca","name":"Bot","exchangeId":"binance","symbol":"BTCUSDT","side":"long",)"
      R"("market":"futures","leverage":2,"paper":true,"runState":"stopped","acceptingNewCycles":false,"heldBy":null,)"
      R"("pauseReason":null,"budget":500.0,"realizedQuote":0.0,"realizedPct":0.0,"mtmPct":0.0,"equity":500.0,)"
      R"("drawdownPct":0.0,"maxDrawdownPct":0.0,"cyclesDone":0,"deadReason":null,"createdAt":7,"presetId":null,)"
      R"("markPrice":null,"markTs":null,"openCycle":null,"lastNote":null,"utilisationInPosition":0.0,)"
      R"("utilisationCommitted":0.0})";
  const std::pair<std::string, std::string> cases[] = {
      {sent(*commands::view_or_unknown(m, "sb_a")), view},
      {sent(*commands::detail(m, "sb_a")),
       R"({"view":)" + view +
           R"(,"config":{"schemaVersion":1,"name":"Bot","exchangeId":"binance","market":"futures","symbol":"BTCUSDT",)"
           R"("side":"long","budget":500.0,"leverage":2,"start":{"type":"immediately"},"restart":{"cooldownMin":0,)"
           R"("maxCycles":null,"afterStop":true,"afterLiquidation":false,"priceBand":null,"endAtMs":null},)"
           R"("maxDrawdownPct":null,"pauseOnBtcBreak":true,"portfolioBreaker":true,"params":{"kind":"dca",)"
           R"("baseOrder":null,"safetyOrder":null,"baseWeight":null,"safetyWeight":null,"maxSo":0,"soStepPct":0.0,)"
           R"("stepScale":0.0,"volumeScale":0.0,"tpPct":0.0,"trailingPct":null,"slPct":null,"maxDurationMin":null},)"
           R"("presetId":null},"openOrders":[{"clientId":"c1","role":{"role":"base"},"side":"buy","kind":"limit",)"
           R"("price":100.5,"qty":0.25,"activeFromLeg":0,"state":"planned"}]})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}


TEST(ReplyForm, TvLinkRepliesWriteTheSameText) {
  using namespace tvlink;
  commands::TvLinkStatus full;
  full.signed_in = true;
  full.server = api::RelayInfo{true, 1, std::nullopt, 3, 4, false, std::nullopt, 9};
  full.prefs = Prefs{true, false};
  AlertResult r;
  r.event_id = "e1";
  r.handled_at = 5;
  r.outcome = "opened";
  r.requested_qty = kNaN;
  full.results = {r};
  full.last_poll_at = 11;
  full.transport = "stream";
  full.online = true;
  full.notice = api::RelaySettings{true, 600, "linked"};
  full.notice_touched = true;
  full.pending = 2;
  commands::TvLinkStatus empty;
  empty.server_error = "ostrelUnreachable";
  empty.last_error = "tvStreamIdle";
  empty.stream_error = "gone";
  const std::pair<std::string, std::string> cases[] = {
      {sent(full),
       R"({"signedIn":true,"server":{"active":true,"createdAt":1,"lastReceivedAt":null,"received24h":3,"pending":4,)"
       R"("notifyOffline":false,"offlineAfterS":null,"lastSeenAt":9},"serverError":null,)"
       R"("prefs":{"receive":true,"execute":false},"results":[{"eventId":"e1","receivedAt":null,"handledAt":5,)"
       R"("action":null,"symbol":null,"bot":null,"outcome":"opened","positionId":null,"test":false,"botName":null,)"
       R"("mode":null,"requestedQty":null,"filledQty":null,"avgFill":null,"alertPrice":null,"slippagePct":null,)"
       R"("latencyMs":null,"strategy":null}],"lastError":null,"lastPollAt":11,"transport":"stream","online":true,)"
       R"("notice":{"notifyOffline":true,"offlineAfterS":600,"telegram":"linked"},"noticeTouched":true,"pending":2,)"
       R"("streamError":null})"},
      {sent(empty),
       R"({"signedIn":false,"server":null,"serverError":"ostrelUnreachable","prefs":{"receive":false,"execute":false},)"
       R"("results":[],"lastError":"tvStreamIdle","lastPollAt":null,"transport":null,"online":false,"notice":null,)"
       R"("noticeTouched":false,"pending":0,"streamError":"gone"})"},
      {sent(commands::SymbolLimits{"BTCUSDT", "ok", 60000.0, 0.001, kInf, kNaN}),
       R"({"symbol":"BTCUSDT","status":"ok","price":60000.0,"minQty":0.001,"minNotional":null,"minUsdt":null})"},
      {sent(commands::SymbolLimits{"X", "invalid", {}, {}, {}, {}}),
       R"({"symbol":"X","status":"invalid","price":null,"minQty":null,"minNotional":null,"minUsdt":null})"},
      {sent(api::WebhookInfo{"https://x/y", std::nullopt}), R"({"url":"https://x/y","createdAt":null})"},
      {sent(api::WebhookInfo{"https://x/y", 17}), R"({"url":"https://x/y","createdAt":17})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ReplyForm, AppRepliesWriteTheSameText) {
  fakes::TempDir dir;
  const auto info = [&](std::optional<app::ShellInfo> shell) {
    App app(AppOptions{.data_dir = dir.path(), .credentials = std::make_shared<platform::MemoryCredentialStore>()});
    if (shell) app.manage(std::make_shared<app::ShellInfo>(*shell));
    return sent(app::commands::app_info(app));
  };
  const std::string v = app::kVersion, tail = R"(,"liveBuild":true,"identifier":"com.ostrelquarven.velm","dataDir":")" +
                                                dir.path().string() + R"("})";
  const std::pair<std::string, std::string> cases[] = {
      {info(std::nullopt),
       R"({"version":")" + v + R"(","os":"linux","arch":"x86_64","headless":")" + v + R"(","webview":null)" + tail},
      {info(app::ShellInfo{"webkitgtk", "2.50.6", "2.50.7"}),
       R"({"version":")" + v + R"(","os":"linux","arch":"x86_64","webkitgtk":"2.50.6","webview":"2.50.7")" + tail},
      // A shell named like a member of its own does not replace it.
      {info(app::ShellInfo{"version", "9", std::nullopt}),
       R"({"version":")" + v + R"(","os":"linux","arch":"x86_64","webview":null)" + tail},
      {sent(endpoints::Endpoints{"https://a", "wss://r", "desk-1", "https://f", false}),
       R"({"apiBase":"https://a","relayUrl":"wss://r","deskId":"desk-1","binanceFuturesBase":"https://f",)"
       R"("binanceIsProduction":false})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace velmora::lib
