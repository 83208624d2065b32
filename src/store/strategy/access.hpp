#pragma once
#include <memory>

#include "store/store.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::store {

inline constexpr const char* kAppDataDirUnavailable = "app data dir unavailable";

// The store for the strategy and backtest operations that take the application handle: the data folder must
// resolve first ("app data dir unavailable").
Result<std::shared_ptr<StoreManager>> strategy_store(const lib::App& app);

}  // namespace velmora::store
