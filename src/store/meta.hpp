#pragma once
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

}  // namespace velmora::store::meta
