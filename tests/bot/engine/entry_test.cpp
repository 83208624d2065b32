// The entry pipeline: its order of refusals with scripted market data, then end to end against the
// maker's service fake and the exchanges' price fakes, counting requests.
#include "bot/engine/entry.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "exchange/manager.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/signal_json.hpp"
#include "market/manager.hpp"
#include "membership/manager.hpp"

namespace velmora::bot::engine {
namespace {

using fakes::kBotWorldNow;

signal::Signal test_signal(std::string id = "s1", std::string symbol = "BTCUSDT") {
  signal::Signal s;
  s.id = std::move(id);
  s.symbol = std::move(symbol);
  s.entry = 100;
  s.sl = 95;
  s.tp = {110};
  s.created_at = fakes::iso_ms(kBotWorldNow - 60'000);
  s.expires_at = fakes::iso_ms(kBotWorldNow + 3'600'000);
  return s;
}

// Fixed sizing: 10 USDT at leverage 3, a notional of 30.
BotConfig paper(BotKind kind) {
  BotConfig c = fakes::paper_config(kind);
  c.sizing = SizingMode::Fixed;
  return c;
}

std::string outcome_text(const EntryOutcome& o) {
  if (const Skip* s = std::get_if<Skip>(&o)) return s->text();
  return std::holds_alternative<Wait>(o) ? "wait" : "accepted";
}

// The signal's status at the service: open unless a row says otherwise.
enum class Status { Open, Resolved, Unknown };

void set_status(signal::SignalManager& signals, const signal::Signal& s, Status status) {
  if (status == Status::Unknown) return;  // no pending page seen yet
  signal::backfill::BackfillPage page;
  if (status == Status::Open) page.signals.push_back(s);
  page.total = page.signals.size();
  if (status == Status::Resolved) signals.upsert_signal(s);
  signals.apply_backfill(page, kBotWorldNow);
}

struct Scripted {
  std::optional<double> price = 100;
  std::optional<double> funding = 0.01;
  std::optional<market::DepthAnalysis> depth = market::DepthAnalysis{.bid_depth_usd = 1e6, .ask_depth_usd = 1e6};
  std::function<void()> while_pricing;
  int price_calls = 0, funding_calls = 0, depth_calls = 0;
  std::optional<market::DepthMarket> depth_market;

  pipeline::Providers providers() {
    return {.price = [this] {
              ++price_calls;
              if (while_pricing) while_pricing();
              return price;
            },
            .funding = [this] {
              ++funding_calls;
              return funding;
            },
            .depth = [this](market::DepthMarket m) {
              ++depth_calls;
              depth_market = m;
              return depth;
            }};
  }
};

struct Case {
  BotConfig config = paper(BotKind::Futures);
  signal::Signal signal = test_signal();
  Status status = Status::Open;
  BtcRegime regime = BtcRegime::Normal;
  Scripted data;
  fakes::TempDir dir;
};

struct Row {
  const char* name;
  std::function<void(Case&, fakes::BotWorld&)> change;
  std::string expect;
  int price_calls, funding_calls, depth_calls;
};

TEST(Pipeline, RefusalsInPrecedenceOrder) {
  const auto veto = [](fakes::BotWorld& w, const std::string& id) {
    w.app.state<signal::SignalManager>()->remember_vetoed(id);
  };
  const auto regime_veto = [](fakes::BotWorld& w, const std::string& id) {
    w.app.state<signal::SignalManager>()->push_regime_event({.signal_id = id, .symbol = "BTCUSDT"});
  };
  const std::vector<Row> rows{
      {"accepted", [](Case&, auto&) {}, "accepted", 1, 1, 1},
      {"other market: never priced", [](Case& c, auto&) { c.signal.market_type = "spot"; },
       "signalOtherMarket|spot", 0, 0, 0},
      {"ineligible: never priced", [](Case& c, auto&) { c.regime = BtcRegime::Unknown; }, "btcGuardUnknown", 0, 0,
       0},
      {"no price", [](Case& c, auto&) { c.data.price.reset(); }, "priceUnavailable", 1, 0, 0},
      {"wait: nothing else asked", [](Case& c, auto&) { c.data.price = 102; }, "wait", 1, 0, 0},
      {"notional exactly 5", [](Case& c, auto&) {
         c.config.capital = 5;
         c.config.leverage = 1;
       },
       "accepted", 1, 1, 1},
      {"notional 4.999", [](Case& c, auto&) {
         c.config.capital = 4.999;
         c.config.leverage = 1;
       },
       "belowExchangeMinimum|5.00", 1, 0, 0},
      {"vetoed while pricing", [&](Case& c, fakes::BotWorld& w) { c.data.while_pricing = [&] { veto(w, "s1"); }; },
       "invalidated", 1, 0, 0},
      {"both vetoes while pricing", [&](Case& c, fakes::BotWorld& w) {
         c.data.while_pricing = [&] {
           regime_veto(w, "s1");
           veto(w, "s1");
         };
       },
       "invalidated", 1, 0, 0},
      {"regime veto while pricing", [&](Case& c, fakes::BotWorld& w) {
         c.data.while_pricing = [&] { regime_veto(w, "s1"); };
       },
       "vetoedByRegime", 1, 0, 0},
      {"resolved", [](Case& c, auto&) { c.status = Status::Resolved; }, "signalResolved", 1, 0, 0},
      {"status unknown, paper at 0.1", [](Case& c, auto&) { c.status = Status::Unknown; }, "accepted", 1, 1, 1},
      {"status unknown, live", [](Case& c, auto&) {
         c.status = Status::Unknown;
         c.config.live = true;
       },
       "signalStatusUnknown", 1, 0, 0},
      {"manual- never asked its status", [](Case& c, auto&) {
         c.signal.id = "manual-1700000000000-0badcafe";
         c.status = Status::Unknown;
         c.config.live = true;
       },
       "accepted", 1, 1, 1},
      {"manual without the dash is asked", [](Case& c, auto&) {
         c.signal.id = "manual1700000000000";
         c.status = Status::Unknown;
         c.config.live = true;
       },
       "signalStatusUnknown", 1, 0, 0},
      {"funding against", [](Case& c, auto&) { c.data.funding = 0.2; }, "frAgainst|+0.200%", 1, 1, 0},
      {"funding unknown, paper", [](Case& c, auto&) { c.data.funding.reset(); }, "accepted", 1, 1, 1},
      {"funding unknown, live", [](Case& c, auto&) {
         c.data.funding.reset();
         c.config.live = true;
       },
       "frUnavailable", 1, 1, 0},
      {"depth too thin", [](Case& c, auto&) { c.data.depth->bid_depth_usd = c.data.depth->ask_depth_usd = 100; },
       "ldTooThin|$200", 1, 1, 1},
      {"depth unknown, live", [](Case& c, auto&) {
         c.data.depth.reset();
         c.config.live = true;
       },
       "ldUnavailable", 1, 1, 1},
      {"at the bot's limit: judged last, after the market data", [](Case&, fakes::BotWorld& w) {
         for (const char* id : {"a", "b", "c"})
           w.bots().push_position(fakes::open_position(id, BotKind::Futures, std::string("X") + id, false));
       },
       "botMaxPositions|3/3", 1, 1, 1},
      {"a gate refusal outranks the limit", [](Case& c, fakes::BotWorld& w) {
         c.data.funding = 0.2;
         for (const char* id : {"a", "b", "c"})
           w.bots().push_position(fakes::open_position(id, BotKind::Futures, std::string("X") + id, false));
       },
       "frAgainst|+0.200%", 1, 1, 0},
      {"other kinds' positions do not count", [](Case&, fakes::BotWorld& w) {
         for (const char* id : {"a", "b", "c"})
           w.bots().push_position(fakes::open_position(id, BotKind::Spot, std::string("X") + id, false));
       },
       "accepted", 1, 1, 1},
  };
  for (const Row& r : rows) {
    Case c;
    fakes::BotWorld w(c.dir.path(), fakes::BotWorld::roomy());
    r.change(c, w);
    auto& signals = *w.app.state<signal::SignalManager>();
    set_status(signals, c.signal, c.status);
    const pipeline::Evaluation ev{.now = kBotWorldNow,
                                  .config = c.config,
                                  .signal = c.signal,
                                  .regime = c.regime,
                                  .limits = risk::limits_of(risk::RiskLevel::Balanced),
                                  .balance = 1e6};
    const EntryOutcome out = pipeline::run({signals, w.bots()}, ev, c.data.providers());
    EXPECT_EQ(outcome_text(out), r.expect) << r.name;
    EXPECT_EQ(c.data.price_calls, r.price_calls) << r.name;
    EXPECT_EQ(c.data.funding_calls, r.funding_calls) << r.name;
    EXPECT_EQ(c.data.depth_calls, r.depth_calls) << r.name;
  }
}

TEST(Pipeline, AcceptedEntryCarriesSizeFundingAndDepth) {
  Case c;
  fakes::BotWorld w(c.dir.path(), fakes::BotWorld::roomy());
  auto& signals = *w.app.state<signal::SignalManager>();
  set_status(signals, c.signal, Status::Open);
  const pipeline::Evaluation ev{.now = kBotWorldNow, .config = c.config, .signal = c.signal,
                                .regime = BtcRegime::Normal, .limits = risk::limits_of(risk::RiskLevel::Balanced)};
  const auto out = pipeline::run({signals, w.bots()}, ev, c.data.providers());
  const auto* a = std::get_if<AcceptedEntry>(&out);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->entry.notional_usdt, 30);  // 10 × leverage 3
  EXPECT_EQ(a->entry.leverage, 3);
  EXPECT_EQ(a->funding_rate, 0.01);
  EXPECT_EQ(a->depth, 2e6);
  EXPECT_EQ(c.data.depth_market, market::DepthMarket::futures);

  // The spot bot has no funding rate and asks the spot book.
  Case spot;
  spot.config = paper(BotKind::Spot);
  const pipeline::Evaluation ev2{.now = kBotWorldNow, .config = spot.config, .signal = c.signal,
                                 .regime = BtcRegime::Normal, .limits = risk::limits_of(risk::RiskLevel::Balanced)};
  const auto out2 = pipeline::run({signals, w.bots()}, ev2, spot.data.providers());
  const auto* b = std::get_if<AcceptedEntry>(&out2);
  ASSERT_TRUE(b) << outcome_text(out2);
  EXPECT_FALSE(b->funding_rate);
  EXPECT_EQ(spot.data.funding_calls, 0);
  EXPECT_EQ(spot.data.depth_market, market::DepthMarket::spot);
}

// ---- end to end ------------------------------------------------------------------------------------------

class EvaluateSignal : public ::testing::Test {
 protected:
  EvaluateSignal() {
    fx.clear_prices();
    fx.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 100);
    fx.set_price(fakes::ExchangePrices::kBinanceSpot, "BTCUSDT", 100);
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    // Every token is due for renewal, so each hand-out of the service account is one refresh request.
    svc.set_expires_in(60);
    svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}]})");
    svc.serve_depth("BTCUSDT", 5e5, 5e5);
    w.app.manage(membership);
    w.app.manage(std::make_shared<exchange::ExchangeManager>(w.clock));
    w.app.manage(std::make_shared<market::MarketManager>(w.clock));
    set_status(*w.app.state<signal::SignalManager>(), signal, Status::Open);
  }

  void sign_in() { ASSERT_TRUE(membership->sign_in("ann@example.com", "pw")); }
  std::size_t token_requests() const { return svc.count("POST", fakes::MakerService::kRefresh); }
  std::size_t funding_hits() const { return svc.count("GET", fakes::MakerService::kFundingRates); }
  EntryOutcome evaluate(const BotConfig& c, BtcRegime regime = BtcRegime::Normal) {
    return entry::evaluate_signal(w.app, w.clock.wall_ms(), c, signal, regime, false, false);
  }

  fakes::ExchangePrices& fx = fakes::ExchangePrices::shared();
  fakes::MakerService svc;
  fakes::TempDir dir;
  fakes::BotWorld w{dir.path(), fakes::BotWorld::roomy()};
  std::shared_ptr<membership::MembershipManager> membership = std::make_shared<membership::MembershipManager>(
      membership::MembershipManager::Options{.api_base = svc.base_url(),
                                             .store = std::make_shared<platform::MemoryCredentialStore>(),
                                             .clock = &w.clock});
  signal::Signal signal = test_signal();
};

