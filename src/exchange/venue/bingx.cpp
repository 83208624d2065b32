#include "exchange/venue/bingx.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/providers/binance_auth.hpp"
#include "exchange/providers/binance_http.hpp"
#include "exchange/venue/values.hpp"
#include "json/outside.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::bingx {
namespace {

using adapter::numeric_of;
using adapter::number_or_null;
using adapter::param_flag;
using adapter::positive_number;
using adapter::int_or_null;
using adapter::text_of;
using adapter::value_get;
using client::client_failure;
using client::ClientResult;
using client::ErrorClass;
using client::Value;
using E = ErrorClass;

// BingX takes every parameter in the query, whatever the method.
constexpr std::array<rest::Operation, 13> kOperations{{
    {"markets", "GET", "/openApi/swap/v2/quote/contracts", false, false, true},
    {"balance", "GET", "/openApi/swap/v2/user/balance", true, false, true},
    {"positions", "GET", "/openApi/swap/v2/user/positions", true, false, true},
    {"positionMode", "GET", "/openApi/swap/v1/positionSide/dual", true, false, true},
    {"marginType", "POST", "/openApi/swap/v2/trade/marginType", true, true, true},
    {"leverage", "POST", "/openApi/swap/v2/trade/leverage", true, true, true},
    {"createOrder", "POST", "/openApi/swap/v2/trade/order", true, true, true},
    {"order", "GET", "/openApi/swap/v2/trade/order", true, false, true},
    {"openOrders", "GET", "/openApi/swap/v2/trade/openOrders", true, false, true},
    {"allOrders", "GET", "/openApi/swap/v2/trade/allOrders", true, false, true},
    {"cancelOrder", "DELETE", "/openApi/swap/v2/trade/order", true, true, true},
    {"cancelAll", "DELETE", "/openApi/swap/v2/trade/allOpenOrders", true, true, true},
    {"myTrades", "GET", "/openApi/swap/v2/trade/fillHistory", true, false, true},
}};

// BingX's codes by the class the adapter tells apart.
constexpr std::array<rest::CodeClass, 17> kErrors{{
    {"100001", E::AuthenticationError},
    {"100412", E::AuthenticationError},
    {"100413", E::AuthenticationError},
    {"100419", E::PermissionDenied},
    {"100004", E::PermissionDenied},
    {"100421", E::InvalidNonce},
    {"100410", E::RateLimitExceeded},
    {"100202", E::InsufficientFunds},
    {"80001", E::BadRequest},
    {"80014", E::BadRequest},
    {"80016", E::OrderNotFound},
    {"80017", E::InvalidOrder},
    {"109400", E::BadSymbol},
    {"100400", E::BadRequest},
    {"100500", E::ExchangeNotAvailable},
    {"80012", E::ExchangeNotAvailable},
    {"100503", E::OnMaintenance},
}};

std::string decimal(double v) { return text::shortest_decimal(v); }

std::string_view status_of(std::string_view s) {
  if (s == "NEW" || s == "PENDING" || s == "PARTIALLY_FILLED" || s == "WORKING") return "open";
  if (s == "FILLED") return "closed";
  if (s == "CANCELED" || s == "CANCELLED") return "canceled";
  if (s == "FAILED" || s == "REJECTED") return "rejected";
  if (s == "EXPIRED") return "expired";
  return s;
}

bool is_trigger_type(std::string_view type) {
  return type.find("STOP") != std::string_view::npos || type.starts_with("TAKE_PROFIT") || type.starts_with("TRIGGER");
}

// The order record inside a reply's data: {"order": {...}} or the order itself.
const Value& order_in(const Value& data) {
  const Value& inner = value_get(data, "order");
  return inner.is_object() ? inner : data;
}

// A step of 10^-precision from the precision digits BingX gives.
std::optional<double> step_of(const Value& digits) {
  const auto n = numeric_of(digits);
  if (!n || *n < 0 || *n > 18) return std::nullopt;
  return std::pow(10.0, -*n);
}

ClientResult<Value> data_of(rest::RestClient& c, std::string_view operation, const Value& params) {
  auto reply = c.call(operation, params);
  if (!reply) return reply;
  return Value(value_get(*reply, "data"));
}

class Shapes final : public rest::VenueShapes {
 public:
  std::optional<ClientResult<Value>> read_reply(const rest::VenueDescriptor& venue, int status,
                                                std::string_view body) const override {
    if (status >= 500) return std::nullopt;
    Value reply = json::parse_lenient(body);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("code")) return std::nullopt;
    const std::string code = text_of(reply["code"]).value_or("");
    if (code == "0") return ClientResult<Value>(std::move(reply));
    const std::string msg = text_of(value_get(reply, "msg")).value_or("");
    ErrorClass cls = rest::class_of_code(venue, code);
    if (status == 429) cls = E::RateLimitExceeded;
    return ClientResult<Value>(std::unexpected(client::ClientError{cls, rest::venue_message(venue, code, msg)}));
  }

