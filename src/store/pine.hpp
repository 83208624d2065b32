#pragma once
// The Pine bot's action rows: one per script, symbol and closed bar, claimed once; a pending part while a live
// entry waits for the exchange; a counted flag for the opens of the day; the action record as JSON text, which
// the store never reads inside. Rows older than 30 days go whenever a new bar is claimed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace velmora::store::pine {

inline constexpr std::uint64_t kRetentionMs = 2'592'000'000;  // 30 days

struct NewAction {
  std::string_view key;
  std::string_view script_hash;
  std::string_view symbol;
  std::uint64_t bar_close_ms = 0;
  std::uint64_t created_ms = 0;
  std::string_view body;
};

struct PendingRow {
  std::string key;
  std::string pending;
  std::string body;
  bool operator==(const PendingRow&) const = default;
};

// Claims the bar and prunes, in one transaction: true when the row was inserted, false when the key existed
// (that row stays as it was). The prune runs either way. Errors: an opening code or "storeWriteFailed".
Result<bool> record_action(StoreManager& store, const NewAction& row);

// Replaces body, counted flag and pending part; an unknown key changes nothing. "storeWriteFailed".
Status update_action(StoreManager& store, std::string_view key, std::string_view body, bool counted,
                     std::optional<std::string_view> pending);

// Every row with a pending part, oldest claim first. "storeQueryFailed", never a partial list.
Result<std::vector<PendingRow>> pending_actions(StoreManager& store);

// The newest bodies, at most `limit`; among equal times the later inserted first. "storeQueryFailed".
Result<std::vector<std::string>> recent_actions(StoreManager& store, std::uint32_t limit);

// Counted rows claimed at or after the time. "storeQueryFailed".
Result<std::uint32_t> count_since(StoreManager& store, std::uint64_t since_ms);

}  // namespace velmora::store::pine
