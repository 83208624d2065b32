#include "exchange/venue/client.hpp"

#include <array>

namespace velmora::exchange::venue::client {
namespace {

using E = ErrorClass;

struct ClassRow {
  std::string_view name;
  E parent;
};

// Indexed by ErrorClass; BaseError is its own parent.
constexpr std::array<ClassRow, 19> kTree{{
    {"BaseError", E::BaseError},
    {"ExchangeError", E::BaseError},
    {"AuthenticationError", E::ExchangeError},
    {"PermissionDenied", E::AuthenticationError},
    {"AccountSuspended", E::AuthenticationError},
    {"ArgumentsRequired", E::ExchangeError},
    {"BadRequest", E::ExchangeError},
    {"BadSymbol", E::BadRequest},
    {"InsufficientFunds", E::ExchangeError},
    {"InvalidOrder", E::ExchangeError},
    {"OrderNotFound", E::InvalidOrder},
    {"NotSupported", E::ExchangeError},
    {"InvalidNonce", E::ExchangeError},
    {"NetworkError", E::BaseError},
    {"DDoSProtection", E::NetworkError},
    {"RateLimitExceeded", E::DDoSProtection},
    {"ExchangeNotAvailable", E::NetworkError},
    {"OnMaintenance", E::ExchangeNotAvailable},
    {"RequestTimeout", E::NetworkError},
}};

}  // namespace

std::string_view class_name(ErrorClass c) { return kTree[static_cast<std::size_t>(c)].name; }

bool is_a(ErrorClass c, ErrorClass base) {
  for (;;) {
    if (c == base) return true;
    const E parent = kTree[static_cast<std::size_t>(c)].parent;
    if (parent == c) return false;
    c = parent;
  }
}

ClientError crash_error(std::string_view what) {
  return ClientError{E::ExchangeError, what.empty() ? std::string("panic") : std::string(what)};
}

}  // namespace velmora::exchange::venue::client
