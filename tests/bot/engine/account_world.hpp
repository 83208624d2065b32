#pragma once
// The engine world (store, signals, risk, bots, vault and a manual clock) with the fake Binance futures account
// behind its one key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/engine/live_manage.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/providers/binance_http.hpp"
#include "fakes/engine_world.hpp"
#include "store/trades.hpp"

namespace velmora::bot::engine::testing {

namespace bh = exchange::providers::binance_http;
using fakes::FakeBinance;

// The engine world with the fake Binance account behind its key.
class EngineAccountWorld : public ::testing::Test {
 protected:
  EngineAccountWorld() {
    binance.reset();
    bh::reset_state();
    bh::use_clock(nullptr);
    binance.add_hmac_key("key", "secret");
    binance.account().enable();
    binance.set_futures_symbols(
        {FakeBinance::symbol_entry("BTCUSDT", FakeBinance::Rules{.tick = "0.01", .min_notional = "5"})});
    move_price(100);
    e.w.add_key("binance", vault::KeyPermission::TradeOnly);
    live_manage::install_live_exits(e.w.app);
  }
  ~EngineAccountWorld() override {
    binance.reset();
    bh::reset_state();
  }

  void move_price(double p) {
    e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", p);
    binance.account().set_price("BTCUSDT", p);
  }
  BotManager& bots() { return e.w.bots(); }
  vault::ExchangeCredential key() { return *e.w.vault().credential("binance"); }
  exchange::ExchangeManager& ex() { return *e.w.app.state<exchange::ExchangeManager>(); }
  std::vector<std::string> ring() {
    std::vector<std::string> out;
    for (const auto& r : bots().recent_skips()) out.push_back(r.reason);
    return out;
  }
  std::vector<OpenPosition> live_book() {
    std::vector<OpenPosition> out;
    for (auto& p : bots().positions())
      if (p.live) out.push_back(p);
    return out;
  }
  std::vector<store::TradeRecord> trades() {
    auto t = store::trades::list(e.w.store(), 100);
    return t ? *t : std::vector<store::TradeRecord>{};
  }
  // An own entry on the fake, as the live open sends it.
  void own_entry(const std::string& cid, double qty, bool buy = true) {
    ASSERT_TRUE(exchange::orders::market_order(ex(), key(), "BTCUSDT", buy, qty, cid));
  }
  BotConfig run_live_futures() {
    BotConfig c = e.start(BotKind::Futures);
    c.live = true;
    c.mode = TradeMode::Live;
    c.capital = 100;
    c.leverage = 5;
    bots().put_config(c);
    return c;
  }

  fakes::EngineWorld e;
  FakeBinance& binance = e.prices.binance();
};

}  // namespace velmora::bot::engine::testing
