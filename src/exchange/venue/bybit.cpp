#include "exchange/venue/bybit.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "exchange/providers/binance_auth.hpp"
#include "exchange/venue/values.hpp"
#include "json/outside.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::bybit {
namespace {

using adapter::int_or_null;
using adapter::numeric_of;
using adapter::number_or_null;
using adapter::param_flag;
using adapter::positive_number;
using adapter::text_of;
using adapter::unified_symbol;
using adapter::value_get;
using client::client_failure;
using client::ClientResult;
using client::ErrorClass;
using client::Value;
using E = ErrorClass;

constexpr std::array<rest::Operation, 13> kOperations{{
    {"markets", "GET", "/v5/market/instruments-info", false, false},
    {"balance", "GET", "/v5/account/wallet-balance", true, false},
    {"positions", "GET", "/v5/position/list", true, false},
    {"marginMode", "POST", "/v5/account/set-margin-mode", true, true},
    {"leverage", "POST", "/v5/position/set-leverage", true, true},
    {"createOrder", "POST", "/v5/order/create", true, true},
    {"openOrders", "GET", "/v5/order/realtime", true, false},
    {"orderHistory", "GET", "/v5/order/history", true, false},
    {"cancelOrder", "POST", "/v5/order/cancel", true, true},
    {"cancelAll", "POST", "/v5/order/cancel-all", true, true},
    {"myTrades", "GET", "/v5/execution/list", true, false},
    {"tradingStop", "POST", "/v5/position/trading-stop", true, true},
    {"apiKey", "GET", "/v5/user/query-api", true, false},
}};

// Bybit's retCodes by the class the adapter tells apart.
constexpr std::array<rest::CodeClass, 24> kErrors{{
    {"10001", E::BadRequest},          {"10002", E::InvalidNonce},         {"10003", E::AuthenticationError},
    {"10004", E::AuthenticationError}, {"10005", E::PermissionDenied},     {"10006", E::RateLimitExceeded},
    {"10007", E::AuthenticationError}, {"10008", E::AccountSuspended},     {"10009", E::PermissionDenied},
    {"10010", E::PermissionDenied},    {"10016", E::ExchangeNotAvailable}, {"10017", E::BadRequest},
    {"10018", E::RateLimitExceeded},   {"10027", E::PermissionDenied},     {"110001", E::OrderNotFound},
    {"110004", E::InsufficientFunds},  {"110007", E::InsufficientFunds},   {"110012", E::InsufficientFunds},
    {"110017", E::InvalidOrder},       {"110026", E::BadRequest},          {"110043", E::BadRequest},
    {"170213", E::OrderNotFound},      {"34040", E::BadRequest},           {"10429", E::RateLimitExceeded},
}};

std::string amount_text(double v) { return text::shortest_decimal(v); }

std::string_view status_of(std::string_view s) {
  if (s == "New" || s == "PartiallyFilled" || s == "Untriggered" || s == "Triggered" || s == "Active") return "open";
  if (s == "Filled") return "closed";
  if (s == "Cancelled" || s == "PartiallyFilledCanceled" || s == "Deactivated") return "canceled";
  if (s == "Rejected") return "rejected";
  return s;
}

const Value& result_list(const Value& result) { return value_get(result, "list"); }

// The "result" member of a successful reply.
ClientResult<Value> result_of(rest::RestClient& c, std::string_view operation, const Value& params) {
  auto reply = c.call(operation, params);
  if (!reply) return reply;
  return Value(value_get(*reply, "result"));
}

class Shapes final : public rest::VenueShapes {
 public:
  std::optional<ClientResult<Value>> read_reply(const rest::VenueDescriptor& venue, int status,
                                                std::string_view body) const override {
    if (status >= 500) return std::nullopt;
    Value reply = json::parse_lenient(body);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("retCode")) return std::nullopt;
    const std::string code = text_of(reply["retCode"]).value_or("");
    if (code == "0") return ClientResult<Value>(std::move(reply));
    std::string msg = text_of(value_get(reply, "retMsg")).value_or("");
    // A refused signature echoes the signed text (key and query) after "origin_string": never passed on.
    if (const auto echo = msg.find("origin_string"); echo != std::string::npos)
      msg = std::string(text::trim_ws(msg.substr(0, echo)));
    return ClientResult<Value>(
        std::unexpected(client::ClientError{rest::class_of_code(venue, code), rest::venue_message(venue, code, msg)}));
  }

