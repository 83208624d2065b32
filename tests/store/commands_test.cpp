/*
 * Runs the trade and skip commands through the dispatcher of a fully assembled backend, on a
 * temporary data folder and a clock set by hand. Trades are written straight into the store, then
 * the commands read them back as lists, statistics or CSV files. Failures are checked by their
 * error code.
 */
#include "store/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "store/trades.hpp"
#include "util/files.hpp"

namespace velmora::store {
namespace {
namespace fs = std::filesystem;
using fakes::error_of;

// A whole number of days plus one second, so just after midnight UTC.
constexpr std::uint64_t kNow = 19'800ULL * 86'400'000 + 1000;

// Turns the callback into a blocking call. The callback refers to the local promise, which stays
// valid because get() waits for the reply; a command that never replies would hang the test here.
lib::Reply call(lib::Backend& b, const std::string& name, json::Value payload = json::Value::object()) {
  std::promise<lib::Reply> p;
  b.dispatcher->dispatch(
      lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
  return p.get_future().get();
}

// The folder and the clock are declared before the backend because assembling it needs both, and
// the clock it points to must outlive it.
class TradeCommandsTest : public ::testing::Test {
 protected:
  TradeCommandsTest() : backend(lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock})) {
    backend.dispatcher->ready();
  }

  // A result of exactly 0 is recorded as a stop. The signal id must differ between calls meant as
  // separate trades.
  void record(std::string signal, double pnl, std::uint64_t closed_at, bool live = false) {
    TradeRecord t;
    t.signal_id = std::move(signal);
    t.bot_kind = "futures";
    t.symbol = "BTCUSDT";
    t.exit_reason = pnl > 0 ? "tp" : "sl";
    t.pnl_quote = pnl;
    t.opened_at = closed_at - 1;
    t.closed_at = closed_at;
    t.live = live;
    ASSERT_TRUE(trades::record_close(*backend.app->state<StoreManager>(), t, t.signal_id, t.bot_kind));
  }

  fakes::TempDir dir;
  platform::ManualClock clock{kNow};
  lib::Backend backend;
};

TEST_F(TradeCommandsTest, ListAndStatistics) {
  // Closing times rise with i, up to kNow - 1 for s59, the newest. It is also the only live trade
  // and, with an odd i, a winning one.
  for (int i = 0; i < 60; ++i) record("s" + std::to_string(i), i % 2 ? 1.0 : -0.5, kNow - 60 + i, i == 59);
  EXPECT_EQ(call(backend, "trades_list")->size(), 50u);
  // Zero means no rows, not the default of 50.
  EXPECT_EQ(call(backend, "trades_list", {{"limit", 0}}).value(), json::Value::array());
  const auto one = call(backend, "trades_list", {{"limit", 1}}).value();
  EXPECT_EQ(one[0]["signalId"], "s59");
  EXPECT_FALSE(one[0].contains("manual"));

  const auto live = call(backend, "trades_stats", {{"live", true}}).value();
  EXPECT_EQ(live["totalTrades"], 1);
  EXPECT_EQ(live["winRate"], 1.0);
  // With no losing trade there is nothing to divide by, so the factor is null.
  EXPECT_EQ(live["profitFactor"], nullptr);
  EXPECT_EQ(call(backend, "trades_stats").value()["totalTrades"], 60);
  const auto by_bot = call(backend, "trades_stats_by_bot", {{"live", false}}).value();
  ASSERT_EQ(by_bot.size(), 1u);
  EXPECT_EQ(by_bot[0]["botKind"], "futures");
  EXPECT_EQ(by_bot[0]["stats"]["totalTrades"], 59);
}

TEST_F(TradeCommandsTest, ExportsWriteTheFileAndAnswerItsPath) {
  const auto trades_path = dir.path() / "trades-export.csv";
  EXPECT_EQ(call(backend, "trades_export_csv").value(), trades_path.string());
  std::string text;
  // read_all returns an error, so false means the file was read.
  ASSERT_FALSE(files::read_all(trades_path, text));
  EXPECT_EQ(text.size(), 338u);  // the header alone

  record("s1", 2, kNow);
  ASSERT_TRUE(call(backend, "trades_export_csv"));  // replaces the earlier file
  ASSERT_FALSE(files::read_all(trades_path, text));
  EXPECT_TRUE(text.ends_with(",false,,,,\n")) << text;
  // The temporary file used for writing must not be left behind.
  EXPECT_FALSE(fs::exists(files::tmp_path(trades_path)));

  const auto skips_path = dir.path() / "skipped-signals-export.csv";
  EXPECT_EQ(call(backend, "skips_export_csv").value(), skips_path.string());
  ASSERT_FALSE(files::read_all(skips_path, text));
  EXPECT_EQ(text, "at_ms,bot_kind,signal_id,symbol,direction,market,combo,reason,detail\n");
}

TEST_F(TradeCommandsTest, UnwritableFileIsCsvWriteFailedAndAReadFailureWritesNothing) {
  // A folder with something in it sits where the file should go, so the file cannot be put in
  // place.
  fs::create_directories(dir.path() / "skipped-signals-export.csv" / "occupied");
  EXPECT_EQ(error_of(call(backend, "skips_export_csv")), "csvWriteFailed");

  record("s1", 2, kNow);
  // Changes the row behind the store's back to a direction it cannot read. The missing file below
  // shows that rows are read before the export is created.
  fakes::SqliteFile(dir.path() / "velm.db").exec("UPDATE trades SET direction = 'sideways'");
  EXPECT_EQ(error_of(call(backend, "trades_export_csv")), "storeRowMalformed");
  EXPECT_FALSE(fs::exists(dir.path() / "trades-export.csv"));
}

TEST(TradeCommands, UnresolvableDataFolderIsAppDataDirUnavailable) {
  // Both variables are cleared before the backend is assembled without a data folder, so there is
  // nothing to derive one from. Assembling still works; each command reports the error when
  // called.
  fakes::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  fakes::ScopedEnv home("HOME", nullptr);
  auto backend = lib::assemble(lib::AppOptions{});
  backend.dispatcher->ready();
  for (const char* name : {"trades_list", "trades_stats", "trades_stats_by_bot", "trades_export_csv", "skips_export_csv"})
    EXPECT_EQ(error_of(call(backend, name)), "appDataDirUnavailable") << name;
}

}  // namespace
}  // namespace velmora::store
