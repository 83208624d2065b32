#pragma once
// A fresh store with a settable clock, a plain connection to its file, and small builders of strategy records.
#include <string>

#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/clock.hpp"
#include "store/store.hpp"
#include "store/strategy/write.hpp"

namespace velmora::store::strategy::testing {

namespace bs = bot::strategy;

inline bs::StrategyBot make_bot(std::string id, std::int64_t created_at = 1000, bool grid = false) {
  bs::StrategyBot b;
  b.id = std::move(id);
  b.created_at = created_at;
  b.config.name = "Bot " + b.id;
  b.config.exchange_id = "binance";
  b.config.symbol = "BTCUSDT";
  b.config.budget = 1000;
  b.config.leverage = 1;
  if (grid) {
    b.config.side = bs::Side::Neutral;
    b.config.params = bs::GridParams{.n_grids = 10};
  }
  b.peak_equity = 1000;
  return b;
}

inline CycleState dca_cycle(std::string bot_id, std::uint32_t seq, bool open = true) {
  CycleState c;
  c.core.bot_id = std::move(bot_id);
  c.core.seq = seq;
  c.core.opened_at = 100 + seq;
  c.core.anchor_price = 50;
  c.core.size_factor = 1;
  c.core.leverage = 1;
  c.core.open = open;
  c.core.now_ms = 500 + seq;
  c.engine = bs::DcaState{.s = 1, .q = 2, .a = 48, .nso = 1};
  return c;
}

inline PlannedOrder order(std::string id, OrderState state = OrderState::Open, OrderRole role = OrderRole::base(),
                          double price = 10) {
  return PlannedOrder{.client_id = std::move(id), .role = role, .price = price, .qty = 1, .state = state};
}

class StoreFixture {
 public:
  StoreFixture() : store(dir.path()) { (void)ensure_open(store); }
  fakes::SqliteFile file() const { return fakes::SqliteFile(dir.path() / kDatabaseFile); }

  fakes::TempDir dir;
  platform::ManualClock clock{1'700'000'000'000};
  StoreManager store;
};

}  // namespace velmora::store::strategy::testing
