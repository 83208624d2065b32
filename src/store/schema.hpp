#pragma once
#include "store/db.hpp"
#include "util/result.hpp"

namespace velmora::store {

inline constexpr int kSchemaVersion = 1;

// Creates and upgrades the schema in one transaction: all of it applies, or none of it. A database whose
// user version is newer is refused ("storeSchemaNewer|<version>") without being touched.
Status migrate(Connection& c);

}  // namespace velmora::store
