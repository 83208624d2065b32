// Arbitrary TradingView alert bodies, flags and clocks: never a crash or a hang, every refusal one of the
// parser's codes, and every accepted message well formed.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "support.hpp"
#include "tvlink/message.hpp"
#include "util/text.hpp"

namespace {

using namespace velmora;
using tvlink::message::AlertAction;

constexpr std::array<std::string_view, 13> kCodes{
    "tvBadMessage", "tvBadPosition", "tradeSymbolInvalid", "tvPerpOnSpot",        "tradeBotKind",
    "spotLongOnly", "tradeSizeInvalid", "tvBadLevels",     "tvTestOnly",          "received",
    "tvExpiredOffline", "tvServerTimeMissing", "tvExpired"};

std::uint64_t take_u64(std::string_view& in) {
  std::uint64_t v = 0;
  const std::size_t n = std::min<std::size_t>(8, in.size());
  std::memcpy(&v, in.data(), n);
  in.remove_prefix(n);
  return v;
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

void check_level(const std::optional<bot::Level>& l) {
  if (l) fuzz::require(positive_finite(l->value), "level not a positive finite number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text_of(data, size);
  if (in.empty()) return 0;
  const auto flags = static_cast<std::uint8_t>(in[0]);
  in.remove_prefix(1);
  const std::uint64_t received = take_u64(in), relay = take_u64(in), max_age = take_u64(in) % 1'000'000;
  tvlink::message::AlertClock clock{(flags & 8) ? std::optional(received) : std::nullopt,
                                    (flags & 16) ? std::optional(relay) : std::nullopt, (flags & 4) != 0};

  const auto r = tvlink::message::parse_alert(in, (flags & 1) != 0, (flags & 2) != 0, clock, max_age);
  if (!r) {
    bool known = false;
    for (auto c : kCodes) known = known || r.error().code == c;
    fuzz::require(known, "refusal outside the parser's codes", r.error().code);
    if (r.error().symbol)
      fuzz::require(text::count_scalars(*r.error().symbol) <= tvlink::message::kMaxKeptSymbolChars,
                    "kept symbol too long");
  } else {
    const auto& m = *r;
    fuzz::require(m.symbol.size() > 4 && m.symbol.ends_with("USDT"), "symbol not ending in USDT", m.symbol);
    // A later refusal of the same alert carries this symbol: it must fit what a refusal keeps.
    fuzz::require(m.symbol.size() <= tvlink::message::kMaxKeptSymbolChars, "accepted symbol too long", m.symbol);
    for (char c : m.symbol)
      fuzz::require((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'), "symbol not upper-case ASCII", m.symbol);
    if (m.price) fuzz::require(positive_finite(*m.price), "price not a positive finite number");
    if (m.size_usdt) fuzz::require(positive_finite(*m.size_usdt), "size not a positive finite number");
    check_level(m.tp);
    check_level(m.sl);
    if (m.action == AlertAction::Close)
      fuzz::require(!m.size_usdt && !m.tp && !m.sl, "a close with a size or levels");
    if (m.id) {
      fuzz::require(text::is_valid_utf8(*m.id), "id not valid UTF-8");
      fuzz::require(text::count_scalars(*m.id) <= tvlink::message::kMaxIdChars, "id longer than 64 characters");
    }
  }
  (void)tvlink::message::check_symbol(in);
  return 0;
}