  ClientResult<std::vector<Value>> load_markets(rest::RestClient& c) const override {
    auto data = data_of(c, "markets", Value::object());
    if (!data) return std::unexpected(std::move(data.error()));
    std::vector<Value> out;
    if (data->is_array())
      for (const Value& item : *data) out.push_back(market_of(item));
    return out;
  }

  ClientResult<Value> fetch_balance(rest::RestClient& c, const Value&) const override {
    auto data = data_of(c, "balance", Value::object());
    if (!data) return data;
    return balance_of(*data);
  }

  ClientResult<Value> fetch_positions(rest::RestClient& c, const std::vector<std::string>& symbols,
                                      const Value&) const override {
    Value params = Value::object();
    if (symbols.size() == 1) {
      auto id = market_id(c, symbols.front());
      if (!id) return std::unexpected(std::move(id.error()));
      params["symbol"] = *id;
    }
    auto data = data_of(c, "positions", params);
    if (!data) return data;
    Value out = Value::array();
    if (data->is_array())
      for (const Value& p : *data) {
        const Value* m = c.find_market(text_of(value_get(p, "symbol")).value_or(""), true);
        if (m) out.push_back(position_of(p, m->value("symbol", "")));
      }
    return out;
  }

  ClientResult<Value> fetch_position_mode(rest::RestClient& c, std::string_view, const Value&) const override {
    auto data = data_of(c, "positionMode", Value::object());
    if (!data) return data;
    Value mode = position_mode_of(*data);
    // Never guessed: a hedged account read as one-way would open beside its other side.
    if (!mode["hedged"].is_boolean()) return client_failure(E::ExchangeError, "bingx position mode unreadable");
    return mode;
  }

  ClientResult<Value> set_margin_mode(rest::RestClient& c, std::string_view mode, std::string_view symbol,
                                      const Value&) const override {
    if (mode != "isolated" && mode != "cross") return client_failure(E::BadRequest, "bingx margin mode");
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    return data_of(c, "marginType",
                   Value{{"symbol", *id}, {"marginType", mode == "isolated" ? "ISOLATED" : "CROSSED"}});
  }

