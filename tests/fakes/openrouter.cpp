#include "fakes/openrouter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/test_endpoints.hpp"
#include "platform/endpoint_override.hpp"

namespace velmora::fakes {

FakeOpenRouter::FakeOpenRouter() { models_body(fixture_models()); }

FakeOpenRouter& FakeOpenRouter::shared() {
  static FakeOpenRouter* const instance = [] {
    auto* p = new FakeOpenRouter();  // lives until the process ends: its server outlasts every test
    add_test_endpoints(p->test_endpoints());
    return p;
  }();
  if (platform::endpoint_override(std::string(kHost) + kModels) == std::string(kHost) + kModels)
    ADD_FAILURE() << "VELMORA_TEST_ENDPOINTS no longer sends the OpenRouter host to its fake";
  return *instance;
}

std::string FakeOpenRouter::test_endpoints() const { return std::string(kHost) + "=" + server_.base_url(); }

void FakeOpenRouter::models(FakeReply reply) { server_.reply("GET", kModels, std::move(reply)); }

void FakeOpenRouter::chat(std::vector<FakeReply> rounds) { server_.reply_sequence("POST", kChat, std::move(rounds)); }

void FakeOpenRouter::chat_handler(FakeHttpServer::Handler handler) {
  server_.handle("POST", kChat, std::move(handler));
}

FakeReply FakeOpenRouter::completion(Json message, Json usage, std::string model) {
  const bool calls = message.contains("tool_calls") && !message["tool_calls"].empty();
  Json choice{{"index", 0}, {"message", std::move(message)}, {"finish_reason", calls ? "tool_calls" : "stop"}};
  Json body{{"id", "gen-fake"}, {"model", std::move(model)}, {"object", "chat.completion"},
            {"choices", Json::array({std::move(choice)})}};
  if (!usage.is_null()) body["usage"] = std::move(usage);
  return FakeReply{.status = 200, .body = body.dump()};
}

FakeOpenRouter::Json FakeOpenRouter::text(std::string content) {
  return Json{{"role", "assistant"}, {"content", std::move(content)}};
}

FakeOpenRouter::Json FakeOpenRouter::calls(Json tool_calls, Json content) {
  return Json{{"role", "assistant"}, {"content", std::move(content)}, {"tool_calls", std::move(tool_calls)}};
}

FakeOpenRouter::Json FakeOpenRouter::call(std::string id, std::string name, std::string arguments) {
  return Json{{"id", std::move(id)},
              {"type", "function"},
              {"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}

FakeOpenRouter::Json FakeOpenRouter::usage_of(Json prompt_tokens, Json completion_tokens, Json cost) {
  Json u{{"prompt_tokens", std::move(prompt_tokens)}, {"completion_tokens", std::move(completion_tokens)}};
  if (!cost.is_null()) u["cost"] = std::move(cost);
  return u;
}

FakeReply FakeOpenRouter::error(int status, int code, FakeHeaders headers) {
  Json body{{"error", {{"code", code}, {"message", "fake failure " + std::to_string(code)},
                       {"metadata", {{"provider_name", "fake"}}}}}};
  return FakeReply{.status = status, .body = body.dump(), .headers = std::move(headers)};
}

std::string FakeOpenRouter::fixture_models() {
  using Json = nlohmann::ordered_json;
  const auto model = [](const char* id, Json name, Json ctx, Json prompt, Json completion, bool tools) {
    Json m{{"id", id}};
    if (!name.is_null()) m["name"] = name;
    m["context_length"] = ctx;
    m["pricing"] = {{"prompt", prompt}, {"completion", completion}, {"request", "0"}};
    m["supported_parameters"] =
        tools ? Json::array({"max_tokens", "temperature", "tools", "tool_choice"}) : Json::array({"max_tokens"});
    return m;
  };
  Json data = Json::array({
      model("x", "beta", 128000, "0.000003", "0.000015", true),
      model("b", "Alpha", 128000.5, "abc", 0.000002, true),
      model("a", "alpha", -1, "0.0000025", "0.00001", true),
      model("openrouter/auto", "Auto Router", 2000000, "-1", "-1", true),
      model("plain/no-tools", "Plain", 8192, "0.000001", "0.000002", false),
      model("anon/nameless", nullptr, 32768, "0", "0", true),
  });
  data.push_back({{"name", "No id"}, {"supported_parameters", {"tools"}}});
  data.push_back({{"id", "no/params"}, {"name", "No params"}});
  return Json{{"data", data}}.dump();
}

}  // namespace velmora::fakes
