#include "app/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "app/backup.hpp"
#include "app/env.hpp"
#include "lib/dispatch.hpp"
#include "link/desk.hpp"
#include "platform/paths.hpp"

namespace velmora::endpoints {

Endpoints current(const std::filesystem::path& folder) {
  namespace bh = exchange::providers::binance_http;
  Endpoints e;
  e.api_base = app::env::api_base();
  e.relay_url = link::commands::relay_url();
  e.desk_id = link::commands::load_desk_id(folder);
  e.binance_futures_base = bh::futures_base_url();
  e.binance_is_production = e.binance_futures_base == bh::kFuturesProductionBase;
  return e;
}

}  // namespace velmora::endpoints

namespace velmora::app {
namespace {

#if defined(__linux__)
constexpr const char* kOs = "linux";
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
#error "unsupported processor"
#endif

}  // namespace

AppInfo commands::app_info(lib::App& app) {
  auto shell = app.state<ShellInfo>();
  const ShellInfo headless{"headless", kVersion, std::nullopt};
  const ShellInfo& s = shell ? *shell : headless;
  auto dir = app.data_dir();
  return AppInfo{kVersion, kOs, kArch, s.name, s.version, s.webview, true, std::string(platform::kAppIdentifier),
                 dir ? std::optional(dir->string()) : std::nullopt};
}

std::string commands::help_target(HelpLink link) {
  switch (link) {
    case HelpLink::user_guide: return env::api_base() + "/velm";
    case HelpLink::web_account: return env::api_base() + "/account";
    case HelpLink::web_api_keys: return env::api_base() + "/account/api-keys";
    case HelpLink::chart: return env::api_base() + "/chart";
    case HelpLink::source: return std::string(kSourceRepository);
    case HelpLink::releases: return std::string(kSourceRepository) + "/releases";
    case HelpLink::licence: return std::string(kLicenceUrl);
    case HelpLink::support: return fmt::format("mailto:{}", kSupportAddress);
    case HelpLink::security: return fmt::format("mailto:{}?subject=security", kSupportAddress);
  }
  return {};
}

Status commands::help_url(lib::App& app, HelpLink link) { return app.opener().open(help_target(link)); }

Status commands::data_dir_path(lib::App& app) {
  auto dir = app.data_dir();
  if (!dir) return fail(dir.error());
  return app.opener().open(dir->string());
}

endpoints::Endpoints commands::endpoints_for_app(lib::App& app) {
  auto dir = app.data_dir();
  return endpoints::current(dir ? *dir : std::filesystem::path("."));
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command("app_version", Run::at_once, [] { return std::string(kVersion); }));
  t.add(command("get_endpoints", Run::at_once,
                [](App& app) { return commands::endpoints_for_app(app); }, app_handle()));

  t.add(command("backup_now", Run::at_once,
                [](App& app) {
                  return backup::create(*app.state<store::StoreManager>(), app.data_dir(), std::nullopt,
                                        app.clock().wall_ms());
                },
                app_handle()));
  t.add(command("backup_list", Run::at_once, [](App& app) { return backup::list(app.data_dir()); }, app_handle()));
  t.add(command("backup_open_dir", Run::at_once,
                [](App& app) { return backup::open_dir(app.data_dir(), app.opener()); }, app_handle()));
  t.add(command("app_info", Run::at_once, &commands::app_info, app_handle()));
  t.add(command("open_data_dir", Run::at_once, &commands::data_dir_path, app_handle()));
  t.add(command("open_help_link", Run::at_once, &commands::help_url, app_handle(), arg<HelpLink>("link")));
}

}  // namespace velmora::app