  ClientResult<Value> set_leverage(rest::RestClient& c, std::int64_t leverage, std::string_view symbol,
                                   const Value&) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    // One-way accounts set the leverage of their one side, "BOTH".
    return data_of(c, "leverage", Value{{"symbol", *id}, {"side", "BOTH"}, {"leverage", leverage}});
  }

  ClientResult<Value> create_order(rest::RestClient& c, std::string_view symbol, std::string_view type,
                                   std::string_view side, double amount, std::optional<double> price,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const Value& stop = value_get(params, "stopLossPrice");
    const Value& take = value_get(params, "takeProfitPrice");
    const auto trigger = positive_number(stop.is_null() ? take : stop);
    const bool closes = param_flag(params, "closePosition");
    Value query{{"symbol", *id}, {"side", side == "buy" ? "BUY" : "SELL"}, {"positionSide", "BOTH"}};
    if (trigger)
      query["type"] = stop.is_null() ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    else
      query["type"] = type == "limit" ? "LIMIT" : "MARKET";
    // An order closing the whole position carries no size.
    if (!closes) query["quantity"] = decimal(amount);
    if (price && type == "limit") query["price"] = decimal(*price);
    if (trigger) {
      query["stopPrice"] = decimal(*trigger);
      query["workingType"] = "MARK_PRICE";
    }
    if (closes)
      query["closePosition"] = "true";
    else if (value_get(params, "reduceOnly").is_boolean())
      query["reduceOnly"] = params["reduceOnly"].get<bool>() ? "true" : "false";
    if (auto client_id = text_of(value_get(params, "clientOrderId")); client_id && !client_id->empty())
      query["clientOrderID"] = *client_id;
    auto data = data_of(c, "createOrder", query);
    if (!data) return data;
    const Value& order = order_in(*data);
    Value out = Value::object();
    if (auto order_id = text_of(value_get(order, "orderId")); order_id && !order_id->empty()) out["id"] = *order_id;
    if (auto client_id = text_of(value_get(order, "clientOrderId"))) out["clientOrderId"] = *client_id;
    out["symbol"] = std::string(symbol);
    return out;
  }

  ClientResult<Value> fetch_order(rest::RestClient& c, std::string_view id, bool by_client_id,
                                  std::string_view symbol) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    auto data = data_of(c, "order", Value{{"symbol", *market}, {by_client_id ? "clientOrderId" : "orderId", id}});
    if (!data) return data;
    const Value& order = order_in(*data);
    if (!order.is_object() || order.empty())
      return client_failure(E::OrderNotFound, "bingx order not found: " + std::string(id));
    return order_of(order, symbol);
  }

  ClientResult<Value> fetch_orders(rest::RestClient& c, bool open, std::string_view symbol,
                                   std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"symbol", *market}};
    if (!open && since) query["startTime"] = *since;
    if (!open) query["limit"] = limit.value_or(100);
    auto data = data_of(c, open ? "openOrders" : "allOrders", query);
    if (!data) return data;
    // One listing holds both kinds; the trigger split is the caller's choice.
    const bool triggers = param_flag(params, "trigger");
    Value out = Value::array();
    const Value& list = value_get(*data, "orders");
    if (list.is_array())
      for (const Value& o : list) {
        if (is_trigger_type(text_of(value_get(o, "type")).value_or("")) != triggers) continue;
        Value order = order_of(o, symbol);
        if ((order["status"] == "open") == open) out.push_back(std::move(order));
      }
    return out;
  }

  ClientResult<Value> cancel_order(rest::RestClient& c, std::string_view id, std::string_view symbol,
                                   const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    auto data = data_of(c, "cancelOrder", Value{{"symbol", *market}, {"orderId", id}});
    if (!data) return data;
    return order_of(order_in(*data), symbol);
  }

  ClientResult<Value> cancel_all_orders(rest::RestClient& c, std::string_view symbol, const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    auto data = data_of(c, "cancelAll", Value{{"symbol", *market}});
    if (!data) return data;
    Value out = Value::array();
    const Value& list = value_get(*data, "success");
    if (list.is_array())
      for (const Value& o : list) out.push_back(order_of(o, symbol));
    return out;
  }

  ClientResult<Value> fetch_my_trades(rest::RestClient& c, std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"symbol", *market}};
    if (since) query["startTs"] = *since;
    query["endTs"] = static_cast<std::int64_t>(providers::binance_http::now_ms());
    if (limit) query["pageSize"] = *limit;
    auto data = data_of(c, "myTrades", query);
    if (!data) return data;
    Value out = Value::array();
    const Value& list = value_get(*data, "fill_history_orders");
    if (list.is_array())
      for (const Value& t : list) out.push_back(trade_of(t, symbol));
    return out;
  }

 private:
  static ClientResult<std::string> market_id(const rest::RestClient& c, std::string_view symbol) {
    const Value* m = c.find_market(symbol);
    if (!m) return client_failure(E::BadSymbol, "bingx does not have market symbol " + std::string(symbol));
    return m->value("id", "");
  }
};

