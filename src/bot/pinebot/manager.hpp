#pragma once
// The Pine bot's state manager. It keeps what the bot last did on each symbol, in memory only.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bot/pinebot/records.hpp"

namespace velmora::bot::pinebot {

class PineManager {
 public:
  // The symbol's record (keyed by the exact text), created empty the first time any operation names it.
  PineSymbolRun symbol_state(std::string_view symbol);

  // A successful run: its times, bar count and duration, and the triggers that fired on its last bar.
  void record_run(std::string_view symbol, std::uint64_t at_ms, std::uint64_t bar_time, std::uint64_t bars_used,
                  std::uint64_t run_ms, std::vector<FiredTrigger> fired);

  // A failed run; the bar count and duration of the last successful one stay.
  void record_failure(std::string_view symbol, PineDiagnostic diagnostic);

  void set_note(std::string_view symbol, std::string note);

 private:
  PineSymbolRun& entry(std::string_view symbol);  // with mu_ held

  std::mutex mu_;
  std::map<std::string, PineSymbolRun, std::less<>> runs_;
};

}  // namespace velmora::bot::pinebot
