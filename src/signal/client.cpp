#include "signal/client.hpp"

namespace velmora::signal::client {
namespace {

std::string member_text(const json::Value& v, const char* key) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kNoText);
}

}  // namespace

std::expected<Signal, SignalRejection> parse_signal(const json::Value& v) {
  auto s = json::Codec<Signal>::read(v);
  if (s) return std::move(*s);
  return std::unexpected(SignalRejection{member_text(v, "id"), member_text(v, "symbol"), std::move(s.error())});
}

}  // namespace velmora::signal::client
