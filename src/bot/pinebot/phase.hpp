#pragma once
// The Pine bar phase, one call per engine tick: the pending sweep, then, while the pine bot runs and is not
// halted, the newest closed bar of each symbol in turn (from 5 s after the boundary): candles, a run of the
// script, the symbol's record and the hand-over of the fired triggers. A live bot that fails three runs in a
// row is halted and stopped, and the user is told.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bot/pinebot/act.hpp"
#include "bot/pinebot/manager.hpp"
#include "bot/records.hpp"
#include "pine/records.hpp"
#include "telegram/texts.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::pinebot::phase {

inline constexpr std::uint64_t kCloseGraceMs = 5'000;
inline constexpr std::uint64_t kPassBudgetS = 19;  // no symbol starts once more whole seconds than this passed
inline constexpr std::uint64_t kNoticeSpacingMs = 599'999;
inline constexpr std::uint32_t kHaltCount = 3;
inline constexpr std::chrono::milliseconds kRunTimeout{5'000};

struct BarMissing {
  bool operator==(const BarMissing&) const = default;
};
// The bars did not end with the expected bar, the run failed, or it ran.
using BarRunOutcome = std::variant<BarMissing, pine::PineErrorInfo, pine::RunOutcome>;

// What the actions get for one symbol and bar whose run mapped some trigger to buy, sell or close.
struct BarAction {
  const BotConfig& config;
  const PineSettings& settings;
  const std::string& symbol;
  const pine::RunOutcome& run;
  const act::ResolvedTriggers& resolved;
  std::uint64_t bar_close_ms;
  const pine::PineBar& last_bar;
};

// The phase's ways out of the process, replaceable in tests.
struct PhaseIo {
  std::function<void(lib::App&)> sweep;
  std::function<Result<std::vector<pine::PineBar>>(PineManager&, std::string_view symbol, PineTimeframe tf,
                                                   std::uint32_t warmup, std::uint64_t closed_before)>
      bars;
  std::function<BarRunOutcome(const PineSettings&, const std::vector<pine::PineBar>&, std::uint64_t bar_close,
                              const std::string& symbol)>
      run;
  std::function<pine::CompileOutcome(const std::string& source)> compile;
  std::function<void(lib::App&, const BarAction&)> apply_action;
  std::function<void(lib::App&, telegram::NoticeCategory, std::string_view text, bool live)> notify;
  std::chrono::milliseconds run_timeout = kRunTimeout;
};

PhaseIo default_io();

void step_bar(lib::App& app);
void step_bar(lib::App& app, const PhaseIo& io);

// The engine run for the bar closing at `bar_close`; the engine is not called when the bars do not end with it.
BarRunOutcome run_for_bar(const PineSettings& settings, const std::vector<pine::PineBar>& bars,
                          std::uint64_t bar_close, const std::string& symbol);

// Compiles the script for its trigger titles once per script hash.
void refresh_titles(lib::App& app, PineManager& manager, const PineSettings& settings, const PhaseIo& io);

}  // namespace velmora::bot::pinebot::phase
