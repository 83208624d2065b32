#pragma once
// OpenRouter's API on a loopback server, reached by the real request URLs through VELMORA_TEST_ENDPOINTS
// (https://openrouter.ai). GET /api/v1/models answers the list set by the test, in OpenRouter's shape; every
// request is recorded by the server.
#include <string>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

class FakeOpenRouter {
 public:
  static constexpr const char* kHost = "https://openrouter.ai";
  static constexpr const char* kModels = "/api/v1/models";

  // The process's one instance, its pair added to VELMORA_TEST_ENDPOINTS on first use. The variable is read
  // once per process, so nothing may build an OpenRouter URL before; a test that finds the host not
  // redirected fails with a message.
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

 private:
  FakeOpenRouter();
  FakeHttpServer server_;
};

}  // namespace velmora::fakes
