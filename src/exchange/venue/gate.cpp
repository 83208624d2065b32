#include "exchange/venue/gate.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/venue/values.hpp"
#include "json/outside.hpp"
#include "util/ids.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::gate {
namespace {

using adapter::numeric_of;
using adapter::number_or_null;
using adapter::param_flag;
using adapter::positive_number;
using adapter::text_of;
using adapter::value_get;
using client::client_failure;
using client::ClientResult;
using client::ErrorClass;
using client::Value;
using E = ErrorClass;

constexpr std::array<rest::Operation, 5> kOperations{{
    {"markets", "GET", "/futures/usdt/contracts", false, false},
    {"balance", "GET", "/futures/usdt/accounts", true, false},
    {"positions", "GET", "/futures/usdt/positions", true, false},
    {"createOrder", "POST", "/futures/usdt/orders", true, true},
    {"createTrigger", "POST", "/futures/usdt/price_orders", true, true},
}};

// Gate answers errors with a label; these are the labels the adapter tells apart.
constexpr std::array<rest::CodeClass, 25> kErrors{{
    {"INVALID_KEY", E::AuthenticationError},
    {"INVALID_SIGNATURE", E::AuthenticationError},
    {"MISSING_REQUIRED_HEADER", E::AuthenticationError},
    {"INVALID_CREDENTIALS", E::AuthenticationError},
    {"REQUEST_EXPIRED", E::InvalidNonce},
    {"IP_FORBIDDEN", E::PermissionDenied},
    {"FORBIDDEN", E::PermissionDenied},
    {"READ_ONLY", E::PermissionDenied},
    {"ACCOUNT_LOCKED", E::AccountSuspended},
    {"TOO_MANY_REQUESTS", E::RateLimitExceeded},
    {"SERVER_ERROR", E::ExchangeNotAvailable},
    {"TOO_BUSY", E::ExchangeNotAvailable},
    {"SERVICE_UNAVAILABLE", E::OnMaintenance},
    {"ORDER_NOT_FOUND", E::OrderNotFound},
    {"AUTO_ORDER_NOT_FOUND", E::OrderNotFound},
    {"CONTRACT_NOT_FOUND", E::BadSymbol},
    {"INSUFFICIENT_AVAILABLE", E::InsufficientFunds},
    {"BALANCE_NOT_ENOUGH", E::InsufficientFunds},
    {"MARGIN_BALANCE_NOT_ENOUGH", E::InsufficientFunds},
    {"INVALID_PARAM_VALUE", E::BadRequest},
    {"INVALID_ARGUMENT", E::BadRequest},
    {"INVALID_REQUEST_BODY", E::BadRequest},
    {"ORDER_SIZE_TOO_SMALL", E::InvalidOrder},
    {"REDUCE_ONLY_FAIL", E::InvalidOrder},
    {"POSITION_EMPTY", E::InvalidOrder},
}};

std::string hex_of(const unsigned char* bytes, std::size_t n) {
  return util::hex_lower(std::span<const std::uint8_t>(bytes, n));
}

// Gate's times are seconds with a fraction, kept to the nearest millisecond.
Value ms_or_null(const Value& seconds) {
  const auto s = numeric_of(seconds);
  const auto ms = s ? util::rounded_int64(*s * 1000.0) : std::nullopt;
  return ms ? Value(*ms) : Value();
}

std::string decimal(double v) { return text::shortest_decimal(v); }

// Unified statuses: an order Gate finished counts as filled only when it finished by filling.
std::string_view status_of(std::string_view status, std::string_view finish_as) {
  if (status == "open") return "open";
  if (status == "finished")
    return finish_as == "filled" || finish_as == "liquidated" || finish_as == "auto_deleveraged" ? "closed"
                                                                                                 : "canceled";
  return status;
}

std::string_view trigger_status_of(std::string_view status, std::string_view finish_as) {
  if (status == "open") return "open";
  if (status == "finished") return finish_as == "succeeded" ? "closed" : "canceled";
  if (status == "inactive" || status == "invalid") return "canceled";
  return status;
}

std::string path_id(std::string_view id) {
  std::string out;
  for (const char c : id)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out.push_back(c);
  return out;
}

class Shapes final : public rest::VenueShapes {
 public:
  std::optional<ClientResult<Value>> read_reply(const rest::VenueDescriptor& venue, int status,
                                                std::string_view body) const override {
    if (status >= 500) return std::nullopt;
    Value reply = json::parse_lenient(body);
    if (reply.is_discarded()) return std::nullopt;
    const Value& label = value_get(reply, "label");
    if (label.is_string()) {
      const std::string code = label.get<std::string>();
      const std::string msg = text_of(value_get(reply, "message")).value_or("");
      return ClientResult<Value>(std::unexpected(
          client::ClientError{rest::class_of_code(venue, code), rest::venue_message(venue, code, msg)}));
    }
    if (status < 200 || status >= 300) return std::nullopt;
    return ClientResult<Value>(std::move(reply));
  }

