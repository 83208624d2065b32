#pragma once
// Every meta read and write fails while the table is renamed away; bringing it back restores the store.
#include "store/store.hpp"

namespace velmora::fakes {

inline Status move_meta_away(store::StoreManager& store) {
  return store.run([](store::Connection& c) { return c.exec("ALTER TABLE meta RENAME TO meta_away"); });
}

inline Status bring_meta_back(store::StoreManager& store) {
  return store.run([](store::Connection& c) { return c.exec("ALTER TABLE meta_away RENAME TO meta"); });
}

}  // namespace velmora::fakes
