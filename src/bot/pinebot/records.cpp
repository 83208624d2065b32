#include "bot/pinebot/records.hpp"

#include <cmath>

#include <fmt/format.h>

#include "json/text.hpp"

namespace velmora::bot {

std::uint64_t bar_ms(PineTimeframe tf) {
  switch (tf) {
    case PineTimeframe::M15: return 900'000;
    case PineTimeframe::H1: return 3'600'000;
    case PineTimeframe::H4: return 14'400'000;
    case PineTimeframe::D1: return 86'400'000;
  }
  return 3'600'000;
}

std::string_view text(PineTimeframe tf) { return json::Codec<PineTimeframe>::name(tf); }

}  // namespace velmora::bot

namespace velmora::bot::pinebot {

std::optional<PinePending> usable_pending(std::string_view text) {
  auto pending = json::read_text<PinePending>(text);
  if (!pending) return std::nullopt;
  const engine::OpenPosition& p = pending->planned;
  const bool finite = std::isfinite(p.entry) && std::isfinite(p.sl) && std::isfinite(p.tp) &&
                      std::isfinite(pending->tp.value) && std::isfinite(pending->sl.value);
  if (p.symbol.empty() || p.exchange_id.empty() || !(p.qty > 0.0) || !std::isfinite(p.qty) || !finite)
    return std::nullopt;
  return std::move(*pending);
}

std::string action_key(std::string_view script_hash, std::string_view symbol, std::uint64_t bar_close_ms) {
  return fmt::format("pine:{}:{}:{}", script_hash, symbol, bar_close_ms);
}

}  // namespace velmora::bot::pinebot