  ClientResult<std::vector<Value>> load_markets(rest::RestClient& c) const override {
    std::vector<Value> out;
    std::string cursor;
    for (int page = 0; page < 20; ++page) {
      Value params{{"category", "linear"}, {"limit", 1000}};
      if (!cursor.empty()) params["cursor"] = cursor;
      auto result = result_of(c, "markets", params);
      if (!result) return std::unexpected(std::move(result.error()));
      const Value& list = result_list(*result);
      if (list.is_array())
        for (const Value& item : list) out.push_back(market_of(item));
      cursor = text_of(value_get(*result, "nextPageCursor")).value_or("");
      if (cursor.empty()) break;
    }
    return out;
  }

  ClientResult<Value> fetch_balance(rest::RestClient& c, const Value&) const override {
    auto result = result_of(c, "balance", Value{{"accountType", "UNIFIED"}});
    if (!result) return result;
    return balance_of(*result);
  }

  ClientResult<Value> fetch_positions(rest::RestClient& c, const std::vector<std::string>& symbols,
                                      const Value&) const override {
    Value params{{"category", "linear"}};
    if (symbols.size() == 1) {
      const Value* m = c.find_market(symbols.front());
      if (!m) return client_failure(E::BadSymbol, "bybit does not have market symbol " + symbols.front());
      params["symbol"] = (*m)["id"];
    } else {
      params["settleCoin"] = "USDT";
    }
    params["limit"] = 200;
    auto result = result_of(c, "positions", params);
    if (!result) return result;
    Value out = Value::array();
    const Value& list = result_list(*result);
    if (list.is_array())
      for (const Value& p : list) {
        const Value* m = c.find_market(text_of(value_get(p, "symbol")).value_or(""), true);
        out.push_back(position_of(p, m ? (*m)["symbol"].get<std::string>() : ""));
      }
    return out;
  }

