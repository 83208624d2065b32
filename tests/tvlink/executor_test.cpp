// Live TradingView alerts against the fake Binance account: the protected open, an entry left pending and its
// executor passes on the manual clock, and the relay's offline notice switched on for a live user.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "bot/engine/account_world.hpp"
#include "bot/engine/alert_entry.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/live_id.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "fakes/maker_tvrelay.hpp"
#include "fakes/temp_dir.hpp"
#include "bot/trade_commands.hpp"
#include "lib/app.hpp"
#include "platform/clock.hpp"
#include "risk/risk.hpp"
#include "tvlink/manager.hpp"
#include "tvlink/notify.hpp"
#include "tvlink/tasks.hpp"

namespace velmora::tvlink {
namespace {

using bot::BotKind;
using fakes::FakeBinance;
using fakes::FakeReply;
using fakes::MakerTvRelay;

constexpr const char* kOrder = "/fapi/v1/order";
const std::string kBuy = R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2})";

std::string account_reply(const std::string& positions) {
  return R"({"totalWalletBalance":"1000","availableBalance":"1000","totalUnrealizedProfit":"0","assets":[],)"
         R"("positions":[)" +
         positions + "]}";
}

class TvLive : public bot::engine::testing::EngineAccountWorld {
 protected:
  TvLive() {
    app().manage(tv);
    // The sender may still run after this fixture's members are gone: the app, and the task draining the
    // notices, end with the base class. The inbox is shared so the sender never writes to freed memory.
    notifier->set_sender([inbox = inbox](lib::App&, const Notice& n) {
      std::lock_guard lk(inbox->mu);
      inbox->texts.push_back(n.text);
    });
    app().manage(notifier);
    tv->with_state([](TvLinkState& s) { s.receive = s.execute = true; });
    tv->set_server_clock(fakes::kBotWorldNow, e.w.clock.mono_ms());
    bots().set_btc_regime(bot::BtcRegime::Normal);
    // The minimum order of the other link tests: the symbol rules are kept process-wide.
    binance.set_futures_symbols({FakeBinance::symbol_entry("BTCUSDT", FakeBinance::Rules{.tick = "0.01"})});
  }

  lib::App& app() { return e.w.app; }

  bot::BotConfig tv_bot(bool live) {
    bot::BotConfig c = fakes::paper_config(BotKind::TradingView);
    c.tv = bot::TvSettings{};
    c.tv->max_size_usdt = 200;
    c.tv->budget_usdt = 1000;
    bots().put_config(c);
    (void)bots().start(app(), BotKind::TradingView);
    if (!live) return c;
    c.live = true;
    c.mode = bot::TradeMode::Live;
    c.leverage = 5;
    bots().put_config(c);
    const auto rm = app().state<risk::RiskManager>();
    const risk::RiskLimits limits = rm ? rm->limits() : risk::limits_of(risk::RiskLevel::Cautious);
    bots().set_live_terms(BotKind::TradingView, bot::engine::precheck_rules::exposure_limits(c, limits));
    return c;
  }

