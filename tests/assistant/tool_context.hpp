/*
 * Stands in for the app when tools are tested: a test fills the public members, hands the struct
 * over as a ToolContext and can then check through reads whether a tool touched its data at all.
 */
#pragma once
// A tool context whose reads answer values set by the test, counting the reads it serves.
#include <string>
#include <utility>
#include <vector>

#include "assistant/tools.hpp"

namespace velmora::assistant::tools {

struct ScriptedToolContext : ToolContext {
  json::Value bots = json::Value::array();
  json::Value positions = json::Value::object();
  json::Value pnl = json::Value::object();
  json::Value risk = json::Value::object();
  json::Value briefing = json::Value::object();
  json::Value signals = json::Value::array();
  // Pairs of preset id and bot kind, with one preset of each kind to start with.
  std::vector<std::pair<std::string, std::string>> presets{{"dca-btc-steady", "dca"}, {"grid-eth-range", "grid"}};
  // Mutable because the reads are const in the interface.
  mutable int reads = 0;

  // The comma operator counts the read first and then returns a copy of the value, as in the
  // methods below.
  json::Value list_bots() const override { return ++reads, bots; }
  json::Value open_positions() const override { return ++reads, positions; }
  json::Value pnl_summary() const override { return ++reads, pnl; }
  json::Value risk_summary() const override { return ++reads, risk; }
  json::Value before_you_trade() const override { return ++reads, briefing; }
  json::Value recent_signals() const override { return ++reads, signals; }
  std::vector<std::pair<std::string, std::string>> preset_kinds() const override { return ++reads, presets; }
};

}  // namespace velmora::assistant::tools
