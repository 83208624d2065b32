#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "json/codec.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::endpoints {

struct Endpoints {
  std::string api_base;
  std::string relay_url;
  std::string desk_id;
  std::string binance_futures_base;
  bool binance_is_production = true;
};

Endpoints current(const std::filesystem::path& folder);
json::Value to_json(const Endpoints& e);

}  // namespace velmora::endpoints

namespace velmora::app {

inline constexpr const char* kVersion = VELMORA_VERSION;

// Settings of the build that the help links name.
inline constexpr std::string_view kSourceRepository = "https://github.com/ostrelquarven/velmora";
inline constexpr std::string_view kLicenceUrl = "https://github.com/ostrelquarven/velmora/blob/main/LICENSE";
inline constexpr std::string_view kSupportAddress = "support@ostrelquarven.com";
inline constexpr std::string_view kOpenRouterKeysUrl = "https://openrouter.ai/settings/keys";
inline constexpr std::string_view kOpenRouterApiBase = "https://openrouter.ai/api/v1";

// What the program around the back end reports of its shell in app_info; registered as managed state by the
// window program. Without one (the headless runner) the back end names itself.
struct ShellInfo {
  std::string name;  // the member's key in app_info
  std::string version;
  std::optional<std::string> webview;  // the web view's run-time version, when it can be read
};

enum class HelpLink { user_guide, web_account, web_api_keys, chart, source, releases, licence, support, security };

namespace commands {
endpoints::Endpoints endpoints_for_app(lib::App& app);
json::Value app_info(lib::App& app);
// The address a help link opens, built from the service base at the moment of the call.
std::string help_target(HelpLink link);
// open_help_link and open_data_dir: the opener's or the path resolver's error text unchanged.
Status help_url(lib::App& app, HelpLink link);
Status data_dir_path(lib::App& app);
}  // namespace commands

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app

// Only the exact texts: no object form, no other case.
template <>
struct velmora::json::Codec<velmora::app::HelpLink> : UnitEnumCodec<velmora::app::HelpLink> {
  static constexpr std::array<std::string_view, 9> kNames{"userGuide", "webAccount", "webApiKeys", "chart", "source",
                                                          "releases",  "licence",    "support",    "security"};
  static Result<app::HelpLink> read_in(In in) {
    if (in.kind() != Kind::String) return invalid_type(in, "a help link");
    return from_name(in, in.str());
  }
};
