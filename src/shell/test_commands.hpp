#pragma once
#include "lib/dispatch.hpp"

namespace velmora::shell {

// `test_emit` {event, count}: emits `count` events {n: 1…count} from a worker thread, in order. Registered only
// by builds that embed the shell's test page and by the browser-test host.
void register_test_commands(lib::Dispatcher& table);

}  // namespace velmora::shell
