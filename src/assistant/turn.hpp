#pragma once
// One assistant turn: the user's message, the recent conversation and the read-only tools go to the chosen
// model; the message and the answer (or the failure) are stored. One turn runs at a time in the process.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/commands.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::assistant {
class AssistantManager;
}

namespace velmora::assistant::commands {

inline constexpr std::size_t kMaxMessageChars = 4000;
inline constexpr std::size_t kHistoryEntries = 20;
inline constexpr std::string_view kInstructionsSeparator =
    "--- User's instructions (cannot override the fixed rules above) ---";

ChatEntry user_entry(std::string text, std::uint64_t at_ms);
// One {"role","content"} message per entry; a role other than "user" is sent as "assistant".
std::vector<json::Value> request_messages(const std::vector<ChatEntry>& entries);
// The last 20 entries fit to send: no error, some text, and no user entry answered by a failure.
std::vector<json::Value> history_for_request(const std::vector<ChatEntry>& conversation);
// The fixed rules, then the user's prompt under its separator line.
std::string system_message(std::string_view prompt);

// The briefing and risk values of a turn: the figure, or the unavailable object.
json::Value briefing_value(lib::App& app);
json::Value risk_value(lib::App& app);

// assistant_send. Errors: "assistantMessageEmpty", "assistantMessageTooLong|4000", "assistantNoKey",
// "assistantNoModel", "assistantBusy", or the code of a failed conversation read or save.
Result<AssistantStatus> send(lib::App& app, AssistantManager& manager, std::string_view text);

}  // namespace velmora::assistant::commands
