#pragma once
// The application's side of the assistant's read tools: each figure read from its manager or the store at
// the call, the briefing and the risk view fixed for the whole turn. Nothing here writes.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/tools.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::assistant::commands {

inline constexpr std::string_view kPumpNote = "paper only, untested";
inline constexpr std::string_view kPnlNote = "paper and live are separate; never add them";
inline constexpr std::size_t kMaxSignals = 30;
inline constexpr std::uint32_t kPnlRecentCycles = 10;

// {"status":"unavailable","reason":reason}: stands where a figure could not be produced.
json::Value unavailable(std::string_view reason);

json::Value bots_context(lib::App& app);
json::Value positions_context(lib::App& app);
json::Value pnl_context(lib::App& app);
json::Value signals_context(lib::App& app);

// The tool context of one turn over the application handle.
class AppToolContext final : public tools::ToolContext {
 public:
  AppToolContext(lib::App& app, json::Value briefing, json::Value risk)
      : app_(app), briefing_(std::move(briefing)), risk_(std::move(risk)) {}

  json::Value list_bots() const override;
  json::Value open_positions() const override;
  json::Value pnl_summary() const override;
  json::Value risk_summary() const override;
  json::Value before_you_trade() const override;
  json::Value recent_signals() const override;
  std::vector<std::pair<std::string, std::string>> preset_kinds() const override;

 private:
  lib::App& app_;
  const json::Value briefing_;
  const json::Value risk_;
};

}  // namespace velmora::assistant::commands
