/*
 * Puts Bitget's USDT-margined futures behind the shared signed-REST client. descriptor() hands
 * that client the operation and error tables, the signer, the path and parameter hooks, and one
 * stateless Shapes object. A typical Shapes method resolves the unified symbol to Bitget's id,
 * builds a query or body, sends it through data_of, and turns the reply into a unified record with
 * one of the *_of functions. Requests are written with live names; translate swaps in the demo
 * names, and live_coin turns demo coins back on the way in. Ordinary orders and trigger plans use
 * separate endpoints, so the order methods choose between them.
 */
#include "exchange/venue/bitget.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/venue/values.hpp"
#include "json/outside.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::bitget {
namespace {

using adapter::numeric_of;
using adapter::number_or_null;
using adapter::param_flag;
using adapter::positive_number;
using adapter::int_or_null;
using adapter::text_of;
using adapter::unified_symbol;
using adapter::value_get;
using client::client_failure;
using client::ClientResult;
using client::ErrorClass;
using client::Value;
using E = ErrorClass;

// Requests carry these live names in both modes. demo_name compares against these two constants,
// so a product or coin written any other way would reach the demo environment unchanged.
constexpr std::string_view kProduct = "USDT-FUTURES";
constexpr std::string_view kMarginCoin = "USDT";
// The trigger orders the adapter lists and cancels: the position's stop-loss and take-profit plans.
constexpr std::string_view kPlanType = "profit_loss";

// The first field is the key the Shapes methods pass to data_of, so renaming an entry means
// changing its caller too. Keep the array size equal to the number of rows: a larger size would
// compile and leave blank entries at the end.
constexpr std::array<rest::Operation, 16> kOperations{{
    {"markets", "GET", "/api/v2/mix/market/contracts", false, false},
    {"balance", "GET", "/api/v2/mix/account/accounts", true, false},
    {"positions", "GET", "/api/v2/mix/position/all-position", true, false},
    {"marginMode", "POST", "/api/v2/mix/account/set-margin-mode", true, true},
    {"leverage", "POST", "/api/v2/mix/account/set-leverage", true, true},
    {"createOrder", "POST", "/api/v2/mix/order/place-order", true, true},
    {"createPlan", "POST", "/api/v2/mix/order/place-tpsl-order", true, true},
    {"order", "GET", "/api/v2/mix/order/detail", true, false},
    {"openOrders", "GET", "/api/v2/mix/order/orders-pending", true, false},
    {"orderHistory", "GET", "/api/v2/mix/order/orders-history", true, false},
    {"openPlans", "GET", "/api/v2/mix/order/orders-plan-pending", true, false},
    {"planHistory", "GET", "/api/v2/mix/order/orders-plan-history", true, false},
    {"cancelOrder", "POST", "/api/v2/mix/order/cancel-order", true, true},
    {"cancelPlan", "POST", "/api/v2/mix/order/cancel-plan-order", true, true},
    {"myTrades", "GET", "/api/v2/mix/order/fills", true, false},
    {"accountInfo", "GET", "/api/v2/spot/account/info", true, false},
}};

// Codes are kept as text because read_reply reads the reply's code as text. The classes carry
// meaning for callers: 40005 and 40008 are kept apart from the authentication failures as
// InvalidNonce, and 40768, 43001 and 43025 share the OrderNotFound class that fetch_order and
// cancel_order also raise themselves.
constexpr std::array<rest::CodeClass, 26> kErrors{{
    {"40001", E::AuthenticationError}, {"40002", E::AuthenticationError}, {"40003", E::AuthenticationError},
    {"40004", E::AuthenticationError}, {"40005", E::InvalidNonce},        {"40006", E::AuthenticationError},
    {"40008", E::InvalidNonce},        {"40009", E::AuthenticationError}, {"40011", E::AuthenticationError},
    {"40012", E::AuthenticationError}, {"40014", E::PermissionDenied},    {"40037", E::AuthenticationError},
    {"40099", E::AuthenticationError}, {"429", E::RateLimitExceeded},     {"40010", E::RequestTimeout},
    {"40725", E::ExchangeNotAvailable}, {"45001", E::OnMaintenance},      {"40019", E::BadRequest},
    {"40034", E::BadRequest},          {"40309", E::BadSymbol},           {"40754", E::InsufficientFunds},
    {"40762", E::InsufficientFunds},   {"40768", E::OrderNotFound},       {"43001", E::OrderNotFound},
    {"43025", E::OrderNotFound},       {"22002", E::InvalidOrder},
}};

// Folds the states of ordinary orders and of plans into one vocabulary, so a plan that is
// "not_trigger" is open and one that is "triggered" is closed. An unknown state passes through
// unchanged, and fetch_orders then treats it as not open. The result may be a view of the
// argument, which must outlive it.
std::string_view status_of(std::string_view s) {
  if (s == "live" || s == "new" || s == "partially_filled" || s == "not_trigger") return "open";
  if (s == "filled" || s == "executed" || s == "triggered") return "closed";
  if (s == "canceled" || s == "cancelled" || s == "fail_trigger") return "canceled";
  return s;
}

// Accepts a path with or without its leading slash and its api/ prefix: "v2/mix/order/detail",
// "api/v2/mix/order/detail" and "/api/v2/mix/order/detail" all give "/api/v2/mix/order/detail".
std::string raw_path(std::string_view, std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.starts_with("api/")) return "/" + std::string(path);
  return "/api/" + std::string(path);
}

