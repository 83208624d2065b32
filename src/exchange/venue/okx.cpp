#include "exchange/venue/okx.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "exchange/venue/values.hpp"
#include "json/outside.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::okx {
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

constexpr std::array<rest::Operation, 12> kOperations{{
    {"markets", "GET", "/api/v5/public/instruments", false, false},
    {"balance", "GET", "/api/v5/account/balance", true, false},
    {"positions", "GET", "/api/v5/account/positions", true, false},
    {"config", "GET", "/api/v5/account/config", true, false},
    {"leverage", "POST", "/api/v5/account/set-leverage", true, true},
    {"createOrder", "POST", "/api/v5/trade/order", true, true},
    {"order", "GET", "/api/v5/trade/order", true, false},
    {"openOrders", "GET", "/api/v5/trade/orders-pending", true, false},
    {"orderHistory", "GET", "/api/v5/trade/orders-history", true, false},
    {"cancelOrder", "POST", "/api/v5/trade/cancel-order", true, true},
    {"myTrades", "GET", "/api/v5/trade/fills", true, false},
    {"algoPending", "GET", "/api/v5/trade/orders-algo-pending", true, false},
}};

// OKX's codes (top level, or an order's sCode) by the class the adapter tells apart.
constexpr std::array<rest::CodeClass, 34> kErrors{{
    {"50001", E::OnMaintenance},        {"50004", E::RequestTimeout},       {"50011", E::RateLimitExceeded},
    {"50013", E::ExchangeNotAvailable}, {"50026", E::ExchangeNotAvailable}, {"50061", E::RateLimitExceeded},
    {"50100", E::AccountSuspended},     {"50101", E::AuthenticationError},  {"50102", E::InvalidNonce},
    {"50103", E::AuthenticationError},  {"50104", E::AuthenticationError},  {"50105", E::AuthenticationError},
    {"50106", E::AuthenticationError},  {"50107", E::AuthenticationError},  {"50110", E::PermissionDenied},
    {"50111", E::AuthenticationError},  {"50112", E::InvalidNonce},         {"50113", E::AuthenticationError},
    {"50114", E::AuthenticationError},  {"50120", E::PermissionDenied},     {"50030", E::PermissionDenied},
    {"51000", E::BadRequest},           {"51001", E::BadSymbol},            {"51008", E::InsufficientFunds},
    {"51020", E::InvalidOrder},         {"51202", E::InvalidOrder},         {"51400", E::OrderNotFound},
    {"51401", E::OrderNotFound},        {"51402", E::OrderNotFound},        {"51503", E::OrderNotFound},
    {"51603", E::OrderNotFound},        {"51604", E::OrderNotFound},        {"51131", E::InsufficientFunds},
    {"59000", E::BadRequest},
}};

std::string_view status_of(std::string_view s) {
  if (s == "live" || s == "partially_filled") return "open";
  if (s == "filled") return "closed";
  if (s == "canceled" || s == "mmp_canceled") return "canceled";
  return s;
}

const Value& first_of(const Value& data) {
  return data.is_array() && !data.empty() ? data.front() : value_get(data, "");
}

std::string raw_path(std::string_view, std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return "/api/v5/" + std::string(path);
}

ClientResult<Value> data_of(rest::RestClient& c, std::string_view operation, const Value& params) {
  auto reply = c.call(operation, params);
  if (!reply) return reply;
  return Value(value_get(*reply, "data"));
}

ClientResult<std::string> market_id(const rest::RestClient& c, std::string_view symbol) {
  const Value* m = c.find_market(symbol);
  if (!m) return client_failure(E::BadSymbol, "okx does not have market symbol " + std::string(symbol));
  return (*m)["id"].get<std::string>();
}

