#pragma once
// The entry journal: a live entry is written down right before its order goes out and taken out once its
// position is in the book and stored, or once its open ends with no order sent. A fill that only lived in
// memory would be lost by a crash between the entry order and its protection (and every restart disarms the
// kinds); the engine settles what the journal still holds on every tick.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/live_open.hpp"
#include "bot/engine/position.hpp"
#include "bot/level.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine::journal {

inline constexpr std::string_view kMetaKey = "live_entries";

struct JournalEntry {
  OpenPosition position;  // as planned when the order went out
  Level take_profit;
  Level stop;
  std::uint64_t sent_at = 0;
  bool operator==(const JournalEntry&) const = default;
};

// Files the entry (in place of one of the same position id and kind) and marks its open as under way, so the
// recovery leaves it alone: "storeWriteFailed" when it could not be stored.
Status file(lib::App& app, const JournalEntry& entry);
// The entry's open ended with its order possibly out: the recovery may settle it from now on.
void hand_over(std::string_view position_id, BotKind kind);
// The position is in the book and stored, or no order was sent.
void remove(lib::App& app, std::string_view position_id, BotKind kind);

// The stored entries; an unreadable value reads as none, and no entry is filed over it.
std::vector<JournalEntry> entries(lib::App& app);
// At start: an unreadable value, or one holding an entry without a usable symbol, price or quantity, is kept
// beside as "live_entries.unreadable.<ms>" and the journal starts empty; the recent skips note it as
// "restoreLiveBlocked" with that key. The reconciliation still finds any position such an entry opened.
void set_aside_unreadable(lib::App& app);
// A journaled entry on the symbol of that exchange.
bool holds_symbol(lib::App& app, std::string_view exchange_id, std::string_view symbol);

// Settles every entry whose open is not under way: adopted into the book (protected first), closed at market, or
// dropped when its order never filled; an entry stays until the exchange answers, and a locked vault is noted
// once as "liveVaultLocked".
void recover(lib::App& app, const live::Pacing& pacing);

}  // namespace velmora::bot::engine::journal

namespace velmora::json {

template <>
struct Codec<bot::engine::journal::JournalEntry> : RecordCodec<bot::engine::journal::JournalEntry> {
  using T = bot::engine::journal::JournalEntry;
  static constexpr std::string_view kName = "JournalEntry";
  static constexpr auto kFields = std::tuple{
      required("position", &T::position),
      required("takeProfit", &T::take_profit),
      required("stop", &T::stop),
      required("sentAt", &T::sent_at),
  };
};

}  // namespace velmora::json