  ClientResult<std::vector<Value>> load_markets(rest::RestClient& c) const override {
    auto reply = c.call("markets", Value::object());
    if (!reply) return std::unexpected(std::move(reply.error()));
    std::vector<Value> out;
    if (reply->is_array())
      for (const Value& item : *reply) out.push_back(market_of(item));
    return out;
  }

  ClientResult<Value> fetch_balance(rest::RestClient& c, const Value&) const override {
    auto reply = c.call("balance", Value::object());
    if (!reply) return reply;
    return balance_of(*reply);
  }

  ClientResult<Value> fetch_positions(rest::RestClient& c, const std::vector<std::string>& symbols,
                                      const Value&) const override {
    auto reply = c.call("positions", Value{{"holding", true}});
    if (!reply) return reply;
    Value out = Value::array();
    if (!reply->is_array()) return out;
    for (const Value& p : *reply) {
      const Value* m = c.find_market(text_of(value_get(p, "contract")).value_or(""), true);
      if (!m) continue;
      const std::string symbol = m->value("symbol", "");
      if (symbols.size() == 1 && symbols.front() != symbol) continue;
      out.push_back(position_of(p, symbol, m->value("contractSize", 1.0)));
    }
    return out;
  }

  ClientResult<Value> fetch_position_mode(rest::RestClient&, std::string_view, const Value&) const override {
    return client_failure(E::NotSupported, "gate fetchPositionMode");
  }

  ClientResult<Value> set_margin_mode(rest::RestClient&, std::string_view, std::string_view,
                                      const Value&) const override {
    // Isolated margin follows from a non-zero leverage.
    return client_failure(E::NotSupported, "gate setMarginMode");
  }

  ClientResult<Value> set_leverage(rest::RestClient& c, std::int64_t leverage, std::string_view symbol,
                                   const Value&) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string path = "/futures/usdt/positions/" + path_id(*id) + "/leverage";
    const rest::Operation op{"leverage", "POST", path, true, true, true};
    return c.send(op, Value{{"leverage", std::to_string(leverage)}});
  }

  ClientResult<Value> create_order(rest::RestClient& c, std::string_view symbol, std::string_view type,
                                   std::string_view side, double amount, std::optional<double> price,
                                   const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const bool buy = side == "buy";
    // Sizes are whole contracts, signed by side.
    const double contracts = std::round(amount);
    if (!(contracts >= 1)) return client_failure(E::InvalidOrder, "gate size below one contract");
    // A tiny quanto_multiplier can make the count of contracts too large to send.
    const auto size = util::checked_int64(buy ? contracts : -contracts);
    if (!size) return client_failure(E::InvalidOrder, "gate size past the contract range");
    Value order{{"contract", *id},
                {"size", *size},
                {"price", type == "limit" && price ? decimal(*price) : "0"},
                {"tif", type == "limit" ? "gtc" : "ioc"}};
    if (auto text = text_of(value_get(params, "clientOrderId")); text && !text->empty()) order["text"] = *text;
    const Value& reduce = value_get(params, "reduceOnly");
    if (reduce.is_boolean()) order["reduce_only"] = reduce;
    const Value& stop = value_get(params, "stopLossPrice");
    const Value& take = value_get(params, "takeProfitPrice");
    const auto trigger = positive_number(stop.is_null() ? take : stop);
    if (!trigger) {
      auto reply = c.call("createOrder", order);
      if (!reply) return reply;
      if (!reply->is_object() || !reply->contains("id")) return Value::object();
      return order_of(*reply, symbol);
    }
    // A stop of a long (a sell) fires on a fall, its take-profit on a rise; the other way round for a short.
    const bool rises = stop.is_null() ? !buy : buy;
    Value body{
        {"initial", std::move(order)},
        {"trigger", {{"strategy_type", 0}, {"price_type", 0}, {"price", decimal(*trigger)}, {"rule", rises ? 1 : 2}}}};
    auto reply = c.call("createTrigger", body);
    if (!reply) return reply;
    Value out = Value::object();
    if (auto trigger_id = text_of(value_get(*reply, "id"))) out["id"] = *trigger_id;
    out["clientOrderId"] = value_get(body["initial"], "text");
    out["symbol"] = std::string(symbol);
    return out;
  }