// Rewrites the parameters in place, and only for a sandbox client. Only the top-level productType
// and marginCoin are looked at, so a name nested deeper would stay live. Running it twice does no
// harm, because demo_name leaves a demo name as it is.
void translate(bool sandbox, Value& params) {
  if (!sandbox || !params.is_object()) return;
  for (const char* member : {"productType", "marginCoin"}) {
    const auto it = params.find(member);
    if (it != params.end() && it->is_string()) *it = demo_name(it->get<std::string>());
  }
}

// Some replies hold the list directly, others under a named member. The result is a reference that
// can point into data, so the caller keeps data alive while reading it and checks is_array before
// looping.
const Value& list_of(const Value& data, std::string_view member) {
  return data.is_array() ? data : value_get(data, member);
}

// Every request made by the Shapes methods goes through here. A failure is passed on untouched; on
// success the envelope is dropped and its "data" returned as a value of its own, since the reply
// dies with this call.
ClientResult<Value> data_of(rest::RestClient& c, std::string_view operation, const Value& params) {
  auto reply = c.call(operation, params);
  if (!reply) return reply;
  return Value(value_get(*reply, "data"));
}

// A symbol the client cannot find fails as BadSymbol before anything is sent. The get relies on
// market_of always writing "id" as a string; a null there would throw.
ClientResult<std::string> market_id(const rest::RestClient& c, std::string_view symbol) {
  const Value* m = c.find_market(symbol);
  if (!m) return client_failure(E::BadSymbol, "bitget does not have market symbol " + std::string(symbol));
  return (*m)["id"].get<std::string>();
}

// The three members shared by the margin, leverage, order and cancel bodies. Both names that
// translate rewrites sit at the top level here, where it looks for them.
Value base_params(std::string_view id) {
  return Value{{"symbol", id}, {"productType", kProduct}, {"marginCoin", kMarginCoin}};
}

