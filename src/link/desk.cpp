#include "link/desk.hpp"

#include "app/env.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace velmora::link::commands {

std::string relay_url() {
  const auto v = exchange::providers::binance_http::trim_base_url(app::env::read_var("VELMORA_RELAY_URL"), "");
  if (!v.empty() && app::env::endpoint_allowed(v)) return v;
  auto base = app::env::api_base();
  if (base.starts_with("https://")) return "wss://" + base.substr(8);
  if (base.starts_with("http://")) return "ws://" + base.substr(7);
  return base;
}

std::string load_desk_id(const std::filesystem::path& folder) {
  const auto path = folder / "desk-id";
  std::string content;
  if (!files::read_all(path, content) && text::is_valid_utf8(content)) {
    if (auto id = text::trim_ws(content); !id.empty()) return std::string(id);
  }
  const auto uuid = ids::uuid_v4_bytes();
  auto id = "desk-" + util::hex_lower(std::span<const std::uint8_t>(uuid));
  (void)files::write_atomic(path, id);
  return id;
}

}  // namespace velmora::link::commands