class Shapes final : public rest::VenueShapes {
 public:
  std::optional<ClientResult<Value>> read_reply(const rest::VenueDescriptor& venue, int status,
                                                std::string_view body) const override {
    if (status >= 500) return std::nullopt;
    Value reply = json::parse_lenient(body);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("code")) return std::nullopt;
    std::string code = text_of(reply["code"]).value_or("");
    if (code == "0") return ClientResult<Value>(std::move(reply));
    std::string msg = text_of(value_get(reply, "msg")).value_or("");
    // A refused order names its own code in the entry; the top level only says that it failed.
    const Value& entry = first_of(value_get(reply, "data"));
    if (auto s_code = text_of(value_get(entry, "sCode")); s_code && !s_code->empty() && *s_code != "0") {
      code = *s_code;
      msg = text_of(value_get(entry, "sMsg")).value_or(msg);
    }
    return ClientResult<Value>(
        std::unexpected(client::ClientError{rest::class_of_code(venue, code), rest::venue_message(venue, code, msg)}));
  }

  ClientResult<std::vector<Value>> load_markets(rest::RestClient& c) const override {
    auto data = data_of(c, "markets", Value{{"instType", "SWAP"}});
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
    Value params{{"instType", "SWAP"}};
    if (symbols.size() == 1) {
      auto id = market_id(c, symbols.front());
      if (!id) return std::unexpected(std::move(id.error()));
      params["instId"] = *id;
    }
    auto data = data_of(c, "positions", params);
    if (!data) return data;
    Value out = Value::array();
    if (data->is_array())
      for (const Value& p : *data) {
        const Value* m = c.find_market(text_of(value_get(p, "instId")).value_or(""), true);
        if (!m) continue;
        out.push_back(position_of(p, (*m)["symbol"].get<std::string>(), (*m)["contractSize"].get<double>()));
      }
    return out;
  }

  ClientResult<Value> fetch_position_mode(rest::RestClient& c, std::string_view, const Value&) const override {
    auto data = data_of(c, "config", Value::object());
    if (!data) return data;
    const auto mode = text_of(value_get(first_of(*data), "posMode"));
    return Value{{"hedged", mode == "long_short_mode"}, {"info", *data}};
  }

  ClientResult<Value> set_margin_mode(rest::RestClient&, std::string_view, std::string_view,
                                      const Value&) const override {
    // The margin mode travels with each order ("tdMode").
    return client_failure(E::NotSupported, "okx setMarginMode");
  }

  ClientResult<Value> set_leverage(rest::RestClient& c, std::int64_t leverage, std::string_view symbol,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string mode = text_of(value_get(params, "marginMode")).value_or("cross");
    return data_of(c, "leverage", Value{{"instId", *id}, {"lever", std::to_string(leverage)}, {"mgnMode", mode}});
  }

  ClientResult<Value> create_order(rest::RestClient& c, std::string_view symbol, std::string_view type,
                                   std::string_view side, double amount, std::optional<double> price,
                                   const Value& params) const override {
    if (!value_get(params, "stopLossPrice").is_null() || !value_get(params, "takeProfitPrice").is_null())
      return client_failure(E::NotSupported, "okx trigger orders go through trade/order-algo");
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    Value body{{"instId", *id},
               {"tdMode", text_of(value_get(params, "marginMode")).value_or("cross")},
               {"side", side == "buy" ? "buy" : "sell"},
               {"ordType", type == "limit" ? "limit" : "market"},
               {"sz", text::shortest_decimal(amount)}};
    if (price) body["px"] = text::shortest_decimal(*price);
    if (auto link = text_of(value_get(params, "clientOrderId"))) body["clOrdId"] = *link;
    if (param_flag(params, "reduceOnly")) body["reduceOnly"] = true;
    auto data = data_of(c, "createOrder", body);
    if (!data) return data;
    const Value& entry = first_of(*data);
    Value order = Value::object();
    if (auto order_id = text_of(value_get(entry, "ordId")); order_id && !order_id->empty()) order["id"] = *order_id;
    if (auto link = text_of(value_get(entry, "clOrdId"))) order["clientOrderId"] = *link;
    order["symbol"] = std::string(symbol);
    return order;
  }

  ClientResult<Value> fetch_order(rest::RestClient& c, std::string_view id, bool by_client_id,
                                  std::string_view symbol) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    auto data = data_of(c, "order", Value{{"instId", *market}, {by_client_id ? "clOrdId" : "ordId", id}});
    if (!data) return data;
    if (!data->is_array() || data->empty())
      return client_failure(E::OrderNotFound, "okx order not found: " + std::string(id));
    return order_of(data->front(), symbol);
  }

  ClientResult<Value> fetch_orders(rest::RestClient& c, bool open, std::string_view symbol,
                                   std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                   const Value& params) const override {
    if (param_flag(params, "trigger")) return client_failure(E::NotSupported, "okx trigger orders are algo orders");
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"instType", "SWAP"}, {"instId", *market}};
    if (since && !open) query["begin"] = *since;
    if (limit) query["limit"] = *limit;
    auto data = data_of(c, open ? "openOrders" : "orderHistory", query);
    if (!data) return data;
    Value out = Value::array();
    if (data->is_array())
      for (const Value& o : *data) out.push_back(order_of(o, symbol));
    return out;
  }

  ClientResult<Value> cancel_order(rest::RestClient& c, std::string_view id, std::string_view symbol,
                                   const Value& params) const override {
    if (param_flag(params, "trigger")) return client_failure(E::NotSupported, "okx trigger orders are algo orders");
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    auto data = data_of(c, "cancelOrder", Value{{"instId", *market}, {"ordId", id}});
    if (!data) return data;
    const Value& entry = first_of(*data);
    return Value{{"id", value_get(entry, "ordId")}, {"clientOrderId", value_get(entry, "clOrdId")}};
  }

  ClientResult<Value> cancel_all_orders(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "okx cancelAllOrders");
  }

  ClientResult<Value> fetch_my_trades(rest::RestClient& c, std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value&) const override {
    auto market = market_id(c, symbol);
    if (!market) return std::unexpected(std::move(market.error()));
    Value query{{"instType", "SWAP"}, {"instId", *market}};
    if (since) query["begin"] = *since;
    if (limit) query["limit"] = *limit;
    auto data = data_of(c, "myTrades", query);
    if (!data) return data;
    Value out = Value::array();
    if (data->is_array())
      for (const Value& t : *data) out.push_back(trade_of(t, symbol));
    return out;
  }
};

