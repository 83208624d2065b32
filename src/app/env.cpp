#include "app/env.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace velmora::app::env {

std::optional<std::string> read_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::uint64_t vault_idle_minutes() {
  constexpr std::uint64_t kDefault = 30;
  const auto raw = read_var("VELMORA_VAULT_IDLE_MINUTES");
  const auto v = raw ? text::parse_unsigned(*raw) : std::nullopt;
  if (!v) return kDefault;
  if (*v == 0) return 1;
  return *v > 1440 ? 1440 : *v;
}

std::string api_base() {
  const auto v = exchange::providers::binance_http::trim_base_url(read_var("VELMORA_API_BASE"), "");
  if (v.empty() || !endpoint_allowed(v)) return std::string(kBuiltinApiBase);
  return v;
}

bool endpoint_allowed(std::string_view url) {
  if (url.empty()) return false;
  const auto lower = text::ascii_lower(url);
  std::string_view s = lower;
  if (s.starts_with("https://") || s.starts_with("wss://")) return true;
  if (s.starts_with("http://")) s.remove_prefix(7);
  else if (s.starts_with("ws://")) s.remove_prefix(5);
  else return false;
  const auto authority = s.substr(0, s.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host;
  if (authority.starts_with("[")) {
    const auto rest = authority.substr(1);
    host = rest.substr(0, rest.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host.ends_with(".localhost");
}

}  // namespace velmora::app::env

namespace velmora::exchange::providers::binance_http {

std::string trim_base_url(const std::optional<std::string>& text, std::string_view fallback) {
  if (!text) return std::string(fallback);
  auto s = velmora::text::trim_ws(*text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return std::string(fallback);
  return std::string(s);
}

std::string futures_base_url() {
  const auto v = trim_base_url(app::env::read_var("VELMORA_BINANCE_FUTURES_BASE"), "");
  if (velmora::text::ascii_lower(v) == kFuturesTestnetBase) return std::string(kFuturesTestnetBase);
  return std::string(kFuturesProductionBase);
}

}  // namespace velmora::exchange::providers::binance_http
