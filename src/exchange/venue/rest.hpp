#pragma once
// The one signed-REST client beneath every venue: a venue is a descriptor (hosts, signer, operation table,
// error codes, reply mappers) and this class does the transport, signing, error classes and market table.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/venue/client.hpp"
#include "platform/endpoint_override.hpp"
#include "platform/http.hpp"
#include "platform/secret.hpp"

namespace velmora::exchange::venue::rest {

using client::ClientError;
using client::ClientResult;
using client::ErrorClass;
using client::Value;

struct Credentials {
  platform::SecretString api_key;
  platform::SecretString secret;
  std::optional<platform::SecretString> passphrase;
};

// One request as it goes out; the signer adds its headers or query members, and signs exactly these bytes.
struct OutgoingRequest {
  std::string method;
  std::string path;
  std::string query;  // without "?"
  std::string body;
  platform::HttpHeaders headers;
};

struct Operation {
  std::string_view name;  // the unified name ("createOrder") or a raw path key
  std::string_view method;
  std::string_view path;
  bool is_private = true;
  bool changes_state = false;  // an unreadable reply after sending is "sent, outcome unknown", never a refusal
  bool params_in_query = false;  // parameters go in the query whatever the method, the body stays empty
};

struct CodeClass {
  std::string_view code;
  ErrorClass cls;
};

class VenueShapes;

struct VenueDescriptor {
  std::string_view id;
  std::string_view host;       // production base
  std::string_view test_host;  // the test environment's base; empty when a header selects it
  std::optional<std::pair<std::string_view, std::string_view>> demo_header;
  void (*sign)(const Credentials& credentials, std::uint64_t now_ms, OutgoingRequest& request) = nullptr;
  std::span<const Operation> operations;
  std::span<const CodeClass> errors;
  const VenueShapes* shapes = nullptr;
  // The path of a raw call from its API section and relative path; none: "/" + path.
  std::string (*raw_path)(std::string_view section, std::string_view path) = nullptr;
  // Renames request members where the test environment names things apart; called on every request.
  void (*translate)(bool sandbox, Value& params) = nullptr;
};

// The error class of a venue code: the table's, else a general exchange error.
ErrorClass class_of_code(const VenueDescriptor& venue, std::string_view code);
// "<venue> <code>: <text>": never holds a key, signature or signed query.
std::string venue_message(const VenueDescriptor& venue, std::string_view code, std::string_view text);

// Transport: what a request ends in when no usable reply came back.
ClientError transport_error(const VenueDescriptor& venue, const platform::HttpError& error);
// A non-2xx status without a venue error in its body.
ClientError status_error(const VenueDescriptor& venue, int status);

class RestClient;

// The venue's small class: request parameters from the unified arguments, unified shapes from its replies.
class VenueShapes {
 public:
  virtual ~VenueShapes() = default;
  // The payload of a readable reply, or the venue's error with its code and text; none when the body is not a
  // reply of the venue at all.
  virtual std::optional<ClientResult<Value>> read_reply(const VenueDescriptor& venue, int status,
                                                        std::string_view body) const = 0;
  // Every market of the venue in the unified shape ("id", "symbol", "swap", "active", "linear", "contractSize",
  // "precision", "limits").
  virtual ClientResult<std::vector<Value>> load_markets(RestClient& client) const = 0;
  virtual ClientResult<Value> fetch_balance(RestClient& client, const Value& params) const = 0;
  virtual ClientResult<Value> fetch_positions(RestClient& client, const std::vector<std::string>& symbols,
                                              const Value& params) const = 0;
  virtual ClientResult<Value> fetch_position_mode(RestClient& client, std::string_view symbol,
                                                  const Value& params) const = 0;
  virtual ClientResult<Value> set_margin_mode(RestClient& client, std::string_view mode, std::string_view symbol,
                                              const Value& params) const = 0;
  virtual ClientResult<Value> set_leverage(RestClient& client, std::int64_t leverage, std::string_view symbol,
                                           const Value& params) const = 0;
  virtual ClientResult<Value> create_order(RestClient& client, std::string_view symbol, std::string_view type,
                                           std::string_view side, double amount, std::optional<double> price,
                                           const Value& params) const = 0;
  virtual ClientResult<Value> fetch_order(RestClient& client, std::string_view id, bool by_client_id,
                                          std::string_view symbol) const = 0;
  virtual ClientResult<Value> fetch_orders(RestClient& client, bool open, std::string_view symbol,
                                           std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                           const Value& params) const = 0;
  virtual ClientResult<Value> cancel_order(RestClient& client, std::string_view id, std::string_view symbol,
                                           const Value& params) const = 0;
  virtual ClientResult<Value> cancel_all_orders(RestClient& client, std::string_view symbol,
                                                const Value& params) const = 0;
  virtual ClientResult<Value> fetch_my_trades(RestClient& client, std::string_view symbol,
                                              std::optional<std::int64_t> since, std::optional<std::int64_t> limit,
                                              const Value& params) const = 0;
};

class RestClient final : public client::Client {
 public:
  // Addresses go through VELMORA_TEST_ENDPOINTS, or through `endpoints` when a test hands in its own table.
  RestClient(const VenueDescriptor& venue, Credentials credentials, const platform::HttpClient& http,
             std::optional<platform::EndpointTable> endpoints = std::nullopt);