  ClientResult<Value> fetch_order(rest::RestClient& c, std::string_view id, bool,
                                  std::string_view symbol) const override {
    if (!c.find_market(symbol))
      return client_failure(E::BadSymbol, "gate does not have market symbol " + std::string(symbol));
    // Gate looks an order up by its id or by the "t-" text it was placed with.
    const std::string path = "/futures/usdt/orders/" + path_id(id);
    auto reply = c.send(rest::Operation{"order", "GET", path, true, false}, Value::object());
    if (!reply) return reply;
    return order_of(*reply, symbol);
  }

  ClientResult<Value> fetch_orders(rest::RestClient& c, bool open, std::string_view symbol, std::optional<std::int64_t>,
                                   std::optional<std::int64_t> limit, const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const bool trigger = param_flag(params, "trigger");
    Value query{{"contract", *id}, {"status", open ? "open" : "finished"}};
    if (limit) query["limit"] = *limit;
    const std::string path = trigger ? "/futures/usdt/price_orders" : "/futures/usdt/orders";
    auto reply = c.send(rest::Operation{"orders", "GET", path, true, false}, query);
    if (!reply) return reply;
    Value out = Value::array();
    if (reply->is_array())
      for (const Value& o : *reply) out.push_back(trigger ? trigger_order_of(o, symbol) : order_of(o, symbol));
    return out;
  }

  ClientResult<Value> cancel_order(rest::RestClient& c, std::string_view id, std::string_view symbol,
                                   const Value& params) const override {
    if (!c.find_market(symbol))
      return client_failure(E::BadSymbol, "gate does not have market symbol " + std::string(symbol));
    const bool trigger = param_flag(params, "trigger");
    const std::string path = (trigger ? "/futures/usdt/price_orders/" : "/futures/usdt/orders/") + path_id(id);
    auto reply = c.send(rest::Operation{"cancel", "DELETE", path, true, true}, Value::object());
    if (!reply) return reply;
    return trigger ? trigger_order_of(*reply, symbol) : order_of(*reply, symbol);
  }

  ClientResult<Value> cancel_all_orders(rest::RestClient& c, std::string_view symbol,
                                        const Value& params) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    const bool trigger = param_flag(params, "trigger");
    const std::string path = trigger ? "/futures/usdt/price_orders" : "/futures/usdt/orders";
    auto reply = c.send(rest::Operation{"cancelAll", "DELETE", path, true, true}, Value{{"contract", *id}});
    if (!reply) return reply;
    Value out = Value::array();
    if (reply->is_array())
      for (const Value& o : *reply) out.push_back(trigger ? trigger_order_of(o, symbol) : order_of(o, symbol));
    return out;
  }

  ClientResult<Value> fetch_my_trades(rest::RestClient& c, std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value&) const override {
    auto id = market_id(c, symbol);
    if (!id) return std::unexpected(std::move(id.error()));
    Value query{{"contract", *id}};
    // The range is in whole seconds; fills of that second before `since` are dropped below.
    if (since) query["from"] = *since / 1000;
    if (limit) query["limit"] = *limit;
    auto reply = c.send(rest::Operation{"myTrades", "GET", "/futures/usdt/my_trades_timerange", true, false}, query);
    if (!reply) return reply;
    Value out = Value::array();
    if (reply->is_array())
      for (const Value& t : *reply) {
        Value trade = trade_of(t, symbol);
        const auto time = json::signed_integer(trade["timestamp"]);
        if (since && time && *time < *since) continue;
        out.push_back(std::move(trade));
      }
    return out;
  }

 private:
  static ClientResult<std::string> market_id(const rest::RestClient& c, std::string_view symbol) {
    const Value* m = c.find_market(symbol);
    if (!m) return client_failure(E::BadSymbol, "gate does not have market symbol " + std::string(symbol));
    return m->value("id", "");
  }
};

