#include "bot/engine/live_manage.hpp"

#include <cmath>

#include "bot/engine/live_close.hpp"
#include "bot/engine/live_exits.hpp"
#include "bot/manager.hpp"
#include "exchange/manager.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/spec.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine::live_manage {
namespace {

namespace bh = exchange::providers::binance_http;
namespace lo = exchange::live_orders;

double round8(double x) { return std::round(x * 1e8) / 1e8; }

bool due(const OpenPosition& p) { return p.live && p.breakeven_armed && !p.stop_at_breakeven && p.entry > 0.0; }

class ExchangeLiveExits final : public LiveExits {
 public:
  Result<store::TradeRecord> close_live_position(lib::App& app, const OpenPosition& position, std::string_view reason,
                                                 double price) override {
    return live_close::close_live_position(app, position, reason, price);
  }
  bool move_stop(lib::App& app, OpenPosition& position) override { return live_manage::move_stop(app, position); }
  Result<QuantityRules> symbol_rules(lib::App& app, const vault::ExchangeCredential& credential,
                                     std::string_view symbol) override {
    const auto manager = app.state<exchange::ExchangeManager>();
    if (!manager) return fail("liveCloseFailed");
    const auto rules = exchange::orders::symbol_rules(*manager, credential, symbol);
    if (!rules) return fail(rules.error().diagnostic());
    return QuantityRules{rules->step_size, rules->min_qty};
  }
  Result<ReduceFill> reduce_market_order(lib::App& app, const vault::ExchangeCredential& credential,
                                         const OpenPosition& position, double qty) override {
    const auto manager = app.state<exchange::ExchangeManager>();
    if (!manager) return fail("liveCloseFailed");
    const bool is_long = position.direction == Direction::Long;
    bh::BinanceResult<exchange::MarketFill> fill = bh::failure(exchange::orders::no_order_path());
    exchange::ProtectiveFit fit;
    for (const auto& id : {position.stop_algo_id, position.tp_algo_id})
      if (id) fit.named.push_back(*id);
    if (credential.exchange_id == "binance")
      fill = lo::reduce_market_order(*manager, credential, position.symbol, is_long, qty);
    else if (exchange::venue::adapter::is_supported(credential.exchange_id))
      fill = exchange::venue::venue_adapter()->market_order(*manager, credential, position.symbol, qty, !is_long, true,
                                                            std::string(), {}, &fit);
    if (!fill) return fail(fill.error().diagnostic());
    return ReduceFill{fill->avg_price, fill->executed_qty, std::move(fit.replaced)};
  }
  Result<double> wallet_balance(lib::App& app, const vault::ExchangeCredential& credential) override {
    const auto manager = app.state<exchange::ExchangeManager>();
    if (!manager) return fail("binanceUnreachable");
    const auto account = exchange::orders::account_snapshot(*manager, credential);
    if (!account) return fail(account.error().diagnostic());
    return account->total_wallet_balance;
  }
};

}  // namespace

std::optional<std::int64_t> place_sized_stop(exchange::ExchangeManager& manager,
                                             const vault::ExchangeCredential& credential, const OpenPosition& p,
                                             double price, const exchange::SymbolRules& rules) {
  const double left = std::max(0.0, p.qty - p.partial_qty);
  if (!(left > 0.0)) return std::nullopt;
  const double qty = exchange::orders::sized_quantity(left, rules);
  if (!(qty > 0.0)) return std::nullopt;
  const std::uint64_t at = lo::time_value();
  const auto placed = exchange::orders::send_algo_order(
      manager, credential, p.symbol, false, price, at,
      stop_move_query(p.symbol, p.direction == Direction::Long, price, qty, at));
  if (!placed) return std::nullopt;
  return *placed;
}

std::vector<StopStep> breakeven_plan(const OpenPosition& p, exchange::venue::VenueMode mode) {
  if (!due(p)) return {};
  switch (mode) {
    case exchange::venue::VenueMode::Binance: {
      std::vector<StopStep> steps{PlaceSizedStop{p.entry}};
      if (p.stop_algo_id) steps.emplace_back(CancelStop{*p.stop_algo_id});
      return steps;
    }
    case exchange::venue::VenueMode::Adapter:
      if (p.stop_algo_id) return {MoveStop{*p.stop_algo_id, p.entry}};
      return {PlaceStop{p.entry}};
    case exchange::venue::VenueMode::Off: break;
  }
  return {};
}

std::string stop_move_query(std::string_view symbol, bool is_long, double stop_price, double quantity,
                            std::uint64_t timestamp) {
  return lo::sized_protective_query(symbol, is_long, false, stop_price, quantity, timestamp);
}

bool move_stop(lib::App& app, OpenPosition& p) {
  const auto bots = app.state<BotManager>();
  auto note = [&](std::string_view reason) {
    if (bots) bots->record_skip_once(p.bot_kind, p.signal_id, p.symbol, reason, std::nullopt);
  };
  const exchange::venue::VenueMode mode = exchange::venue::venue_mode(p.exchange_id);
  if (mode == exchange::venue::VenueMode::Off) {
    if (due(p)) note("liveBreakevenAppOnly");
    return false;
  }
  const auto plan = breakeven_plan(p, mode);
  if (plan.empty()) return false;
  const auto vault = app.state<vault::VaultManager>();
  const auto manager = app.state<exchange::ExchangeManager>();
  std::optional<vault::ExchangeCredential> credential;
  if (vault) credential = vault->credential(p.exchange_id);
  if (!credential || !manager) {
    note("liveVaultLocked");
    return false;
  }
  const bool is_long = p.direction == Direction::Long;
  bool changed = false;
  for (const StopStep& step : plan) {
    if (const auto* cancel = std::get_if<CancelStop>(&step)) {
      if (!exchange::orders::cancel_protective(*manager, *credential, p.symbol, cancel->id))
        note("liveStaleStopCancelFailed");
      continue;
    }
    std::optional<std::int64_t> id;
    if (const auto rules = exchange::orders::symbol_rules(*manager, *credential, p.symbol)) {
      // A tick of 0 leaves the price as it is rather than dividing by it.
      const double price =
          rules->tick_size > 0 ? round8(std::round(p.entry / rules->tick_size) * rules->tick_size) : p.entry;
      if (std::holds_alternative<PlaceSizedStop>(step)) {
        id = place_sized_stop(*manager, *credential, p, price, *rules);
      } else if (std::holds_alternative<PlaceStop>(step)) {
        if (auto placed = exchange::orders::place_protective(*manager, *credential, p.symbol, price, is_long, false))
          id = *placed;
      } else if (const auto* move = std::get_if<MoveStop>(&step)) {
        const auto adapter = exchange::venue::venue_adapter();
        if (auto moved = adapter->move_stop(*manager, *credential, p.symbol, move->id, price, {})) id = *moved;
      }
    }
    if (!id) {
      note("liveBreakevenMoveFailed");
      return changed;
    }
    p.stop_algo_id = *id;
    p.stop_at_breakeven = true;
    changed = true;
  }
  return changed;
}

void install_live_exits(lib::App& app) { app.manage(std::shared_ptr<LiveExits>(std::make_shared<ExchangeLiveExits>())); }

}  // namespace velmora::bot::engine::live_manage
