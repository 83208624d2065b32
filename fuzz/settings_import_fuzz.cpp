// Arbitrary bytes as a settings file: never a crash or a hang; the answer is one whole-file code, or one entry
// per element with every readable signal bot disarmed before anything is applied.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/settings_transfer.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  namespace st = app::settings_transfer;
  const auto parsed = st::parse_file(fuzz::text_of(data, size));
  if (!parsed) {
    const auto& code = parsed.error();
    const bool whole = code == "importTooLarge" || code == "importUnreadable" || code == "importNotSettings" ||
                       code.starts_with("importNewerFormat|");
    fuzz::require(whole, "not a whole-file code", code);
    return 0;
  }
  for (const auto& e : parsed->signal_bots)
    if (!e) fuzz::require(e.error() == "importEntryUnreadable", "an entry's reader message kept", e.error());
  for (const auto& e : parsed->strategy_bots)
    if (!e) fuzz::require(e.error() == "importEntryUnreadable", "an entry's reader message kept", e.error());
  const std::size_t entries = parsed->signal_bots.size();
  const auto pending = st::prepare_signal_entries(parsed->signal_bots);
  fuzz::require(pending.size() == entries, "not one row per entry");
  for (const auto& p : pending) {
    fuzz::require(!p.config || !p.config->live, "an entry left armed");
    fuzz::require(p.config.has_value() != p.row.code.has_value(), "a row both pending and refused");
  }
  for (const auto& e : parsed->strategy_bots) {
    const auto row = st::strategy_item(e ? &*e : nullptr, e ? Result<std::string>(std::string("sb_x")) : fail(e.error()));
    fuzz::require(row.ok == e.has_value() && row.kind.has_value() == e.has_value(), "a strategy row out of shape");
  }
  return 0;
}