void sign_request(const rest::Credentials& credentials, std::uint64_t now_ms, rest::OutgoingRequest& request) {
  prehash::sign(kScheme, credentials, now_ms, request);
}

const Shapes kShapes;

}  // namespace

const rest::VenueDescriptor& descriptor() {
  static const rest::VenueDescriptor d{"okx",
                                       kHost,
                                       {},
                                       std::pair<std::string_view, std::string_view>{"x-simulated-trading", "1"},
                                       &sign_request,
                                       kOperations,
                                       kErrors,
                                       &kShapes,
                                       &raw_path};
  return d;
}

Value market_of(const Value& inst) {
  // The family "BTC-USDT" names base and quote; the settlement currency is its own member.
  const std::string family =
      text_of(value_get(inst, "instFamily")).value_or(text_of(value_get(inst, "uly")).value_or(""));
  const auto dash = family.find('-');
  const std::string base = dash == std::string::npos ? family : family.substr(0, dash);
  const std::string quote = dash == std::string::npos ? "" : family.substr(dash + 1);
  const std::string settle = text_of(value_get(inst, "settleCcy")).value_or("");
  const auto max_mkt = positive_number(value_get(inst, "maxMktSz"));
  return Value{{"id", value_get(inst, "instId")},
               {"symbol", base + "/" + quote + ":" + settle},
               {"base", base},
               {"quote", quote},
               {"settle", settle},
               {"swap", value_get(inst, "instType") == "SWAP"},
               {"active", value_get(inst, "state") == "live"},
               {"linear", value_get(inst, "ctType") == "linear"},
               {"contractSize", number_or_null(positive_number(value_get(inst, "ctVal")))},
               {"precision",
                {{"amount", number_or_null(positive_number(value_get(inst, "lotSz")))},
                 {"price", number_or_null(positive_number(value_get(inst, "tickSz")))}}},
               {"limits",
                {{"amount", {{"min", number_or_null(numeric_of(value_get(inst, "minSz")))}, {"max", number_or_null(max_mkt)}}},
                 {"cost", {{"min", Value()}}}}}};
}

