#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace velmora::store::positions
