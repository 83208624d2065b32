#pragma once
// What the assistant's OpenRouter requests share (the API base, the one HTTP client, the rule between
// "orUnavailable" and "orBadResponse") and the model list with its hour of cache.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.hpp"
#include "json/codec_fwd.hpp"
#include "platform/http.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::assistant {
class AssistantManager;
}

namespace velmora::assistant::openrouter {

// The request could not be sent, or no reply head arrived.
inline constexpr std::string_view kUnavailable = "orUnavailable";
// The reply body could not be read whole or is not JSON (whatever the status).
inline constexpr std::string_view kBadResponse = "orBadResponse";

inline constexpr std::chrono::milliseconds kRequestTimeout{90'000};

// The API base joined with an absolute path ("/models"), through the test endpoint table.
std::string url(std::string_view path);

// The one client of every OpenRouter request: 90 s per request from sending to the end of the body, TLS
// verification on, no redirects. Built on first use and never rebuilt.
const platform::HttpClient& client();

// A reply's JSON body, or the code of the failure: "orUnavailable" without a reply head, "orBadResponse"
// when the body was cut off or is not JSON. The status is left to the caller.
Result<json::Value> json_body(const platform::HttpResult& reply);

// One model object of the list; none without a string "id".
std::optional<ModelInfo> parse_models(const json::Value& model);
// The elements whose "supported_parameters" holds "tools", in the array's order.
std::vector<ModelInfo> tool_models(const json::Value& data);
// The tool-capable models of a list body, sorted by the lower-cased name, then by id; "orBadResponse" when
// "data" is not an array.
Result<std::vector<ModelInfo>> model_list(const json::Value& body);

// A price text times 1,000,000: the whole text must be a finite decimal number. OpenRouter prices routers
// whose cost varies as "-1", so a negative price is unknown rather than a credit.
std::optional<double> per_million(const json::Value& price);

// assistant_models: the cached list while it is fresh (unless refresh), else a fetch that replaces it.
Result<std::vector<ModelInfo>> models(lib::App& app, AssistantManager& mgr, std::optional<bool> refresh);
// The same through a given client (tests shorten the time-out).
Result<std::vector<ModelInfo>> models_with(lib::App& app, AssistantManager& mgr, std::optional<bool> refresh,
                                           const platform::HttpClient& http);

}  // namespace velmora::assistant::openrouter
