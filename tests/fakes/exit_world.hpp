#pragma once
// The bot world with what the engine's exits need beside it: exchange prices through the loopback price
// fakes and a scripted live side that records what it was asked.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/engine/live_exits.hpp"
#include "exchange/manager.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/exchange_prices.hpp"
#include "store/trades.hpp"

namespace velmora::fakes {

// Every answer is scripted; by default closes fail with "liveCloseFailed" and nothing else is reachable.
class FakeLiveExits final : public bot::engine::LiveExits {
 public:
  using Position = bot::engine::OpenPosition;
  std::function<Result<store::TradeRecord>(const Position&, std::string_view reason, double price)> on_close =
      [](const Position&, std::string_view, double) -> Result<store::TradeRecord> { return fail("liveCloseFailed"); };
  std::function<bool(Position&)> on_move_stop = [](Position&) { return false; };
  Result<bot::engine::QuantityRules> rules = fail("no order path for this exchange");
  Result<bot::engine::ReduceFill> fill = fail("liveOrderFailed");
  Result<double> balance = fail("account unavailable");

  Result<store::TradeRecord> close_live_position(lib::App&, const Position& p, std::string_view reason,
                                                 double price) override {
    note("close:" + p.signal_id + ":" + std::string(reason));
    return on_close(p, reason, price);
  }
  bool move_stop(lib::App&, Position& p) override {
    note("move_stop:" + p.signal_id);
    return on_move_stop(p);
  }
  Result<bot::engine::QuantityRules> symbol_rules(lib::App&, const vault::ExchangeCredential&,
                                                  std::string_view symbol) override {
    note("rules:" + std::string(symbol));
    return rules;
  }
  Result<bot::engine::ReduceFill> reduce_market_order(lib::App&, const vault::ExchangeCredential&, const Position& p,
                                                      double qty) override {
    note("reduce:" + p.signal_id + ":" + std::to_string(qty));
    return fill;
  }
  Result<double> wallet_balance(lib::App&, const vault::ExchangeCredential& c) override {
    note("balance:" + c.exchange_id);
    return balance;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

struct ExitWorld : BotWorld {
  explicit ExitWorld(const std::filesystem::path& dir, risk::RiskLoad risk = {})
      : BotWorld(dir, std::move(risk)), live(std::make_shared<FakeLiveExits>()) {
    prices.clear_prices();
    app.manage(std::make_shared<exchange::ExchangeManager>(clock));
    app.manage(std::static_pointer_cast<bot::engine::LiveExits>(live));
  }

  // The Binance futures and spot price of the symbol. The exchange status cache keeps a price for 5 s, so
  // a test that changes one also moves the clock on.
  void set_price(const std::string& symbol, double price) {
    prices.set_price(ExchangePrices::kBinanceFutures, symbol, price);
    prices.set_price(ExchangePrices::kBinanceSpot, symbol, price);
  }

  std::vector<store::TradeRecord> trades() {
    auto t = store::trades::list(store(), 100);
    return t ? *t : std::vector<store::TradeRecord>{};
  }

  std::vector<std::string> ring_reasons() {
    std::vector<std::string> out;
    for (const auto& s : bots().recent_skips()) out.push_back(s.detail ? s.reason + "|" + *s.detail : s.reason);
    return out;
  }

  ExchangePrices& prices = ExchangePrices::shared();
  std::shared_ptr<FakeLiveExits> live;
};

}  // namespace velmora::fakes
