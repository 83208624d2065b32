#include "bot/records.hpp"

#include "json/text.hpp"

namespace velmora::bot {

std::string_view kind_name(BotKind k) { return json::Codec<BotKind>::name(k); }

std::optional<BotKind> kind_from_name(std::string_view name) { return json::Codec<BotKind>::find(name); }

std::string BotConfig::serialize() const { return json::write_text(*this); }

Result<BotConfig> BotConfig::from_json(std::string_view text) { return json::read_text<BotConfig>(text); }

Result<BotConfig> BotConfig::deserialize(const json::Value& v) {
  auto c = json::Codec<BotConfig>::read(v);
  if (!c) return fail("importEntryUnreadable");
  return c;
}

}  // namespace velmora::bot