void sign_request(const rest::Credentials& credentials, std::uint64_t now_ms, rest::OutgoingRequest& request) {
  const std::string timestamp = std::to_string(now_ms / 1000);
  const std::string path = std::string(kPathPrefix) + request.path;
  request.headers.emplace_back("KEY", std::string(credentials.api_key.view()));
  request.headers.emplace_back("Timestamp", timestamp);
  request.headers.emplace_back(
      "SIGN", signature(credentials.secret.view(), request.method, path, request.query, request.body, timestamp));
}

const Shapes kShapes;

enum class KeyMatch : std::uint8_t { None, Masked, Exact };

// Gate's key listing shows a key as its first characters and then asterisks (the documented example keeps twelve
// and shows five asterisks for the rest): the visible part must begin the key and the shown text may not be longer
// than the key.
KeyMatch key_match(std::string_view shown, std::string_view api_key) {
  if (shown == api_key) return KeyMatch::Exact;
  const auto mask = shown.find('*');
  if (mask == 0 || mask == std::string_view::npos || shown.size() > api_key.size()) return KeyMatch::None;
  if (shown.find_first_not_of('*', mask) != std::string_view::npos) return KeyMatch::None;
  return api_key.starts_with(shown.substr(0, mask)) ? KeyMatch::Masked : KeyMatch::None;
}

}  // namespace

std::string body_hash(std::string_view body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha512(), nullptr) != 1) return {};
  return hex_of(digest, len);
}

std::string signature(std::string_view secret, std::string_view method, std::string_view path, std::string_view query,
                      std::string_view body, std::string_view timestamp) {
  std::string text;
  text.append(method).append("\n").append(path).append("\n").append(query).append("\n");
  text.append(body_hash(body)).append("\n").append(timestamp);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha512(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len))
    return {};
  return hex_of(mac, len);
}

const rest::VenueDescriptor& descriptor() {
  static const rest::VenueDescriptor d{"gate",        kHost,       kTestHost, std::nullopt,
                                       &sign_request, kOperations, kErrors,   &kShapes};
  return d;
}

Value market_of(const Value& contract) {
  const std::string name = text_of(value_get(contract, "name")).value_or("");
  const auto underscore = name.find('_');
  const std::string base = underscore == std::string::npos ? name : name.substr(0, underscore);
  const std::string quote = underscore == std::string::npos ? "" : name.substr(underscore + 1);
  const Value& delisting = value_get(contract, "in_delisting");
  const auto multiplier = positive_number(value_get(contract, "quanto_multiplier"));
  const auto max = positive_number(value_get(contract, "market_order_size_max"));
  Value limits{{"amount",
                {{"min", number_or_null(numeric_of(value_get(contract, "order_size_min")))},
                 {"max", number_or_null(max ? max : positive_number(value_get(contract, "order_size_max")))}}},
               {"cost", {{"min", Value()}}}};
  return Value{
      {"id", name},
      {"symbol", base + "/" + quote + ":USDT"},
      {"base", base},
      {"quote", quote},
      {"settle", "USDT"},
      {"swap", true},
      {"active", !(delisting.is_boolean() && delisting.get<bool>())},
      {"linear", quote == "USDT"},
      {"contractSize", multiplier.value_or(1.0)},
      {"precision", {{"amount", 1.0}, {"price", number_or_null(positive_number(value_get(contract, "order_price_round")))}}},
      {"limits", std::move(limits)}};
}

