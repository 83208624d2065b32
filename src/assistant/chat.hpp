#pragma once
// One answer from OpenRouter's chat completions: up to six request rounds, the model's tool calls run
// between them through the read-only tools. Each reply arrives whole (nothing asks for a stream).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.hpp"
#include "assistant/tools.hpp"
#include "json/codec_fwd.hpp"
#include "platform/http.hpp"
#include "platform/secret.hpp"
#include "util/result.hpp"

namespace velmora::assistant::openrouter {

inline constexpr int kMaxRounds = 6;
inline constexpr int kMaxTokens = 1500;
inline constexpr std::string_view kTitle = "Velmora";

struct ChatReply {
  Usage usage;
  std::string text;
  std::string model;
  std::vector<ToolUse> tools;
  std::vector<BotDraft> drafts;
  bool truncated = false;
};

// The code for an HTTP status, or for an error code OpenRouter puts in a 2xx body.
std::string error_for_status(std::uint16_t status);

// Adds one reply's "usage" to the running totals; values that are not counts add nothing.
void parse_usage(const json::Value& reply, Usage& usage);

// One request round trip; the production form posts through the shared client.
using Send = std::function<platform::HttpResult(const platform::HttpRequest&)>;

// The answer to one user message, or the code of the first failure alone. history holds message objects
// placed between the system message and the user's text, unchanged.
Result<ChatReply> chat(std::vector<json::Value> history, const platform::SecretString& key,
                       const tools::ToolContext& context, std::string_view model, std::string_view system_prompt,
                       std::string_view user_text);

// The same through a given sender (tests shorten the time-out or script the replies).
Result<ChatReply> chat_via(const Send& send, std::vector<json::Value> history, const platform::SecretString& key,
                           const tools::ToolContext& context, std::string_view model, std::string_view system_prompt,
                           std::string_view user_text);

}  // namespace velmora::assistant::openrouter