  AlertResult handle(const std::string& id, const std::string& body) {
    tv->handle_event(app(), TvAlertEvent{id, body, false, false, fakes::kBotWorldNow - 1'000});
    return *result(id);
  }
  std::optional<AlertResult> result(const std::string& id) {
    return tv->with_state([&](TvLinkState& s) { return tasks::pending_entry_view(s.results, id); });
  }
  std::vector<PendingEntry> pending() {
    return tv->with_state([](TvLinkState& s) { return s.pending; });
  }
  void pass() { tv->executor_pass(app(), executor); }

  // The entry order is applied but its answer lost, and neither its status nor the account confirm it.
  void lose_confirmation() {
    binance.account().fault_after_apply("POST", kOrder, FakeReply{.drop = true});
    binance.account().refuse_next("GET", kOrder, FakeReply{503, "{}"}, 3);
    const std::string wrong_side = R"({"symbol":"BTCUSDT","positionAmt":"-1","entryPrice":"100",)"
                                   R"("unrealizedProfit":"0","positionSide":"BOTH"})";
    binance.script(FakeBinance::kFutures, "GET", "/fapi/v2/account",
                   {{200, account_reply("")}, {200, account_reply(wrong_side)}});
  }

  std::vector<std::string> wait_notices(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lk(inbox->mu);
        if (inbox->texts.size() >= n) return inbox->texts;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lk(inbox->mu);
    return inbox->texts;
  }
  std::size_t notice_count() {
    std::lock_guard lk(inbox->mu);
    return inbox->texts.size();
  }

  // A pending entry as the alert would have left it.
  PendingEntry entry(const std::string& event_id, std::uint64_t age_ms) {
    PendingEntry p;
    p.event_id = event_id;
    p.planned.signal_id = bot::commands::alert_position_id(BotKind::TradingView, event_id);
    p.planned.bot_kind = BotKind::TradingView;
    p.planned.exchange_id = "binance";
    p.planned.symbol = "BTCUSDT";
    p.planned.direction = bot::Direction::Long;
    p.planned.leverage = 5;
    p.planned.entry = 100;
    p.planned.qty = 0.5;
    p.planned.tp = 104;
    p.planned.sl = 98;
    p.planned.notional_usdt = 50;
    p.planned.capital = 10;
    p.tp = bot::Level{bot::LevelKind::Pct, 4};
    p.sl = bot::Level{bot::LevelKind::Pct, 2};
    p.sent_at = e.w.clock.wall_ms() - age_ms;
    return p;
  }
  AlertResult kept(const std::string& event_id, const std::string& mode) {
    AlertResult r;
    r.event_id = event_id;
    r.symbol = "BTCUSDT";
    r.action = "buy";
    r.bot = "futures";
    r.bot_name = "TradingView";
    r.mode = mode;
    r.outcome = "livePending|liveOrderUnconfirmed";
    r.alert_price = 100;
    return r;
  }
  void put(std::vector<PendingEntry> entries, std::vector<AlertResult> results) {
    tv->with_state([&](TvLinkState& s) {
      s.pending = std::move(entries);
      s.results = std::move(results);
    });
  }

  struct Inbox {
    std::mutex mu;
    std::vector<std::string> texts;
  };
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<TvManager> tv = std::make_shared<TvManager>();
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
  ExecutorState executor;
};

TEST_F(TvLive, ALiveAlertOpensAProtectedPosition) {
  tv_bot(true);
  const AlertResult r = handle("1", kBuy);
  ASSERT_EQ(r.outcome, "opened");
  EXPECT_EQ(r.mode, "live");
  const auto book = live_book();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].signal_id, r.position_id);
  EXPECT_TRUE(book[0].stop_algo_id);
  EXPECT_FALSE(book[0].unprotected);
  EXPECT_DOUBLE_EQ(book[0].notional_usdt, book[0].entry * book[0].qty);
  EXPECT_DOUBLE_EQ(*r.filled_qty, book[0].qty);
  EXPECT_DOUBLE_EQ(*r.avg_fill, book[0].entry);
  EXPECT_EQ(binance.account().resting().size(), 2u);
  EXPECT_EQ(ring().front(), "tvAlertOpened");
  EXPECT_TRUE(bot::engine::journal::entries(app()).empty());
  EXPECT_TRUE(pending().empty());
  const auto sent = wait_notices(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("TradingView LIVE open: buy BTCUSDT ")) << sent[0];
}

