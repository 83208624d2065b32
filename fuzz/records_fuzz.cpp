// Arbitrary text as each stored record (the strict text reader) and as a command argument (the
// same reader over a parsed value): never a crash or a hang, every refusal one of the reader's
// messages, both roads agreeing, and what is written reading back to the same text. The records
// themselves are listed in records_part*.cpp; a new record is one more line in one of them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/foreign_fill.hpp"
#include "bot/engine/reconcile.hpp"
#include "bot/pinebot/bars.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/providers/binance_symbols.hpp"
#include "exchange/providers/klines.hpp"
#include "json/text.hpp"
#include "records_check.hpp"
#include "support.hpp"

namespace {

using namespace velmora;

// The exchange readers that are not records: any answer is fine, a crash or a hang is not.
void check_exchange_readers(std::string_view text, const Result<json::Value>& parsed) {
  (void)exchange::providers::binance_symbols::tradable_symbols(text, true);
  (void)exchange::live_orders::parse_symbol_rules(text, "BTCUSDT");
  (void)bot::engine::reconcile::average_fill(text);
  (void)app::foreign_fill::parse_income_page(text);
  (void)app::foreign_fill::parse_order_client(text);
  (void)app::foreign_fill::parse_algo_outcome(text);
  if (!parsed) return;
  (void)exchange::providers::klines::parse_klines(*parsed, 1'700'000'000'000);
  (void)exchange::providers::klines::parse_funding_row(*parsed);
  // The Pine bot's candle pages: bars only from rows closed before the cut-off, in reply order.
  if (auto bars = bot::pinebot::bars::parse_klines(*parsed, 1'700'000'000'000)) {
    fuzz::require(bars->size() <= (parsed->is_array() ? parsed->size() : 0), "more bars than rows");
  } else {
    fuzz::require(parsed->is_object() || bars.error().starts_with("kline ") ||
                      bars.error() == "unexpected kline response",
                  "an unknown kline error", bars.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto parsed = json::parse_strict(text);
  if (!parsed) fuzz::require(fuzz::is_reader_message(parsed.error(), true), "not a reader message", parsed.error());
  fuzz::check_records_1(text, parsed);
  fuzz::check_records_2(text, parsed);
  fuzz::check_records_3(text, parsed);
  fuzz::check_records_4(text, parsed);
  check_exchange_readers(text, parsed);
  return 0;
}
