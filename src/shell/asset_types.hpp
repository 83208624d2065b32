#pragma once
// Shared by the shell and the build tool that embeds the front end, so both agree on an asset's type.
#include <string_view>

namespace velmora::shell {

inline std::string_view mime_type(std::string_view key) {
  const auto dot = key.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

inline bool is_page(std::string_view key) { return key.ends_with(".html"); }
inline bool is_script(std::string_view key) { return key.ends_with(".js"); }

}  // namespace velmora::shell
