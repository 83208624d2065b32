#include "exchange/live_orders.hpp"

#include <cmath>
#include <fmt/format.h>

#include "exchange/manager.hpp"
#include "exchange/providers/binance_records.hpp"
#include "exchange/providers/rest.hpp"
#include "json/text.hpp"

namespace velmora::exchange::live_orders {
namespace {

using providers::SymbolFilter;
namespace bh = providers::binance_http;

const SymbolFilter* first_filter(const std::vector<SymbolFilter>& filters, std::string_view type) {
  for (const SymbolFilter& f : filters)
    if (f.filter_type == type) return &f;
  return nullptr;
}

double number(const std::optional<std::string>& text) {
  return text ? providers::rest::parse_decimal(*text).value_or(0.0) : 0.0;
}

}  // namespace

std::optional<SymbolRules> parse_symbol_rules(std::string_view body, std::string_view symbol) {
  const auto info = json::read_text<providers::RulesExchangeInfo>(body);
  if (!info) return std::nullopt;
  const providers::RulesSymbol* entry = nullptr;
  for (const auto& s : info->symbols)
    if (s.symbol == symbol) {
      entry = &s;
      break;
    }
  if (!entry || entry->filters.empty()) return std::nullopt;
  const SymbolFilter* lot = first_filter(entry->filters, "LOT_SIZE");
  const SymbolFilter* price = first_filter(entry->filters, "PRICE_FILTER");
  if (!lot || !price) return std::nullopt;
  SymbolRules r;
  r.step_size = number(lot->step_size);
  r.min_qty = number(lot->min_qty);
  r.tick_size = number(price->tick_size);
  if (const SymbolFilter* market = first_filter(entry->filters, "MARKET_LOT_SIZE"))
    if (const double max = number(market->max_qty); max > 0.0) r.market_max_qty = max;
  if (const SymbolFilter* notional = first_filter(entry->filters, "MIN_NOTIONAL")) r.min_notional = number(notional->notional);
  r.trading = !entry->status || *entry->status == "TRADING";
  if (!(r.step_size > 0.0) || !(r.tick_size > 0.0)) return std::nullopt;
  return r;
}

bh::BinanceResult<SymbolRules> symbol_rules(ExchangeManager& manager, std::string_view symbol, std::stop_token stop) {
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  auto body = bh::public_get(manager.client(), "/fapi/v1/exchangeInfo?symbol=" + std::string(symbol), std::move(stop));
  if (!body) return bh::failure(std::move(body.error()));
  if (auto rules = parse_symbol_rules(*body, symbol)) return *rules;
  return bh::failure(bh::BinanceError::rejected(0, "no trading rules for " + std::string(symbol)));
}

}  // namespace velmora::exchange::live_orders

namespace velmora::exchange {

StopAttempt stop_attempt(double level, double size, const ProtectiveListing* listing) {
  StopAttempt out{level, size, {}};
  if (listing)
    for (const auto* orders : {&listing->orders, &listing->others})
      for (const OwnProtective& o : *orders)
        out.listed.push_back(fmt::format("{}{}@{}x{}", o.order, o.take_profit ? 't' : 's', o.trigger,
                                         o.size ? *o.size : -1.0));
  std::ranges::sort(out.listed);
  return out;
}

bool same_attempt(const StopAttempt& was, const StopAttempt& now, double tick) {
  const double tolerance = tick > 0 ? tick / 2 : 1e-6 * std::fabs(now.level);
  return std::fabs(was.level - now.level) <= tolerance + 1e-12 &&
         std::fabs(was.size - now.size) <= std::max(std::fabs(now.size), 1.0) * 1e-9 && was.listed == now.listed;
}

void count_lost(std::optional<LostPlacements>& memory, StopAttempt now, double tick) {
  if (memory && same_attempt(memory->at, now, tick)) {
    ++memory->count;
    return;
  }
  memory = LostPlacements{std::move(now), 1};
}

bool lost_held(const std::optional<LostPlacements>& memory, const StopAttempt& now, double tick) {
  return memory && memory->count >= kLostPlacementsHeld && same_attempt(memory->at, now, tick);
}

}  // namespace velmora::exchange
