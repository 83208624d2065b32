// The foreign-fill watch: its stored form, its three commands and the start at set-up.
#include "app/foreign_fill.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bot/manager.hpp"
#include "exchange/manager.hpp"
#include "fakes/meta_away.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "store/meta.hpp"

namespace velmora::app::foreign_fill {
namespace {

using namespace std::chrono_literals;

// The table pairs the accepted ids with near misses, so each limit is held from both sides. After
// "vq" come letters or digits, 16 and 34 of them accepted, 15 and 35 refused, and a hyphen as the
// sixteenth character is refused too. The "as" form needs a tag and two numbers split by hyphens:
// a tag of eight characters passes, nine or none fail, as does a missing, extra, empty or
// non-numeric part. The tag may hold raw bytes, as the row with \xff\x01 shows.
TEST(ForeignFillClientId, ClassifiesEveryForm) {
  const std::string vq16 = "vq" + std::string(16, 'a');
  struct Case {
    std::string id;
    ClientIdClass want;
  } cases[] = {
      {vq16, ClientIdClass::Own},
      {"vq" + std::string(15, 'a'), ClientIdClass::Other},
      {"vq" + std::string(34, '7'), ClientIdClass::Own},
      {"vq" + std::string(35, 'a'), ClientIdClass::Other},
      {"vq" + std::string(15, 'a') + "-", ClientIdClass::Other},
      {"as12345678-3-1", ClientIdClass::Own},
      {"as123456789-3-1", ClientIdClass::Other},
      {"as-3-1", ClientIdClass::Other},
      {"as12345678-3", ClientIdClass::Other},
      {"as12345678-3-1-2", ClientIdClass::Other},
      {"as12345678-3-", ClientIdClass::Other},
      {"as12345678-3a-1", ClientIdClass::Other},
      {"as\xff\x01-10-20", ClientIdClass::Own},
      {"autoclose-123", ClientIdClass::ExchangeMade},
      {"adl_autoclose", ClientIdClass::ExchangeMade},
      {"settlement_autoclose-9", ClientIdClass::ExchangeMade},
      {"autoclose", ClientIdClass::Other},
      {"", ClientIdClass::Other},
      {"v", ClientIdClass::Other},
      {"web_abc", ClientIdClass::Other},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed id
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(classify_client_id(c.id), c.want) << c.id;
}

// An alarm without its time of detection.
constexpr const char* kNoDetectedMs = R"({"enabled":true,"alarms":[{"symbol":"BTCUSDT","tradeId":5,"orderId":77,)"
                                      R"("side":"SELL","qty":1,"price":2,"timeMs":1}]})";

// Only the symbol and the trade id vary; the other six values are fixed, and the exact text
// expected by the stored-form test repeats them (order 77, qty 0.002, times 1000 and 2000).
// Changing one here breaks that test.
ForeignFill alarm(std::string symbol, std::int64_t trade) {
  return ForeignFill{std::move(symbol), trade, 77, "SELL", 0.002, 64250.5, 1000, 2000};
}

TEST(ForeignFillStoredForm, IsWrittenWholeInItsOrder) {
  WatchState s;
  s.enabled = true;
  s.cursor.cursor_ms = 9000;
  s.cursor.seen = {{"ETHUSDT:42", 5000}};
  s.alarms = {alarm("BTCUSDT", 5)};
  // The text is compared character by character, so renaming or reordering a member fails here
  // even when reading back would still work. Each entry of seen is stored as a two-element array
  // of key and time, not as an object.
  EXPECT_EQ(json::write_text(s),
            R"({"enabled":true,"cursor":{"cursorMs":9000,"seen":[["ETHUSDT:42",5000]]},)"
            R"("alarms":[{"symbol":"BTCUSDT","tradeId":5,"orderId":77,"side":"SELL","qty":0.002,)"
            R"("price":64250.5,"timeMs":1000,"detectedMs":2000}],"lastCheckMs":null,"lastError":null})");
  const auto back = json::read_text<WatchState>(json::write_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // A default state is still written with all its members: empty optionals become null and empty
  // lists become [], none are left out.
  EXPECT_EQ(json::write_text(WatchState{}), R"({"enabled":false,"cursor":{"cursorMs":null,"seen":[]},"alarms":[],)"
                                            R"("lastCheckMs":null,"lastError":null})");
}

TEST(ForeignFillStoredForm, MissingMembersTakeDefaultsButAnAlarmNeedsAllEight) {
  // The text leaves out cursor and lastError and adds an unknown member, "other". The read still
  // succeeds, with the absent members at their defaults and the extra one ignored.
  const auto partial = json::read_text<WatchState>(R"({"enabled":true,"alarms":[],"lastCheckMs":7,"other":1})");
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->enabled);
  EXPECT_EQ(partial->cursor, ScanCursor{});
  EXPECT_EQ(partial->last_check_ms, 7u);
  EXPECT_FALSE(partial->last_error);
  // One alarm with seven of its eight members makes the read of the whole state fail; the alarm is
  // not dropped or filled with a default.
  EXPECT_FALSE(json::read_text<WatchState>(kNoDetectedMs));
}

// Member order matters: the app is built from dir and clock, and the table from the app, so those
// must be declared earlier. Destruction runs in reverse, which keeps the clock and the directory
// alive until the app is gone.
class ForeignFillWatch : public ::testing::Test {
 protected:
  // The bot manager is not registered here. Tests that count notes add it themselves before start,
  // while the others run the watch without one.
  ForeignFillWatch() : app(lib::AppOptions{.data_dir = dir.path(), .clock = &clock}), table(app) {
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(std::make_shared<exchange::ExchangeManager>());
    app.manage(manager);
    register_commands(table);
    table.ready();
  }

  // Turns the callback reply into a plain return value by blocking on a future, so a command that
  // never replies would hang the test. An error reply fails the expectation and yields a default
  // Value; r.error() is evaluated only in that case.
  json::Value call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    auto r = p.get_future().get();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json::Value();
  }
  // A failed read and an absent key both come back as nullopt, so callers that dereference the
  // result rely on the key being there.
  std::optional<std::string> stored(std::string_view key) {
    auto v = store::meta::get(*app.state<store::StoreManager>(), key);
    return v ? *v : std::nullopt;
  }
  // ASSERT needs a void function and leaves only this helper, so the calling test runs on after a
  // failed write.
  void put(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store::meta::set(*app.state<store::StoreManager>(), key, value));
  }

