#pragma once
// The window's fixed configuration.
#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr int kWindowWidth = 1618;
inline constexpr int kWindowHeight = 874;
inline constexpr int kWindowMinWidth = 940;
inline constexpr int kWindowMinHeight = 620;

// The scheme and host the window's pages are served from; no network port is involved.
inline constexpr std::string_view kScheme = "velmora";
inline constexpr std::string_view kOrigin = "velmora://app";

// The pages' policy before the script hashes are added when a page is served.
std::string base_security_policy();

}  // namespace velmora::shell