TEST_F(TvLive, AnUnconfirmedEntryWaitsAndIsAdoptedOnce) {
  tv_bot(true);
  lose_confirmation();
  const AlertResult r = handle("1", kBuy);
  EXPECT_EQ(r.outcome, "livePending|liveOrderUnconfirmed");
  EXPECT_EQ(r.position_id, bot::commands::alert_position_id(BotKind::TradingView, "1"));
  EXPECT_TRUE(r.requested_qty);
  const auto waiting = pending();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].tp, (bot::Level{bot::LevelKind::Pct, 4}));  // percentages stay percentages
  EXPECT_EQ(waiting[0].sl, (bot::Level{bot::LevelKind::Pct, 2}));
  EXPECT_EQ(tv->opens_today(e.w.clock.wall_ms()), 1u);
  EXPECT_TRUE(live_book().empty());
  // Saved with the link state.
  EXPECT_EQ(TvManager::restore_state(e.w.store()).stored.pending.size(), 1u);

  binance.clear_script(FakeBinance::kFutures, "GET", "/fapi/v2/account");
  e.w.clock.advance(10'000);
  pass();
  const AlertResult adopted = *result("1");
  EXPECT_EQ(adopted.outcome, "opened");
  ASSERT_TRUE(adopted.filled_qty);
  EXPECT_GT(*adopted.filled_qty, 0);
  EXPECT_TRUE(adopted.latency_ms);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(live_book().size(), 1u);
  EXPECT_EQ(binance.account().resting().size(), 2u);
  const auto words = ring();
  EXPECT_NE(std::ranges::find(words, "tvLateFillAdopted"), words.end());
  const auto sent = wait_notices(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "TradingView alert not executed: buy BTCUSDT futures (TradingView) · "
                     "livePending|liveOrderUnconfirmed");
  EXPECT_TRUE(sent[1].starts_with("TradingView LIVE open: buy BTCUSDT ")) << sent[1];

  // The journal's recovery comes second and finds the position in the book.
  bot::engine::journal::recover(app(), bot::engine::live::Pacing{std::chrono::milliseconds(1), {}});
  EXPECT_TRUE(bot::engine::journal::entries(app()).empty());
  EXPECT_EQ(binance.account().resting().size(), 2u);
}

TEST_F(TvLive, AQueuedAlertOwnsItsEntryTheJournalLeavesItAlone) {
  tv_bot(true);
  binance.account().plan_fills({0.5});
  lose_confirmation();
  const AlertResult r = handle("1", kBuy);
  ASSERT_EQ(r.outcome, "livePending|liveOrderUnconfirmed");
  binance.clear_script(FakeBinance::kFutures, "GET", "/fapi/v2/account");
  const auto recover = [&] {
    bot::engine::journal::recover(app(), bot::engine::live::Pacing{std::chrono::milliseconds(1), {}});
  };
  const auto status_reads = [&] { return binance.requests(FakeBinance::kFutures, "GET", kOrder).size(); };
  const std::size_t reads = status_reads();
  recover();
  EXPECT_TRUE(live_book().empty());
  EXPECT_EQ(status_reads(), reads);
  ASSERT_EQ(bot::engine::journal::entries(app()).size(), 1u);

  // As after a restart: the queued alert comes back from the store, and still owns the entry.
  bot::engine::journal::hand_over(*r.position_id, BotKind::TradingView);
  recover();
  EXPECT_TRUE(live_book().empty());
  EXPECT_EQ(status_reads(), reads);

  pass();
  const AlertResult adopted = *result("1");
  EXPECT_EQ(adopted.outcome, "opened");
  const auto book = live_book();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_LT(book[0].qty, *r.requested_qty);
  EXPECT_DOUBLE_EQ(*adopted.filled_qty, book[0].qty);
  EXPECT_DOUBLE_EQ(*adopted.avg_fill, book[0].entry);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(bot::engine::journal::entries(app()).empty());
  EXPECT_TRUE(bots().was_handled(BotKind::TradingView, *r.position_id));
  EXPECT_EQ(binance.account().resting().size(), 2u);
}

