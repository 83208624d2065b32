#include "shell/test_commands.hpp"

namespace velmora::shell {

void register_test_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command("test_emit", Run::task,
                [](App& app, std::string event, std::uint32_t count) {
                  for (std::uint32_t n = 1; n <= count; ++n) app.emit(event, json::Value{{"n", n}});
                },
                app_handle(), arg<std::string>("event"), arg<std::uint32_t>("count")));
}

}  // namespace velmora::shell
