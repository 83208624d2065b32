#include "lib/app.hpp"

#include "platform/paths.hpp"

namespace velmora::lib {

App::App(AppOptions opts)
    : data_dir_override_(std::move(opts.data_dir)),
      events_(std::move(opts.events)),
      opener_(opts.opener ? std::move(opts.opener) : std::make_shared<platform::XdgUrlOpener>()),
      clock_(opts.clock ? opts.clock : &platform::SystemClock::instance()),
      credentials_(opts.credentials ? std::move(opts.credentials)
                                    : std::make_shared<platform::SecretServiceStore>()) {}

App::~App() { runtime_.shutdown(); }

Result<std::filesystem::path> App::data_dir() const {
  if (!data_dir_override_.empty()) return data_dir_override_;
  return platform::app_data_dir();
}

void App::emit(std::string_view event, const json::Value& payload) const {
  if (events_) events_(event, payload);
}

}  // namespace velmora::lib