// Holds no state, so the single kShapes instance serves any number of clients; whatever differs
// between them, such as the sandbox flag and the market list, is read from the RestClient
// argument.
class Shapes final : public rest::VenueShapes {
 public:
  // An empty optional means the body gave no verdict of Bitget's own, and leaves the reply to the
  // caller. A value means the body decided the outcome, as success or as a classified error.
  std::optional<ClientResult<Value>> read_reply(const rest::VenueDescriptor& venue, int status,
                                                std::string_view body) const override {
    // A server error is not read even if it carries a code. Below 500 the body counts more than
    // the HTTP status: a 400 with code 40762 becomes InsufficientFunds.
    if (status >= 500) return std::nullopt;
    Value reply = json::parse_lenient(body);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("code")) return std::nullopt;
    const std::string code = text_of(reply["code"]).value_or("");
    // The whole envelope is returned, not just its payload, because data_of looks up "data" in it
    // afterwards.
    if (code == "00000") return ClientResult<Value>(std::move(reply));
    const std::string msg = text_of(value_get(reply, "msg")).value_or("");
    return ClientResult<Value>(
        std::unexpected(client::ClientError{rest::class_of_code(venue, code), rest::venue_message(venue, code, msg)}));
  }

  // The ids and symbols stored here are what find_market searches later. The sandbox flag goes
  // along so that demo coins get their live names and callers use the same unified symbols in both
  // modes.
  ClientResult<std::vector<Value>> load_markets(rest::RestClient& c) const override {
    auto data = data_of(c, "markets", Value{{"productType", kProduct}});
    if (!data) return std::unexpected(std::move(data.error()));
    std::vector<Value> out;
    if (data->is_array())
      for (const Value& item : *data) out.push_back(market_of(item, c.sandbox()));
    return out;
  }

  ClientResult<Value> fetch_balance(rest::RestClient& c, const Value&) const override {
    auto data = data_of(c, "balance", Value{{"productType", kProduct}});
    if (!data) return data;
    return balance_of(*data, c.sandbox());
  }

  // The symbol filter is ignored: every position of the product is asked for, and the caller
  // narrows the list if it needs to.
  ClientResult<Value> fetch_positions(rest::RestClient& c, const std::vector<std::string>&,
                                      const Value&) const override {
    auto data = data_of(c, "positions", Value{{"productType", kProduct}, {"marginCoin", kMarginCoin}});
    if (!data) return data;
    Value out = Value::array();
    if (data->is_array())
      for (const Value& p : *data) {
        // Positions come with Bitget's id, so the lookup runs from id to market. A position whose
        // market is not known is left out, as it could not be given a unified symbol.
        const Value* m = c.find_market(text_of(value_get(p, "symbol")).value_or(""), true);
        if (m) out.push_back(position_of(p, (*m)["symbol"].get<std::string>()));
      }
    return out;
  }

  // Answers locally without a request, as cancel_all_orders does, so callers must be ready for
  // NotSupported from both.
  ClientResult<Value> fetch_position_mode(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "bitget fetchPositionMode");
  }

  ClientResult<Value> set_margin_mode(rest::RestClient& c, std::string_view mode, std::string_view symbol,
                                      const Value&) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    Value body = base_params(*id);
    // Any mode other than "isolated" is sent as "crossed", including a misspelt one.
    body["marginMode"] = mode == "isolated" ? "isolated" : "crossed";
    return data_of(c, "marginMode", body);
  }

  ClientResult<Value> set_leverage(rest::RestClient& c, std::int64_t leverage, std::string_view symbol,
                                   const Value&) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    Value body = base_params(*id);
    // Leverage goes out as text, like the sizes and prices in the order bodies.
    body["leverage"] = std::to_string(leverage);
    return data_of(c, "leverage", body);
  }

  // Sends either a trigger plan or an ordinary order, depending on whether params carries a
  // trigger price. The plan branch does not read type, price or reduceOnly. The answer holds only
  // the ids and the symbol; status and fills have to be fetched afterwards.
  ClientResult<Value> create_order(rest::RestClient& c, std::string_view symbol, std::string_view type,
                                   std::string_view side, double amount, std::optional<double> price,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const Value& stop = value_get(params, "stopLossPrice");
    const Value& take = value_get(params, "takeProfitPrice");
    // A stop-loss price takes precedence, and the take-profit price is read only when there is no
    // stop. One call therefore places at most one plan, and a position needing both takes two
    // calls.
    const auto trigger = positive_number(stop.is_null() ? take : stop);
    Value body = base_params(*id);
    ClientResult<Value> data;
    if (trigger) {
      // A plan on the position: the side that holds it, closed at market when the mark price reaches the trigger.
      body["planType"] = stop.is_null() ? "profit_plan" : "loss_plan";
      body["triggerPrice"] = text::shortest_decimal(*trigger);
      body["triggerType"] = "mark_price";
      body["executePrice"] = "0";
      // The caller gives the side of the closing order, while Bitget wants the side being held, so
      // the two are opposite. A sell stop at 95 protects a long and goes out as loss_plan with
      // holdSide "buy".
      body["holdSide"] = side == "sell" ? "buy" : "sell";
      body["size"] = text::shortest_decimal(amount);
      if (auto link = text_of(value_get(params, "clientOrderId"))) body["clientOid"] = *link;
      data = data_of(c, "createPlan", body);
    } else {
      // Each ordinary order states isolated margin itself, whatever mode set_margin_mode last
      // asked for.
      body["marginMode"] = "isolated";
      body["size"] = text::shortest_decimal(amount);
      body["side"] = side == "buy" ? "buy" : "sell";
      body["orderType"] = type == "limit" ? "limit" : "market";
      if (price) body["price"] = text::shortest_decimal(*price);
      if (auto link = text_of(value_get(params, "clientOrderId"))) body["clientOid"] = *link;
      body["reduceOnly"] = param_flag(params, "reduceOnly") ? "YES" : "NO";
      data = data_of(c, "createOrder", body);
    }
    if (!data) return data;
    Value order = Value::object();
    // The id is left out rather than set to an empty string, so a caller can tell by its absence
    // that Bitget named no order.
    if (auto order_id = text_of(value_get(*data, "orderId")); order_id && !order_id->empty()) order["id"] = *order_id;
    if (auto link = text_of(value_get(*data, "clientOid"))) order["clientOrderId"] = *link;
    order["symbol"] = std::string(symbol);
    return order;
  }

  // Looks up ordinary orders only, by Bitget's id or by the client's own. Plans are read through
  // fetch_orders with the "trigger" parameter.
  ClientResult<Value> fetch_order(rest::RestClient& c, std::string_view id, bool by_client_id,
                                  std::string_view symbol) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"symbol", *market}, {"productType", kProduct}, {by_client_id ? "clientOid" : "orderId", id}};
    auto data = data_of(c, "order", query);
    if (!data) return data;
    // A successful reply without a record means the order is unknown. Without this check order_of
    // would build a record with an empty id and a null status.
    if (!data->is_object() || data->empty())
      return client_failure(E::OrderNotFound, "bitget order not found: " + std::string(id));
    return order_of(*data, symbol);
  }

  // Two switches choose among four endpoints: the "trigger" parameter picks plans or ordinary
  // orders, and open picks the pending list or the history.
  ClientResult<Value> fetch_orders(rest::RestClient& c, bool open, std::string_view symbol,
                                   std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    const bool plans = param_flag(params, "trigger");
    Value query{{"symbol", *market}, {"productType", kProduct}};
    // The plan type is sent only for plans. Without one in params the position's stop-loss and
    // take-profit plans are listed, the same default that cancel_order uses.
    if (plans) query["planType"] = text_of(value_get(params, "planType")).value_or(std::string(kPlanType));
    if (since) query["startTime"] = *since;
    if (limit) query["limit"] = *limit;
    auto data = data_of(c, plans ? (open ? "openPlans" : "planHistory") : (open ? "openOrders" : "orderHistory"), query);
    if (!data) return data;
    Value out = Value::array();
    const Value& list = list_of(*data, "entrustedList");
    if (list.is_array())
      for (const Value& o : list) {
        Value order = order_of(o, symbol);
        // The endpoint's own split is checked again by unified status, so a "triggered" plan in
        // the pending list is dropped when open orders were asked for. Orders with a null or
        // unknown status are kept only in the history. Since limit is applied by the exchange
        // before this, fewer records than limit does not prove the end of the list.
        if ((order["status"] == "open") == open) out.push_back(std::move(order));
      }
    return out;
  }

  // The caller has to say through "trigger" whether the id belongs to a plan, because the two
  // kinds are cancelled at different endpoints and nothing here tries the other one.
  ClientResult<Value> cancel_order(rest::RestClient& c, std::string_view id, std::string_view symbol,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value body = base_params(*market);
    if (!param_flag(params, "trigger")) {
      body["orderId"] = id;
      auto data = data_of(c, "cancelOrder", body);
      if (!data) return data;
      return Value{{"id", value_get(*data, "orderId")}, {"clientOrderId", value_get(*data, "clientOid")}};
    }
    // This endpoint takes a list of ids even for a single plan; Value::array makes the one entry a
    // JSON array holding an object.
    body["orderIdList"] = Value::array({Value{{"orderId", id}}});
    body["planType"] = text_of(value_get(params, "planType")).value_or(std::string(kPlanType));
    auto data = data_of(c, "cancelPlan", body);
    if (!data) return data;
    // A reply can succeed as a whole and still list plans it did not cancel. Only one id was sent,
    // so a non-empty failureList means this cancellation failed.
    const Value& failed = value_get(*data, "failureList");
    if (failed.is_array() && !failed.empty())
      return client_failure(E::OrderNotFound, "bitget plan order not found: " + std::string(id));
    return Value{{"id", std::string(id)}};
  }

  ClientResult<Value> cancel_all_orders(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "bitget cancelAllOrders");
  }

  // Returns one page of fills starting at since, when given. It does not ask for further pages, so
  // a caller wanting more has to move since forward.
  ClientResult<Value> fetch_my_trades(rest::RestClient& c, std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"symbol", *market}, {"productType", kProduct}};
    if (since) query["startTime"] = *since;
    if (limit) query["limit"] = *limit;
    auto data = data_of(c, "myTrades", query);
    if (!data) return data;
    Value out = Value::array();
    const Value& list = list_of(*data, "fillList");
    if (list.is_array())
      for (const Value& t : list) out.push_back(trade_of(t, symbol));
    return out;
  }
};

