/*
 * Converts a strategy configuration to and from JSON through its one Codec, so stored text, export
 * and import share the same member names, defaults and rules for missing members.
 */
#include "bot/strategy/config.hpp"

#include "json/text.hpp"

namespace velmora::bot::strategy {

std::string StrategyConfig::serialize() const { return json::write_text(*this); }

std::string StrategyConfig::serialize_pretty() const { return json::write_text(*this, true); }

Result<StrategyConfig> StrategyConfig::from_json(std::string_view text) {
  return json::read_text<StrategyConfig>(text);
}

Result<StrategyConfig> StrategyConfig::deserialize(const json::Value& v) {
  auto c = json::Codec<StrategyConfig>::read(v);
  if (!c) return fail("importEntryUnreadable");
  return c;
}

}  // namespace velmora::bot::strategy
