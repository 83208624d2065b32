#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "json/shape.hpp"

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

// The reply of app_info. The shell's version is written under the shell's own name, after `arch`.
struct AppInfo {
  std::string version;
  std::string os;
  std::string arch;
  std::string shell_name;
  std::string shell_version;
  std::optional<std::string> webview;
  bool live_build = true;
  std::string identifier;
  std::optional<std::string> data_dir;
};

enum class HelpLink { user_guide, web_account, web_api_keys, chart, source, releases, licence, support, security };

namespace commands {
endpoints::Endpoints endpoints_for_app(lib::App& app);
AppInfo app_info(lib::App& app);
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

template <>
struct velmora::json::Codec<velmora::endpoints::Endpoints> : WriteOnlyRecord<velmora::endpoints::Endpoints> {
  using T = endpoints::Endpoints;
  static constexpr auto kFields = std::tuple{
      required("apiBase", &T::api_base),
      required("relayUrl", &T::relay_url),
      required("deskId", &T::desk_id),
      required("binanceFuturesBase", &T::binance_futures_base),
      required("binanceIsProduction", &T::binance_is_production),
  };
};

// A record with one member named at run time (the shell's), so written and described here.
template <>
struct velmora::json::Codec<velmora::app::AppInfo> {
  using T = app::AppInfo;
  static constexpr auto kBefore = std::tuple{
      required("version", &T::version),
      required("os", &T::os),
      required("arch", &T::arch),
  };
  static constexpr auto kAfter = std::tuple{
      required("webview", &T::webview),
      required("liveBuild", &T::live_build),
      required("identifier", &T::identifier),
      required("dataDir", &T::data_dir),
  };

  // A shell named like another member leaves the member that comes later out.
  static Value write(const T& v) {
    Value out = Value::object(), after = Value::object();
    write_members(v, kBefore, out);
    auto& members = out.get_ref<Value::object_t&>();
    members.emplace(v.shell_name, v.shell_version);
    write_members(v, kAfter, after);
    for (auto& [key, value] : after.get_ref<Value::object_t&>()) members.emplace(key, std::move(value));
    return out;
  }

  static shape::Type describe(shape::Registry& r) {
    return r.define<T>([](shape::Registry& reg) {
      shape::Definition d;
      d.readable = false;
      d.open = true;
      d.members = shape::detail::members_of(reg, kBefore);
      for (auto& m : shape::detail::members_of(reg, kAfter)) d.members.push_back(std::move(m));
      return d;
    });
  }
};
