#include "store/store.hpp"

#include "store/schema.hpp"
#include "platform/paths.hpp"

namespace velmora::store {
namespace fs = std::filesystem;

Status StoreManager::open_locked() {
  if (conn_) return {};
  if (platform::create_private_dir(data_dir_)) return fail(code::kDirFailed);
  // Absolute, so that a relative folder named like "file:…" is never read as a URI.
  std::error_code ec;
  const auto file = fs::absolute(data_dir_ / kDatabaseFile, ec);
  if (ec) return fail(code::kOpenFailed);
  const auto name = sqlite_path_text(file);
  if (!name) return fail(code::kOpenFailed);
  auto conn = Connection::open(*name);
  if (!conn) return fail(code::kOpenFailed);
  if (auto st = migrate(*conn); !st) return st;  // the new connection closes here
  conn_.emplace(std::move(*conn));
  return {};
}

Status ensure_open(StoreManager& store) {
  return store.run([](Connection&) -> Status { return {}; });
}

Status backup_into(StoreManager& store, const fs::path& target) {
  return store.run([&](Connection& c) -> Status {
    std::error_code ec;
    const auto abs = fs::absolute(target, ec);
    const auto name = ec ? std::nullopt : sqlite_path_text(abs);
    if (!name) return fail(code::kBackupPathInvalid);
    auto stmt = c.prepare("VACUUM INTO ?1");
    if (!stmt) return fail(code::kBackupDbFailed + stmt.error());
    if (!stmt->bind_all(*name) || stmt->step() != Statement::Step::done)
      return fail(code::kBackupDbFailed + c.message());
    return {};
  });
}

}  // namespace velmora::store
