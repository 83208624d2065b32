#include "assistant/chat.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <utility>

#include "assistant/openrouter.hpp"
#include "json/text.hpp"

namespace velmora::assistant::openrouter {

namespace {

using Value = json::Value;

const Value* member(const Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

// "/choices/0/message": a pointer token names a member of an object or an index of an array.
const Value* first_message(const Value& body) {
  const Value* choices = member(body, "choices");
  if (!choices) return nullptr;
  const Value* first = nullptr;
  if (choices->is_array()) first = choices->empty() ? nullptr : &(*choices)[0];
  else first = member(*choices, "0");
  return first ? member(*first, "message") : nullptr;
}

std::string string_at(const Value* v, std::string fallback) {
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

std::uint64_t count_of(const Value* v) { return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Value message(std::string_view role, std::string_view content) {
  Value m = Value::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

// The request's own copy of "Authorization", built in one allocation and wiped before it is released.
class BearerHeader {
 public:
  BearerHeader(platform::HttpHeaders& headers, const platform::SecretString& key) : headers_(headers) {
    std::string value;
    value.reserve(7 + key.size());
    value.append("Bearer ").append(key.view());
    headers_.emplace_back("Authorization", std::move(value));
  }
  ~BearerHeader() {
    for (auto& [name, value] : headers_)
      if (name == "Authorization" && !value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
  BearerHeader(const BearerHeader&) = delete;
  BearerHeader& operator=(const BearerHeader&) = delete;

 private:
  platform::HttpHeaders& headers_;
};

}  // namespace

std::string error_for_status(std::uint16_t status) {
  switch (status) {
    case 401: return "orKeyRejected";
    case 402: return "orNoCredits";
    case 403: return "orForbidden";
    case 408:
    case 504: return "orTimeout";
    case 429: return "orRateLimited";
    default: return "orHttp|" + std::to_string(status);
  }
}

void parse_usage(const Value& reply, Usage& usage) {
  const Value* u = member(reply, "usage");
  if (!u) return;
  // Saturating: a hostile count must not wrap the total round to a small number.
  usage.prompt_tokens = saturating_add(usage.prompt_tokens, count_of(member(*u, "prompt_tokens")));
  usage.completion_tokens = saturating_add(usage.completion_tokens, count_of(member(*u, "completion_tokens")));
  if (const Value* cost = member(*u, "cost"); cost && cost->is_number())
    usage.cost_usd = cost->get<double>() + usage.cost_usd.value_or(0.0);
}

Result<ChatReply> chat_via(const Send& send, std::vector<Value> history, const platform::SecretString& key,
                           const tools::ToolContext& context, std::string_view model, std::string_view system_prompt,
                           std::string_view user_text) {
  Value body = Value::object();
  body["model"] = model;
  Value start = Value::array();
  start.push_back(message("system", system_prompt));
  for (auto& m : history) start.push_back(std::move(m));
  history.clear();
  start.push_back(message("user", user_text));
  body["messages"] = std::move(start);
  body["max_tokens"] = kMaxTokens;

  ChatReply reply;
  reply.model = std::string(model);
  const std::string endpoint = url("/chat/completions");

  for (int round = 1; round <= kMaxRounds; ++round) {
    if (round < kMaxRounds) {
      body["tools"] = tools::catalogue();
      body["tool_choice"] = "auto";
    } else {
      body.erase("tools");
      body.erase("tool_choice");
    }
    // Taken after the members are placed: an insertion may move the body's members.
    Value& messages = body["messages"];

    platform::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers.reserve(4);
    const BearerHeader bearer(request.headers, key);
    request.headers.emplace_back("X-Title", kTitle);
    request.headers.emplace_back("X-OpenRouter-Title", kTitle);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json::to_text(body);

    // The body is read before the status is looked at: a non-JSON error page is a bad response.
    const platform::HttpResult sent = send(request);
    auto got = json_body(sent);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!sent->ok()) return fail(error_for_status(static_cast<std::uint16_t>(sent->status)));
    const Value& answer = *got;

    parse_usage(answer, reply.usage);
    if (const Value* m = member(answer, "model"); m && m->is_string()) reply.model = m->get<std::string>();
    if (const Value* error = member(answer, "error")) {
      // A failure during generation arrives with status 200 and OpenRouter's error object.
      const Value* code = member(*error, "code");
      if (code && code->is_number_unsigned() && code->get<std::uint64_t>() % 65536 != 0)
        return fail(error_for_status(static_cast<std::uint16_t>(code->get<std::uint64_t>() % 65536)));
      return fail(std::string(kBadResponse));
    }
    const Value* said = first_message(answer);
    if (!said) return fail(std::string(kBadResponse));
    const Value* calls = member(*said, "tool_calls");
    const Value* content = member(*said, "content");
    const bool has_content = content && content->is_string() && !content->get_ref<const std::string&>().empty();
    if (!calls || !calls->is_array() || calls->empty()) {
      reply.text = has_content ? content->get<std::string>() : std::string();
      return reply;
    }

    Value assistant = Value::object();
    assistant["role"] = "assistant";
    assistant["content"] = has_content ? *content : Value(nullptr);
    assistant["tool_calls"] = *calls;
    messages.push_back(std::move(assistant));
    for (const Value& call : *calls) {
      const Value* function = member(call, "function");
      const std::string id = string_at(member(call, "id"), "");
      const std::string name = string_at(function ? member(*function, "name") : nullptr, "");
      const std::string arguments = string_at(function ? member(*function, "arguments") : nullptr, "{}");
      tools::ToolResult result = tools::dispatch(name, arguments, context);
      reply.tools.push_back(tool_use(name, tools::outcome_of(result)));
      if (const auto* draft = std::get_if<tools::Draft>(&result)) reply.drafts.push_back(draft->draft);
      Value answer_call = Value::object();
      answer_call["role"] = "tool";
      answer_call["tool_call_id"] = id;
      answer_call["content"] = tools::render_outcome(result);
      messages.push_back(std::move(answer_call));
    }
    if (round == kMaxRounds) reply.truncated = true;
  }
  return reply;
}

Result<ChatReply> chat(std::vector<Value> history, const platform::SecretString& key, const tools::ToolContext& context,
                       std::string_view model, std::string_view system_prompt, std::string_view user_text) {
  const Send send = [](const platform::HttpRequest& request) { return client().send(request); };
  return chat_via(send, std::move(history), key, context, model, system_prompt, user_text);
}

}  // namespace velmora::assistant::openrouter
