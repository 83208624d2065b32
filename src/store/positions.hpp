#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "store/store.hpp"

// The open positions of the signal bots, one row per (signal id, bot kind). The body is the position record's
// JSON text, stored and returned unchanged; reading it is the caller's work.
namespace velmora::store::positions {

struct Row {
  std::string signal_id;
  std::string bot_kind;
  std::string body;
  bool operator==(const Row&) const = default;
};

// Inserts the row, or replaces body and updated_at of the existing one. Errors: an opening code or
// "storeWriteFailed".
Status upsert(StoreManager& store, std::string_view signal_id, std::string_view bot_kind, std::string_view body,
              std::int64_t updated_at);

// Every row, least recently written first. One unreadable row fails the whole load ("storeRowMalformed").
Result<std::vector<Row>> load_all(StoreManager& store);

// Deletes one row on a connection the caller already holds (inside its own transaction, if any). No matching
// row is fine; an engine error gives "storeWriteFailed".
Status delete_row(Connection& c, std::string_view signal_id, std::string_view bot_kind);

// delete_row as an operation of its own.
Status remove(StoreManager& store, std::string_view signal_id, std::string_view bot_kind);

// The position's row, keyed by its signalId and bot kind name. A position holding a non-finite number
// where its JSON form needs one (entry, capital, ...) is refused with "storeWriteFailed|<key> not finite"
// rather than stored as a body that would not read back at start; the earlier row then stays.
Status upsert_position(StoreManager& store, const bot::engine::OpenPosition& p, std::int64_t updated_at);

// One stored row with its body read. A body that does not read leaves the other rows readable; the restore
// decides what to do with it. marked_live: the body is not a JSON object, or it is one with "live": true;
// an unreadable row so marked may stand for real exchange orders.
struct LoadedPosition {
  std::string signal_id;
  std::string bot_kind;
  Result<bot::engine::OpenPosition> position;
  bool marked_live = false;
};

// Every row as load_all gives it, each body read as an OpenPosition.
Result<std::vector<LoadedPosition>> load_positions(StoreManager& store);

}  // namespace velmora::store::positions