  ClientResult<Value> fetch_position_mode(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "bybit fetchPositionMode");
  }

  ClientResult<Value> set_margin_mode(rest::RestClient& c, std::string_view mode, std::string_view,
                                      const Value&) const override {
    if (mode != "isolated" && mode != "cross") return client_failure(E::BadRequest, "bybit margin mode");
    return result_of(c, "marginMode",
                     Value{{"setMarginMode", mode == "isolated" ? "ISOLATED_MARGIN" : "REGULAR_MARGIN"}});
  }

  ClientResult<Value> set_leverage(rest::RestClient& c, std::int64_t leverage, std::string_view symbol,
                                   const Value&) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string x = std::to_string(leverage);
    return result_of(c, "leverage",
                     Value{{"category", "linear"}, {"symbol", *id}, {"buyLeverage", x}, {"sellLeverage", x}});
  }

  ClientResult<Value> create_order(rest::RestClient& c, std::string_view symbol, std::string_view type,
                                   std::string_view side, double amount, std::optional<double> price,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const bool buy = side == "buy";
    Value body{{"category", "linear"},
               {"symbol", *id},
               {"side", buy ? "Buy" : "Sell"},
               {"orderType", type == "limit" ? "Limit" : "Market"},
               {"qty", amount_text(amount)}};
    if (price) body["price"] = amount_text(*price);
    const Value& stop = value_get(params, "stopLossPrice");
    const Value& take = value_get(params, "takeProfitPrice");
    if (auto trigger = positive_number(stop.is_null() ? take : stop)) {
      // A stop of a long (a sell) fires on a fall, its take-profit on a rise; the other way round for a short.
      const bool rises = stop.is_null() ? !buy : buy;
      body["triggerPrice"] = amount_text(*trigger);
      body["triggerDirection"] = rises ? 1 : 2;
      body["triggerBy"] = "LastPrice";
    }
    if (value_get(params, "reduceOnly").is_boolean()) body["reduceOnly"] = params["reduceOnly"];
    if (param_flag(params, "closePosition")) body["closeOnTrigger"] = true;
    if (auto link = text_of(value_get(params, "clientOrderId"))) body["orderLinkId"] = *link;
    body["positionIdx"] = 0;
    auto result = result_of(c, "createOrder", body);
    if (!result) return result;
    Value order = Value::object();
    if (auto order_id = text_of(value_get(*result, "orderId")); order_id && !order_id->empty()) order["id"] = *order_id;
    if (auto link = text_of(value_get(*result, "orderLinkId"))) order["clientOrderId"] = *link;
    order["symbol"] = std::string(symbol);
    return order;
  }

  ClientResult<Value> fetch_order(rest::RestClient& c, std::string_view id, bool by_client_id,
                                  std::string_view symbol) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value params{{"category", "linear"}, {"symbol", *market}, {by_client_id ? "orderLinkId" : "orderId", id}};
    for (const std::string_view op : {"openOrders", "orderHistory"}) {
      auto result = result_of(c, op, params);
      if (!result) return result;
      const Value& list = result_list(*result);
      if (list.is_array() && !list.empty()) return order_of(list.front(), symbol);
    }
    return client_failure(E::OrderNotFound, "bybit order not found: " + std::string(id));
  }

  ClientResult<Value> fetch_orders(rest::RestClient& c, bool open, std::string_view symbol,
                                   std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"category", "linear"}, {"symbol", *market}};
    if (param_flag(params, "trigger")) query["orderFilter"] = "StopOrder";
    if (since) query["startTime"] = *since;
    if (limit) query["limit"] = *limit;
    auto result = result_of(c, open ? "openOrders" : "orderHistory", query);
    if (!result) return result;
    Value out = Value::array();
    const Value& list = result_list(*result);
    if (list.is_array())
      for (const Value& o : list) {
        Value order = order_of(o, symbol);
        const bool is_open = order["status"] == "open";
        if (is_open == open) out.push_back(std::move(order));
      }
    return out;
  }

  ClientResult<Value> cancel_order(rest::RestClient& c, std::string_view id, std::string_view symbol,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value body{{"category", "linear"}, {"symbol", *market}, {"orderId", id}};
    if (param_flag(params, "trigger")) body["orderFilter"] = "StopOrder";
    auto result = result_of(c, "cancelOrder", body);
    if (!result) return result;
    return Value{{"id", value_get(*result, "orderId")}, {"clientOrderId", value_get(*result, "orderLinkId")}};
  }

  ClientResult<Value> cancel_all_orders(rest::RestClient& c, std::string_view symbol,
                                        const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value body{{"category", "linear"}, {"symbol", *market}};
    if (param_flag(params, "trigger")) body["orderFilter"] = "StopOrder";
    auto result = result_of(c, "cancelAll", body);
    if (!result) return result;
    const Value& list = result_list(*result);
    return list.is_array() ? list : Value::array();
  }

  ClientResult<Value> fetch_my_trades(rest::RestClient& c, std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"category", "linear"}, {"symbol", *market}};
    if (since) query["startTime"] = *since;
    if (limit) query["limit"] = *limit;
    auto result = result_of(c, "myTrades", query);
    if (!result) return result;
    const Value* m = c.find_market(symbol);
    const std::string settle = m ? m->value("settle", "USDT") : "USDT";
    Value out = Value::array();
    const Value& list = result_list(*result);
    if (list.is_array())
      for (const Value& t : list) out.push_back(trade_of(t, symbol, settle));
    return out;
  }

 private:
  static ClientResult<std::string> market_id(const rest::RestClient& c, std::string_view symbol) {
    const Value* m = c.find_market(symbol);
    if (!m) return client_failure(E::BadSymbol, "bybit does not have market symbol " + std::string(symbol));
    return m->value("id", "");
  }
};

