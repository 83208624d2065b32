#include "exchange/venue/deribit.hpp"

#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/providers/binance_auth.hpp"
#include "exchange/providers/binance_http.hpp"
#include "exchange/venue/values.hpp"
#include "json/outside.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::deribit {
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

// Every method is reached by GET with its parameters in the query, as Deribit allows over HTTP.
constexpr std::array<rest::Operation, 12> kOperations{{
    {"markets", "GET", "/api/v2/public/get_instruments", false, false},
    {"balance", "GET", "/api/v2/private/get_account_summary", true, false},
    {"positions", "GET", "/api/v2/private/get_positions", true, false},
    {"buy", "GET", "/api/v2/private/buy", true, true},
    {"sell", "GET", "/api/v2/private/sell", true, true},
    {"order", "GET", "/api/v2/private/get_order_state", true, false},
    {"orderByLabel", "GET", "/api/v2/private/get_order_state_by_label", true, false},
    {"openOrders", "GET", "/api/v2/private/get_open_orders_by_instrument", true, false},
    {"orderHistory", "GET", "/api/v2/private/get_order_history_by_instrument", true, false},
    {"cancel", "GET", "/api/v2/private/cancel", true, true},
    {"cancelAll", "GET", "/api/v2/private/cancel_all_by_instrument", true, true},
    {"myTrades", "GET", "/api/v2/private/get_user_trades_by_instrument_and_time", true, false},
}};

// Deribit's JSON-RPC error codes by the class the adapter tells apart.
constexpr std::array<rest::CodeClass, 16> kErrors{{
    {"13004", E::AuthenticationError},
    {"13009", E::AuthenticationError},
    {"13010", E::AuthenticationError},
    {"13011", E::AuthenticationError},
    {"13021", E::PermissionDenied},
    {"13031", E::PermissionDenied},
    {"13007", E::AccountSuspended},
    {"10028", E::RateLimitExceeded},
    {"10004", E::OrderNotFound},
    {"10009", E::InsufficientFunds},
    {"10007", E::InvalidOrder},
    {"13020", E::BadSymbol},
    {"11050", E::BadRequest},
    {"11029", E::BadRequest},
    {"13028", E::OnMaintenance},
    {"10047", E::ExchangeNotAvailable},
}};

std::string decimal(double v) { return text::shortest_decimal(v); }

std::string_view status_of(std::string_view s) {
  if (s == "open" || s == "untriggered" || s == "triggered") return "open";
  if (s == "filled") return "closed";
  if (s == "cancelled") return "canceled";
  if (s == "rejected") return "rejected";
  return s;
}

bool is_trigger_type(std::string_view type) {
  return type.starts_with("stop") || type.starts_with("take") || type.starts_with("trailing");
}

std::string nonce() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "0000000000000000";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

ClientResult<Value> result_of(rest::RestClient& c, std::string_view operation, const Value& params) {
  auto reply = c.call(operation, params);
  if (!reply) return reply;
  return Value(value_get(*reply, "result"));
}

Value orders_of(const Value& list, std::string_view symbol, std::optional<bool> triggers) {
  Value out = Value::array();
  if (!list.is_array()) return out;
  for (const Value& o : list) {
    if (triggers && is_trigger_type(text_of(value_get(o, "order_type")).value_or("")) != *triggers) continue;
    out.push_back(order_of(o, symbol));
  }
  return out;
}

