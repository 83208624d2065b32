#pragma once

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::signal {

// signal_connect, signal_disconnect, signal_health, signal_recent.
void register_commands(lib::Dispatcher& table);

}  // namespace velmora::signal