TEST_F(TvLive, AnEntryGivenUpAfterAnHourLeavesTheJournalAFillOnTheExchangeIsNotGivenUp) {
  tv_bot(true);
  const auto journaled = [&](const PendingEntry& p) {
    ASSERT_TRUE(bot::engine::journal::file(app(), {p.planned, p.tp, p.sl, p.sent_at}));
  };
  const std::string open_order =
      json::Value{{"orderId", 7}, {"status", "NEW"}, {"avgPrice", "0"}, {"cumQuote", "0"}, {"executedQty", "0"}}
          .dump();
  binance.script(FakeBinance::kFutures, "GET", kOrder, {FakeReply{200, open_order}});
  const PendingEntry open = entry("a", 3'600'000);
  journaled(open);
  put({open}, {kept("a", "live")});
  pass();
  EXPECT_EQ(result("a")->outcome, "liveOrderUnconfirmed");
  EXPECT_TRUE(bot::engine::journal::entries(app()).empty());

  // Filled, its stop beyond liquidation, and the close at market refused: the position is on the exchange.
  binance.clear_script(FakeBinance::kFutures, "GET", kOrder);
  PendingEntry held = entry("u", 3'600'000);
  held.sl = bot::Level{bot::LevelKind::Pct, 30};
  own_entry(bot::engine::live::client_order_id(held.planned.signal_id), 0.5);
  binance.account().refuse_next("POST", kOrder,
                                FakeReply{400, R"({"code":-2022,"msg":"ReduceOnly Order is rejected."})"}, 3);
  journaled(held);
  put({held}, {kept("u", "live")});
  pass();
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_EQ(result("u")->outcome, "livePending|liveOrderUnconfirmed");
  EXPECT_EQ(bot::engine::journal::entries(app()).size(), 1u);
  EXPECT_EQ(ring().back(), "liveUnprotected");
  // The next pass closes it: settled, and the journal lets it go.
  pass();
  EXPECT_EQ(result("u")->outcome, "liveOrderFailed");
  EXPECT_TRUE(bot::engine::journal::entries(app()).empty());
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, 0.0);
  EXPECT_TRUE(bots().was_handled(BotKind::TradingView, held.planned.signal_id));
}

