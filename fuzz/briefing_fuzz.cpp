// Arbitrary text as the pre-trade briefing from the maker's service: never a crash, however deep it nests; a
// refusal is "bytUnavailable" or "bytSchema" (a text too deep to read is unavailable), and an accepted briefing
// carries the one schema, writes out, and reads back from the cache file as it was kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/before_you_trade.hpp"
#include "fakes/temp_dir.hpp"
#include "json/outside.hpp"
#include "support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto r = app::before_you_trade::check_schema(text);
  if (!r) {
    fuzz::require(r.error() == "bytUnavailable" || r.error() == "bytSchema", "refusal outside the codes", r.error());
    if (json::nests_too_deep(text))
      fuzz::require(r.error() == "bytUnavailable", "a deep text not refused as unreadable");
    return 0;
  }
  fuzz::require(!json::nests_too_deep(text), "a text nesting deeper than the bound read");
  fuzz::require(r->is_object() && (*r)["schema"] == app::before_you_trade::kSchema, "accepted without the schema");
  (void)json::to_text(*r);
  // The cache file wraps the briefing in a record of its own: what the check accepts must still read back.
  static const fakes::TempDir dir;
  app::before_you_trade::save_disk_cache(dir.path(), std::nullopt, 1, *r);
  const auto kept = app::before_you_trade::load_disk_cache(dir.path(), std::nullopt);
  fuzz::require(kept && kept->payload == *r, "an accepted briefing does not read back from its cache file");
  return 0;
}
