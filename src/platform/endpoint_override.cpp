#include "platform/endpoint_override.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "util/text.hpp"

namespace velmora::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Origin {
  std::string scheme;     // lower case
  std::string authority;  // as written
  std::string_view rest;  // path, query and fragment after the authority
};

// Splits "scheme://authority/rest". Fails without a scheme or an authority.
std::optional<Origin> split_origin(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == url.npos || sep == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, sep);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  const std::string_view after = url.substr(sep + 3);
  const auto end = std::min(after.find_first_of("/?#"), after.size());
  if (end == 0) return std::nullopt;
  return Origin{text::ascii_lower(scheme), std::string(after.substr(0, end)), after.substr(end)};
}

bool loopback_ipv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || p != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == host.npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool loopback_authority(std::string_view authority) {
  if (authority.find('@') != authority.npos) return false;
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == authority.npos) return false;
    host = authority.substr(1, close - 1);
    const auto tail = authority.substr(close + 1);
    if (!tail.empty() && !tail.starts_with(':')) return false;
    if (!tail.empty()) port = tail.substr(1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != authority.npos) port = authority.substr(colon + 1);
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string h = text::ascii_lower(host);
  return h == "localhost" || h == "::1" || loopback_ipv4(h);
}

}  // namespace

Result<EndpointTable> parse_test_endpoints(std::string_view text) {
  EndpointTable table;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    text = comma == text.npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == item.npos) return fail("no \"=\" in \"" + std::string(item) + "\"");
    const std::string_view from = trim(item.substr(0, eq));
    std::string_view to = trim(item.substr(eq + 1));
    while (to.ends_with('/')) to.remove_suffix(1);
    const auto source = split_origin(from);
    if (!source || !source->rest.empty()) return fail("\"" + std::string(from) + "\" is not scheme://host[:port]");
    const auto target = split_origin(to);
    if (!target || (target->scheme != "http" && target->scheme != "https" && target->scheme != "ws" &&
                     target->scheme != "wss"))
      return fail("\"" + std::string(to) + "\" is not an http or ws address");
    if (!loopback_authority(target->authority))
      return fail("\"" + std::string(to) + "\" is not a loopback address");
    table.emplace_back(source->scheme + "://" + text::ascii_lower(source->authority), std::string(to));
  }
  return table;
}

std::string rewrite_endpoint(const EndpointTable& table, std::string_view url) {
  if (table.empty()) return std::string(url);
  const auto origin = split_origin(url);
  if (!origin) return std::string(url);
  const std::string key = origin->scheme + "://" + text::ascii_lower(origin->authority);
  for (const auto& [from, to] : table)
    if (from == key) return to + std::string(origin->rest);
  return std::string(url);
}

namespace {

std::shared_ptr<const EndpointTable> read_test_endpoints() {
  const char* value = std::getenv("VELMORA_TEST_ENDPOINTS");
  if (!value || !*value) return std::make_shared<const EndpointTable>();
  auto parsed = parse_test_endpoints(value);
  if (!parsed) {
    std::fprintf(stderr, "VELMORA_TEST_ENDPOINTS ignored: %s\n", parsed.error().c_str());
    return std::make_shared<const EndpointTable>();
  }
  return std::make_shared<const EndpointTable>(std::move(*parsed));
}

struct Current {
  std::mutex mu;
  std::shared_ptr<const EndpointTable> table = read_test_endpoints();
};

// Read on first use.
Current& current() {
  static Current c;
  return c;
}

}  // namespace

std::string endpoint_override(std::string_view url) {
  Current& c = current();
  std::shared_ptr<const EndpointTable> table;
  {
    std::lock_guard lk(c.mu);
    table = c.table;
  }
  return rewrite_endpoint(*table, url);
}

void reread_test_endpoints() {
  auto table = read_test_endpoints();
  Current& c = current();
  std::lock_guard lk(c.mu);
  c.table = std::move(table);
}

}  // namespace velmora::platform
