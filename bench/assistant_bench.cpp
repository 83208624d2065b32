// The assistant's stored conversation at its cap (every status and every turn loads it, every turn saves it)
// and the OpenRouter model list from a body of OpenRouter's size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "assistant/openrouter.hpp"
#include "assistant/records.hpp"
#include "json/text.hpp"

namespace {

using namespace velmora::assistant;

// The largest entries a turn makes: a 4000-character message and a 1500-token answer (about 6000
// characters) with a full record of tool uses and drafts, in mixed scripts.
std::vector<ChatEntry> largest_conversation() {
  std::string words;
  while (words.size() < 6000) words += "Grid bot on ETHUSDT: n=42, as_of 2026-12-17 \xE2\x80\x94 \xC3\xBC" "ber \"quoted\"\n";
  std::vector<ChatEntry> list;
  for (std::size_t i = 0; i < kMaxConversationEntries / 2; ++i) {
    list.push_back({.role = "user", .text = words.substr(0, 4000), .at_ms = 1'760'000'000'000 + i});
    ChatEntry answer{.role = "assistant", .text = words, .at_ms = 1'760'000'000'500 + i, .model = "openai/gpt-4o"};
    answer.usage = Usage{120'000, 1500, 0.0123};
    for (const char* t : {"list_bots", "open_positions", "pnl_summary", "risk_summary", "before_you_trade",
                          "recent_signals", "draft_bot"})
      answer.tools.push_back(tool_use(t, "ok"));
    for (int d = 0; d < 6; ++d)
      answer.drafts.push_back({"grid", "grid-eth", "ETHUSDT", std::string(240, 'n'), "/bots/new?type=grid"});
    answer.truncated = true;
    list.push_back(std::move(answer));
  }
  return list;
}

void BM_ConversationLoadAndSave(benchmark::State& state) {
  const std::string stored = write_conversation(largest_conversation());
  for (auto _ : state) {
    auto list = read_conversation(stored);
    std::string again = write_conversation(*list);
    benchmark::DoNotOptimize(again.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored.size() * 2));
  state.counters["stored_bytes"] = static_cast<double>(stored.size());
}
BENCHMARK(BM_ConversationLoadAndSave)->Unit(benchmark::kMillisecond);

// The same body generator the fake server uses would pull in the test fakes; this one has their shape.
std::string models_body(std::size_t bytes) {
  std::string out = "{\"data\":[";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    const std::string n = std::to_string(i);
    out += "{\"id\":\"vendor" + std::to_string(i % 97) + "/model-" + n + "\",\"canonical_slug\":\"vendor/model-" + n +
           "\",\"name\":\"Vendor " + std::to_string(i % 97) + ": Model \xC3\x9Cn\xC3\xAF" + n +
           "\",\"created\":1760000000,\"description\":\"" + std::string(900, 'd') +
           "\",\"context_length\":131072,\"architecture\":{\"modality\":\"text->text\",\"tokenizer\":\"Other\"},"
           "\"pricing\":{\"prompt\":\"0.0000004\",\"completion\":\"0.0000016\",\"request\":\"0\",\"image\":\"0\"},"
           "\"top_provider\":{\"context_length\":131072,\"max_completion_tokens\":16384,\"is_moderated\":false},"
           "\"supported_parameters\":" +
           std::string(i % 3 == 0 ? "[\"max_tokens\",\"temperature\"]"
                                  : "[\"max_tokens\",\"temperature\",\"tools\",\"tool_choice\",\"top_p\"]") +
           "}";
  }
  return out + "]}";
}

void BM_ModelListFrom2MB(benchmark::State& state) {
  const std::string body = models_body(2u << 20);
  std::size_t kept = 0;
  for (auto _ : state) {
    auto parsed = velmora::json::Value::parse(body, nullptr, false);
    auto list = openrouter::model_list(parsed);
    kept = list->size();
    benchmark::DoNotOptimize(list->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["models_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ModelListFrom2MB)->Unit(benchmark::kMillisecond);

}  // namespace
