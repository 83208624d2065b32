#pragma once
#include <filesystem>
#include <string>

#include "json/codec_fwd.hpp"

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

namespace commands {
endpoints::Endpoints endpoints_for_app(lib::App& app);
}

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app
