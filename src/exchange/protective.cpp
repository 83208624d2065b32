/*
 * Places, lists, resizes and cancels stop and take-profit orders on Binance futures, and sets
 * leverage and margin type there, handing venue-backed credentials to the venue adapter instead. A
 * placement first stores its request with the manager, then sends it, and a reply that gets lost
 * is settled by reading the open algo orders back and matching them to that request. Two stores in
 * the manager carry this state between calls: the own orders already known by id, and the
 * protective requests still waiting for one. The listing routine both reads and updates them, so
 * placement recovery and resizing depend on it.
 */
#include "exchange/protective.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "exchange/manager.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/orders.hpp"
#include "exchange/own_orders.hpp"
#include "exchange/protective_ids.hpp"
#include "exchange/providers/rest.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/spec.hpp"
#include "json/text.hpp"
#include "platform/tasks.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::live_orders {

// The order sits on the closing side, so a long gets SELL and a short gets BUY. closePosition=true
// goes out without a quantity: the trigger closes the whole position, whatever its size is by
// then. The timestamp comes from the caller, so the sent request and the stored one carry the same
// time.
std::string protective_query(std::string_view symbol, bool is_long, bool take_profit, double trigger_price,
                             std::uint64_t timestamp) {
  return "algoType=CONDITIONAL&symbol=" + std::string(symbol) + "&side=" + (is_long ? "SELL" : "BUY") +
         "&type=" + (take_profit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET") +
         "&triggerPrice=" + format_decimal(trigger_price) +
         "&closePosition=true&workingType=CONTRACT_PRICE&timestamp=" + std::to_string(timestamp);
}

// Unlike the whole-position form, this one names a fixed quantity and is marked reduceOnly, so it
// can shrink a position but not open or flip one. It doesn't follow later size changes;
// fit_protectives replaces it when the position no longer matches.
std::string sized_protective_query(std::string_view symbol, bool is_long, bool take_profit, double trigger_price,
                                   double quantity, std::uint64_t timestamp) {
  return "algoType=CONDITIONAL&symbol=" + std::string(symbol) + "&side=" + (is_long ? "SELL" : "BUY") +
         "&type=" + (take_profit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET") +
         "&triggerPrice=" + format_decimal(trigger_price) + "&quantity=" + format_decimal(quantity) +
         "&reduceOnly=true&workingType=CONTRACT_PRICE&timestamp=" + std::to_string(timestamp);
}

providers::binance_http::BinanceResult<void> set_leverage(ExchangeManager& manager,
                                                          const vault::ExchangeCredential& credential,
                                                          std::string_view symbol, std::uint8_t leverage,
                                                          std::stop_token stop) {
  namespace bh = providers::binance_http;
  // The symbol is pasted into the query text as it stands, so it has to pass the check before the
  // string is built.
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  // std::to_string promotes the 8-bit leverage to int, so 20 is written as "20" and not as a
  // character.
  const std::string query = "symbol=" + std::string(symbol) + "&leverage=" + std::to_string(leverage) +
                            "&timestamp=" + std::to_string(time_value());
  auto reply = bh::signed_request(manager.client(), "POST", "/fapi/v1/leverage", query, credential, std::move(stop));
  if (!reply) return bh::failure(std::move(reply.error()));
  return {};
}

}  // namespace velmora::exchange::live_orders

namespace velmora::exchange::orders {
namespace {

bool is_binance(const vault::ExchangeCredential& c) { return c.exchange_id == "binance"; }
// Public calls that serve both kinds test this first and is_binance second; a credential that is
// neither gets no_order_path() before any request goes out.
bool is_venue(const vault::ExchangeCredential& c) { return venue::adapter::is_supported(c.exchange_id); }

// Adds the timestamp itself, so callers must pass a query without one. "symbol=BTCUSDT" becomes
// "symbol=BTCUSDT&timestamp=...", and an empty query becomes "timestamp=..." with no leading
// ampersand.
bh::BinanceResult<std::string> send(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                      std::string_view method, std::string_view path, const std::string& query,
                                      std::stop_token stop) {
  return bh::signed_request(manager.client(), method, path,
                            query + (query.empty() ? "" : "&") + "timestamp=" + std::to_string(live_orders::time_value()),
                            credential, std::move(stop));
}

std::optional<std::int64_t> integer_member(const json::Value& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library counts unsigned values as integers too, and one above the signed maximum
  // would wrap to a negative id when read as int64. 9223372036854775808 therefore reads as absent,
  // as does a number written with a fraction.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > kMax) return std::nullopt;
  return it->get<std::int64_t>();
}

// Binance writes prices and sizes as decimal text.
std::optional<double> decimal_member(const json::Value& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  const auto v = providers::rest::parse_decimal(it->get<std::string>());
  if (!v) return std::nullopt;
  return *v;
}

// Both parts must hold: a code counts only when the exchange itself turned the request down, not
// when the transport failed.
bool rejected_with(const bh::BinanceError& e, std::int64_t code) {
  return e.kind == bh::BinanceError::Kind::Rejected && e.code == code;
}

// A member that is not text reads as empty, never as a type error.
std::string text_member(const json::Value& o, const char* name) {
  const auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool true_member(const json::Value& o, const char* name) {
  const auto it = o.find(name);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// A listed algo order of someone else's that the ask wants: on the closing side of its position, closing it or
// reduce-only.
bool closes(const json::Value& a, const ListingAsk& ask) {
  // With the direction unset, the ask wants no foreign orders at all. Set to true it looks for
  // SELL orders, since those close a long.
  if (!ask.others_closing_long) return false;
  if (text_member(a, "side") != (*ask.others_closing_long ? "SELL" : "BUY")) return false;
  return true_member(a, "closePosition") || true_member(a, "reduceOnly");
}

// A request whose reply was lost may rest all the same: the listing matches it to its stored request, asked again
// after each of the read side's waits. Not listed after them: `unplaced` is the answer; a listing that cannot be
// read leaves the request unconfirmed.
bh::BinanceResult<std::int64_t> look_up_request(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                                std::string_view symbol, std::int64_t key, bh::BinanceError unplaced,
                                                std::stop_token stop) {
  // The first listing is read at once and each wait is followed by another, so n waits give n + 1
  // listings before the request counts as unplaced.
  for (std::size_t round = 0;; ++round) {
    const auto listing = own_protectives(manager, credential, symbol, {}, stop);
    if (!listing) return bh::failure(placed_unconfirmed(key));
    // The listing call above does the matching: when an order fits a stored request,
    // own_protectives writes the order id into it under its key. The store is therefore read after
    // the listing, and the id must also be in that same listing to count as resting.
    for (const ProtectiveRequest& r : manager.protective_requests().of("binance"))
      if (r.protective_id == key && r.order_id &&
          std::ranges::any_of(listing->orders, [&](const OwnProtective& o) { return o.id == *r.order_id; }))
        return *r.order_id;
    if (round == kReadSideWaits.size()) return bh::failure(std::move(unplaced));
    // A stop during the wait proves nothing about the order, so the answer is "unconfirmed" with
    // the key, not "unplaced".
    if (!platform::Runtime::sleep_for(stop, kReadSideWaits[round])) return bh::failure(placed_unconfirmed(key));
  }
}

}  // namespace

bh::BinanceResult<std::int64_t> place_protective(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                                 std::string_view symbol, double trigger_price, bool is_long,
                                                 bool take_profit, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->place_protective(manager, credential, symbol, trigger_price, is_long, take_profit,
                                                    std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  // One time value serves both the stored request and the signed query. Reading the clock twice
  // would let the two drift apart.
  const std::uint64_t at = live_orders::time_value();
  return send_algo_order(manager, credential, symbol, take_profit, trigger_price, at,
                         live_orders::protective_query(symbol, is_long, take_profit, trigger_price, at),
                         std::move(stop));
}

bh::BinanceResult<std::int64_t> place_sized_protective(ExchangeManager& manager,
                                                       const vault::ExchangeCredential& credential,
                                                       std::string_view symbol, double trigger_price, bool is_long,
                                                       bool take_profit, double quantity, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->place_sized_protective(manager, credential, symbol, trigger_price, is_long,
                                                          take_profit, quantity, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(quantity > 0)) return bh::failure(bh::BinanceError::rejected(0, "no quantity"));
  const std::uint64_t at = live_orders::time_value();
  return send_algo_order(manager, credential, symbol, take_profit, trigger_price, at,
                         live_orders::sized_protective_query(symbol, is_long, take_profit, trigger_price, quantity, at),
                         std::move(stop));
}

// Rounds a held size down to whole steps, so the order never asks for more than is held: 0.129 at
// step 0.01 gives 0.12. The 1e-9 guards exact multiples: 0.3 / 0.1 is 2.9999999999999996 in binary
// and would floor to 2 steps instead of 3. Rounding to eight decimals then turns
// 0.30000000000000004 back into 0.3. Zero means nothing can be placed: no holding, no usable step,
// or a result under the minimum quantity.
double sized_quantity(double held, const SymbolRules& rules) {
  if (!(held > 0) || !(rules.step_size > 0)) return 0.0;
  const double q = std::round(std::floor(held / rules.step_size + 1e-9) * rules.step_size * 1e8) / 1e8;
  return q < rules.min_qty ? 0.0 : q;
}

bool close_position_exists(const bh::BinanceError& error) { return rejected_with(error, -4130); }

// Shared end of both placement calls. The returned id comes from the reply, from an own order
// already resting at the same trigger, or from the listing when the reply was lost.
bh::BinanceResult<std::int64_t> send_algo_order(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                                std::string_view symbol, bool take_profit, double trigger,
                                                std::uint64_t at, const std::string& query, std::stop_token stop) {
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  // Known before it goes out: a reply lost on the way back still leaves an order the listing can own.
  const std::int64_t key = protective_ids::next(take_profit);
  // Recording has to come before sending: look_up_request can only recognise an order whose
  // request is already stored.
  manager.protective_requests().record(
      ProtectiveRequest{"binance", std::string(symbol), take_profit, trigger, at, key, std::nullopt});
  auto reply = bh::signed_request(manager.client(), "POST", "/fapi/v1/algoOrder", query, credential, stop);
  if (!reply) {
    const bh::BinanceError& e = reply.error();
    // One of that direction already rests: an own one at the trigger is the answer.
    if (close_position_exists(e)) {
      const auto listing = own_protectives(manager, credential, symbol, {}, stop);
      // The trigger is compared with a relative margin, since it has been through decimal text: at
      // 50000 the two may differ by 0.00005. If no own order matches, or the listing fails, the
      // exchange's refusal is returned.
      if (listing)
        for (const OwnProtective& o : listing->orders)
          if (o.take_profit == take_profit && std::fabs(o.trigger - trigger) <= 1e-9 * std::fabs(trigger))
            return o.id;
      return bh::failure(e);
    }
    // Any other kind of error is a definite answer and is returned directly. These two leave open
    // whether the order reached the exchange, so they go on to the lookup.
    if (e.kind != bh::BinanceError::Kind::Unknown && e.kind != bh::BinanceError::Kind::NetworkUnavailable)
      return bh::failure(e);
    return look_up_request(manager, credential, symbol, key, e, std::move(stop));
  }
  const auto algo = json::read_text<RawAlgo>(*reply);
  // The exchange did reply here, but the text can't be read. An order may well exist, so this is
  // handled like a lost reply.
  if (!algo) return look_up_request(manager, credential, symbol, key, bh::BinanceError::unknown(), std::move(stop));
  if (algo->algo_id > 0) {
    // Storing the id as an own order lets later listings recognise it directly. Answering the
    // request ties the id to its key, so it no longer waits for a match.
    manager.own_orders().record(OwnOrderKind::Algo, symbol, algo->algo_id, live_orders::time_value());
    manager.protective_requests().answer("binance", key, algo->algo_id);
  }
  return algo->algo_id;
}

bh::BinanceResult<std::string> algo_status(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                           std::string_view symbol, std::int64_t id, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->protective_status(manager, credential, symbol, id, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  for (int attempt = 0;; ++attempt) {
    auto reply = send(manager, credential, "GET", "/fapi/v1/algoOrder", "algoId=" + std::to_string(id), stop);
    // Only the "order does not exist" refusal is retried, once per configured wait. Other errors,
    // the last attempt and a stop during the wait all return the error at hand.
    if (!reply) {
      // A fresh algo order can be briefly unknown to the read side.
      if (attempt < static_cast<int>(kReadSideWaits.size()) && rejected_with(reply.error(), -2013) &&
          platform::Runtime::sleep_for(stop, kReadSideWaits[static_cast<std::size_t>(attempt)]))
        continue;
      return bh::failure(std::move(reply.error()));
    }
    const auto algo = json::read_text<RawAlgo>(*reply);
    if (!algo || !algo->algo_status) return bh::failure(bh::BinanceError::network_unavailable());
    return *algo->algo_status;
  }
}

// Looks through the plain and the algo open orders in turn and returns on the first hit. False is
// given only after both lists were read; a list that fails or can't be parsed yields an error, so
// that "unreadable" is never taken for "gone".
bh::BinanceResult<bool> protective_rests(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                         std::string_view symbol, std::int64_t id, std::stop_token stop) {
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  for (const auto& [path, member] : {std::pair{"/fapi/v1/openOrders", "orderId"},
                                     std::pair{"/fapi/v1/openAlgoOrders", "algoId"}}) {
    auto reply = send(manager, credential, "GET", path, "symbol=" + std::string(symbol), stop);
    if (!reply) return bh::failure(std::move(reply.error()));
    const auto ids = live_orders::open_order_ids(*reply, member);
    if (!ids) return bh::failure(bh::BinanceError::unknown());
    if (std::ranges::find(*ids, id) != ids->end()) return true;
  }
  return false;
}

bh::BinanceResult<void> cancel_protective(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                          std::string_view symbol, std::int64_t id, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->cancel_protective(manager, credential, symbol, id, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  auto reply = send(manager, credential, "DELETE", "/fapi/v1/algoOrder", "algoId=" + std::to_string(id), stop);
  if (reply) return {};
  // Only these two refusals can mean the order no longer exists. Every other error goes straight
  // back to the caller.
  if (!rejected_with(reply.error(), -2011) && !rejected_with(reply.error(), -2013))
    return bh::failure(std::move(reply.error()));
  // "Unknown order" is also the answer of a busy matching engine: the stop is gone only when no list shows it.
  const auto rests = protective_rests(manager, credential, symbol, id, std::move(stop));
  if (!rests) return bh::failure(rests.error());
  // Still listed, so the cancel did not take effect and the original refusal is returned. When
  // neither list shows the id, the cancel counts as done, which makes cancelling an already
  // vanished order a success.
  if (*rests) return bh::failure(std::move(reply.error()));
  return {};
}

// True means the account holds long and short sides separately (hedge mode), false means one net
// position.
bh::BinanceResult<bool> position_mode(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                      std::string_view symbol, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->position_mode(manager, credential, symbol, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  auto reply = send(manager, credential, "GET", "/fapi/v1/positionSide/dual", "", stop);
  if (!reply) return bh::failure(std::move(reply.error()));
  const auto dual = json::read_text<RawDualSide>(*reply);
  if (!dual) return bh::failure(bh::BinanceError::network_unavailable());
  return dual->dual_side_position;
}

bh::BinanceResult<void> set_isolated_margin(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                            std::string_view symbol, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->set_isolated_margin(manager, credential, symbol, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  auto reply = send(manager, credential, "POST", "/fapi/v1/marginType",
                      "symbol=" + std::string(symbol) + "&marginType=ISOLATED", stop);
  // Binance answers -4046 when the margin type is already the requested one, so that refusal
  // counts as success and the call can be repeated freely.
  if (!reply && !rejected_with(reply.error(), -4046)) return bh::failure(std::move(reply.error()));
  return {};
}

bh::BinanceResult<void> set_leverage(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                     std::string_view symbol, std::uint8_t leverage, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->set_leverage(manager, credential, symbol, leverage, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  auto first = live_orders::set_leverage(manager, credential, symbol, leverage, stop);
  // Only -1000 is tried again, and only once, after 400 ms. The second call builds its query anew
  // and so carries a fresh timestamp. A stop during the pause returns the first error.
  if (first || !rejected_with(first.error(), -1000)) return first;
  if (!platform::Runtime::sleep_for(stop, std::chrono::milliseconds(400))) return first;
  return live_orders::set_leverage(manager, credential, symbol, leverage, std::move(stop));
}

bh::BinanceResult<std::uint64_t> open_orders(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                             std::string_view symbol, std::stop_token stop) {
  if (is_venue(credential)) return venue::venue_adapter()->open_orders(manager, credential, symbol, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  // Plain and algo orders live in separate lists, so the total needs both. If either fails, the
  // whole call fails rather than returning a count that is too low.
  std::uint64_t total = 0;
  for (const char* path : {"/fapi/v1/openOrders", "/fapi/v1/openAlgoOrders"}) {
    auto reply = send(manager, credential, "GET", path, "symbol=" + std::string(symbol), stop);
    if (!reply) return bh::failure(std::move(reply.error()));
    const auto count = live_orders::open_order_count(*reply);
    if (!count) return bh::failure(bh::BinanceError::unknown());
    total += *count;
  }
  return total;
}

// Brings the sized protective orders of a symbol in line with the position's current size, keeping
// trigger and direction, and returns pairs of old and new id. An empty result means nothing had to
// change, or there is no position large enough to protect.
bh::BinanceResult<std::vector<ProtectiveReplacement>> fit_protectives(ExchangeManager& manager,
                                                                     const vault::ExchangeCredential& credential,
                                                                     std::string_view symbol, std::stop_token stop,
                                                                     std::span<const std::int64_t> named) {
  if (is_venue(credential))
    return venue::venue_adapter()->fit_protectives(manager, credential, symbol, std::move(stop), named);
  if (!is_binance(credential)) return bh::failure(no_order_path());
  const auto account = account_snapshot(manager, credential, stop);
  if (!account) return bh::failure(account.error());
  const auto row = std::ranges::find(account->positions, symbol, &PositionRow::symbol);
  // Flat: the gone-position path settles what rests.
  if (row == account->positions.end() || row->position_amt == 0.0) return {};
  const auto rules = symbol_rules(manager, credential, symbol, stop);
  if (!rules) return bh::failure(rules.error());
  // Shorts have a negative amount, so the size is taken from the absolute value; the sign is used
  // further down to choose the side.
  const double size = sized_quantity(std::fabs(row->position_amt), *rules);
  if (!(size > 0)) return {};
  const auto listing = own_protectives(manager, credential, symbol, {.named = {named.begin(), named.end()}}, stop);
  if (!listing) return bh::failure(listing.error());
  std::vector<ProtectiveReplacement> replaced;
  // An error is reported only while nothing has been replaced. After that the pairs so far are
  // returned, because the caller needs the new ids in place of the old ones.
  const auto failed = [&](bh::BinanceError e) -> bh::BinanceResult<std::vector<ProtectiveReplacement>> {
    if (replaced.empty()) return bh::failure(std::move(e));
    return replaced;
  };
  for (const OwnProtective& o : listing->orders) {
    // Orders without a size, such as those that close the whole position, need no fitting. Half a
    // step separates real differences from rounding noise: at step 0.001, an order of 0.8 against
    // a position of 0.5 is replaced, while a gap of 0.0000001 is not.
    if (!o.size || std::fabs(*o.size - size) <= rules->step_size / 2) continue;
    // The new order first: a failed placement leaves the old one resting.
    auto placed = place_sized_protective(manager, credential, symbol, o.trigger, row->position_amt > 0,
                                         o.take_profit, size, stop);
    if (!placed) return failed(std::move(placed.error()));
    // Noted before the cancel, so the new id reaches the caller even when removing the old order
    // fails.
    replaced.push_back({o.id, *placed});
    if (auto cancelled = cancel_protective(manager, credential, symbol, o.id, stop); !cancelled)
      return failed(std::move(cancelled.error()));
  }
  return replaced;
}

// Sorts the open algo orders of a symbol into own ones and, if asked, foreign ones that close the
// position. An order is own when its id is already recorded, when the ask names it, or when it
// matches a stored request. It also writes to the manager's stores, so it is more than a read.
bh::BinanceResult<ProtectiveListing> own_protectives(ExchangeManager& manager,
                                                     const vault::ExchangeCredential& credential,
                                                     std::string_view symbol, const ListingAsk& ask,
                                                     std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->own_protectives(manager, credential, symbol, ask, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  auto reply = send(manager, credential, "GET", "/fapi/v1/openAlgoOrders", "symbol=" + std::string(symbol), stop);
  if (!reply) return bh::failure(std::move(reply.error()));
  // Parsing without exceptions turns malformed text into a discarded value, which is not an array
  // and so ends in the error below. An error object from the exchange ends there too.
  const json::Value list = json::Value::parse(*reply, nullptr, false);
  if (!list.is_array()) return bh::failure(bh::BinanceError::unknown());
  std::vector<std::int64_t> known;
  for (const OwnOrder& o : manager.own_orders().snapshot())
    if (o.kind == OwnOrderKind::Algo && o.symbol == symbol) known.push_back(o.id);
  ProtectiveListing out;
  std::vector<std::int64_t> listed;
  for (const json::Value& a : list) {
    if (!a.is_object()) continue;
    const auto id = integer_member(a, "algoId");
    if (!id || *id <= 0) continue;
    // Collected before the type and trigger filters, so that pruning sees each valid id the
    // exchange lists, including orders this function doesn't return.
    listed.push_back(*id);
    const std::string type = text_member(a, "orderType");
    if (type != "STOP_MARKET" && type != "TAKE_PROFIT_MARKET") continue;
    const auto trigger = decimal_member(a, "triggerPrice");
    if (!trigger || !(*trigger > 0)) continue;
    OwnProtective o;
    o.order = std::to_string(*id);
    o.id = *id;
    o.take_profit = type == "TAKE_PROFIT_MARKET";
    o.trigger = *trigger;
    o.closes_position = true_member(a, "closePosition");
    // The size stays unset for whole-position orders and for a quantity that can't be read, which
    // is how fit_protectives knows to skip them.
    if (!o.closes_position) o.size = decimal_member(a, "quantity");
    const auto created = integer_member(a, "createTime");
    // Zero stands for an unknown creation time.
    o.placed_at = created && *created > 0 ? static_cast<std::uint64_t>(*created) : 0;
    const double tolerance = 1e-9 * std::fabs(o.trigger);
    if (std::ranges::find(known, o.id) == known.end() && std::ranges::find(ask.named, o.id) == ask.named.end()) {
      const auto request = manager.protective_requests().match("binance", symbol, o.take_profit, o.trigger,
                                                               tolerance, o.placed_at, o.id);
      // No stored request explains this order, so it isn't own. It is returned among the others
      // only when the ask wants foreign closing orders, and is otherwise dropped.
      if (!request) {
        if (closes(a, ask)) out.others.push_back(std::move(o));
        continue;
      }
      // A match found once is kept: the id is recorded as own, so the next listing knows it
      // without matching. Answering the request is also what look_up_request waits for.
      manager.own_orders().record(OwnOrderKind::Algo, symbol, o.id, o.placed_at);
      if (request->protective_id) manager.protective_requests().answer("binance", *request->protective_id, o.id);
    }
    // Holds the widest margin among the own orders. It grows with the trigger, so triggers of
    // 50000 and 60000 give 0.00006.
    out.tolerance = std::max(out.tolerance, tolerance);
    out.orders.push_back(std::move(o));
  }
  // Reached only after a complete, readable listing. A failed read returns earlier, so it can't
  // cause requests to be pruned as if their orders were missing.
  if (ask.prune)
    manager.protective_requests().prune_symbol("binance", symbol, listed, ask.named, live_orders::time_value());
  return out;
}

// Venues receive the whole listed order, while Binance needs only its numeric id. An unsupported
// credential is refused inside cancel_protective.
bh::BinanceResult<void> cancel_listed(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                      std::string_view symbol, const OwnProtective& order, std::stop_token stop) {
  if (is_venue(credential))
    return venue::venue_adapter()->cancel_listed(manager, credential, symbol, order, std::move(stop));
  return cancel_protective(manager, credential, symbol, order.id, std::move(stop));
}

bh::BinanceResult<void> cancel_all(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                   std::string_view symbol, std::stop_token stop) {
  if (is_venue(credential)) return venue::venue_adapter()->cancel_all(manager, credential, symbol, std::move(stop));
  if (!is_binance(credential)) return bh::failure(no_order_path());
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  const std::string query = "symbol=" + std::string(symbol);
  // Both deletions go out before either result is examined, so a failure on the plain orders
  // doesn't keep the algo orders from being cancelled. If both fail, the plain error is returned;
  // on any error, one of the two lists may already be cleared.
  auto plain = send(manager, credential, "DELETE", "/fapi/v1/allOpenOrders", query, stop);
  auto algo = send(manager, credential, "DELETE", "/fapi/v1/algoOpenOrders", query, stop);
  if (!plain) return bh::failure(std::move(plain.error()));
  if (!algo) return bh::failure(std::move(algo.error()));
  return {};
}

}  // namespace velmora::exchange::orders
