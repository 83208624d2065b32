#include "exchange/venue/rest.hpp"

#include <nlohmann/json.hpp>

#include "exchange/providers/binance_http.hpp"
#include "platform/endpoint_override.hpp"
#include "util/url.hpp"

namespace velmora::exchange::venue::rest {
namespace {

using client::client_failure;

std::string scalar_text(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

const Operation* find_operation(const VenueDescriptor& venue, std::string_view name) {
  for (const Operation& op : venue.operations)
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace

ErrorClass class_of_code(const VenueDescriptor& venue, std::string_view code) {
  for (const CodeClass& row : venue.errors)
    if (row.code == code) return row.cls;
  return ErrorClass::ExchangeError;
}

std::string venue_message(const VenueDescriptor& venue, std::string_view code, std::string_view text) {
  std::string out(venue.id);
  out += ' ';
  out += code;
  if (!text.empty()) {
    out += ": ";
    out += text;
  }
  return out;
}

ClientError transport_error(const VenueDescriptor& venue, const platform::HttpError& error) {
  // Nothing reached the venue only when no connection was made; after that the request may have been acted on.
  const bool sent = error.connected || error.after_head();
  const ErrorClass cls = sent ? ErrorClass::RequestTimeout : ErrorClass::NetworkError;
  return ClientError{cls, std::string(venue.id) + " " + std::string(platform::to_string(error.kind))};
}

ClientError status_error(const VenueDescriptor& venue, int status) {
  ErrorClass cls = ErrorClass::ExchangeError;
  if (status == 429)
    cls = ErrorClass::RateLimitExceeded;
  else if (status == 503)
    cls = ErrorClass::OnMaintenance;
  else if (status >= 500)
    cls = ErrorClass::ExchangeNotAvailable;
  else if (status == 401)
    cls = ErrorClass::AuthenticationError;
  else if (status == 403)
    cls = ErrorClass::PermissionDenied;
  return ClientError{cls, std::string(venue.id) + " HTTP " + std::to_string(status)};
}

std::string query_of(const Value& params) {
  std::string out;
  if (!params.is_object()) return out;
  for (const auto& [name, value] : params.items()) {
    if (value.is_null()) continue;
    if (!out.empty()) out += '&';
    out += url::form_encode(name);
    out += '=';
    out += url::form_encode(scalar_text(value));
  }
  return out;
}

RestClient::RestClient(const VenueDescriptor& venue, Credentials credentials, const platform::HttpClient& http,
                       std::optional<platform::EndpointTable> endpoints)
    : venue_(venue), credentials_(std::move(credentials)), http_(http), endpoints_(std::move(endpoints)) {}

ClientResult<Value> RestClient::call(std::string_view operation, const Value& params) {
  const Operation* op = find_operation(venue_, operation);
  if (!op) return client_failure(ErrorClass::NotSupported, std::string(venue_.id) + " " + std::string(operation));
  return send(*op, params);
}

ClientResult<Value> RestClient::send(const Operation& op, const Value& given) {
  Value translated;
  if (venue_.translate) {
    translated = given;
    venue_.translate(sandbox_, translated);
  }
  const Value& params = venue_.translate ? translated : given;
  OutgoingRequest out;
  out.method = std::string(op.method);
  out.path = std::string(op.path);
  if (op.method == "GET" || op.method == "DELETE" || op.params_in_query) {
    out.query = query_of(params);
  } else {
    out.body = params.is_null() ? "{}" : params.dump();
    out.headers.emplace_back("Content-Type", "application/json");
  }
  if (sandbox_ && venue_.demo_header)
    out.headers.emplace_back(std::string(venue_.demo_header->first), std::string(venue_.demo_header->second));
  if (op.is_private) venue_.sign(credentials_, providers::binance_http::now_ms(), out);

  const std::string_view base = sandbox_ && !venue_.test_host.empty() ? venue_.test_host : venue_.host;
  std::string url = std::string(base) + out.path;
  if (!out.query.empty()) url += "?" + out.query;
  platform::HttpRequest request;
  request.method = out.method;
  request.url = endpoints_ ? platform::rewrite_endpoint(*endpoints_, url) : platform::endpoint_override(url);
  request.headers = std::move(out.headers);
  request.body = std::move(out.body);
  // Some venues change state with a GET; their operations say so.
  if (op.changes_state) request.replayable = false;
  const platform::HttpResult reply = http_.send(request);
  if (!reply) return std::unexpected(transport_error(venue_, reply.error()));
  auto payload = venue_.shapes->read_reply(venue_, reply->status, reply->body);
  if (payload) return std::move(*payload);
  if (!reply->ok()) return std::unexpected(status_error(venue_, reply->status));
  // Accepted but unreadable: a state-changing request may have been acted on, so it answers an order without
  // an id (outcome unknown), never a refusal.
  if (op.changes_state) return Value::object();
  return client_failure(ErrorClass::ExchangeError, std::string(venue_.id) + " unreadable reply");
}

const Value* RestClient::find_market(std::string_view key, bool by_id) const {
  if (by_id) {
    const auto it = by_id_.find(key);
    if (it == by_id_.end()) return nullptr;
    key = it->second;
  }
  const auto it = markets_.find(key);
  return it == markets_.end() ? nullptr : &it->second;
}

ClientResult<void> RestClient::load_markets(bool reload, const Value&) {
  if (!markets_.empty() && !reload) return {};
  auto list = venue_.shapes->load_markets(*this);
  if (!list) return std::unexpected(std::move(list.error()));
  markets_.clear();
  by_id_.clear();
  for (Value& m : *list) {
    const std::string symbol = m.value("symbol", "");
    by_id_[m.value("id", "")] = symbol;
    markets_[symbol] = std::move(m);
  }
  return {};
}

ClientResult<Value> RestClient::market(std::string_view symbol) {
  if (const Value* m = find_market(symbol)) return *m;
  return client_failure(ErrorClass::BadSymbol,
                        std::string(venue_.id) + " does not have market symbol " + std::string(symbol));
}

ClientResult<void> RestClient::set_sandbox_mode(bool on) {
  if (on && venue_.test_host.empty() && !venue_.demo_header)
    return client_failure(ErrorClass::NotSupported, std::string(venue_.id) + " has no test environment");
  sandbox_ = on;
  return {};
}

ClientResult<Value> RestClient::fetch_balance(const Value& params) {
  return venue_.shapes->fetch_balance(*this, params);
}

ClientResult<Value> RestClient::fetch_positions(const std::vector<std::string>& symbols, const Value& params) {
  return venue_.shapes->fetch_positions(*this, symbols, params);
}

ClientResult<Value> RestClient::fetch_position_mode(std::string_view symbol, const Value& params) {
  return venue_.shapes->fetch_position_mode(*this, symbol, params);
}

ClientResult<Value> RestClient::set_margin_mode(std::string_view mode, std::string_view symbol, const Value& params) {
  return venue_.shapes->set_margin_mode(*this, mode, symbol, params);
}

ClientResult<Value> RestClient::set_leverage(std::int64_t leverage, std::string_view symbol, const Value& params) {
  return venue_.shapes->set_leverage(*this, leverage, symbol, params);
}

ClientResult<Value> RestClient::create_order(std::string_view symbol, std::string_view type, std::string_view side,
                                             double amount, std::optional<double> price, const Value& params) {
  return venue_.shapes->create_order(*this, symbol, type, side, amount, price, params);
}

ClientResult<Value> RestClient::fetch_order(std::string_view id, std::string_view symbol, const Value&) {
  return venue_.shapes->fetch_order(*this, id, false, symbol);
}

ClientResult<Value> RestClient::fetch_order_by_client_id(std::string_view client_id, std::string_view symbol) {
  return venue_.shapes->fetch_order(*this, client_id, true, symbol);
}

ClientResult<Value> RestClient::fetch_open_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                                  std::optional<std::int64_t> limit, const Value& params) {
  return venue_.shapes->fetch_orders(*this, true, symbol, since, limit, params);
}

ClientResult<Value> RestClient::fetch_closed_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                                    std::optional<std::int64_t> limit, const Value& params) {
  return venue_.shapes->fetch_orders(*this, false, symbol, since, limit, params);
}

ClientResult<Value> RestClient::cancel_order(std::string_view id, std::string_view symbol, const Value& params) {
  return venue_.shapes->cancel_order(*this, id, symbol, params);
}

ClientResult<Value> RestClient::cancel_all_orders(std::string_view symbol, const Value& params) {
  return venue_.shapes->cancel_all_orders(*this, symbol, params);
}

ClientResult<Value> RestClient::fetch_my_trades(std::string_view symbol, std::optional<std::int64_t> since,
                                                std::optional<std::int64_t> limit, const Value& params) {
  return venue_.shapes->fetch_my_trades(*this, symbol, since, limit, params);
}

ClientResult<Value> RestClient::request(std::string_view section, std::string_view method, std::string_view path,
                                        const Value& params) {
  std::string full = venue_.raw_path          ? venue_.raw_path(section, path)
                     : path.starts_with('/') ? std::string(path)
                                             : "/" + std::string(path);
  // "{name}" in the path takes the parameter of that name, which then leaves the query.
  Value rest = params;
  for (std::size_t open = full.find('{'); open != std::string::npos; open = full.find('{', open)) {
    const std::size_t close = full.find('}', open);
    if (close == std::string::npos) break;
    const std::string name = full.substr(open + 1, close - open - 1);
    const Value* value = rest.is_object() && rest.contains(name) ? &rest[name] : nullptr;
    if (!value) return client_failure(ErrorClass::ArgumentsRequired, std::string(venue_.id) + " " + name);
    const std::string text = url::form_encode(scalar_text(*value));
    full.replace(open, close - open + 1, text);
    rest.erase(name);
    open += text.size();
  }
  const Operation op{"raw", method, full, section != "public", method != "GET"};
  return send(op, rest);
}

}  // namespace velmora::exchange::venue::rest
