// An arbitrary status and body as the first OpenRouter reply of a chat whose later rounds answer with text:
// never a crash; the outcome is a reply or one code of the status table; calls the body makes are sent back
// in the next request exactly as they arrived.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assistant/chat.hpp"
#include "assistant/tool_context.hpp"
#include "json/text.hpp"
#include "support.hpp"

using namespace velmora;

namespace {

bool table_code(const std::string& code) {
  for (const char* c : {"orBadResponse", "orKeyRejected", "orNoCredits", "orForbidden", "orTimeout", "orRateLimited"})
    if (code == c) return true;
  const std::string_view digits = std::string_view(code).substr(code.starts_with("orHttp|") ? 7 : code.size());
  return !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == digits.npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = data[0] << 8 | data[1];
  const std::string first(fuzz::text_of(data + 2, size - 2));
  std::vector<std::string> bodies;
  const auto send = [&](const platform::HttpRequest& request) -> platform::HttpResult {
    bodies.push_back(request.body);
    if (bodies.size() == 1) return platform::HttpResponse{.status = status, .body = first};
    return platform::HttpResponse{.status = 200, .body = R"({"choices":[{"message":{"content":"done"}}]})"};
  };
  assistant::tools::ScriptedToolContext ctx;
  const platform::SecretString key("sk-or-v1-fuzz");
  auto reply = assistant::openrouter::chat_via(send, {}, key, ctx, "m/1", "system", "question");
  if (!reply) {
    fuzz::require(table_code(reply.error()), "unexpected error", reply.error());
    fuzz::require(bodies.size() == 1, "a failing round was not the only one", reply.error());
    return 0;
  }
  fuzz::require(!reply->truncated && bodies.size() <= 2, "more rounds than scripted");
  if (bodies.size() == 1) {
    fuzz::require(reply->tools.empty() && reply->drafts.empty(), "tool uses without a second round");
    return 0;
  }
  fuzz::require(reply->text == "done", "the second round's text was not the answer", reply->text);
  const auto got = json::Value::parse(first);
  const auto& choices = got.at("choices");
  const auto& choice = choices.is_array() ? choices.at(0) : choices.at("0");
  // What JSON text can carry of the calls (a number beyond double range is written as null by any writer).
  const auto calls = json::Value::parse(json::to_text(choice.at("message").at("tool_calls")));
  const auto sent = json::Value::parse(bodies[1]);
  const auto& assistant = sent["messages"][2];
  fuzz::require(assistant["role"] == "assistant", "no assistant message", bodies[1]);
  fuzz::require(json::to_text(assistant["tool_calls"]) == json::to_text(calls), "tool_calls changed", bodies[1]);
  fuzz::require(sent["messages"].size() == 3 + calls.size(), "not one tool message per call", bodies[1]);
  fuzz::require(reply->tools.size() == calls.size(), "not one tool use per call", bodies[1]);
  for (const auto& t : reply->tools) fuzz::require(assistant::first_scalars(t.name, 64) == t.name, "long name", t.name);
  return 0;
}