Value order_of(const Value& o, std::string_view unified_symbol) {
  const auto size = numeric_of(value_get(o, "size")).value_or(0.0);
  const auto left = numeric_of(value_get(o, "left")).value_or(0.0);
  const std::string status = text_of(value_get(o, "status")).value_or("");
  const std::string finish_as = text_of(value_get(o, "finish_as")).value_or("");
  const Value& reduce = value_get(o, "is_reduce_only");
  return Value{{"id", text_of(value_get(o, "id")).value_or("")},
               {"clientOrderId", text_of(value_get(o, "text")).value_or("")},
               {"timestamp", ms_or_null(value_get(o, "create_time"))},
               {"lastUpdateTimestamp", ms_or_null(value_get(o, "finish_time"))},
               {"status", status.empty() ? Value() : Value(std::string(status_of(status, finish_as)))},
               {"symbol", std::string(unified_symbol)},
               {"type", positive_number(value_get(o, "price")) ? "limit" : "market"},
               {"side", size > 0   ? Value("buy")
                        : size < 0 ? Value("sell")
                                   : Value()},
               {"price", number_or_null(positive_number(value_get(o, "price")))},
               {"average", number_or_null(positive_number(value_get(o, "fill_price")))},
               {"amount", std::fabs(size)},
               {"filled", std::fabs(size) - std::fabs(left)},
               {"reduceOnly", reduce.is_boolean() ? reduce : value_get(o, "reduce_only")},
               {"triggerPrice", Value()},
               {"stopLossPrice", Value()},
               {"takeProfitPrice", Value()}};
}

Value trigger_order_of(const Value& o, std::string_view unified_symbol) {
  const Value& initial = value_get(o, "initial");
  const Value& trigger = value_get(o, "trigger");
  double size = numeric_of(value_get(initial, "size")).value_or(0.0);
  const std::string status = text_of(value_get(o, "status")).value_or("");
  const std::string finish_as = text_of(value_get(o, "finish_as")).value_or("");
  const auto price = positive_number(value_get(trigger, "price"));
  const auto rule = numeric_of(value_get(trigger, "rule"));
  // A close order (size 0 with close, or auto_size naming the side it closes) takes the whole position; only
  // auto_size tells its side, else the position does.
  const std::string auto_size = text_of(value_get(initial, "auto_size")).value_or("");
  const bool whole = adapter::flag_of(value_get(initial, "close")).value_or(false) ||
                     adapter::flag_of(value_get(initial, "is_close")).value_or(false) ||
                     auto_size.starts_with("close_");
  double side_sign = size;
  if (auto_size == "close_long") side_sign = -1;
  if (auto_size == "close_short") side_sign = 1;
  if (whole) size = 0;
  // A sell that fires on a fall (rule 2, at or below) is a long's stop, a buy that fires on a rise a short's.
  std::optional<bool> is_stop;
  if (rule && side_sign != 0) is_stop = (side_sign < 0) == (*rule == 2);
  const Value& reduce = value_get(initial, "is_reduce_only");
  return Value{{"id", text_of(value_get(o, "id")).value_or("")},
               {"clientOrderId", text_of(value_get(initial, "text")).value_or("")},
               {"timestamp", ms_or_null(value_get(o, "create_time"))},
               {"lastUpdateTimestamp", ms_or_null(value_get(o, "finish_time"))},
               {"status", status.empty() ? Value() : Value(std::string(trigger_status_of(status, finish_as)))},
               {"symbol", std::string(unified_symbol)},
               {"type", "market"},
               {"side", side_sign > 0   ? Value("buy")
                        : side_sign < 0 ? Value("sell")
                                        : Value()},
               {"price", Value()},
               {"average", Value()},
               {"amount", std::fabs(size)},
               {"filled", status == "finished" && finish_as == "succeeded" ? std::fabs(size) : 0.0},
               {"reduceOnly", reduce.is_boolean() ? reduce : value_get(initial, "reduce_only")},
               {"closePosition", whole},
               {"triggerPrice", number_or_null(price)},
               {"stopLossPrice", is_stop == true ? number_or_null(price) : Value()},
               {"takeProfitPrice", is_stop == false ? number_or_null(price) : Value()}};
}

