#include "pine/host.hpp"

#include <chrono>
#include <cmath>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "json/text.hpp"

namespace velmora::pine::host {

PineErrorInfo unreadable_reply(std::string_view description) {
  return runtime_error(fmt::format("Pine runner: unreadable engine reply ({})", description));
}

std::string run_request_text(std::string_view source, const std::vector<PineBar>& bars, const json::Value& inputs,
                             std::string_view symbol, std::uint64_t interval_ms) {
  fmt::memory_buffer b;
  b.reserve(source.size() + bars.size() * 96 + 128);
  auto out = fmt::appender(b);
  // fmt writes a double in its shortest round-trip form, as JSON.stringify does.
  fmt::format_to(out, "{{\"source\":{},\"bars\":[", json::to_text(json::Value(std::string(source))));
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const PineBar& k = bars[i];
    fmt::format_to(out, FMT_COMPILE("{}{{\"t\":{},\"o\":{},\"h\":{},\"l\":{},\"c\":{},\"v\":{}}}"), i ? "," : "",
                   k.t, k.o, k.h, k.l, k.c, k.v);
  }
  fmt::format_to(out, "],\"inputs\":{},\"symbol\":{},\"intervalMs\":", json::to_text(inputs),
                 json::to_text(json::Value(std::string(symbol))));
  if (interval_ms == 0)
    fmt::format_to(out, "null");
  else
    fmt::format_to(out, "{}", interval_ms);
  fmt::format_to(out, ",\"wallMs\":{}}}", runtime::kWallMs);
  return fmt::to_string(b);
}

std::expected<RunOutcome, PineErrorInfo> run_result(std::string_view text) {
  auto reply = read_run_reply(text);
  if (!reply) return std::unexpected(unreadable_reply(reply.error()));
  if (reply->ok && reply->result)
    return RunOutcome{std::move(reply->result->fired), std::move(reply->result->numeric_inputs),
                      reply->result->bars, 0};
  if (!reply->error) return std::unexpected(runtime_error("Pine runner: engine reply without a result"));
  PineErrorInfo e = std::move(*reply->error);
  // An exhausted memory limit that the engine script caught is a limit of the run, not a fault of it.
  if (e.kind == "runtime" && e.message.find("out of memory") != std::string::npos) e.kind = "limit";
  return std::unexpected(std::move(e));
}

std::expected<RunOutcome, PineErrorInfo> run(std::string_view source, const std::vector<PineBar>& bars,
                                             const json::Value& inputs, std::string_view symbol,
                                             std::uint64_t interval_ms, const runtime::EngineSetup& setup) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const PineBar& k = bars[i];
    if (!std::isfinite(k.o) || !std::isfinite(k.h) || !std::isfinite(k.l) || !std::isfinite(k.c) ||
        !std::isfinite(k.v))
      return std::unexpected(runtime_error(fmt::format("Bar {} has a missing or non-finite value", i)));
  }
  const auto start = std::chrono::steady_clock::now();
  auto reply = runtime::run_on_engine_thread(runtime::EngineEntry::run,
                                             run_request_text(source, bars, inputs, symbol, interval_ms), setup);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto outcome = run_result(*reply);
  if (outcome)
    outcome->run_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return outcome;
}

}  // namespace velmora::pine::host
