// One assistant turn at its largest: six request rounds, each calling all six read tools, whose lists come
// back longer than their caps. The figure is the size of the sixth request body (the whole message list is
// sent again each round) and the time the client spends building and reading the rounds.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "assistant/chat.hpp"
#include "assistant/tools.hpp"
#include "json/text.hpp"

namespace {

using namespace velmora;
using Value = json::Value;

Value items(std::size_t n, const Value& shape) {
  Value a = Value::array();
  for (std::size_t i = 0; i < n; ++i) {
    Value item = shape;
    item["id"] = "item-" + std::to_string(i);
    a.push_back(std::move(item));
  }
  return a;
}

// Lists of 100 items each, of the size the application's own records have.
struct FullContext : assistant::tools::ToolContext {
  Value bot = Value::parse(
      R"({"id":"","kind":"grid","name":"ETH range grid","symbol":"ETHUSDT","state":"cycling","mode":"paper",)"
      R"("budget_usdt":1000.0,"realized_pnl_usdt":12.34,"cycles_closed":17,"created_at":"2026-12-01T10:00:00Z"})");
  Value position = Value::parse(
      R"({"id":"","symbol":"SOLUSDT","side":"long","entry":187.42,"stop":181.1,"target":199.9,"size":3.2,)"
      R"("mode":"live","opened_at":"2026-12-17T08:12:45Z"})");
  Value trade = Value::parse(R"({"id":"","symbol":"BTCUSDT","pnl_usdt":-4.21,"exit_reason":"sl","n":1})");
  Value signal = Value::parse(
      R"({"id":"","symbol":"XRPUSDT","market":"futures","direction":"short","entry":2.31,"stop":2.38,)"
      R"("targets":[2.25,2.2,2.12],"confidence":0.64,"received_at":"2026-12-17T09:00:00Z"})");

  Value list_bots() const override { return Value{{"bots", items(100, bot)}}; }
  Value open_positions() const override { return Value{{"positions", items(100, position)}}; }
  Value pnl_summary() const override { return Value{{"paper", items(100, trade)}, {"live", items(100, trade)}}; }
  Value risk_summary() const override { return Value{{"by_coin", items(100, trade)}}; }
  Value before_you_trade() const override {
    Value line = Value::parse(R"({"title":"Exchange lists new perpetuals","text":"A short news text of about two)"
                              R"( hundred characters that a news source wrote, with its measured impact.","impact_pct":0.8})");
    return assistant::tools::untrusted_text(Value{{"news", {{"lines", items(20, line)}}}});
  }
  Value recent_signals() const override { return items(100, signal); }
  std::vector<std::pair<std::string, std::string>> preset_kinds() const override { return {}; }
};

void BM_SixRoundTurnRequestBody(benchmark::State& state) {
  Value calls = Value::array();
  for (std::size_t i = 0; i < 6; ++i)
    calls.push_back(Value{{"id", "call_" + std::to_string(i)},
                          {"type", "function"},
                          {"function", {{"name", assistant::kToolNames[i]}, {"arguments", "{}"}}}});
  const std::string reply = json::to_text(Value{
      {"model", "openai/gpt-4o"},
      {"choices", Value::array({Value{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}}}})},
      {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 50}, {"cost", 0.01}}}});
  const FullContext ctx;
  const platform::SecretString key("sk-or-v1-bench");
  const std::string system = std::string(assistant::kGuard) + "\n\n" + std::string(assistant::kDefaultPrompt);
  std::size_t last_body = 0;
  for (auto _ : state) {
    const auto send = [&](const platform::HttpRequest& request) -> platform::HttpResult {
      last_body = request.body.size();
      return platform::HttpResponse{.status = 200, .body = reply};
    };
    auto out = assistant::openrouter::chat_via(send, {}, key, ctx, "openai/gpt-4o", system, "How are my bots?");
    benchmark::DoNotOptimize(out);
  }
  state.counters["round6_body_bytes"] = static_cast<double>(last_body);
}
BENCHMARK(BM_SixRoundTurnRequestBody)->Unit(benchmark::kMillisecond);

}  // namespace