void sign_request(const rest::Credentials& credentials, std::uint64_t now_ms, rest::OutgoingRequest& request) {
  if (!request.query.empty()) request.query += '&';
  request.query += "timestamp=" + std::to_string(now_ms);
  request.query += "&signature=" + signature(credentials.secret.view(), request.query);
  request.headers.emplace_back("X-BX-APIKEY", std::string(credentials.api_key.view()));
}

const Shapes kShapes;

}  // namespace

bool refuses_close_position(const client::ClientError& error) {
  const std::string text = text::ascii_lower(error.message);
  if (!text.starts_with("bingx 109400: ")) return false;
  return text.find("quantity") != std::string::npos || text.find("closeposition") != std::string::npos;
}

bool refuses_second_protective(const client::ClientError& error) {
  return error.message.starts_with("bingx 110406: ") || error.message.starts_with("bingx 110407: ");
}

std::string signature(std::string_view secret, std::string_view query) {
  return providers::binance_auth::sign(vault::KeyType::Hmac, secret, query).value_or("");
}

const rest::VenueDescriptor& descriptor() {
  static const rest::VenueDescriptor d{"bingx",       kHost,       kTestHost, std::nullopt,
                                       &sign_request, kOperations, kErrors,   &kShapes};
  return d;
}

Value market_of(const Value& contract) {
  const std::string id = text_of(value_get(contract, "symbol")).value_or("");
  const auto dash = id.find('-');
  const std::string base = dash == std::string::npos ? id : id.substr(0, dash);
  const std::string quote = dash == std::string::npos ? "" : id.substr(dash + 1);
  const auto status = numeric_of(value_get(contract, "status"));
  const auto min_qty = positive_number(value_get(contract, "tradeMinQuantity"));
  const auto step = step_of(value_get(contract, "quantityPrecision"));
  Value limits{{"amount", {{"min", number_or_null(min_qty ? min_qty : step)}, {"max", Value()}}},
               {"cost", {{"min", number_or_null(positive_number(value_get(contract, "tradeMinUSDT")))}}}};
  return Value{
      {"id", id},
      {"symbol", base + "/" + quote + ":" + quote},
      {"base", base},
      {"quote", quote},
      {"settle", quote},
      {"swap", true},
      {"active", !status || *status == 1},
      {"linear", quote == "USDT"},
      {"contractSize", 1},
      {"precision",
       {{"amount", number_or_null(step)}, {"price", number_or_null(step_of(value_get(contract, "pricePrecision")))}}},
      {"limits", std::move(limits)}};
}

Value order_of(const Value& o, std::string_view unified_symbol) {
  const std::string raw_status = text_of(value_get(o, "status")).value_or("");
  const std::string type = text_of(value_get(o, "type")).value_or("");
  const auto trigger = positive_number(value_get(o, "stopPrice"));
  const std::string side = text::ascii_lower(text_of(value_get(o, "side")).value_or(""));
  const std::string client_id =
      text_of(value_get(o, "clientOrderId")).value_or(text_of(value_get(o, "clientOrderID")).value_or(""));
  const Value& reduce = value_get(o, "reduceOnly");
  // An order closing the whole position has no size of its own, whatever its origQty shows.
  const bool whole = adapter::flag_of(value_get(o, "closePosition")).value_or(false);
  return Value{{"id", text_of(value_get(o, "orderId")).value_or("")},
               {"clientOrderId", client_id},
               {"timestamp", int_or_null(value_get(o, "time"))},
               {"lastUpdateTimestamp", int_or_null(value_get(o, "updateTime"))},
               {"status", raw_status.empty() ? Value() : Value(std::string(status_of(raw_status)))},
               {"symbol", std::string(unified_symbol)},
               {"type", text::ascii_lower(type)},
               {"side", side.empty() ? Value() : Value(side)},
               {"price", number_or_null(positive_number(value_get(o, "price")))},
               {"average", number_or_null(positive_number(value_get(o, "avgPrice")))},
               {"amount", whole ? Value() : number_or_null(numeric_of(value_get(o, "origQty")))},
               {"filled", number_or_null(numeric_of(value_get(o, "executedQty")))},
               {"reduceOnly", reduce.is_boolean() ? reduce : Value()},
               {"closePosition", whole},
               {"triggerPrice", number_or_null(trigger)},
               {"stopPrice", number_or_null(trigger)},
               {"stopLossPrice", type.starts_with("STOP") ? number_or_null(trigger) : Value()},
               {"takeProfitPrice", type.starts_with("TAKE_PROFIT") ? number_or_null(trigger) : Value()}};
}

