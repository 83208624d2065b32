#pragma once
#include <string>

#include "store/store.hpp"

namespace velmora::store::skips {

// Every recorded skip, most recently recorded first, as CSV text. Every read failure is "storeQueryFailed".
Result<std::string> export_csv(StoreManager& store);

}  // namespace velmora::store::skips
