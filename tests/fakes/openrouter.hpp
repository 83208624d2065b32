#pragma once
// OpenRouter's API on a loopback server, reached by the real request URLs through VELMORA_TEST_ENDPOINTS
// (https://openrouter.ai). GET /api/v1/models answers the list set by the test, in OpenRouter's shape; POST
// /api/v1/chat/completions answers scripted rounds in OpenRouter's non-streamed form; every request is
// recorded by the server with its headers and body.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

class FakeOpenRouter {
 public:
  static constexpr const char* kHost = "https://openrouter.ai";
  static constexpr const char* kModels = "/api/v1/models";
  static constexpr const char* kChat = "/api/v1/chat/completions";
  using Json = nlohmann::ordered_json;

  // The process's one instance, its pair added to VELMORA_TEST_ENDPOINTS on first use (the table is read
  // anew then); a test that finds the host not redirected fails with a message.
  static FakeOpenRouter& shared();

  // "https://openrouter.ai=<base>", for a child process's VELMORA_TEST_ENDPOINTS.
  std::string test_endpoints() const;
  FakeHttpServer& server() { return server_; }

  // A list body in OpenRouter's shape: tool-capable and plain models, string prices, a router priced "-1",
  // context lengths that are not counts, a model without a name.
  static std::string fixture_models();

  // The reply of GET /models until the next call.
  void models(FakeReply reply);
  void models_body(std::string body, int status = 200) { models(FakeReply{.status = status, .body = std::move(body)}); }
  // The head of a 200 reply, then the connection ends before the body.
  void models_cut_off() { models(FakeReply{.status = 200, .body = "{\"data\":[", .cut_body = true}); }
  // Requests to /models wait until release_models.
  void hold_models() { server_.hold(kModels); }
  void release_models() { server_.release(kModels); }
  std::size_t model_requests() const { return server_.requests("GET", kModels).size(); }

  // ---- chat completions ----
  // The replies of the next rounds in order; the last one repeats.
  void chat(std::vector<FakeReply> rounds);
  void chat_handler(FakeHttpServer::Handler handler);
  void hold_chat() { server_.hold(kChat); }
  void release_chat() { server_.release(kChat); }
  std::vector<RecordedRequest> chat_requests() const { return server_.requests("POST", kChat); }

  // A 200 completion: "id", "model", one choice with the message and its "finish_reason", and "usage"
  // unless it is null.
  static FakeReply completion(Json message, Json usage = usage_of(10, 5, 0.001), std::string model = "fake/model");
  // An assistant message answering with text.
  static Json text(std::string content);
  // An assistant message calling tools, each call {"id", "type":"function", "function":{name, arguments}}.
  static Json calls(Json tool_calls, Json content = nullptr);
  static Json call(std::string id, std::string name, std::string arguments = "{}");
  static Json usage_of(Json prompt_tokens, Json completion_tokens, Json cost);
  // OpenRouter's error body {"error":{"code","message","metadata"}} with that status (200: a failure during
  // generation).
  static FakeReply error(int status, int code, FakeHeaders headers = {});

 private:
  FakeOpenRouter();
  FakeHttpServer server_;
};

}  // namespace velmora::fakes