Value order_of(const Value& o, std::string_view unified_symbol) {
  const std::string raw_status = text_of(value_get(o, "state")).value_or("");
  const std::string reduce = text_of(value_get(o, "reduceOnly")).value_or("");
  const Value& reduce_flag = value_get(o, "reduceOnly");
  return Value{{"id", text_of(value_get(o, "ordId")).value_or("")},
               {"clientOrderId", text_of(value_get(o, "clOrdId")).value_or("")},
               {"timestamp", int_or_null(value_get(o, "cTime"))},
               {"lastUpdateTimestamp", int_or_null(value_get(o, "uTime"))},
               {"status", raw_status.empty() ? Value() : Value(std::string(status_of(raw_status)))},
               {"symbol", std::string(unified_symbol)},
               {"type", text_of(value_get(o, "ordType")).value_or("")},
               {"side", text_of(value_get(o, "side")) ? value_get(o, "side") : Value()},
               {"price", number_or_null(positive_number(value_get(o, "px")))},
               {"average", number_or_null(positive_number(value_get(o, "avgPx")))},
               {"amount", number_or_null(numeric_of(value_get(o, "sz")))},
               {"filled", number_or_null(numeric_of(value_get(o, "accFillSz")))},
               {"reduceOnly", reduce_flag.is_boolean() ? reduce_flag
                              : reduce.empty()         ? Value()
                                                       : Value(reduce == "true")}};
}

Value position_of(const Value& p, std::string_view unified_symbol, double contract_size) {
  const double pos = numeric_of(value_get(p, "pos")).value_or(0.0);
  const std::string pos_side = text_of(value_get(p, "posSide")).value_or("net");
  const bool is_short = pos_side == "short" || (pos_side == "net" && pos < 0);
  return Value{{"symbol", std::string(unified_symbol)},
               {"contracts", pos < 0 ? -pos : pos},
               {"contractSize", contract_size},
               {"side", pos == 0 ? Value() : Value(is_short ? "short" : "long")},
               {"entryPrice", number_or_null(numeric_of(value_get(p, "avgPx")))},
               {"unrealizedPnl", number_or_null(numeric_of(value_get(p, "upl")))},
               {"info", p}};
}

Value trade_of(const Value& t, std::string_view unified_symbol) {
  // OKX reports a charged fee as a negative number, a rebate as a positive one.
  const auto fee = numeric_of(value_get(t, "fee"));
  return Value{{"id", value_get(t, "tradeId")},
               {"order", value_get(t, "ordId")},
               {"clientOrderId", value_get(t, "clOrdId")},
               {"symbol", std::string(unified_symbol)},
               {"side", value_get(t, "side")},
               {"price", number_or_null(numeric_of(value_get(t, "fillPx")))},
               {"amount", number_or_null(numeric_of(value_get(t, "fillSz")))},
               {"fee", {{"cost", fee ? Value(-*fee) : Value()}, {"currency", value_get(t, "feeCcy")}}},
               {"timestamp", int_or_null(value_get(t, "ts"))}};
}

Value balance_of(const Value& data) {
  Value out = Value::object();
  const Value& details = value_get(first_of(data), "details");
  if (!details.is_array()) return out;
  for (const Value& d : details) {
    const auto name = text_of(value_get(d, "ccy"));
    if (!name) continue;
    const auto total = numeric_of(value_get(d, "eq"));
    const auto free = numeric_of(value_get(d, "availBal"));
    out[*name] = Value{{"total", number_or_null(total)}, {"free", number_or_null(free ? free : total)}};
  }
  return out;
}

}  // namespace velmora::exchange::venue::okx