// Binds this venue's kScheme to the shared prehash signer, giving the plain function signature
// that the descriptor points to.
void sign_request(const rest::Credentials& credentials, std::uint64_t now_ms, rest::OutgoingRequest& request) {
  prehash::sign(kScheme, credentials, now_ms, request);
}

const Shapes kShapes;

}  // namespace

// Maps just the product type and the margin coin; any other text, a demo name included, comes back
// unchanged.
std::string demo_name(std::string_view live) {
  if (live == kProduct) return "SUSDT-FUTURES";
  if (live == kMarginCoin) return "SUSDT";
  return std::string(live);
}

// The flag keeps live coins such as SOL whole. In demo mode SUSDT becomes USDT, and the length
// check keeps a lone "S" from turning into an empty name.
std::string live_coin(std::string_view coin, bool demo) {
  if (demo && coin.size() > 1 && coin.front() == 'S') coin.remove_prefix(1);
  return std::string(coin);
}

const rest::VenueDescriptor& descriptor() {
  // Built on the first call and kept until the program ends, so the returned reference can be
  // stored.
  static const rest::VenueDescriptor d{"bitget",
                                       kHost,
                                       {},
                                       std::pair<std::string_view, std::string_view>{"paptrading", "1"},
                                       &sign_request,
                                       kOperations,
                                       kErrors,
                                       &kShapes,
                                       &raw_path,
                                       &translate};
  return d;
}