  // The recent skips that tell of a failed write of this meta key.
  std::size_t write_notes(std::string_view key) const {
    // Each matching skip adds one, since the bool converts to 0 or 1. The ": " after the key stops
    // a longer key with the same beginning from being counted.
    std::size_t n = 0;
    for (const auto& s : bots->recent_skips())
      n += s.reason == "storeWriteFailed" && s.detail && s.detail->starts_with(std::string(key) + ": ");
    return n;
  }

  fakes::TempDir dir;
  // The tests never advance this clock, so the time in the ".unreadable.1700000000000" keys can be
  // written out in full.
  platform::ManualClock clock{1'700'000'000'000};
  std::shared_ptr<bot::BotManager> bots = std::make_shared<bot::BotManager>(&clock);
  lib::App app;
  lib::Dispatcher table;
  std::shared_ptr<ForeignFillManager> manager = std::make_shared<ForeignFillManager>();
};

TEST_F(ForeignFillWatch, CommandsSwitchClearAndStore) {
  EXPECT_EQ(call("foreign_fill_status").dump(),
            R"({"liveBuild":true,"enabled":false,"watching":false,"lastCheckMs":null,"lastError":null,"alarms":[]})");
  start(app, 1h);

  WatchState s;
  s.cursor.cursor_ms = 500;
  s.last_error = "binanceUnreachable";
  s.alarms = {alarm("BTCUSDT", 1)};
  manager->replace_state(s);
  // Going from off to on drops the old cursor (500 becomes null) and the last error, but keeps the
  // alarm that was not yet acknowledged.
  auto on = call("foreign_fill_set_enabled", {{"on", true}});
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(on["lastError"], nullptr);
  EXPECT_EQ(on["alarms"].size(), 1u);
  EXPECT_FALSE(manager->state().cursor.cursor_ms);

  // On again keeps the cursor; off keeps cursor, alarms and error.
  s = manager->state();
  // The copy still has enabled set from the call above, so the next "on" is no change of state and
  // must not reset the cursor: 900 stays 900.
  s.cursor.cursor_ms = 900;
  s.last_error = "binanceRateLimited";
  manager->replace_state(s);
  call("foreign_fill_set_enabled", {{"on", true}});
  EXPECT_EQ(manager->state().cursor.cursor_ms, 900u);
  auto off = call("foreign_fill_set_enabled", {{"on", false}});
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["lastError"], "binanceRateLimited");
  EXPECT_EQ(manager->state().cursor.cursor_ms, 900u);
  // Reading the store rather than the manager proves that the command saved its change.
  EXPECT_EQ(json::read_text<WatchState>(*stored(kStateKey))->cursor.cursor_ms, 900u);