void sign_request(const rest::Credentials& credentials, std::uint64_t now_ms, rest::OutgoingRequest& request) {
  const std::string timestamp = std::to_string(now_ms);
  const std::string_view payload = request.method == "GET" ? request.query : request.body;
  request.headers.emplace_back("X-BAPI-API-KEY", std::string(credentials.api_key.view()));
  request.headers.emplace_back("X-BAPI-TIMESTAMP", timestamp);
  request.headers.emplace_back("X-BAPI-RECV-WINDOW", std::string(kRecvWindow));
  request.headers.emplace_back(
      "X-BAPI-SIGN", signature(credentials.secret.view(), timestamp, credentials.api_key.view(), kRecvWindow, payload));
}

const Shapes kShapes;

}  // namespace

std::string signature(std::string_view secret, std::string_view timestamp, std::string_view api_key,
                      std::string_view recv_window, std::string_view payload) {
  std::string text;
  text.reserve(timestamp.size() + api_key.size() + recv_window.size() + payload.size());
  text.append(timestamp).append(api_key).append(recv_window).append(payload);
  return providers::binance_auth::sign(vault::KeyType::Hmac, secret, text).value_or("");
}

const rest::VenueDescriptor& descriptor() {
  static const rest::VenueDescriptor d{"bybit",       kHost,       kTestHost, std::nullopt,
                                       &sign_request, kOperations, kErrors,   &kShapes};
  return d;
}

Value market_of(const Value& instrument) {
  const std::string base = text_of(value_get(instrument, "baseCoin")).value_or("");
  const std::string quote = text_of(value_get(instrument, "quoteCoin")).value_or("");
  const std::string settle = text_of(value_get(instrument, "settleCoin")).value_or("");
  const Value& lot = value_get(instrument, "lotSizeFilter");
  const Value& price = value_get(instrument, "priceFilter");
  // Market orders are bounded by the market-order maximum where Bybit gives one.
  const auto max_mkt = positive_number(value_get(lot, "maxMktOrderQty"));
  const auto max_qty = max_mkt ? max_mkt : positive_number(value_get(lot, "maxOrderQty"));
  Value limits{{"amount",
                {{"min", number_or_null(numeric_of(value_get(lot, "minOrderQty")))}, {"max", number_or_null(max_qty)}}},
               {"cost", {{"min", number_or_null(numeric_of(value_get(lot, "minNotionalValue")))}}}};
  const bool perpetual = value_get(instrument, "contractType") == "LinearPerpetual";
  const std::string id = text_of(value_get(instrument, "symbol")).value_or("");
  return Value{{"id", id},
               {"symbol", unified_symbol(base, quote, settle, perpetual, value_get(instrument, "deliveryTime"), id)},
               {"base", base},
               {"quote", quote},
               {"settle", settle},
               {"swap", perpetual},
               {"active", value_get(instrument, "status") == "Trading"},
               {"linear", settle == quote},
               {"contractSize", 1},
               {"precision",
                {{"amount", number_or_null(numeric_of(value_get(lot, "qtyStep")))},
                 {"price", number_or_null(numeric_of(value_get(price, "tickSize")))}}},
               {"limits", std::move(limits)}};
}

