#include "bot/engine/market.hpp"

#include <cmath>

#include "exchange/manager.hpp"
#include "lib/app.hpp"
#include "market/manager.hpp"
#include "membership/manager.hpp"
#include "util/text.hpp"

namespace velmora::bot::engine {

std::optional<double> current_price(std::string_view exchange_id, std::string_view symbol, bool spot, lib::App& app,
                                    std::stop_token stop) {
  const auto exchanges = app.state<exchange::ExchangeManager>();
  if (!exchanges) return std::nullopt;
  const auto status = exchanges->fetch_status(exchange_id, symbol, stop);
  const auto price = spot ? status.spot_price : status.futures_price;
  // One bad ticker reply (0, negative, not finite) must not judge exits: it would close a live long as "sl".
  if (!price || !std::isfinite(*price) || !(*price > 0.0)) return std::nullopt;
  return price;
}

std::optional<double> close_price(lib::App& app, const OpenPosition& position, std::stop_token stop) {
  if (auto price = current_price(position.exchange_id, position.symbol, position.bot_kind == BotKind::Spot, app, stop))
    return price;
  if (position.live && std::isfinite(position.entry) && position.entry > 0) return position.entry;
  return std::nullopt;
}

BtcRegime regime_of(const Result<market::BtcMacro>& macro) {
  if (!macro) return BtcRegime::Unknown;
  if (macro->btcd_veto_long || text::ascii_lower(macro->market_phase) == "dumping") return BtcRegime::Break;
  return BtcRegime::Normal;
}

BtcRegime refresh_market(lib::App& app, std::stop_token stop) {
  const auto membership = app.state<membership::MembershipManager>();
  const auto market = app.state<market::MarketManager>();
  if (!membership || !market) return BtcRegime::Unknown;
  return regime_of(market->refresh_macro(membership->api_base(), stop));
}

void market_refresh_task(lib::App& app, std::stop_token stop, std::chrono::milliseconds period) {
  do {
    const BtcRegime regime = refresh_market(app, stop);
    if (stop.stop_requested()) return;
    if (auto bots = app.state<BotManager>()) bots->set_btc_regime(regime);
  } while (platform::Runtime::sleep_for(stop, period));
}

}  // namespace velmora::bot::engine
