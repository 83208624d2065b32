#pragma once
// The strategy engine against the fake Binance's candles and prices, a real store file and a settable clock.
#include <string>
#include <vector>

#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/engine/step_write.hpp"
#include "bot/strategy/engine/tick.hpp"
#include "bot/strategy/commands_fixture.hpp"
#include "json/text.hpp"

namespace velmora::bot::strategy::engine {

using commands::kDay;
using commands::kToday;

struct Candle {
  std::uint64_t open_time = 0;
  double open = 0, high = 0, low = 0, close = 0;
};

// Binance's kline rows: open time, OHLC texts, volume, close time and the trailing members.
inline std::string kline_rows(const std::vector<Candle>& candles) {
  json::Value rows = json::Value::array();
  for (const auto& c : candles)
    rows.push_back(json::Value::array({c.open_time, std::to_string(c.open), std::to_string(c.high),
                                       std::to_string(c.low), std::to_string(c.close), "1.0",
                                       c.open_time + 59'999, "1.0", 10, "0.5", "0.5", "0"}));
  return json::to_text(rows);
}

// Flat one-minute candles at `price` from `first` (an open time), `n` of them.
inline std::vector<Candle> flat(std::uint64_t first, std::size_t n, double price) {
  std::vector<Candle> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(Candle{first + i * 60'000, price, price, price, price});
  return out;
}

class EngineWorld : public commands::StrategyCommandsWorld {
 protected:
  void set_candles(const std::vector<Candle>& candles, const std::string& symbol = "BTCUSDT",
                   const char* host = fakes::FakeBinance::kFutures) {
    binance.set_klines(host, symbol, kline_rows(candles));
  }
  std::size_t kline_requests(const std::string& symbol = "BTCUSDT") {
    return binance.count_for_symbol("GET", "/fapi/v1/klines", symbol);
  }
  void run_tick() { tick(app()); }
  StrategyMark mark_of(const std::string& symbol = "BTCUSDT", MarketKind market = MarketKind::Futures) {
    return manager().mark(market, symbol).value_or(StrategyMark{});
  }
  std::vector<std::string> note_keys(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& n : manager().notes())
      if (n.bot_id == id) out.push_back(n.key);
    return out;
  }
};

}  // namespace velmora::bot::strategy::engine
