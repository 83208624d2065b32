#include "app/commands.hpp"

#include "app/backup.hpp"
#include "app/env.hpp"
#include "lib/dispatch.hpp"
#include "link/desk.hpp"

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

json::Value to_json(const Endpoints& e) {
  return json::Value{{"apiBase", e.api_base},
                     {"relayUrl", e.relay_url},
                     {"deskId", e.desk_id},
                     {"binanceFuturesBase", e.binance_futures_base},
                     {"binanceIsProduction", e.binance_is_production}};
}

}  // namespace velmora::endpoints

namespace velmora::app {

endpoints::Endpoints commands::endpoints_for_app(lib::App& app) {
  auto dir = app.data_dir();
  return endpoints::current(dir ? *dir : std::filesystem::path("."));
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command("app_version", Run::at_once, [] { return std::string(kVersion); }));
  t.add(command("get_endpoints", Run::at_once,
                [](App& app) { return endpoints::to_json(commands::endpoints_for_app(app)); }, app_handle()));

  t.add(command("backup_now", Run::at_once,
                [](App& app) {
                  return backup::create(*app.state<store::StoreManager>(), app.data_dir(), std::nullopt,
                                        app.clock().wall_ms());
                },
                app_handle()));
  t.add(command("backup_list", Run::at_once, [](App& app) { return backup::list(app.data_dir()); }, app_handle()));
  t.add(command("backup_open_dir", Run::at_once,
                [](App& app) { return backup::open_dir(app.data_dir(), app.opener()); }, app_handle()));
}

}  // namespace velmora::app