Value order_of(const Value& o, std::string_view unified_symbol) {
  const std::string raw_status = text_of(value_get(o, "orderStatus")).value_or("");
  const std::string stop_type = text_of(value_get(o, "stopOrderType")).value_or("");
  const auto trigger = positive_number(value_get(o, "triggerPrice"));
  Value stop_loss = number_or_null(positive_number(value_get(o, "stopLoss")));
  Value take_profit = number_or_null(positive_number(value_get(o, "takeProfit")));
  if (stop_type == "StopLoss" || stop_type == "PartialStopLoss") stop_loss = number_or_null(trigger);
  if (stop_type == "TakeProfit" || stop_type == "PartialTakeProfit") take_profit = number_or_null(trigger);
  const std::string side = text::ascii_lower(text_of(value_get(o, "side")).value_or(""));
  const Value& reduce = value_get(o, "reduceOnly");
  return Value{{"id", text_of(value_get(o, "orderId")).value_or("")},
               {"clientOrderId", text_of(value_get(o, "orderLinkId")).value_or("")},
               {"timestamp", int_or_null(value_get(o, "createdTime"))},
               {"lastUpdateTimestamp", int_or_null(value_get(o, "updatedTime"))},
               {"status", raw_status.empty() ? Value() : Value(std::string(status_of(raw_status)))},
               {"symbol", std::string(unified_symbol)},
               {"type", text::ascii_lower(text_of(value_get(o, "orderType")).value_or(""))},
               {"side", side.empty() ? Value() : Value(side)},
               {"price", number_or_null(positive_number(value_get(o, "price")))},
               {"average", number_or_null(positive_number(value_get(o, "avgPrice")))},
               {"amount", number_or_null(numeric_of(value_get(o, "qty")))},
               {"filled", number_or_null(numeric_of(value_get(o, "cumExecQty")))},
               {"reduceOnly", reduce.is_boolean() ? reduce : Value()},
               {"triggerPrice", number_or_null(trigger)},
               {"stopPrice", number_or_null(trigger)},
               {"stopLossPrice", std::move(stop_loss)},
               {"takeProfitPrice", std::move(take_profit)}};
}

Value position_of(const Value& p, std::string_view unified_symbol) {
  const std::string side = text_of(value_get(p, "side")).value_or("");
  return Value{{"symbol", std::string(unified_symbol)},
               {"contracts", numeric_of(value_get(p, "size")).value_or(0.0)},
               {"contractSize", 1},
               {"side", side == "Buy"    ? Value("long")
                        : side == "Sell" ? Value("short")
                                         : Value()},
               {"entryPrice", number_or_null(numeric_of(value_get(p, "avgPrice")))},
               {"unrealizedPnl", number_or_null(numeric_of(value_get(p, "unrealisedPnl")))},
               {"info", p}};
}

Value trade_of(const Value& t, std::string_view unified_symbol, std::string_view settle) {
  const std::string side = text::ascii_lower(text_of(value_get(t, "side")).value_or(""));
  // Bybit fills feeCurrency for spot fills only; a linear fill leaves it empty and is charged in the settle coin.
  std::string currency = text_of(value_get(t, "feeCurrency")).value_or("");
  if (currency.empty()) currency = settle;
  return Value{{"id", value_get(t, "execId")},
               {"order", value_get(t, "orderId")},
               {"clientOrderId", value_get(t, "orderLinkId")},
               {"symbol", std::string(unified_symbol)},
               {"side", side.empty() ? Value() : Value(side)},
               {"price", number_or_null(numeric_of(value_get(t, "execPrice")))},
               {"amount", number_or_null(numeric_of(value_get(t, "execQty")))},
               {"fee", {{"cost", number_or_null(numeric_of(value_get(t, "execFee")))}, {"currency", currency}}},
               {"timestamp", int_or_null(value_get(t, "execTime"))}};
}

Value balance_of(const Value& result) {
  Value out = Value::object();
  const Value& list = result_list(result);
  if (!list.is_array() || list.empty()) return out;
  const Value& coins = value_get(list.front(), "coin");
  if (!coins.is_array()) return out;
  for (const Value& c : coins) {
    const auto name = text_of(value_get(c, "coin"));
    if (!name) continue;
    const auto total = numeric_of(value_get(c, "walletBalance"));
    // Bybit leaves availableToWithdraw empty on some unified accounts: the wallet balance stands in.
    const auto free = numeric_of(value_get(c, "availableToWithdraw"));
    out[*name] = Value{{"total", number_or_null(total)}, {"free", number_or_null(free ? free : total)}};
  }
  return out;
}

}  // namespace velmora::exchange::venue::bybit
