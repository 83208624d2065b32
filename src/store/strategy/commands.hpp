#pragma once

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::store::strategy {

// The strategy history views, the strategy CSV export and the stored backtest list and deletions.
void register_commands(lib::Dispatcher& table);

}  // namespace velmora::store::strategy
