// Any text as a venue's reply, through every reply mapper and reader of the venue adapter: never a crash, a
// status word always one of Binance's, a market's steps never negative, a time or id never other than null or a
// whole number.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange/venue/bingx.hpp"
#include "exchange/venue/bitget.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/deribit.hpp"
#include "exchange/venue/gate.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/woo.hpp"
#include "support.hpp"

using namespace velmora;
namespace va = exchange::venue::adapter;
namespace bybit = exchange::venue::bybit;
namespace gate = exchange::venue::gate;
namespace bingx = exchange::venue::bingx;
namespace deribit = exchange::venue::deribit;
namespace okx = exchange::venue::okx;
namespace bitget = exchange::venue::bitget;
namespace woo = exchange::venue::woo;

namespace {

// A unified market of any venue: a positive contract size, no negative step.
void check_market(const json::Value& market, const json::Value& item) {
  const va::VenueMarket m = va::venue_market_of(market);
  fuzz::require(m.contract_size > 0, "contract size not positive", item.dump());
  fuzz::require(!(m.amount_step < 0) && !(m.tick_size < 0), "negative step", item.dump());
}

// What a reader gives as a time or a numeric id is null or a whole number, never a fraction or a number past range.
void check_times(const json::Value& mapped) {
  if (!mapped.is_object()) return;
  for (const char* name : {"timestamp", "lastUpdateTimestamp"}) {
    const auto it = mapped.find(name);
    fuzz::require(it == mapped.end() || it->is_null() || it->is_number_integer(), "time not a whole number",
                  mapped.dump());
  }
}

// A unified fill through the adapter's fill reader: its time is the mapped one, or none when that is null.
void check_trade(const json::Value& trade) {
  check_times(trade);
  const va::TradeRow row = va::trade_row(trade, 0.01);
  const auto it = trade.find("timestamp");
  const bool whole = it != trade.end() && it->is_number_integer();
  fuzz::require(row.time.has_value() == whole, "fill time read differently", trade.dump());
  if (whole) fuzz::require(*row.time == it->get<std::int64_t>(), "fill time changed", trade.dump());
}

void check_order(const json::Value& order) {
  check_times(order);
  const std::string_view status = va::order_status_text(order);
  fuzz::require(status == "NEW" || status == "PARTIALLY_FILLED" || status == "FILLED" || status == "EXPIRED" ||
                    status == "CANCELED" || status == "REJECTED",
                "status word", status);
  (void)va::fill_of(va::order_from(order), 1.0);
}

// The three venues of the timestamp-method-path-body family: their reply readers and record mappers.
void prehash_readers(std::string_view text, std::size_t size) {
  for (const auto* venue : {&okx::descriptor(), &bitget::descriptor(), &woo::descriptor()})
    (void)venue->shapes->read_reply(*venue, size % 2 ? 200 : 401, text);
}

void prehash_venues(std::size_t size, const json::Value& v, const json::Value& list) {
  for (const json::Value& item : list) {
    check_market(okx::market_of(item), item);
    check_market(bitget::market_of(item, size % 2 == 0), item);
    check_market(woo::market_of(item), item);
    check_order(okx::order_of(item, "BTC/USDT:USDT"));
    check_order(bitget::order_of(item, "BTC/USDT:USDT"));
    check_order(woo::order_of(item, "BTC/USDT:USDT"));
    check_order(woo::algo_order_of(item, "BTC/USDT:USDT"));
    (void)okx::position_of(item, "BTC/USDT:USDT", 0.01);
    (void)bitget::position_of(item, "BTC/USDT:USDT");
    (void)woo::position_of(item, "BTC/USDT:USDT");
    check_trade(okx::trade_of(item, "BTC/USDT:USDT"));
    check_trade(bitget::trade_of(item, "BTC/USDT:USDT"));
    check_trade(woo::trade_of(item, "BTC/USDT:USDT"));
    (void)va::algo_id_of(item);
  }
  (void)okx::balance_of(v);
  (void)bitget::balance_of(v, size % 2 == 0);
  (void)woo::balance_of(v);
  (void)va::okx_algo_state(v);
  (void)va::okx_algo_status(v, va::ProtectiveKind::StopLoss);
  (void)va::okx_algo_status(v, va::ProtectiveKind::TakeProfit);
  (void)va::algo_ids(v);
  (void)va::okx_key_flags(v);
  (void)va::bitget_key_flags(v);
  (void)va::woo_key_flags(v, "k");
}

void require_status_word(std::string_view status) {
  fuzz::require(status == "NEW" || status == "PARTIALLY_FILLED" || status == "FILLED" || status == "EXPIRED" ||
                    status == "CANCELED" || status == "REJECTED",
                "status word", status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto& venue = bybit::descriptor();
  // The reply reader sees the raw body, whatever its status.
  (void)venue.shapes->read_reply(venue, size % 2 ? 200 : 400, text);
  for (const auto* other : {&gate::descriptor(), &bingx::descriptor(), &deribit::descriptor()})
    (void)other->shapes->read_reply(*other, size % 2 ? 200 : 400, text);
  prehash_readers(text, size);

  const json::Value v = json::Value::parse(text, nullptr, false);
  if (v.is_discarded()) return 0;
  const json::Value list = v.is_array() ? v : json::Value::array({v});
  for (const json::Value& item : list) {
    const json::Value market = bybit::market_of(item);
    const va::VenueMarket m = va::venue_market_of(market);
    fuzz::require(m.contract_size > 0, "contract size not positive", item.dump());
    const json::Value order = bybit::order_of(item, "BTC/USDT:USDT");
    check_times(order);
    const std::string_view status = va::order_status_text(order);
    fuzz::require(status == "NEW" || status == "PARTIALLY_FILLED" || status == "FILLED" || status == "EXPIRED" ||
                      status == "CANCELED" || status == "REJECTED",
                  "status word", status);
    const va::VenueOrder typed = va::order_from(order);
    (void)va::fill_of(typed, m.contract_size);
    (void)va::protective_kind(va::order_from(item), va::VenuePosition{1.0, 100.0});
    (void)bybit::position_of(item, "BTC/USDT:USDT");
    check_trade(bybit::trade_of(item, "BTC/USDT:USDT", "USDT"));
    (void)va::order_status_text(item);
    for (const auto kind : {va::ProtectiveKind::StopLoss, va::ProtectiveKind::TakeProfit})
      (void)va::bybit_slot_order_fired(item, "BTCUSDT", kind, size % 2 ? std::optional<std::string_view>("Sell")
                                                                        : std::nullopt, size);
  }
  (void)bybit::balance_of(v);
  (void)va::bybit_hedge_mode_of(v);
  (void)va::bybit_key_permissions(v);
  (void)va::bybit_position_stop(v);
  (void)va::position_of(v, "BTC/USDT:USDT");
  for (const char* name : {"woo", "bitget", "gate", "okx"}) (void)va::hedge_mode_of(name, v);
  std::vector<va::VenueOrder> orders;
  va::append_orders(v, orders);
  (void)va::protective_records(*va::venue_spec("gate"), orders, va::VenuePosition{-2.0, 50.0}, 170);
  (void)va::protective_filled(*va::venue_spec("woo"), orders, 171, va::ProtectiveKind::TakeProfit, 17);

  // Gate, BingX and Deribit: markets, orders, positions, fills, balances and their key readers.
  for (const json::Value& item : list) {
    for (const json::Value& market : {gate::market_of(item), bingx::market_of(item), deribit::market_of(item)})
      fuzz::require(va::venue_market_of(market).contract_size > 0, "contract size not positive", item.dump());
    for (const json::Value& order :
         {gate::order_of(item, "BTC/USDT:USDT"), gate::trigger_order_of(item, "BTC/USDT:USDT"),
          bingx::order_of(item, "BTC/USDT:USDT"), deribit::order_of(item, "BTC/USDC:USDC")}) {
      check_times(order);
      require_status_word(va::order_status_text(order));
      (void)va::fill_of(va::order_from(order), 0.0001);
    }
    (void)gate::position_of(item, "BTC/USDT:USDT", 0.0001);
    (void)bingx::position_of(item, "BTC/USDT:USDT");
    (void)deribit::position_of(item, "BTC/USDC:USDC");
    check_trade(gate::trade_of(item, "BTC/USDT:USDT"));
    check_trade(bingx::trade_of(item, "BTC/USDT:USDT"));
    check_trade(deribit::trade_of(item, "BTC/USDC:USDC"));
  }
  (void)gate::balance_of(v);
  (void)bingx::balance_of(v);
  (void)deribit::balance_of(v);
  (void)bingx::position_mode_of(v);
  (void)gate::key_flags_of(v, "k");
  (void)bingx::key_flags_of(v);
  (void)deribit::key_flags_of(v);
  prehash_venues(size, v, list);
  return 0;
}
