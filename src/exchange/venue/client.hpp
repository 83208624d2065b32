#pragma once
// The multi-exchange trading client as the adapter sees it: one interface over the seven venues, replies as
// JSON values in unified shapes, failures as errors of named classes in one tree. Nothing thrown inside a
// client leaves it: `contained` turns a throw into an error.
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec_fwd.hpp"

namespace velmora::exchange::venue::client {

using json::Value;

// The error classes of the client, a tree rooted at BaseError (parents in client.cpp).
enum class ErrorClass : std::uint8_t {
  BaseError,
  ExchangeError,
  AuthenticationError,
  PermissionDenied,
  AccountSuspended,
  ArgumentsRequired,
  BadRequest,
  BadSymbol,
  InsufficientFunds,
  InvalidOrder,
  OrderNotFound,
  NotSupported,
  InvalidNonce,
  NetworkError,
  DDoSProtection,
  RateLimitExceeded,
  ExchangeNotAvailable,
  OnMaintenance,
  RequestTimeout,
};

std::string_view class_name(ErrorClass c);
// True when `c` is `base` or derived from it.
bool is_a(ErrorClass c, ErrorClass base);

struct ClientError {
  ErrorClass cls = ErrorClass::ExchangeError;
  std::string message;
  bool operator==(const ClientError&) const = default;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

inline std::unexpected<ClientError> client_failure(ErrorClass cls, std::string message) {
  return std::unexpected(ClientError{cls, std::move(message)});
}

// What a crash inside the client becomes: its text as a general exchange error, "panic" when it had none.
ClientError crash_error(std::string_view what);

// Runs one step of a client call; a throw comes back as the crash error.
template <class F>
auto contained(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(crash_error(e.what()));
  } catch (...) {
    return std::unexpected(crash_error({}));
  }
}

// The operations the adapter calls, with its arguments in its order. `params` is a JSON object (or null).
class Client {
 public:
  virtual ~Client() = default;

  virtual ClientResult<void> load_markets(bool reload, const Value& params) = 0;
  // The loaded market of a unified symbol ("BTC/USDT:USDT"); BadSymbol when there is none.
  virtual ClientResult<Value> market(std::string_view symbol) = 0;
  virtual ClientResult<void> set_sandbox_mode(bool on) = 0;

  virtual ClientResult<Value> fetch_balance(const Value& params) = 0;
  virtual ClientResult<Value> fetch_positions(const std::vector<std::string>& symbols, const Value& params) = 0;
  virtual ClientResult<Value> fetch_position_mode(std::string_view symbol, const Value& params) = 0;
  virtual ClientResult<Value> set_margin_mode(std::string_view mode, std::string_view symbol, const Value& params) = 0;
  virtual ClientResult<Value> set_leverage(std::int64_t leverage, std::string_view symbol, const Value& params) = 0;

  virtual ClientResult<Value> create_order(std::string_view symbol, std::string_view type, std::string_view side,
                                           double amount, std::optional<double> price, const Value& params) = 0;
  virtual ClientResult<Value> fetch_order(std::string_view id, std::string_view symbol, const Value& params) = 0;
  // By the client order id the order was placed with.
  virtual ClientResult<Value> fetch_order_by_client_id(std::string_view client_id, std::string_view symbol) = 0;
  virtual ClientResult<Value> fetch_open_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                                std::optional<std::int64_t> limit, const Value& params) = 0;
  virtual ClientResult<Value> fetch_closed_orders(std::string_view symbol, std::optional<std::int64_t> since,
                                                  std::optional<std::int64_t> limit, const Value& params) = 0;
  virtual ClientResult<Value> cancel_order(std::string_view id, std::string_view symbol, const Value& params) = 0;
  virtual ClientResult<Value> cancel_all_orders(std::string_view symbol, const Value& params) = 0;
  virtual ClientResult<Value> fetch_my_trades(std::string_view symbol, std::optional<std::int64_t> since,
                                              std::optional<std::int64_t> limit, const Value& params) = 0;

  // A signed call of the venue's own endpoint: section ("private", "public"), method, path, parameters (an object,
  // or an array sent as the body).
  virtual ClientResult<Value> request(std::string_view section, std::string_view method, std::string_view path,
                                      const Value& params) = 0;
};

}  // namespace velmora::exchange::venue::client