Value position_of(const Value& p, std::string_view unified_symbol) {
  const double amount = numeric_of(value_get(p, "positionAmt")).value_or(0.0);
  const std::string side = text_of(value_get(p, "positionSide")).value_or("");
  Value named;
  if (side == "LONG") named = "long";
  if (side == "SHORT") named = "short";
  if (named.is_null() && amount != 0) named = amount > 0 ? "long" : "short";
  return Value{{"symbol", std::string(unified_symbol)},
               {"contracts", std::fabs(amount)},
               {"contractSize", 1},
               {"side", std::move(named)},
               {"entryPrice", number_or_null(numeric_of(value_get(p, "avgPrice")))},
               {"unrealizedPnl", number_or_null(numeric_of(value_get(p, "unrealizedProfit")))},
               {"info", p}};
}

Value trade_of(const Value& t, std::string_view unified_symbol) {
  const std::string side = text::ascii_lower(text_of(value_get(t, "side")).value_or(""));
  // BingX gives a paid commission as a negative amount.
  const auto commission = numeric_of(value_get(t, "commission"));
  std::string currency = text_of(value_get(t, "commissionAsset")).value_or("USDT");
  if (currency == "VST") currency = "USDT";
  return Value{{"id", text_of(value_get(t, "tradeId")).value_or("")},
               {"order", text_of(value_get(t, "orderId")).value_or("")},
               {"clientOrderId", text_of(value_get(t, "clientOrderId")).value_or("")},
               {"symbol", std::string(unified_symbol)},
               {"side", side.empty() ? Value() : Value(side)},
               {"price", number_or_null(numeric_of(value_get(t, "price")))},
               {"amount", number_or_null(numeric_of(value_get(t, "qty")))},
               {"fee", {{"cost", commission ? Value(std::fabs(*commission)) : Value()}, {"currency", currency}}},
               {"timestamp", int_or_null(value_get(t, "filledTm"))}};
}

Value balance_of(const Value& data) {
  Value out = Value::object();
  const Value& balance = value_get(data, "balance");
  if (!balance.is_object()) return out;
  std::string asset = text_of(value_get(balance, "asset")).value_or("USDT");
  // The VST demo names its demo funds apart; they stand for USDT there.
  if (asset == "VST") asset = "USDT";
  out[asset] = Value{{"total", number_or_null(numeric_of(value_get(balance, "balance")))},
                     {"free", number_or_null(numeric_of(value_get(balance, "availableMargin")))}};
  return out;
}

Value position_mode_of(const Value& data) {
  const auto dual = adapter::flag_of(value_get(data, "dualSidePosition"));
  return Value{{"hedged", dual ? Value(*dual) : Value()}};
}

std::optional<KeyFlags> key_flags_of(const Value& reply) {
  const Value& data = value_get(reply, "data");
  const auto futures = adapter::flag_of(value_get(data, "enableFutures"));
  const auto withdraw = adapter::flag_of(value_get(data, "enableWithdrawals"));
  if (!futures || !withdraw) return std::nullopt;
  const bool transfer = adapter::flag_of(value_get(data, "enableInternalTransfer")).value_or(false) ||
                        adapter::flag_of(value_get(data, "permitsUniversalTransfer")).value_or(false);
  return KeyFlags{*futures, *withdraw, transfer};
}

}  // namespace velmora::exchange::venue::bingx
