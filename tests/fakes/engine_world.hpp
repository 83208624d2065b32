#pragma once
// A BotWorld that can trade on paper: the maker's service fake with a signed-in account, market data
// and a normal BTC macro, Binance prices on the exchange fakes, and the membership, exchange and market
// managers registered against them.
#include <memory>
#include <string>

#include "bot/defaults.hpp"
#include "exchange/manager.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/signal_json.hpp"
#include "market/manager.hpp"
#include "membership/manager.hpp"

namespace velmora::fakes {

struct EngineWorld {
  EngineWorld() {
    prices.clear_prices();
    prices.set_price(ExchangePrices::kBinanceFutures, "BTCUSDT", 100);
    prices.set_price(ExchangePrices::kBinanceSpot, "BTCUSDT", 100);
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    svc.serve_btc_macro(R"({"price":65000,"trend":"up","market_phase":"markup"})");
    svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}]})");
    svc.serve_depth("BTCUSDT", 5e5, 5e5);
    w.app.manage(membership);
    w.app.manage(std::make_shared<exchange::ExchangeManager>(w.clock));
    w.app.manage(std::make_shared<market::MarketManager>(w.clock));
    (void)membership->sign_in("ann@example.com", "pw");
  }

  // A paper bot of 10 USDT at leverage 3 with fixed sizing (a notional of 30), running.
  bot::BotConfig start(bot::BotKind kind) {
    bot::BotConfig c = paper_config(kind);
    c.sizing = bot::SizingMode::Fixed;
    w.bots().put_config(c);
    (void)w.bots().start(w.app, kind);
    return c;
  }

  // A long on BTCUSDT at 100 (stop 95, target 105), a minute old, held by the signal list and pending at
  // the service as the last backfill page said.
  signal::Signal add_signal(const std::string& id, const std::string& symbol = "BTCUSDT") {
    return add_written_signal(signal_json(id, symbol, kBotWorldNow - 60'000, kBotWorldNow + 3'600'000));
  }
  // The same for a signal written out by the caller.
  signal::Signal add_written_signal(const nlohmann::ordered_json& written) {
    auto s = signal::Signal::from_json(written.dump());
    auto& signals = *w.app.state<signal::SignalManager>();
    signals.upsert_signal(*s);
    signal::backfill::BackfillPage page;
    for (auto& held : signals.recent()) page.signals.push_back(std::move(held));
    page.total = page.signals.size();
    signals.apply_backfill(page, w.clock.wall_ms());
    return *s;
  }

  ExchangePrices& prices = ExchangePrices::shared();
  MakerService svc;
  TempDir dir;
  BotWorld w{dir.path(), BotWorld::roomy()};
  std::shared_ptr<membership::MembershipManager> membership = std::make_shared<membership::MembershipManager>(
      membership::MembershipManager::Options{
          .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>(), .clock = &w.clock});
};

}  // namespace velmora::fakes