// Builds the market record that the other methods depend on: market_id reads its "id" and
// fetch_positions its "symbol", both of which are always written as strings.
Value market_of(const Value& k, bool demo) {
  const std::string base = live_coin(text_of(value_get(k, "baseCoin")).value_or(""), demo);
  const std::string quote = live_coin(text_of(value_get(k, "quoteCoin")).value_or(""), demo);
  const Value& coins = value_get(k, "supportMarginCoins");
  // Only the first supported margin coin counts, and the quote coin stands in when the list is
  // missing or empty. The market is linear when this settle coin equals the quote.
  const std::string settle =
      coins.is_array() && !coins.empty() ? live_coin(text_of(coins.front()).value_or(""), demo) : quote;
  // The price step is priceEndStep at the price's decimal places.
  std::optional<double> tick;
  const auto places = numeric_of(value_get(k, "pricePlace"));
  const auto end_step = numeric_of(value_get(k, "priceEndStep"));
  // With pricePlace 1 and priceEndStep 5 the step is 5 * 10^-1 = 0.5; with pricePlace 2 and no end
  // step it is 0.01. Places outside 0 to 18 leave the step null.
  if (places && *places >= 0 && *places <= 18) tick = end_step.value_or(1.0) * std::pow(10.0, -*places);
  const std::string type = text_of(value_get(k, "symbolType")).value_or("perpetual");
  const std::string id = text_of(value_get(k, "symbol")).value_or("");
  // contractSize is 1 here and in position_of, so a number of contracts and an amount of the base
  // coin are the same figure. A size step or maximum of zero becomes null, meaning unknown, while
  // a minimum of zero is kept as a real value.
  return Value{{"id", id},
               {"symbol", unified_symbol(base, quote, settle, type == "perpetual", value_get(k, "deliveryTime"), id)},
               {"base", base},
               {"quote", quote},
               {"settle", settle},
               {"swap", type == "perpetual"},
               {"active", value_get(k, "symbolStatus") == "normal"},
               {"linear", settle == quote},
               {"contractSize", 1},
               {"precision",
                {{"amount", number_or_null(positive_number(value_get(k, "sizeMultiplier")))},
                 {"price", number_or_null(tick)}}},
               {"limits",
                {{"amount",
                  {{"min", number_or_null(numeric_of(value_get(k, "minTradeNum")))},
                   {"max", number_or_null(positive_number(value_get(k, "maxMarketOrderQty")))}}},
                 {"cost", {{"min", number_or_null(numeric_of(value_get(k, "minTradeUSDT")))}}}}}};
}

