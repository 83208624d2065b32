#include "store/strategy/access.hpp"

#include "lib/app.hpp"

namespace velmora::store {

Result<std::shared_ptr<StoreManager>> strategy_store(const lib::App& app) {
  if (!app.data_dir()) return fail(kAppDataDirUnavailable);
  auto store = app.state<StoreManager>();
  if (!store) return fail(kAppDataDirUnavailable);
  return store;
}

}  // namespace velmora::store