Value position_of(const Value& p, std::string_view unified_symbol, double contract_size) {
  const double size = numeric_of(value_get(p, "size")).value_or(0.0);
  return Value{{"symbol", std::string(unified_symbol)},
               {"contracts", std::fabs(size)},
               {"contractSize", contract_size},
               {"side", size > 0   ? Value("long")
                        : size < 0 ? Value("short")
                                   : Value()},
               {"entryPrice", number_or_null(numeric_of(value_get(p, "entry_price")))},
               {"unrealizedPnl", number_or_null(numeric_of(value_get(p, "unrealised_pnl")))},
               {"info", p}};
}

Value trade_of(const Value& t, std::string_view unified_symbol) {
  const double size = numeric_of(value_get(t, "size")).value_or(0.0);
  return Value{{"id", text_of(value_get(t, "trade_id")).value_or(text_of(value_get(t, "id")).value_or(""))},
               {"order", text_of(value_get(t, "order_id")).value_or("")},
               {"clientOrderId", text_of(value_get(t, "text")).value_or("")},
               {"symbol", std::string(unified_symbol)},
               {"side", size > 0   ? Value("buy")
                        : size < 0 ? Value("sell")
                                   : Value()},
               {"price", number_or_null(numeric_of(value_get(t, "price")))},
               {"amount", std::fabs(size)},
               {"fee", {{"cost", number_or_null(numeric_of(value_get(t, "fee")))}, {"currency", "USDT"}}},
               {"timestamp", ms_or_null(value_get(t, "create_time"))}};
}

Value balance_of(const Value& account) {
  Value out = Value::object();
  if (!account.is_object()) return out;
  const std::string currency = text_of(value_get(account, "currency")).value_or("USDT");
  out[currency] = Value{{"total", number_or_null(numeric_of(value_get(account, "total")))},
                        {"free", number_or_null(numeric_of(value_get(account, "available")))}};
  return out;
}

std::optional<KeyFlags> key_flags_of(const Value& reply, std::string_view api_key) {
  const Value* list = &reply;
  if (!list->is_array()) list = &value_get(reply, "data");
  // The key detail may also come as the one key's object.
  const Value single = reply.is_object() && reply.contains("perms") ? Value::array({reply}) : Value();
  if (!list->is_array() && single.is_array()) list = &single;
  if (!list->is_array() || list->empty()) return std::nullopt;
  // The entry that shows this key in full, else the one masked entry whose visible start fits it; two masked
  // entries that both fit leave the key unread.
  const Value* entry = nullptr;
  int masked = 0;
  for (const Value& item : *list) {
    if (!item.is_object()) continue;
    const Value* named = nullptr;
    for (const char* member : {"key", "api_key", "apiKey"})
      if (!named && item.contains(member)) named = &item[member];
    const auto shown = named ? text_of(*named) : std::nullopt;
    const KeyMatch match = shown ? key_match(*shown, api_key) : KeyMatch::None;
    if (match == KeyMatch::Exact) {
      entry = &item;
      masked = 1;
      break;
    }
    if (match == KeyMatch::Masked && ++masked == 1) entry = &item;
  }
  if (masked != 1) return std::nullopt;
  if (!entry) return std::nullopt;
  const Value& perms = value_get(*entry, "perms");
  if (!perms.is_array()) return std::nullopt;
  KeyFlags flags;
  for (const Value& perm : perms) {
    // A read_only that is missing or unreadable grants nothing.
    if (adapter::flag_of(value_get(perm, "read_only")) != false) continue;
    const std::string name = text::ascii_lower(text_of(value_get(perm, "name")).value_or(""));
    if (name == "futures") flags.trade = true;
    if (name.find("withdraw") != std::string::npos) flags.withdraw = true;
    if (name == "wallet") flags.transfer = true;
  }
  return flags;
}

}  // namespace velmora::exchange::venue::gate