class Shapes final : public rest::VenueShapes {
 public:
  std::optional<ClientResult<Value>> read_reply(const rest::VenueDescriptor& venue, int status,
                                                std::string_view body) const override {
    if (status >= 500) return std::nullopt;
    Value reply = json::parse_lenient(body);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("jsonrpc")) return std::nullopt;
    const Value& error = value_get(reply, "error");
    if (error.is_object()) {
      const std::string code = text_of(value_get(error, "code")).value_or("0");
      std::string msg = text_of(value_get(error, "message")).value_or("");
      // The reason Deribit gives in "data" (which parameter, which check) helps more than the code's name.
      if (auto reason = text_of(value_get(value_get(error, "data"), "reason")); reason && !reason->empty())
        msg += " (" + *reason + ")";
      ErrorClass cls = rest::class_of_code(venue, code);
      if (status == 429) cls = E::RateLimitExceeded;
      return ClientResult<Value>(std::unexpected(client::ClientError{cls, rest::venue_message(venue, code, msg)}));
    }
    if (!reply.contains("result")) return std::nullopt;
    return ClientResult<Value>(std::move(reply));
  }

  ClientResult<std::vector<Value>> load_markets(rest::RestClient& c) const override {
    auto result = result_of(c, "markets", Value{{"currency", "USDC"}, {"kind", "future"}});
    if (!result) return std::unexpected(std::move(result.error()));
    std::vector<Value> out;
    // Dated futures are listed under names of their own, so that a position in one is read as what it is.
    if (result->is_array())
      for (const Value& item : *result) out.push_back(market_of(item));
    return out;
  }

  ClientResult<Value> fetch_balance(rest::RestClient& c, const Value&) const override {
    auto result = result_of(c, "balance", Value{{"currency", "USDC"}});
    if (!result) return result;
    return balance_of(*result);
  }

  ClientResult<Value> fetch_positions(rest::RestClient& c, const std::vector<std::string>& symbols,
                                      const Value&) const override {
    auto result = result_of(c, "positions", Value{{"currency", "USDC"}, {"kind", "future"}});
    if (!result) return result;
    Value out = Value::array();
    if (!result->is_array()) return out;
    for (const Value& p : *result) {
      const Value* m = c.find_market(text_of(value_get(p, "instrument_name")).value_or(""), true);
      if (!m) continue;
      const std::string symbol = m->value("symbol", "");
      if (symbols.size() == 1 && symbols.front() != symbol) continue;
      out.push_back(position_of(p, symbol));
    }
    return out;
  }

  ClientResult<Value> fetch_position_mode(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "deribit fetchPositionMode");
  }

  ClientResult<Value> set_margin_mode(rest::RestClient&, std::string_view, std::string_view,
                                      const Value&) const override {
    return client_failure(E::NotSupported, "deribit setMarginMode");
  }

  ClientResult<Value> set_leverage(rest::RestClient&, std::int64_t, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "deribit setLeverage");
  }

  ClientResult<Value> create_order(rest::RestClient& c, std::string_view symbol, std::string_view type,
                                   std::string_view side, double amount, std::optional<double> price,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const Value& stop = value_get(params, "stopLossPrice");
    const Value& take = value_get(params, "takeProfitPrice");
    const auto trigger = positive_number(stop.is_null() ? take : stop);
    Value query{{"instrument_name", *id}, {"amount", decimal(amount)}};
    if (trigger) {
      query["type"] = stop.is_null() ? "take_market" : "stop_market";
      query["trigger_price"] = decimal(*trigger);
      query["trigger"] = "mark_price";
    } else {
      query["type"] = type == "limit" ? "limit" : "market";
      if (price && type == "limit") query["price"] = decimal(*price);
    }
    if (value_get(params, "reduceOnly").is_boolean()) query["reduce_only"] = params["reduceOnly"];
    if (auto label = text_of(value_get(params, "clientOrderId")); label && !label->empty()) query["label"] = *label;
    auto result = result_of(c, side == "buy" ? "buy" : "sell", query);
    if (!result) return result;
    const Value& order = value_get(*result, "order");
    if (!order.is_object()) return Value::object();
    return order_of(order, symbol);
  }

  ClientResult<Value> fetch_order(rest::RestClient& c, std::string_view id, bool by_client_id,
                                  std::string_view symbol) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    if (!by_client_id) {
      auto result = result_of(c, "order", Value{{"order_id", id}});
      if (!result) return result;
      return order_of(*result, symbol);
    }
    auto result = result_of(c, "orderByLabel", Value{{"currency", "USDC"}, {"label", id}});
    if (!result) return result;
    if (result->is_array())
      for (const Value& o : *result)
        if (value_get(o, "instrument_name") == *market) return order_of(o, symbol);
    return client_failure(E::OrderNotFound, "deribit order not found: " + std::string(id));
  }

  ClientResult<Value> fetch_orders(rest::RestClient& c, bool open, std::string_view symbol,
                                   std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                   const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    const bool triggers = param_flag(params, "trigger");
    if (open) {
      auto result =
          result_of(c, "openOrders", Value{{"instrument_name", *market}, {"type", triggers ? "trigger_all" : "all"}});
      if (!result) return result;
      return orders_of(*result, symbol, triggers);
    }
    auto result =
        result_of(c, "orderHistory",
                  Value{{"instrument_name", *market}, {"count", limit.value_or(100)}, {"include_unfilled", true}});
    if (!result) return result;
    Value out = orders_of(*result, symbol, triggers);
    if (!since) return out;
    Value kept = Value::array();
    for (Value& o : out)
      if (const auto t = json::signed_integer(o["timestamp"]); !t || *t >= *since) kept.push_back(std::move(o));
    return kept;
  }

  ClientResult<Value> cancel_order(rest::RestClient& c, std::string_view id, std::string_view symbol,
                                   const Value&) const override {
    if (!c.find_market(symbol))
      return client_failure(E::BadSymbol, "deribit does not have market symbol " + std::string(symbol));
    auto result = result_of(c, "cancel", Value{{"order_id", id}});
    if (!result) return result;
    return order_of(*result, symbol);
  }

  ClientResult<Value> cancel_all_orders(rest::RestClient& c, std::string_view symbol,
                                        const Value& params) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    auto result = result_of(
        c, "cancelAll", Value{{"instrument_name", *market}, {"type", param_flag(params, "trigger") ? "trigger_all" : "all"}});
    if (!result) return result;
    return Value::array();
  }

  ClientResult<Value> fetch_my_trades(rest::RestClient& c, std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"instrument_name", *market},
                {"start_timestamp", since.value_or(0)},
                {"end_timestamp", static_cast<std::int64_t>(providers::binance_http::now_ms())},
                {"count", limit.value_or(100)},
                {"sorting", "asc"}};
    auto result = result_of(c, "myTrades", query);
    if (!result) return result;
    Value out = Value::array();
    const Value& list = value_get(*result, "trades");
    if (list.is_array())
      for (const Value& t : list) out.push_back(trade_of(t, symbol));
    return out;
  }

 private:
  static ClientResult<std::string> market_id(const rest::RestClient& c, std::string_view symbol) {
    const Value* m = c.find_market(symbol);
    if (!m) return client_failure(E::BadSymbol, "deribit does not have market symbol " + std::string(symbol));
    return m->value("id", "");
  }
};

