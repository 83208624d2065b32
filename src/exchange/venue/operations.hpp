#pragma once
// The adapter's operations on the seven venues, answered in the Binance path's terms: account state, market
// orders and lookup, protective orders and fills, open orders and cancels.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/fills.hpp"
#include "exchange/key_flags.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/own_orders.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/pool.hpp"

namespace velmora::exchange::venue::adapter {

// ---- account state -------------------------------------------------------------------------------------------

enum class HedgeAnswer : std::uint8_t { Hedged, OneWay, NotTold };
HedgeAnswer hedge_mode_of(std::string_view venue, const client::Value& reply);
HedgeAnswer bybit_hedge_mode_of(const client::Value& reply);

struct BybitKeyPermissions {
  bool trade = false;
  bool withdraw = false;
  bool transfer = false;
  bool operator==(const BybitKeyPermissions&) const = default;
};
BybitKeyPermissions bybit_key_permissions(const client::Value& reply);
std::string plain_symbol_of(std::string_view symbol);
// The system symbol of a position's unified symbol when it is the venue's linear perpetual in `margin`; any other
// contract answers its unified symbol unchanged.
std::string position_symbol_of(std::string_view symbol, MarginCurrency margin);

BinanceResult<bool> position_mode(VenuePool& pool, const vault::ExchangeCredential& credential,
                                  std::string_view symbol);
BinanceResult<AccountSnapshot> account_snapshot(VenuePool& pool, const vault::ExchangeCredential& credential);

// ---- orders ----------------------------------------------------------------------------------------------------

// The fields the adapter reads of a unified order.
struct VenueOrder {
  std::optional<std::string> id;
  std::optional<std::string> client_order_id;
  std::optional<std::string> status;
  std::optional<std::string> side;
  std::optional<double> price;
  std::optional<double> average;
  std::optional<double> amount;
  std::optional<double> filled;
  std::optional<bool> reduce_only;
  std::optional<double> trigger_price;
  std::optional<double> stop_price;
  std::optional<double> take_profit_price;
  std::optional<double> stop_loss_price;
  std::optional<std::int64_t> timestamp;
  std::optional<std::int64_t> last_update_timestamp;
  bool close_position = false;  // the venue shows it closing the whole position, whatever its size or flags say
  client::Value raw;  // for the status word
};
VenueOrder order_from(const client::Value& order);
void append_orders(const client::Value& list, std::vector<VenueOrder>& out);

// The fill test: a fill price above 0 (the average, else the price) and a filled amount above 0.
std::optional<MarketFill> fill_of(const VenueOrder& order, double contract_size);

// Where the venue's stops carry the position's size (and for a reduce on BingX), the application's own resting
// orders are brought to the new size after the fill (see ProtectiveFit).
BinanceResult<MarketFill> market_order(VenuePool& pool, const vault::ExchangeCredential& credential,
                                       std::string_view symbol, double quantity, bool buy, bool reduce_only,
                                       std::optional<std::string_view> client_order_id, std::stop_token stop = {},
                                       ProtectiveFit* fit = nullptr);
BinanceResult<OrderProgress> order_by_client_id(VenuePool& pool, const vault::ExchangeCredential& credential,
                                                std::string_view symbol, std::string_view client_order_id);
// Brings the application's own resting protective orders of the symbol to the position's size on a venue whose
// protectives carry the full size, and the own sized ones on BingX; nothing on the others. `named`: as
// ProtectiveFit's.
BinanceResult<std::vector<ProtectiveReplacement>> fit_protectives(VenuePool& pool,
                                                                  const vault::ExchangeCredential& credential,
                                                                  std::string_view symbol,
                                                                  std::span<const std::int64_t> named = {});
// The client's lock is held from the market lookup to the end of the query only.
BinanceResult<ClosedOrders> closed_orders(VenuePool& pool, const vault::ExchangeCredential& credential,
                                          std::string_view symbol);

// ---- protective orders -----------------------------------------------------------------------------------------

enum class ProtectiveKind : std::uint8_t { StopLoss = 0, TakeProfit = 1 };

struct RestingProtective {
  std::string id;
  bool own = false;
  std::uint32_t slot = 16;
  double trigger = 0.0;
  double amount = 0.0;
  ProtectiveKind kind = ProtectiveKind::StopLoss;
  bool foreign = false;
  bool anonymous = false;  // listed without a client order id
  std::string client_id;
  std::uint64_t placed_at = 0;  // the order's own time as listed, 0 when the listing gives none
  std::optional<std::string> side;  // "buy" or "sell" as listed
  std::optional<bool> reduce_only;
  bool closes_position = false;  // closes the whole position as the venue shows it
  bool operator==(const RestingProtective&) const = default;
};

ProtectiveKind kind_of_id(std::int64_t protective_id);
std::uint64_t created_at_of_id(std::int64_t protective_id);
std::string protective_client_id(const VenueSpec& spec, std::int64_t protective_id, std::uint32_t slot);
client::Value order_params(const VenueSpec& spec, ProtectiveKind kind, double trigger, std::string_view client_id);
struct KindAndTrigger {
  ProtectiveKind kind;
  double trigger;
};
std::optional<KindAndTrigger> protective_kind(const VenueOrder& order, const std::optional<VenuePosition>& position);
// Recognised as made by this system (or by nobody): `vk`, "0x" and all-digit ids are not foreign.
bool is_foreign(std::string_view client_order_id);
std::vector<RestingProtective> protective_records(const VenueSpec& spec, const std::vector<VenueOrder>& orders,
                                                  const std::optional<VenuePosition>& position,
                                                  std::optional<std::int64_t> own_id);
// How far a listed trigger may lie from the one placed: half the market's tick, else 1e-9 of the price.
double trigger_tolerance(const VenueMarket& market, double trigger);
// The protective id and slot an own client id was made from: read back from the id's text, or for the numeric
// style (a hash) tried against the protective ids `placed`; none for any other id.
std::optional<std::pair<std::int64_t, std::uint32_t>> own_id_of(const VenueSpec& spec, std::string_view client_id,
                                                                std::span<const std::int64_t> placed = {});
// The symbol a venue's stored requests are kept under: the system's for the venue's linear perpetual.
std::string request_symbol(const VenueSpec& spec, const VenueMarket& market);
// The stored requests of the venue and the market that carry a protective id, the newest first.
std::vector<ProtectiveRequest> requests_of(const VenueSpec& spec, const VenueMarket& market,
                                           const ProtectiveRequests* requests);
std::vector<std::int64_t> requested_ids(const std::vector<ProtectiveRequest>& requests);
// The protective id each record was placed under, by position; none for an order this system did not place. An
// own client id is read back (a numeric one against the stored requests); an order listed without one answers
// the stored request whose reply named it, else the newest one of its kind and trigger made just before its own
// time that no other order answers, and that request learns the order's id; where the venue lists every own order
// with its client id, none. Without `requests` only client ids count. A numeric client id is also tried against
// the `named` ids (those a book names), stored or not.
std::vector<std::optional<std::int64_t>> placed_ids(const VenueSpec& spec, const VenueMarket& market,
                                                    const std::vector<RestingProtective>& records,
                                                    ProtectiveRequests* requests,
                                                    std::span<const std::int64_t> named = {});
// The order of a protective id: the record carrying it in its own client id (`records` read with that id), else
// the record `ids` (of `placed_ids`) gives it; never just the first of the kind, which after a move is the new stop
// beside the old one.
const RestingProtective* find_order(const std::vector<RestingProtective>& records, ProtectiveKind kind,
                                    const std::vector<std::optional<std::int64_t>>& ids, std::int64_t protective_id);
std::vector<const RestingProtective*> orders_of_kind(const std::vector<RestingProtective>& records,
                                                     ProtectiveKind kind);
bool protective_filled(const VenueSpec& spec, const std::vector<VenueOrder>& closed, std::int64_t protective_id,
                       ProtectiveKind kind, std::uint64_t created_at);
// Whether an entry of Bybit's order history is the position's own stop-loss (or take-profit) firing: an order of
// `market_id` on `closing_side` ("Buy" or "Sell"; either when none), Filled or Triggered, named as the slot's order
// of that kind, last updated at or after `since`.
bool bybit_slot_order_fired(const client::Value& entry, std::string_view market_id, ProtectiveKind kind,
                            std::optional<std::string_view> closing_side, std::uint64_t since);
// The stop-loss of the first Bybit position entry with a size; none when unset.
std::optional<double> bybit_position_stop(const client::Value& reply);

// Under the caller's hold of the client's lock. Answers the protective id of the order that rests: this one, or,
// where the venue refuses a second one for the position, an own one already resting at the trigger. A reply lost,
// or a read after an accepted request failing, is looked up (look_up_protective). `beside_whole`: a whole-position
// order of the kind may rest already (a move's old stop, cancelled after), so a refusal that says so sends the
// order sized instead.
BinanceResult<std::int64_t> place_protective(VenueClient& c, const VenueMarket& market, double position_size,
                                             double entry_price, double trigger, std::int64_t protective_id,
                                             std::uint32_t slot, ProtectiveKind kind, std::stop_token stop = {},
                                             bool beside_whole = false);
// The order of a request whose answer is missing: the symbol listed now and after each of the read side's waits,
// `find` picking it out. Found: the protective id. A listing that cannot be read leaves it "placed, unconfirmed"
// (for an `accepted` request the first read may fail: the waits follow); never listed: `unplaced`, or for an
// accepted request "protective not live after placement".
BinanceResult<std::int64_t> look_up_protective(
    VenueClient& c, const VenueMarket& market, const VenuePosition& position, std::int64_t protective_id,
    const std::function<const RestingProtective*(const std::vector<RestingProtective>&)>& find,
    std::optional<BinanceError> unplaced, bool accepted, std::stop_token stop = {});
BinanceResult<std::vector<RestingProtective>> resting_protectives(VenueClient& c, const VenueMarket& market,
                                                                  const std::optional<VenuePosition>& position,
                                                                  std::optional<std::int64_t> own_id);
BinanceResult<std::string> protective_status(VenuePool& pool, const vault::ExchangeCredential& credential,
                                             std::string_view symbol, std::int64_t protective_id);
BinanceResult<std::vector<RawTrade>> my_trades(VenuePool& pool, const vault::ExchangeCredential& credential,
                                               std::string_view symbol, std::uint64_t since_ms);
// One row of the unified fill list as Binance's fill record; `time` only when the row's time is a whole number.
struct TradeRow {
  RawTrade trade;
  std::optional<std::int64_t> time;
};
TradeRow trade_row(const client::Value& row, double contract_size);

// ---- open orders and cancels -----------------------------------------------------------------------------------

client::Value trigger_params(const VenueClient& c);
BinanceResult<std::vector<VenueOrder>> open_orders(VenueClient& c, const VenueMarket& market);
BinanceResult<void> cancel_order(VenueClient& c, const VenueMarket& market, std::string_view id);
BinanceResult<void> cancel_all(VenuePool& pool, const vault::ExchangeCredential& credential, std::string_view symbol);

// ---- OKX algo orders ---------------------------------------------------------------------------------------------

// "vk" and the protective id: the algoClOrdId of the order placed under that id.
std::string okx_own_client_id(std::int64_t protective_id);
// The algoClOrdId that status, amend and cancel name first: a take-profit placed in one order with its stop names
// that order, the stop's id; a take-profit placed on its own is found under its own id after that.
std::string okx_algo_client_id(std::int64_t protective_id);
// The stop trigger of a get-algo-order reply whose first order rests ("live", "pause", "partially_effective").
std::optional<double> okx_algo_state(const client::Value& reply);
// "NEW", "FINISHED" or "CANCELED" for one leg of the first order: resting while the order rests (a take-profit
// only while the order still carries one), fired only when that leg fired (`actualSide`); none when the reply
// names no order.
std::optional<std::string> okx_algo_status(const client::Value& reply, ProtectiveKind kind);
// A take-profit refused for its level (the price already past it).
bool okx_take_refused(std::string_view message);
BinanceResult<client::Value> okx_pending_algos(VenueClient& c, std::string_view market_id, std::string_view ord_type);
// Whether the symbol's pending conditional orders still hold the algoClOrdId.
BinanceResult<bool> okx_algo_rests(VenueClient& c, std::string_view market_id, std::string_view client_id);
// The level in Bybit's position slot of that kind; 0 when the slot is empty or nothing is held.
BinanceResult<double> bybit_slot_level(VenueClient& c, const VenueMarket& market, ProtectiveKind kind);
// Whether Bybit's position still carries the stop-loss or take-profit level of that kind.
BinanceResult<bool> bybit_level_set(VenueClient& c, const VenueMarket& market, ProtectiveKind kind);
// What an algo order of the application's own is placed as: closing a long or a short, with a stop-loss leg, a
// take-profit leg or both at their triggers.
struct OkxOwnAsk {
  bool is_long = true;
  std::optional<double> stop;
  std::optional<double> take;
};
// Sends the algo order `body` makes of the protective id. Refused because OKX holds an order under that algoClOrdId
// (51065): it is this placement when it rests as `ask` describes (instrument, closing side, legs, triggers within
// half a tick), and counts as placed; else the order goes once more under a fresh id, which `protective_id` then
// holds. A second 51065, or an order under the id that cannot be read, is a refusal.
BinanceResult<void> okx_place_own(VenueClient& c, const VenueMarket& market, std::int64_t& protective_id,
                                  const OkxOwnAsk& ask, const std::function<client::Value(std::int64_t)>& body);
std::optional<std::string> algo_id_of(const client::Value& entry);
std::vector<std::string> algo_ids(const client::Value& list);
client::Value algo_cancel_items(std::string_view market_id, const std::vector<std::string>& ids);

// ---- protection kept with the position (OKX, Bybit) -------------------------------------------------------------

// OKX: the symbol's pending conditional and "oco" orders. Own (a `vk` client id): a stop under its id, an "oco"'s
// take-profit leg under the id + 1, a take-profit placed alone under its own id. Anyone else's reduce-only or
// close-the-position ones on the side that closes `ask.others_closing_long` go to `others`.
BinanceResult<ProtectiveListing> okx_listing(VenueClient& c, const VenueMarket& market, const ListingAsk& ask);
// Cancels a listed order by its algoId; not found counts only once the order no longer rests.
BinanceResult<void> okx_cancel_listed(VenueClient& c, const VenueMarket& market, const OwnProtective& order);
// A reduce-only stop of `quantity` (coins, put on the contract step), no closeFraction: the form OKX takes beside
// another close-the-position order of the position, sent by okx_place_own. Not confirmed here.
BinanceResult<void> okx_place_sized_stop(VenueClient& c, const VenueMarket& market, bool is_long,
                                         std::int64_t& protective_id, double trigger, double quantity);
// The own sized stops brought to the position's size: the new one placed first, the old one cancelled after; answers
// each stop placed again, under its new id.
std::vector<ProtectiveReplacement> okx_fit_sized(VenueClient& c, const VenueMarket& market);
// Bybit: the position's stop-loss and take-profit slots, each the caller's own when it holds the level the ask
// expects (within half a tick of it on the tick), else someone else's; both close the whole position.
BinanceResult<ProtectiveListing> bybit_listing(VenueClient& c, const VenueMarket& market, const ListingAsk& ask);

// ---- key permissions ---------------------------------------------------------------------------------------------

KeyFlags okx_key_flags(const client::Value& reply);
// None: the reply is unreadable.
std::optional<KeyFlags> bitget_key_flags(const client::Value& reply);
std::optional<KeyFlags> woo_key_flags(const client::Value& reply, std::string_view api_key);

}  // namespace velmora::exchange::venue::adapter
