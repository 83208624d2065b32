#include "bot/strategy_live/live_use.hpp"

namespace velmora::bot::strategy_live {

bool symbol_in_live_use(const lib::App&, std::string_view) { return false; }

LiveCounts live_counts(const lib::App&) { return {}; }

}  // namespace velmora::bot::strategy_live
