#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.hpp"

// The key-value settings of many subsystems. Values are stored and returned byte for byte; the store never
// looks inside them.
namespace velmora::store::meta {

// The value, std::nullopt when the key has no row, or an error: an opening code or "storeQueryFailed".
Result<std::optional<std::string>> get(StoreManager& store, std::string_view key);

// Replaces any earlier value. Errors: an opening code or "storeWriteFailed" (the old value then stays).
Status set(StoreManager& store, std::string_view key, std::string_view value);

// Keeps a value its reader could not use beside it, as "<key>.unreadable.<now_ms>", and answers that key; the
// value under `key` is left as it is. Errors as for set.
Result<std::string> set_aside(StoreManager& store, std::string_view key, std::string_view value, std::uint64_t now_ms);

}  // namespace velmora::store::meta
