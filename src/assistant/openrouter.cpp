#include "assistant/openrouter.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "app/commands.hpp"
#include "assistant/manager.hpp"
#include "json/outside.hpp"
#include "lib/app.hpp"
#include "platform/endpoint_override.hpp"

namespace velmora::assistant::openrouter {

std::string url(std::string_view path) {
  return platform::endpoint_override(std::string(app::kOpenRouterApiBase) + std::string(path));
}

const platform::HttpClient& client() {
  // The connection phase has no limit of its own: the overall time-out bounds it.
  static const platform::HttpClient instance(
      platform::HttpClientOptions{.timeout = kRequestTimeout, .connect_timeout = kRequestTimeout});
  return instance;
}

Result<json::Value> json_body(const platform::HttpResult& reply) {
  if (!reply) return fail(std::string(reply.error().after_head() ? kBadResponse : kUnavailable));
  auto body = json::parse_lenient(reply->body);
  if (body.is_discarded()) return fail(std::string(kBadResponse));
  return body;
}

std::optional<double> per_million(const json::Value& price) {
  if (!price.is_string()) return std::nullopt;
  const auto& s = price.get_ref<const std::string&>();
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  const double out = v * 1'000'000.0 + 0.0;  // + 0.0 turns "-0" into 0
  if (!std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<ModelInfo> parse_models(const json::Value& model) {
  if (!model.is_object()) return std::nullopt;
  const auto id = model.find("id");
  if (id == model.end() || !id->is_string()) return std::nullopt;
  ModelInfo m;
  m.id = id->get<std::string>();
  if (const auto name = model.find("name"); name != model.end() && name->is_string()) m.name = name->get<std::string>();
  if (const auto ctx = model.find("context_length"); ctx != model.end() && ctx->is_number_unsigned())
    m.context_length = ctx->get<std::uint64_t>();
  if (const auto pricing = model.find("pricing"); pricing != model.end() && pricing->is_object()) {
    if (const auto p = pricing->find("prompt"); p != pricing->end()) m.prompt_per_mtok = per_million(*p);
    if (const auto c = pricing->find("completion"); c != pricing->end()) m.completion_per_mtok = per_million(*c);
  }
  return m;
}

namespace {

bool supports_tools(const json::Value& model) {
  if (!model.is_object()) return false;
  const auto params = model.find("supported_parameters");
  if (params == model.end() || !params->is_array()) return false;
  return std::any_of(params->begin(), params->end(),
                     [](const json::Value& p) { return p.is_string() && p.get_ref<const std::string&>() == "tools"; });
}

// The full Unicode lower-case mapping (one letter may become several), which the standard library lacks.
std::string lower_key(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::vector<ModelInfo> tool_models(const json::Value& data) {
  std::vector<ModelInfo> out;
  if (!data.is_array()) return out;
  for (const auto& model : data) {
    if (!supports_tools(model)) continue;
    if (auto m = parse_models(model)) out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<ModelInfo>> model_list(const json::Value& body) {
  if (!body.is_object()) return fail(std::string(kBadResponse));
  const auto data = body.find("data");
  if (data == body.end() || !data->is_array()) return fail(std::string(kBadResponse));
  auto models = tool_models(*data);
  std::vector<std::string> keys;
  keys.reserve(models.size());
  for (const auto& m : models) keys.push_back(lower_key(m.name));
  std::vector<std::size_t> order(models.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (const int c = keys[a].compare(keys[b]); c != 0) return c < 0;
    return models[a].id < models[b].id;
  });
  std::vector<ModelInfo> sorted;
  sorted.reserve(models.size());
  for (const std::size_t i : order) sorted.push_back(std::move(models[i]));
  return sorted;
}

Result<std::vector<ModelInfo>> models_with(lib::App& app, AssistantManager& mgr, std::optional<bool> refresh,
                                           const platform::HttpClient& http) {
  const std::uint64_t now = app.clock().wall_ms();
  if (!refresh.value_or(false))
    if (auto cached = mgr.fresh_models(now)) return std::move(*cached);
  // Fetched without the user's key and without title headers; the status is not examined.
  auto body = json_body(http.get(url("/models")));
  if (!body) return std::unexpected(body.error());
  auto list = model_list(*body);
  if (!list) return list;
  mgr.store_models(now, *list);
  return list;
}

Result<std::vector<ModelInfo>> models(lib::App& app, AssistantManager& mgr, std::optional<bool> refresh) {
  return models_with(app, mgr, refresh, client());
}

}  // namespace velmora::assistant::openrouter
