#pragma once
// The run operation: a script evaluated over closed bars, answering which triggers fired on the last one.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec_fwd.hpp"
#include "pine/records.hpp"
#include "pine/runtime.hpp"

namespace velmora::pine::host {

// kind "runtime", message "Pine runner: unreadable engine reply (<description>)", line 1, col 1.
PineErrorInfo unreadable_reply(std::string_view description);

// The run request as compact JSON text: bar times as integers, prices in shortest round-trip form,
// "intervalMs" null for 0, "wallMs" 3000.
std::string run_request_text(std::string_view source, const std::vector<PineBar>& bars, const json::Value& inputs,
                             std::string_view symbol, std::uint64_t interval_ms);

// What a run reply means: the outcome (run_ms left 0) or the error it carries.
std::expected<RunOutcome, PineErrorInfo> run_result(std::string_view reply);

// Evaluates the script over the bars (oldest first); bars with a value that is not finite fail before any
// engine is started.
std::expected<RunOutcome, PineErrorInfo> run(std::string_view source, const std::vector<PineBar>& bars,
                                             const json::Value& inputs, std::string_view symbol,
                                             std::uint64_t interval_ms,
                                             const runtime::EngineSetup& setup = {});

}  // namespace velmora::pine::host
