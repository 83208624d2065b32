#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app::env {

// The maker's service address, a setting of the build.
inline constexpr std::string_view kBuiltinApiBase = "https://ostrelquarven.com";

// VELMORA_VAULT_IDLE_MINUTES: 1 to 1440, 30 when unset or unreadable.
std::uint64_t vault_idle_minutes();

// VELMORA_API_BASE when allowed, else the built-in base; never with a trailing "/".
std::string api_base();

// https/wss anywhere; plain http/ws only to the local host.
bool endpoint_allowed(std::string_view url);

// An environment variable as valid UTF-8, or nothing.
std::optional<std::string> read_var(const char* name);

}  // namespace velmora::app::env

namespace velmora::exchange::providers::binance_http {

inline constexpr std::string_view kFuturesProductionBase = "https://fapi.binance.com";
inline constexpr std::string_view kFuturesTestnetBase = "https://testnet.binancefuture.com";

std::string trim_base_url(const std::optional<std::string>& text, std::string_view fallback);

// The test environment's address when VELMORA_BINANCE_FUTURES_BASE names it, else production.
std::string futures_base_url();

}  // namespace velmora::exchange::providers::binance_http