// Reads ordinary orders and plans alike; a non-empty planType is what marks a plan. For example, a
// loss_plan that is "triggered" with size 0.5 and no baseVolume comes out closed, filled 0.5,
// reduce-only, with its trigger price repeated as stopLossPrice.
Value order_of(const Value& o, std::string_view unified_symbol) {
  const std::string plan = text_of(value_get(o, "planType")).value_or("");
  std::string raw_status = text_of(value_get(o, "planStatus")).value_or("");
  // planStatus wins when present; otherwise state is tried, then status. If all are missing the
  // unified status is null, not a guess.
  if (raw_status.empty()) raw_status = text_of(value_get(o, "state")).value_or(text_of(value_get(o, "status")).value_or(""));
  const auto trigger = positive_number(value_get(o, "triggerPrice"));
  const bool loss = plan == "loss_plan" || plan == "pos_loss";
  const bool profit = plan == "profit_plan" || plan == "pos_profit";
  const std::string reduce = text_of(value_get(o, "reduceOnly")).value_or("");
  const std::string status(status_of(raw_status));
  // A plan that fired filled its size; its own record says no more.
  const auto filled = numeric_of(value_get(o, "baseVolume"));
  const auto size = numeric_of(value_get(o, "size"));
  // A position take-profit or stop closes whatever the position holds when it fires.
  const bool whole = plan == "pos_loss" || plan == "pos_profit";
  // Null marks what the record does not say: an ordinary order without reduceOnly gets null, not
  // false. A plan always counts as reduce-only, since it closes a position. For a whole-position
  // plan the amount is null and closePosition true, so callers must not read the missing amount as
  // zero.
  return Value{{"id", text_of(value_get(o, "orderId")).value_or("")},
               {"clientOrderId", text_of(value_get(o, "clientOid")).value_or("")},
               {"timestamp", int_or_null(value_get(o, "cTime"))},
               {"lastUpdateTimestamp", int_or_null(value_get(o, "uTime"))},
               {"status", raw_status.empty() ? Value() : Value(status)},
               {"symbol", std::string(unified_symbol)},
               {"type", text_of(value_get(o, "orderType")).value_or("market")},
               {"side", text_of(value_get(o, "side")) ? value_get(o, "side") : Value()},
               {"price", number_or_null(positive_number(value_get(o, "price")))},
               {"average", number_or_null(positive_number(value_get(o, "priceAvg")))},
               {"amount", whole ? Value() : number_or_null(size)},
               {"filled", filled ? Value(*filled) : (!plan.empty() && status == "closed" ? number_or_null(size) : Value())},
               {"reduceOnly", !plan.empty() ? Value(true) : reduce.empty() ? Value() : Value(reduce == "YES")},
               {"closePosition", whole},
               {"triggerPrice", number_or_null(trigger)},
               {"stopPrice", number_or_null(trigger)},
               {"stopLossPrice", loss ? number_or_null(trigger) : Value()},
               {"takeProfitPrice", profit ? number_or_null(trigger) : Value()}};
}