TEST_F(TvLive, EntriesResolveAfterAnHourOrWhenTheOrderFails) {
  tv_bot(true);
  const std::string open_order =
      json::Value{{"orderId", 7}, {"status", "NEW"}, {"avgPrice", "0"}, {"cumQuote", "0"}, {"executedQty", "0"}}
          .dump();
  binance.script(FakeBinance::kFutures, "GET", kOrder, {FakeReply{200, open_order}});
  put({entry("a", 3'599'999)}, {kept("a", "live")});
  pass();
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_EQ(result("a")->outcome, "livePending|liveOrderUnconfirmed");
  e.w.clock.advance(1);
  pass();
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(result("a")->outcome, "liveOrderUnconfirmed");
  auto sent = wait_notices(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "TradingView alert not executed: buy BTCUSDT futures (TradingView) · liveOrderUnconfirmed");

  // Unknown to the exchange: still asked before 120 s, failed from then on; both copies of the id go, and a
  // result that fell out of the kept list gets no notice.
  binance.clear_script(FakeBinance::kFutures, "GET", kOrder);
  put({entry("b", 119'999), entry("c", 119'999), entry("b", 119'999)}, {kept("c", "live")});
  pass();
  EXPECT_EQ(pending().size(), 3u);
  e.w.clock.advance(1);
  pass();
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(result("c")->outcome, "liveOrderFailed");
  EXPECT_FALSE(result("b"));
  sent = wait_notices(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "TradingView alert not executed: buy BTCUSDT futures (TradingView) · liveOrderFailed");
  EXPECT_EQ(TvManager::restore_state(e.w.store()).stored.pending.size(), 0u);
}

TEST_F(TvLive, APaperResultAdoptedSendsNoNotice) {
  tv_bot(true);
  move_price(101);
  own_entry(bot::engine::live::client_order_id(bot::commands::alert_position_id(BotKind::TradingView, "p")), 1.0);
  put({entry("p", 10'000)}, {kept("p", "paper")});
  pass();
  const AlertResult r = *result("p");
  EXPECT_EQ(r.outcome, "opened");
  EXPECT_DOUBLE_EQ(*r.avg_fill, 101);
  EXPECT_NEAR(*r.slippage_pct, 1.0, 1e-9);
  EXPECT_TRUE(pending().empty());
  // A pass queues its notices before it returns: none queued, none will be sent.
  EXPECT_EQ(notifier->posted(), 0u);
  EXPECT_EQ(notice_count(), 0u);
}

TEST(TvSlippage, AgainstTheTradeAndOnlyWithAnAlertPrice) {
  using bot::engine::tv_trade::slippage_pct;
  EXPECT_NEAR(*slippage_pct(100, 101, bot::Direction::Short), -1.0, 1e-12);
  EXPECT_NEAR(*slippage_pct(100, 101, bot::Direction::Long), 1.0, 1e-12);
  EXPECT_FALSE(slippage_pct(std::nullopt, 101, bot::Direction::Long));
  EXPECT_FALSE(slippage_pct(0, 101, bot::Direction::Long));
  EXPECT_FALSE(slippage_pct(100, 0, bot::Direction::Long));
}

// A notice still on its way when the app ends is sent before the app's managers go, and after whatever was
// declared beside the app: what the sender writes to must be owned by the sender.
TEST(TvNotices, ANoticeOnItsWayIsSentWhileTheAppEnds) {
  fakes::TempDir dir;
  platform::ManualClock clock(fakes::kBotWorldNow, 0);
  const auto sent = std::make_shared<std::atomic<int>>(0);
  {
    lib::App app(lib::AppOptions{.data_dir = dir.path(), .clock = &clock});
    const auto notifier = std::make_shared<Notifier>();
    notifier->set_sender([sent](lib::App&, const Notice&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still sending as the app ends
      ++*sent;
    });
    app.manage(notifier);
    notify(app, Notice{"first", "botError", true});
    notify(app, Notice{"second", "botError", true});
  }
  EXPECT_EQ(*sent, 2);
}

TEST_F(TvLive, TheOfflineNoticeIsSwitchedOnOnceForALiveUser) {
  const auto hits = [&](const char* method) { return e.svc.count(method, MakerTvRelay::kSettings); };
  // A paper bot without pending entries: no relay request at all.
  tv_bot(false);
  pass();
  EXPECT_EQ(hits("GET"), 0u);

  const auto settings = [](bool on, const char* telegram) {
    return FakeReply{200, json::Value{{"notify_offline", on}, {"offline_after_s", 300}, {"telegram", telegram}}.dump()};
  };
  tv_bot(true);
  executor = {};
  e.svc.server().reply("GET", MakerTvRelay::kSettings, FakeReply{503, "{}"});
  pass();  // the first check fails
  EXPECT_EQ(hits("GET"), 1u);
  e.svc.server().reply("GET", MakerTvRelay::kSettings, settings(false, "linked"));
  e.svc.server().reply("PATCH", MakerTvRelay::kSettings, settings(true, "linked"));
  e.w.clock.advance(599'999);
  pass();
  EXPECT_EQ(hits("GET"), 1u);
  e.w.clock.advance(1);
  pass();
  EXPECT_EQ(hits("GET"), 2u);
  ASSERT_EQ(hits("PATCH"), 1u);
  EXPECT_EQ(e.svc.server().requests("PATCH", MakerTvRelay::kSettings).back().body, R"({"notify_offline":true})");

  struct Gate {
    const char* name;
    bool touched;
    FakeReply reply;
  };
  const Gate gates[] = {{"chosen by the user", true, settings(false, "linked")},
                        {"telegram unknown", false, settings(false, "unknown")},
                        {"already on", false, settings(true, "linked")}};
  for (const Gate& g : gates) {
    tv->with_state([&](TvLinkState& s) { s.notify_touched = g.touched; });
    e.svc.server().reply("GET", MakerTvRelay::kSettings, g.reply);
    e.w.clock.advance(600'000);
    pass();
    EXPECT_EQ(hits("PATCH"), 1u) << g.name;
  }
}

}  // namespace
}  // namespace velmora::tvlink
