// Arbitrary text as the other outside documents read by the lenient JSON reader: the signal stream's ticket
// and events, the backfill pages and Binance's candle rows for the Pine bots. The first byte chooses the
// document. Never a crash however deep the text nests; a text nesting deeper than the bound never reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bot/pinebot/bars.hpp"
#include "json/outside.hpp"
#include "signal/backfill.hpp"
#include "signal/client.hpp"
#include "signal/stream.hpp"
#include "support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (text.empty()) return 0;
  const auto road = static_cast<std::uint8_t>(text[0]) % 5;
  text.remove_prefix(1);

  const bool deep = json::nests_too_deep(text);
  const auto doc = json::read_lenient(text);
  fuzz::require(!deep || (!doc && doc.error() == json::kTooDeep), "a text nesting deeper than the bound read");
  fuzz::require(json::parse_lenient(text).is_discarded() == !doc, "the two lenient readers disagree");
  if (doc) (void)json::to_text(*doc);

  switch (road) {
    case 0:
      fuzz::require(!deep || !signal::client::parse_ticket(text), "a deep ticket reply read");
      break;
    case 1:
      fuzz::require(!deep || !signal::backfill::parse_page(text), "a deep pending page read");
      break;
    case 2:
      fuzz::require(!deep || !signal::backfill::parse_vetoed_page(text), "a deep vetoed page read");
      break;
    case 3:
      if (doc) (void)signal::client::parse_signal(*doc);
      break;
    default:
      if (doc) (void)bot::pinebot::bars::parse_klines(*doc, UINT64_MAX);
      break;
  }
  return 0;
}