// The held side may arrive as long/short or as buy/sell, and both forms map to long or short;
// anything else gives null. A missing total counts as 0 contracts, and the untouched record stays
// under "info".
Value position_of(const Value& p, std::string_view unified_symbol) {
  const std::string side = text_of(value_get(p, "holdSide")).value_or("");
  return Value{{"symbol", std::string(unified_symbol)},
               {"contracts", numeric_of(value_get(p, "total")).value_or(0.0)},
               {"contractSize", 1},
               {"side", side == "long" || side == "buy"    ? Value("long")
                        : side == "short" || side == "sell" ? Value("short")
                                                            : Value()},
               {"entryPrice", number_or_null(numeric_of(value_get(p, "openPriceAvg")))},
               {"unrealizedPnl", number_or_null(numeric_of(value_get(p, "unrealizedPL")))},
               {"info", p}};
}

Value trade_of(const Value& t, std::string_view unified_symbol) {
  // Bitget reports a charged fee as a negative total.
  double fee = 0.0;
  std::string currency;
  const Value& details = value_get(t, "feeDetail");
  if (details.is_array())
    for (const Value& d : details) {
      // Subtracting flips the sign, so entries of -0.02 and -0.01 give a cost of 0.03, and a
      // rebate comes out negative. The currency is the first one named among the entries.
      fee -= numeric_of(value_get(d, "totalFee")).value_or(0.0);
      if (currency.empty()) currency = text_of(value_get(d, "feeCoin")).value_or("");
    }
  // There is no demo flag here, so the demo margin coin is recognised by its name and reported as
  // USDT. A fill without fee details gets cost 0 and an empty currency.
  return Value{{"id", value_get(t, "tradeId")},
               {"order", value_get(t, "orderId")},
               {"symbol", std::string(unified_symbol)},
               {"side", value_get(t, "side")},
               {"price", number_or_null(numeric_of(value_get(t, "price")))},
               {"amount", number_or_null(numeric_of(value_get(t, "baseVolume")))},
               {"fee", {{"cost", fee}, {"currency", currency == "SUSDT" ? std::string(kMarginCoin) : currency}}},
               {"timestamp", int_or_null(value_get(t, "cTime"))}};
}

// Keys the result by live coin name, so a demo account's SUSDT is found under USDT. Accounts
// without a coin name are skipped, and data that is not a list gives an empty object, not an
// error.
Value balance_of(const Value& data, bool demo) {
  Value out = Value::object();
  if (!data.is_array()) return out;
  for (const Value& a : data) {
    const auto coin = text_of(value_get(a, "marginCoin"));
    if (!coin) continue;
    const auto total = numeric_of(value_get(a, "accountEquity"));
    const auto free = numeric_of(value_get(a, "available"));
    // When the available amount is missing, the equity is reported as free too; if both are
    // missing, both are null.
    out[live_coin(*coin, demo)] = Value{{"total", number_or_null(total)}, {"free", number_or_null(free ? free : total)}};
  }
  return out;
}

}  // namespace velmora::exchange::venue::bitget
