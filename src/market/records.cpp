#include "market/records.hpp"

#include "json/text.hpp"

namespace velmora::market {

Result<std::vector<ComboEntry>> ComboEntry::from_json(std::string_view text) {
  return json::read_text<std::vector<ComboEntry>>(text);
}

json::Value ComboEntry::serialize(const std::vector<ComboEntry>& entries) {
  return json::Codec<std::vector<ComboEntry>>::write(entries);
}

}  // namespace velmora::market
