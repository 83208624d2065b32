/*
 * Cuts text and chat history to their limits and converts the conversation to and from its stored
 * JSON text.
 */
#include "assistant/records.hpp"

#include "json/text.hpp"

namespace velmora::assistant {

// Each turn steps over one lead byte and its continuation bytes, so a character is never split:
// "héllo" with n = 2 gives "hé", three bytes.
std::string_view first_scalars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < utf8.size(); ++count) {
    if (count == n) return utf8.substr(0, i);
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8;
}

ToolUse tool_use(std::string_view name, std::string outcome) {
  return ToolUse{std::string(first_scalars(name, kToolNameChars)), std::move(outcome)};
}

void append_exchange(std::vector<ChatEntry>& list, ChatEntry user, ChatEntry answer) {
  list.push_back(std::move(user));
  list.push_back(std::move(answer));
  // A list of 199 grows to 201 and loses one entry, so the oldest one left may be an answer
  // without its question.
  if (list.size() > kMaxConversationEntries)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxConversationEntries));
}

std::optional<std::vector<ChatEntry>> read_conversation(std::string_view text) {
  auto list = json::read_text<std::vector<ChatEntry>>(text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

std::string write_conversation(const std::vector<ChatEntry>& list) { return json::write_text(list); }

}  // namespace velmora::assistant