void sign_request(const rest::Credentials& credentials, std::uint64_t now_ms, rest::OutgoingRequest& request) {
  const std::string uri = request.query.empty() ? request.path : request.path + "?" + request.query;
  request.headers.emplace_back("Authorization", authorization(credentials.api_key.view(), credentials.secret.view(),
                                                              now_ms, nonce(), request.method, uri, request.body));
}

const Shapes kShapes;

}  // namespace

std::string signature(std::string_view secret, std::string_view timestamp, std::string_view nonce,
                      std::string_view method, std::string_view uri, std::string_view body) {
  std::string text;
  text.append(timestamp).append("\n").append(nonce).append("\n");
  for (const char ch : method) text.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
  text.append("\n").append(uri).append("\n").append(body).append("\n");
  return providers::binance_auth::sign(vault::KeyType::Hmac, secret, text).value_or("");
}

std::string authorization(std::string_view api_key, std::string_view secret, std::uint64_t now_ms,
                          std::string_view nonce, std::string_view method, std::string_view uri,
                          std::string_view body) {
  const std::string ts = std::to_string(now_ms);
  return "deri-hmac-sha256 id=" + std::string(api_key) + ",ts=" + ts +
         ",sig=" + signature(secret, ts, nonce, method, uri, body) + ",nonce=" + std::string(nonce);
}

const rest::VenueDescriptor& descriptor() {
  static const rest::VenueDescriptor d{"deribit",     kHost,       kTestHost, std::nullopt,
                                       &sign_request, kOperations, kErrors,   &kShapes};
  return d;
}

Value market_of(const Value& instrument) {
  const std::string base = text_of(value_get(instrument, "base_currency")).value_or("");
  const std::string quote = text_of(value_get(instrument, "quote_currency")).value_or("");
  const std::string settle = text_of(value_get(instrument, "settlement_currency")).value_or(quote);
  const Value& active = value_get(instrument, "is_active");
  const auto min = positive_number(value_get(instrument, "min_trade_amount"));
  const bool linear = value_get(instrument, "instrument_type") == "linear" || settle == quote;
  // Linear amounts are in the base coin: one contract is one coin, stepped by the minimum trade.
  const bool perpetual = value_get(instrument, "settlement_period") == "perpetual";
  const std::string id = text_of(value_get(instrument, "instrument_name")).value_or("");
  return Value{
      {"id", id},
      {"symbol", unified_symbol(base, quote, settle, perpetual, value_get(instrument, "expiration_timestamp"), id)},
      {"base", base},
      {"quote", quote},
      {"settle", settle},
      {"swap", perpetual},
      {"active", !active.is_boolean() || active.get<bool>()},
      {"linear", linear},
      {"contractSize", 1},
      {"precision",
       {{"amount", number_or_null(min)}, {"price", number_or_null(positive_number(value_get(instrument, "tick_size")))}}},
      {"limits", {{"amount", {{"min", number_or_null(min)}, {"max", Value()}}}, {"cost", {{"min", Value()}}}}}};
}