  const VenueDescriptor& venue() const { return venue_; }
  bool sandbox() const { return sandbox_; }

  // One call of an operation of the table: parameters as the query (GET, DELETE) or the JSON body (others).
  ClientResult<Value> call(std::string_view operation, const Value& params);
  // One call by method and path (the raw calls).
  ClientResult<Value> send(const Operation& op, const Value& params);
  // The loaded market by unified symbol, or by the venue's id when `by_id`.
  const Value* find_market(std::string_view key, bool by_id = false) const;

  ClientResult<void> load_markets(bool reload, const Value& params) override;
  ClientResult<Value> market(std::string_view symbol) override;
  ClientResult<void> set_sandbox_mode(bool on) override;
  ClientResult<Value> fetch_balance(const Value& params) override;
  ClientResult<Value> fetch_positions(const std::vector<std::string>& symbols, const Value& params) override;
  ClientResult<Value> fetch_position_mode(std::string_view symbol, const Value& params) override;
  ClientResult<Value> set_margin_mode(std::string_view mode, std::string_view symbol, const Value& params) override;
  ClientResult<Value> set_leverage(std::int64_t leverage, std::string_view symbol, const Value& params) override;
  ClientResult<Value> create_order(std::string_view symbol, std::string_view type, std::string_view side, double amount,
                                   std::optional<double> price, const Value& params) override;
  ClientResult<Value> fetch_order(std::string_view id, std::string_view symbol, const Value& params) override;
  ClientResult<Value> fetch_order_by_client_id(std::string_view client_id, std::string_view symbol) override;
  ClientResult<Value> fetch_open_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                        std::optional<std::int64_t> limit, const Value& params) override;
  ClientResult<Value> fetch_closed_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                          std::optional<std::int64_t> limit, const Value& params) override;
  ClientResult<Value> cancel_order(std::string_view id, std::string_view symbol, const Value& params) override;
  ClientResult<Value> cancel_all_orders(std::string_view symbol, const Value& params) override;
  ClientResult<Value> fetch_my_trades(std::string_view symbol, std::optional<std::int64_t> since,
                                      std::optional<std::int64_t> limit, const Value& params) override;
  ClientResult<Value> request(std::string_view section, std::string_view method, std::string_view path,
                              const Value& params) override;

 private:
  const VenueDescriptor& venue_;
  Credentials credentials_;
  const platform::HttpClient& http_;
  std::optional<platform::EndpointTable> endpoints_;
  bool sandbox_ = false;
  std::map<std::string, Value, std::less<>> markets_;      // by unified symbol
  std::map<std::string, std::string, std::less<>> by_id_;  // venue id to unified symbol
};

// The query text of a parameter object, in its order: texts as they are, numbers and booleans as JSON writes
// them, names and values form-encoded. Null members are left out.
std::string query_of(const Value& params);

}  // namespace velmora::exchange::venue::rest
