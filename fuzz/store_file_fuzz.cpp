// Arbitrary bytes as the database file: opening (with its migration) and every stored reader that
// exists never crash or hang; failures are the store's codes and the record readers' messages. The stored
// states then go through the application's own restore at start (strategy bots and cycles, live strategy
// states, the entry journal, the assistant's values, the Telegram settings), which must set aside what it
// cannot use rather than crash on it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "assistant/commands.hpp"
#include "bot/engine/journal.hpp"
#include "bot/records.hpp"
#include "bot/strategy/engine/restore.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/restore.hpp"
#include "bot/strategy_live/state.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "store/meta.hpp"
#include "store/positions.hpp"
#include "store/store.hpp"
#include "store/strategy/load.hpp"
#include "support.hpp"
#include "telegram/manager.hpp"
#include "util/files.hpp"

namespace {

using namespace velmora;

bool is_store_code(const std::string& e) {
  namespace c = store::code;
  for (std::string_view k : {c::kOpenFailed, c::kMigrationFailed, c::kStrategyMigrationFailed,
                             c::kBacktestMigrationFailed, c::kQueryFailed, c::kRowMalformed, c::kWriteFailed})
    if (e == k) return true;
  return e.starts_with(c::kSchemaNewer);
}

void read_stored(store::StoreManager& store) {
  for (bot::BotKind kind : bot::kAllBotKinds) {
    auto text = store::meta::get(store, "bot_config." + std::string(bot::kind_name(kind)));
    if (!text) {
      fuzz::require(is_store_code(text.error()), "not a store code", text.error());
      continue;
    }
    if (!*text) continue;
    auto config = bot::BotConfig::from_json(**text);
    if (!config) fuzz::require(fuzz::is_reader_message(config.error(), true), "not a reader message", config.error());
  }
  auto rows = store::positions::load_all(store);
  if (!rows) fuzz::require(is_store_code(rows.error()), "not a store code", rows.error());
  // The strategy load answers the database's own messages; it must only come back, with or without rows.
  (void)store::strategy::load_active(store);
}

// No bot manager: nothing resumed starts an engine, and the checks and set-asides all run.
void restore_at_start(const std::filesystem::path& dir) {
  platform::ManualClock clock{1'700'000'000'000, 0};
  lib::App app(lib::AppOptions{.data_dir = dir,
                               .clock = &clock,
                               .credentials = std::make_shared<platform::MemoryCredentialStore>()});
  app.manage(std::make_shared<store::StoreManager>(dir));
  app.manage(std::make_shared<bot::strategy::StrategyManager>());
  app.manage(std::make_shared<bot::strategy_live::StrategyLiveManager>());
  app.manage(std::make_shared<telegram::TelegramManager>());
  bot::engine::journal::set_aside_unreadable(app);
  assistant::commands::set_aside_unreadable(app);
  bot::strategy::restore_at_start(app);
  bot::strategy_live::restore_on_start(app);
  telegram::restore_state(app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fakes::TempDir dir;  // one folder for the whole run
  const std::filesystem::path db = dir.path() / store::kDatabaseFile;
  for (const char* extra : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(db.string() + extra);
  if (files::write_atomic(db, fuzz::text_of(data, size))) return 0;

  store::StoreManager store(dir.path());
  if (auto st = store::ensure_open(store); !st) {
    fuzz::require(is_store_code(st.error()), "not a store code", st.error());
    return 0;
  }
  read_stored(store);
  restore_at_start(dir.path());
  return 0;
}
