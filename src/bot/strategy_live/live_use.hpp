#pragma once
// What the live strategies tell the rest of the system about the symbols and counts they hold. Live
// strategies do not run yet: no symbol is in their use and their counts are zero.
#include <cstdint>
#include <string_view>

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy_live {

struct LiveCounts {
  std::uint64_t enabled = 0;
  std::uint64_t halted = 0;
};

// True when a live-enabled strategy, or one still holding a quantity, trades the symbol.
bool symbol_in_live_use(const lib::App& app, std::string_view symbol);

LiveCounts live_counts(const lib::App& app);

}  // namespace velmora::bot::strategy_live