  auto cleared = call("foreign_fill_ack");
  EXPECT_TRUE(cleared["alarms"].empty());
  EXPECT_TRUE(json::read_text<WatchState>(*stored(kStateKey))->alarms.empty());
}

TEST_F(ForeignFillWatch, StartReadsTheStateAndTheOwnOrderBookWithItsWriteBack) {
  WatchState s;
  s.enabled = true;
  s.cursor.cursor_ms = 1234;
  s.cursor.seen = {{"ETHUSDT:42", 5000}};
  s.alarms = {alarm("SOLUSDT", 3)};
  // Both values must be in the store before start, which is where they are read.
  put(kStateKey, json::write_text(s));
  put("own_orders", R"({"orders":[{"kind":"order","id":11,"symbol":"BTCUSDT","atMs":1,"done":false}]})");
  start(app, 1h);
  EXPECT_EQ(manager->state(), s);
  // Enabled and watching are separate: the restored state is enabled, yet watching is still false.
  EXPECT_FALSE(manager->watching());
  auto& book = app.state<exchange::ExchangeManager>()->own_orders();
  ASSERT_EQ(book.snapshot().size(), 1u);
  // No pass runs between this record and the check below, so the book itself must write through to
  // the store once start has run.
  book.record(exchange::OwnOrderKind::Order, "BTCUSDT", 12, 2);
  EXPECT_NE(stored("own_orders")->find("12"), std::string::npos);
}

TEST_F(ForeignFillWatch, AnUnreadableStateIsSetAsideAndTheWatchStartsOff) {
  const std::string bad = kNoDetectedMs;
  put(kStateKey, bad);
  start(app, 1h);
  // The refused text says enabled is true, but nothing is taken over from a value that fails to
  // read.
  EXPECT_FALSE(manager->enabled());
  EXPECT_EQ(stored("foreign_fill_state.unreadable.1700000000000"), bad);
  EXPECT_EQ(*stored(kStateKey), bad);  // untouched until the next save
}

// Each unreadable value is kept beside with one note naming where; the book starts empty.
TEST_F(ForeignFillWatch, AnUnreadableStateOrOwnOrderBookIsKeptBesideWithOneNote) {
  // Must come before start, because the notes checked below are made during it.
  app.manage(bots);
  // The first value is broken JSON; the other two are well-formed but hold text where a number
  // belongs, in id and in trigger. All are treated alike.
  put(kStateKey, "{");
  put("own_orders", R"({"orders":[{"kind":"order","id":"eleven"}]})");
  const std::string requests = R"({"requests":[{"venue":"binance","symbol":"BTCUSDT","trigger":"x","atMs":1}]})";
  put("protective_requests", requests);
  start(app, 1h);
  EXPECT_EQ(stored("own_orders.unreadable.1700000000000"), R"({"orders":[{"kind":"order","id":"eleven"}]})");
  EXPECT_EQ(stored("protective_requests.unreadable.1700000000000"), requests);
  EXPECT_EQ(stored("protective_requests"), requests);  // until the next request replaces it
  auto& exchange = *app.state<exchange::ExchangeManager>();
  EXPECT_TRUE(exchange.own_orders().snapshot().empty());
  EXPECT_EQ(exchange.protective_requests().size(), 0u);
  std::vector<std::string> notes;
  for (const auto& s : bots->recent_skips())
    if (s.reason == "restoreRowUnreadable") notes.push_back(s.detail.value_or(""));
  // Comparing the whole list fixes the number of notes and their order: watch state, own orders,
  // protective requests.
  EXPECT_EQ(notes, (std::vector<std::string>{"foreign_fill_state.unreadable.1700000000000",
                                             "own_orders.unreadable.1700000000000",
                                             "protective_requests.unreadable.1700000000000"}));
}

