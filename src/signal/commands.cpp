#include "signal/commands.hpp"

#include "lib/dispatch.hpp"
#include "signal/manager.hpp"

namespace velmora::signal {

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  using Manager = std::shared_ptr<SignalManager>;
  const auto signals = [] { return managed<SignalManager>("signal"); };

  t.add(command("signal_connect", Run::at_once, [](App& app, const Manager& m) { m->start_stream(app); },
                app_handle(), signals()));
  t.add(command("signal_disconnect", Run::at_once, [](const Manager& m) { m->stop(); }, signals()));
  t.add(command("signal_health", Run::at_once, [](const Manager& m) { return m->status(); }, signals()));
  t.add(command("signal_recent", Run::at_once, [](const Manager& m) { return m->recent(); }, signals()));
}

}  // namespace velmora::signal
