#pragma once
// The Pine bot's state manager: the candle client, the run lock of the bar phase, and the phase's memory (what
// the bot last did on each symbol, the bars it finished, the trigger titles of the current script, the halt
// record and the failure count). Only the halt record outlives the process, under the meta key "pine.halted".
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/pinebot/records.hpp"
#include "platform/http.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::pinebot {

inline constexpr std::string_view kHaltedKey = "pine.halted";

class PineManager {
 public:
  // What the state mutex guards; `with_state` hands it out for one lookup or update.
  struct State {
    std::optional<std::uint64_t> last_failure_notice;
    // (script hash, trigger id → title)
    std::optional<std::pair<std::string, std::map<std::string, std::string>>> titles;
    // Unset until first read; then none (not halted) or the record.
    std::optional<std::optional<std::string>> halt;
    bool halt_unsaved = false;  // the last write of the record failed: the next pass writes it again
    std::map<std::string, std::pair<std::string, std::uint64_t>, std::less<>> handled;
    std::map<std::string, PineSymbolRun, std::less<>> runs;
    std::uint64_t last_pending_sweep = 0;
    std::uint32_t failed_in_a_row = 0;
  };

  PineManager();
  PineManager(const PineManager&) = delete;
  PineManager& operator=(const PineManager&) = delete;

  // The candle requests' client: a 10 s limit per request.
  const platform::HttpClient& http() const { return http_; }

  // The run lock, taken without waiting: an empty lock when a phase pass holds it.
  std::unique_lock<std::mutex> try_run_lock() { return std::unique_lock(run_mu_, std::try_to_lock); }

  template <class F>
  auto with_state(F&& f) {
    std::lock_guard lk(mu_);
    return std::forward<F>(f)(state_);
  }

  // The symbol's record (keyed by the exact text), created empty the first time any operation names it.
  PineSymbolRun symbol_state(std::string_view symbol);

  // A successful run: its times, bar count and duration, and the triggers that fired on its last bar.
  void record_run(std::string_view symbol, std::uint64_t at_ms, std::uint64_t bar_time, std::uint64_t bars_used,
                  std::uint64_t run_ms, std::vector<FiredTrigger> fired);

  // A failed run; the bar count and duration of the last successful one stay.
  void record_failure(std::string_view symbol, PineDiagnostic diagnostic);

  void set_note(std::string_view symbol, std::string note);

  // True only when the symbol's last finished bar is this one, run with this script.
  bool is_handled(std::string_view script_hash, std::string_view symbol, std::uint64_t bar_close) const;
  void mark_handled(std::string_view script_hash, std::string_view symbol, std::uint64_t bar_close);

  // The cached title of a trigger of this script, else the empty text.
  std::string trigger_title(std::string_view script_hash, std::string_view trigger_id) const;

  std::uint32_t failed_in_a_row() const;

 private:
  static PineSymbolRun& entry(State& s, std::string_view symbol);

  platform::HttpClient http_;
  std::mutex run_mu_;
  mutable std::mutex mu_;
  State state_;
};

// The halt record, read from the store once and then kept; an empty text, no value, a store error or no data
// folder all read as not halted.
std::optional<std::string> read_halted(PineManager& manager, const lib::App& app);
// Sets (or, with none, clears and resets the failure count) the record. A store error is shown once among the
// recent skips; the cache keeps the record and `flush_halted` writes it again.
void write_halted(PineManager& manager, const lib::App& app, std::optional<std::string> record);
// Writes the cached record again when its last write failed.
void flush_halted(PineManager& manager, const lib::App& app);
// Clears a set record; called when the pine bot is started.
void clear_halt(const lib::App& app);

}  // namespace velmora::bot::pinebot