TEST_F(ForeignFillWatch, AStateThatCannotBeStoredIsNotedOnceAndStoredOnTheNextPass) {
  app.manage(bots);
  start(app, 1h);
  auto& store = *app.state<store::StoreManager>();
  ASSERT_TRUE(fakes::move_meta_away(store));
  call("foreign_fill_set_enabled", {{"on", true}});
  // The command's save has already failed and meta is still away during this pass, yet the count
  // stays at one. The switch itself holds in memory.
  check_once(app);
  EXPECT_EQ(write_notes(kStateKey), 1u);
  EXPECT_TRUE(manager->enabled());

  ASSERT_TRUE(fakes::bring_meta_back(store));
  check_once(app);
  EXPECT_TRUE(json::read_text<WatchState>(*stored(kStateKey))->enabled);
  // The successful save adds no note, so the count is still the one from the failure.
  EXPECT_EQ(write_notes(kStateKey), 1u);
}

TEST_F(ForeignFillWatch, AnOwnOrderBookThatCannotBeStoredIsNotedOnceAndStoredOnTheNextPass) {
  app.manage(bots);
  start(app, 1h);
  auto& store = *app.state<store::StoreManager>();
  auto& book = app.state<exchange::ExchangeManager>()->own_orders();
  ASSERT_TRUE(fakes::move_meta_away(store));
  // Neither record can reach the store, but both orders stay in the book, and the two failures
  // share one note.
  book.record(exchange::OwnOrderKind::Order, "BTCUSDT", 12, clock.wall_ms());
  book.record(exchange::OwnOrderKind::Algo, "BTCUSDT", 13, clock.wall_ms());
  check_once(app);
  EXPECT_EQ(write_notes(exchange::kOwnOrdersKey), 1u);
  EXPECT_EQ(book.snapshot().size(), 2u);

  ASSERT_TRUE(fakes::bring_meta_back(store));
  check_once(app);
  const auto saved = json::read_text<exchange::OwnBook>(*stored(exchange::kOwnOrdersKey));
  ASSERT_TRUE(saved);
  // The pass writes the whole book, so both orders arrive in one save and unsaved is cleared.
  EXPECT_EQ(saved->orders, book.snapshot());
  EXPECT_FALSE(book.unsaved());
  EXPECT_EQ(write_notes(exchange::kOwnOrdersKey), 1u);
}

TEST_F(ForeignFillWatch, ProtectiveRequestsThatCannotBeStoredAreNotedOnceAndStoredOnTheNextPass) {
  app.manage(bots);
  // This request is 1,000,000 ms older than the fixture's clock, under 17 minutes, and is still
  // held after start. It has no order id, which does not stop it from being read.
  put("protective_requests",
      R"({"requests":[{"venue":"bingx","symbol":"BTC-USDT","trigger":90,"atMs":1699999000000,"protectiveId":10}]})");
  start(app, 1h);
  auto& store = *app.state<store::StoreManager>();
  auto& requests = app.state<exchange::ExchangeManager>()->protective_requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(fakes::move_meta_away(store));
  // The request is recorded with protective id 20 and no order id; the answer then finds it by
  // venue and that id and fills in 2000. Both changes happen while the store cannot be written.
  requests.record({"bingx", "BTC-USDT", false, 91, clock.wall_ms(), 20, std::nullopt});
  requests.answer("bingx", 20, 2000);
  check_once(app);
  EXPECT_EQ(write_notes(exchange::kProtectiveRequestsKey), 1u);
  EXPECT_TRUE(requests.unsaved());

  ASSERT_TRUE(fakes::bring_meta_back(store));
  check_once(app);
  const auto saved = json::read_text<exchange::ProtectiveRequestBook>(*stored(exchange::kProtectiveRequestsKey));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->requests, requests.of("bingx"));
  ASSERT_EQ(saved->requests.size(), 2u);
  // Index 1 is the new request, since the one loaded at start comes first. Its order id shows that
  // the late save carries the answer as well as the record.
  EXPECT_EQ(saved->requests[1].order_id, 2000);
  EXPECT_FALSE(requests.unsaved());
  EXPECT_EQ(write_notes(exchange::kProtectiveRequestsKey), 1u);
}

}  // namespace
}  // namespace velmora::app::foreign_fill