Value order_of(const Value& o, std::string_view unified_symbol) {
  const std::string state = text_of(value_get(o, "order_state")).value_or("");
  const std::string type = text_of(value_get(o, "order_type")).value_or("");
  const auto trigger = positive_number(value_get(o, "trigger_price"));
  const Value& direction = value_get(o, "direction");
  const Value& reduce = value_get(o, "reduce_only");
  return Value{{"id", text_of(value_get(o, "order_id")).value_or("")},
               {"clientOrderId", text_of(value_get(o, "label")).value_or("")},
               {"timestamp", int_or_null(value_get(o, "creation_timestamp"))},
               {"lastUpdateTimestamp", int_or_null(value_get(o, "last_update_timestamp"))},
               {"status", state.empty() ? Value() : Value(std::string(status_of(state)))},
               {"symbol", std::string(unified_symbol)},
               {"type", type},
               {"side", direction.is_string() ? direction : Value()},
               {"price", number_or_null(positive_number(value_get(o, "price")))},
               {"average", number_or_null(positive_number(value_get(o, "average_price")))},
               {"amount", number_or_null(numeric_of(value_get(o, "amount")))},
               {"filled", number_or_null(numeric_of(value_get(o, "filled_amount")))},
               {"reduceOnly", reduce.is_boolean() ? reduce : Value()},
               {"triggerPrice", number_or_null(trigger)},
               {"stopPrice", number_or_null(trigger)},
               {"stopLossPrice", type.starts_with("stop") ? number_or_null(trigger) : Value()},
               {"takeProfitPrice", type.starts_with("take") ? number_or_null(trigger) : Value()}};
}

Value position_of(const Value& p, std::string_view unified_symbol) {
  const double size = numeric_of(value_get(p, "size")).value_or(0.0);
  const std::string direction = text_of(value_get(p, "direction")).value_or("");
  Value side;
  if (direction == "buy") side = "long";
  if (direction == "sell") side = "short";
  if (side.is_null() && size != 0) side = size > 0 ? "long" : "short";
  return Value{{"symbol", std::string(unified_symbol)},
               {"contracts", std::fabs(size)},
               {"contractSize", 1},
               {"side", std::move(side)},
               {"entryPrice", number_or_null(numeric_of(value_get(p, "average_price")))},
               {"unrealizedPnl", number_or_null(numeric_of(value_get(p, "floating_profit_loss")))},
               {"info", p}};
}

Value trade_of(const Value& t, std::string_view unified_symbol) {
  const Value& direction = value_get(t, "direction");
  return Value{{"id", text_of(value_get(t, "trade_id")).value_or("")},
               {"order", text_of(value_get(t, "order_id")).value_or("")},
               {"clientOrderId", text_of(value_get(t, "label")).value_or("")},
               {"symbol", std::string(unified_symbol)},
               {"side", direction.is_string() ? direction : Value()},
               {"price", number_or_null(numeric_of(value_get(t, "price")))},
               {"amount", number_or_null(numeric_of(value_get(t, "amount")))},
               {"fee",
                {{"cost", number_or_null(numeric_of(value_get(t, "fee")))},
                 {"currency", text_of(value_get(t, "fee_currency")).value_or("USDC")}}},
               {"timestamp", int_or_null(value_get(t, "timestamp"))}};
}

Value balance_of(const Value& summary) {
  Value out = Value::object();
  if (!summary.is_object()) return out;
  const std::string currency = text_of(value_get(summary, "currency")).value_or("USDC");
  const auto equity = numeric_of(value_get(summary, "equity"));
  out[currency] = Value{{"total", number_or_null(equity ? equity : numeric_of(value_get(summary, "balance")))},
                        {"free", number_or_null(numeric_of(value_get(summary, "available_funds")))}};
  return out;
}

std::optional<KeyFlags> key_flags_of(const Value& reply) {
  const auto scope = text_of(value_get(value_get(reply, "result"), "scope"));
  if (!scope) return std::nullopt;
  KeyFlags flags;
  std::size_t start = 0;
  while (start < scope->size()) {
    const std::size_t end = scope->find_first_of(" \t\r\n\f\v", start);
    const std::string token = scope->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (token == "trade:read_write") flags.trade = true;
    if (token == "wallet:read_write" || token == "wallets:read_write") flags.withdraw = flags.transfer = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return flags;
}

}  // namespace velmora::exchange::venue::deribit