TEST_F(EvaluateSignal, OneTokenPerEvaluationNoneBeforeTheGatesAndCachedMarketData) {
  sign_in();
  const BotConfig futures = paper(BotKind::Futures);
  EXPECT_EQ(outcome_text(evaluate(futures, BtcRegime::Unknown)), "btcGuardUnknown");
  EXPECT_EQ(token_requests(), 0u);

  const auto out = evaluate(futures);
  ASSERT_EQ(outcome_text(out), "accepted");
  EXPECT_EQ(std::get<AcceptedEntry>(out).funding_rate, 0.01);
  EXPECT_EQ(std::get<AcceptedEntry>(out).depth, 1e6);
  EXPECT_EQ(token_requests(), 1u);  // shared by both gates
  EXPECT_EQ(funding_hits(), 1u);
  EXPECT_EQ(svc.depth_hits("BTCUSDT"), 1u);

  ASSERT_EQ(outcome_text(evaluate(futures)), "accepted");
  EXPECT_EQ(token_requests(), 2u);
  EXPECT_EQ(funding_hits(), 1u);
  EXPECT_EQ(svc.depth_hits("BTCUSDT"), 1u);

  // The spot book is kept apart from the futures book, and the spot bot asks no funding.
  ASSERT_EQ(outcome_text(evaluate(paper(BotKind::Spot))), "accepted");
  EXPECT_EQ(funding_hits(), 1u);
  EXPECT_EQ(svc.depth_hits("BTCUSDT"), 2u);
  EXPECT_EQ(svc.server().requests("GET", "/api/v1/market/depth/BTCUSDT").back().query, "market=spot");

  w.clock.advance(10'000);
  ASSERT_EQ(outcome_text(evaluate(futures)), "accepted");
  EXPECT_EQ(funding_hits(), 1u);
  EXPECT_EQ(svc.depth_hits("BTCUSDT"), 3u);
  w.clock.advance(20'000);
  ASSERT_EQ(outcome_text(evaluate(futures)), "accepted");
  EXPECT_EQ(funding_hits(), 2u);
}

TEST_F(EvaluateSignal, WithoutASessionBothGatesAreUnknownEvenWithFreshCaches) {
  sign_in();
  ASSERT_EQ(outcome_text(evaluate(paper(BotKind::Futures))), "accepted");
  membership->sign_out();

  const auto on_paper = evaluate(paper(BotKind::Futures));
  ASSERT_EQ(outcome_text(on_paper), "accepted");
  EXPECT_FALSE(std::get<AcceptedEntry>(on_paper).funding_rate);
  EXPECT_FALSE(std::get<AcceptedEntry>(on_paper).depth);

  BotConfig live = paper(BotKind::Futures);
  live.live = true;
  EXPECT_EQ(outcome_text(evaluate(live)), "frUnavailable");
  EXPECT_EQ(funding_hits(), 1u);
}

TEST_F(EvaluateSignal, SymbolMissingFromTheRatesPaperGoesOnLiveRefuses) {
  svc.serve_funding_rates(R"({"rates":[{"symbol":"ETHUSDT","rate":0.01}]})");
  sign_in();
  const auto on_paper = evaluate(paper(BotKind::Futures));
  ASSERT_EQ(outcome_text(on_paper), "accepted");
  EXPECT_FALSE(std::get<AcceptedEntry>(on_paper).funding_rate);
  EXPECT_EQ(std::get<AcceptedEntry>(on_paper).depth, 1e6);
  BotConfig live = paper(BotKind::Futures);
  live.live = true;
  EXPECT_EQ(outcome_text(evaluate(live)), "frUnavailable");
}

}  // namespace
}  // namespace velmora::bot::engine
