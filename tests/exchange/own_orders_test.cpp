/*
 * Tests two books kept in memory and stored as JSON text: the orders placed, and the requests made
 * for protective orders. Both take their times from the caller and hand their full text to a hook
 * given to load; the tests collect those texts and compare the newest with the book's content.
 * Orders are pruned by age, while protective requests can also go when an exchange listing no
 * longer shows them, unless a position still names them.
 */
#include "exchange/own_orders.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "json/text.hpp"

namespace velmora::exchange {
namespace {

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kT0 = 1'700'000'000'000;

// Stands in for the store: it keeps the texts it is handed and reports success by returning true.
// The lock is needed because some tests write from four threads. The hook points to this object,
// which must be alive whenever the hook is called.
struct Written {
  std::mutex mu;
  std::vector<std::string> texts;
  OwnOrders::Hook hook() {
    return [this](const std::string& t) {
      std::lock_guard lk(mu);
      texts.push_back(t);
      return true;
    };
  }
};

TEST(OwnOrders, DuplicatesAreIgnoredAndWriteNothing) {
  OwnOrders reg;
  Written w;
  reg.load(std::nullopt, w.hook());
  reg.record(OwnOrderKind::Order, "BTCUSDT", 7, kT0);
  // Kind, symbol and id together identify an order; the time doesn't. So this repeat is dropped,
  // while id 7 with another symbol or kind is a new entry, and 3 of the 4 calls write.
  reg.record(OwnOrderKind::Order, "BTCUSDT", 7, kT0 + 5);
  EXPECT_EQ(w.texts.size(), 1u);
  reg.record(OwnOrderKind::Order, "ETHUSDT", 7, kT0);
  reg.record(OwnOrderKind::Algo, "BTCUSDT", 7, kT0);
  EXPECT_EQ(reg.snapshot().size(), 3u);
  EXPECT_EQ(w.texts.size(), 3u);
  EXPECT_EQ(w.texts.front(), R"({"orders":[{"kind":"order","id":7,"symbol":"BTCUSDT","atMs":1700000000000,"done":false}]})");
}

TEST(OwnOrders, PrunesByTheCallersTimeAt95Days) {
  OwnOrders reg;
  reg.record(OwnOrderKind::Order, "BTCUSDT", 1, kT0);
  reg.record(OwnOrderKind::Order, "BTCUSDT", 2, kT0 + 1);
  reg.record(OwnOrderKind::Order, "BTCUSDT", 3, kT0 + 1 + 95 * kDay);  // exactly 95 days after id 2: kept
  auto ids = reg.snapshot();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].id, 2);
  // 100 days after kT0 the limit lies at kT0 + 5 days, so id 2 goes and id 3 stays.
  reg.record(OwnOrderKind::Order, "BTCUSDT", 4, kT0 + 100 * kDay);
  ASSERT_EQ(reg.snapshot().size(), 2u);
  EXPECT_EQ(reg.snapshot()[0].id, 3);

  OwnOrders early;  // a time before 95 days after 1970 prunes nothing
  early.record(OwnOrderKind::Order, "BTCUSDT", 1, 0);
  // 10 days minus 95 days would wrap round in unsigned milliseconds to a huge limit, and id 1
  // would be dropped.
  early.record(OwnOrderKind::Order, "BTCUSDT", 2, 10 * kDay);
  EXPECT_EQ(early.snapshot().size(), 2u);
}

TEST(OwnOrders, MarkAlgoDoneAddsOrUpdates) {
  OwnOrders reg;
  // An algo order that isn't in the book yet is added as done. The second call updates it in
  // place: the first time stays, but the actual order id is replaced, so nullopt clears the 900
  // and the member disappears from the JSON.
  reg.mark_algo_done("BTCUSDT", 55, 900, kT0);
  ASSERT_EQ(reg.snapshot().size(), 1u);
  EXPECT_EQ(reg.snapshot()[0], (OwnOrder{OwnOrderKind::Algo, 55, "BTCUSDT", kT0, 900, true}));
  reg.mark_algo_done("BTCUSDT", 55, std::nullopt, kT0 + 1);
  EXPECT_EQ(reg.snapshot()[0], (OwnOrder{OwnOrderKind::Algo, 55, "BTCUSDT", kT0, std::nullopt, true}));
  EXPECT_EQ(json::write_text(reg.snapshot()[0]), R"({"kind":"algo","id":55,"symbol":"BTCUSDT","atMs":1700000000000,"done":true})");
}

TEST(OwnOrders, TheStoredTextIsTheBooksJsonForm) {
  OwnOrders reg;
  Written w;
  reg.load(std::nullopt, w.hook());
  reg.record(OwnOrderKind::Order, "BTCUSDT", -3, kT0);
  // The quote needs escaping, and together with the negative id and the missing actual order id it
  // checks that the stored text matches the general JSON writer to the byte.
  reg.mark_algo_done("ETH\"USDT", 9, 12, kT0 + 1);
  reg.mark_algo_done("BTCUSDT", 10, std::nullopt, kT0 + 2);
  EXPECT_EQ(w.texts.back(), json::write_text(OwnBook{reg.snapshot()}));
}

TEST(OwnOrders, LoadMergesStoredFirstAndWritesOnlyAfterIt) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::int64_t> ids;
  };
  // In the first case stored entries come first, id 1 is in both and appears once, and 2 is
  // appended. A kind may also be an object with one member, extra members are ignored, and a
  // missing done reads as false. One entry without a symbol makes the whole text unreadable, which
  // leaves the orders recorded before the load.
  const Case cases[] = {
      {R"({"orders":[{"kind":"algo","id":9,"symbol":"BTCUSDT","atMs":1700000000000},{"kind":{"order":null},"id":1,"symbol":"BTCUSDT","atMs":1700000000000,"extra":1}]})",
       {9, 1, 2}},
      {"not json", {1, 2}},
      {R"({"orders":[{"kind":"order","id":3,"atMs":1}]})", {1, 2}},
      {R"({})", {1, 2}},
      {std::nullopt, {1, 2}},
  };
  for (const Case& c : cases) {
    OwnOrders reg;
    Written w;
    reg.record(OwnOrderKind::Order, "BTCUSDT", 1, kT0);
    reg.record(OwnOrderKind::Order, "BTCUSDT", 2, kT0);
    // Orders can be recorded before the stored text has arrived. Nothing may be written yet, as
    // that would replace the stored entries with these two.
    EXPECT_TRUE(w.texts.empty());
    reg.load(c.stored, w.hook());
    std::vector<std::int64_t> ids;
    for (const OwnOrder& o : reg.snapshot()) ids.push_back(o.id);
    EXPECT_EQ(ids, c.ids) << c.stored.value_or("none");
    EXPECT_TRUE(w.texts.empty());
    if (c.ids.front() == 9) {
      EXPECT_FALSE(reg.snapshot()[0].done);
      EXPECT_FALSE(reg.snapshot()[0].actual_order_id);
    }
  }
}

TEST(OwnOrders, ConcurrentWritersLeaveTheLastWriteStored) {
  OwnOrders reg;
  Written w;
  reg.load(std::nullopt, w.hook());
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&reg, t] {
      for (int i = 0; i < 100; ++i) reg.record(OwnOrderKind::Order, "BTCUSDT", t * 1000 + i, kT0 + i);
    });
  writers.clear();
  ASSERT_EQ(w.texts.size(), 400u);
  // The last text can equal the final book only if texts reach the hook in the order of the
  // changes; otherwise an older state could be stored last.
  const auto last = json::read_text<OwnBook>(w.texts.back());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->orders, reg.snapshot());
}

// ---- the stored protective requests ----------------------------------------------------------------------------

ProtectiveRequest request(std::string venue, std::string symbol, std::uint64_t at, std::int64_t protective_id,
                          std::optional<std::int64_t> order_id = std::nullopt) {
  // Built by position: takeProfit is false and the trigger 100. Without an order id the request
  // counts as unanswered.
  return {std::move(venue), std::move(symbol), false, 100.0, at, protective_id, order_id};
}

std::vector<std::int64_t> protective_ids(const ProtectiveRequests& requests, std::string_view venue) {
  std::vector<std::int64_t> out;
  // The id is read without a check, so the requests must carry a protective id, as those in these
  // tests do.
  for (const ProtectiveRequest& r : requests.of(venue)) out.push_back(*r.protective_id);
  return out;
}

// One listing of binance BTCUSDT: which requests of it stay, and which of other symbols and venues are left alone.
TEST(ProtectiveRequests, AListingKeepsWhatTheBookNamesOrTheListingShowsAndFreshRequests) {
  constexpr std::uint64_t kNow = kT0 + kDay;
  constexpr std::uint64_t kGrace = ProtectiveRequestLimits{}.unanswered_grace_ms;
  // An unanswered request has the request window plus the grace before a listing may drop it. At
  // exactly window_end - kGrace it stays, and one millisecond earlier it goes.
  const std::uint64_t window_end = kNow - kRequestWindowMs;
  struct Case {
    const char* name;
    ProtectiveRequest r;
    bool kept;
  };
  const Case cases[] = {
      {"answered, named by its order", request("binance", "BTCUSDT", kT0, 1, 101), true},
      {"answered, named by its protective id", request("binance", "BTCUSDT", kT0, 2, 102), true},
      {"answered, listed", request("binance", "BTCUSDT", kT0, 3, 103), true},
      {"answered, neither", request("binance", "BTCUSDT", kNow, 4, 104), false},
      {"unanswered, just made", request("binance", "BTCUSDT", kNow, 5), true},
      {"unanswered, at the grace's end", request("binance", "BTCUSDT", window_end - kGrace, 6), true},
      {"unanswered, past the grace", request("binance", "BTCUSDT", window_end - kGrace - 1, 7), false},
      {"unanswered, listed by its protective id", request("binance", "BTCUSDT", kT0, 8), true},
      {"unanswered, named", request("binance", "BTCUSDT", kT0, 9), true},
      {"unanswered, made after the listing's time", request("binance", "BTCUSDT", kNow + kDay, 10), true},
      {"another symbol", request("binance", "ETHUSDT", kT0, 11, 111), true},
      {"another venue", request("bingx", "BTCUSDT", kT0, 12, 112), true},
  };
  ProtectiveRequests requests;
  Written w;
  requests.load(std::nullopt, w.hook());
  for (const Case& c : cases) requests.record(c.r);
  const std::size_t writes = w.texts.size();
  // Ids are compared with both the order id and the protective id: 103 is an order id and 8 a
  // protective one. 111 and 112 belong to another symbol and venue, and 999 to no request, so they
  // change nothing.
  const std::vector<std::int64_t> listed = {103, 8, 111, 112, 999};
  const std::vector<std::int64_t> named = {101, 2, 9, 111};
  requests.prune_symbol("binance", "BTCUSDT", listed, named, kNow);
  for (const Case& c : cases) {
    const auto ids = protective_ids(requests, c.r.venue);
    EXPECT_EQ(std::ranges::find(ids, *c.r.protective_id) != ids.end(), c.kept) << c.name;
  }
  ASSERT_EQ(w.texts.size(), writes + 1);
  const auto stored = json::read_text<ProtectiveRequestBook>(w.texts.back());
  ASSERT_TRUE(stored);
  std::vector<ProtectiveRequest> all = requests.of("binance");
  std::ranges::move(requests.of("bingx"), std::back_inserter(all));
  EXPECT_EQ(stored->requests, all);
  std::vector<std::int64_t> marked;
  for (const ProtectiveRequest& r : stored->requests)
    if (r.named) marked.push_back(*r.protective_id);
  EXPECT_EQ(marked, (std::vector<std::int64_t>{1, 2, 9}));  // ETHUSDT's id 111 was no listing of its symbol
  // The same listing again changes nothing, and writes nothing.
  requests.prune_symbol("binance", "BTCUSDT", listed, named, kNow);
  EXPECT_EQ(w.texts.size(), writes + 1);
}

// A busy strategy's requests never push out the record of an order the book names, nor does its age while the
// book names it; once no longer named, the age limit and the listing apply again.
TEST(ProtectiveRequests, ANamedRequestOutlivesAnyCountAndTheAgeLimit) {
  ProtectiveRequests requests;
  requests.record(request("binance", "BTCUSDT", kT0, 1, 101));
  requests.record(request("binance", "BTCUSDT", kT0, 2, 102));
  const std::vector<std::int64_t> listed = {101, 102};
  // Naming order 101 marks request 1. Request 2 is listed but not named, so the count and age
  // limits still apply to it.
  requests.prune_symbol("binance", "BTCUSDT", listed, std::vector<std::int64_t>{101}, kT0 + kDay);
  for (std::int64_t i = 0; i < 5'000; ++i) requests.record(request("binance", "ETHUSDT", kT0 + kDay, 1'000 + i));
  // Past the count kept of requests no book position names, the oldest of those go; the named one stays.
  const std::size_t kept = ProtectiveRequestLimits{}.unnamed_kept;
  const auto ids = protective_ids(requests, "binance");
  // The count limit drops the oldest unnamed requests, so the newest of the 5,000 are left, with
  // ids up to 5,999. The named request comes on top, which gives kept + 1.
  ASSERT_EQ(ids.size(), kept + 1);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1'000 + 5'000 - static_cast<std::int64_t>(kept));
  // The ETHUSDT requests are 96 days old by then and go, while request 1, a day older, is held by
  // its mark.
  const std::uint64_t later = kT0 + 97 * kDay;  // past 95 days after the ETHUSDT requests too
  requests.record(request("binance", "SOLUSDT", later, 9));
  EXPECT_EQ(protective_ids(requests, "binance"), (std::vector<std::int64_t>{1, 9}));
  const auto found = requests.match("binance", "BTCUSDT", false, 100.0, 1e-9, kT0 + 100, 101);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->protective_id, 1);
  // With no names given the mark is removed and the age limit applies at once, although order 101
  // is still listed.
  requests.prune_symbol("binance", "BTCUSDT", listed, {}, later);
  EXPECT_EQ(protective_ids(requests, "binance"), (std::vector<std::int64_t>{9}));

  ProtectiveRequests small;  // the limits a test sets
  // With a grace of 0, request 2 goes one millisecond after the window. The count of 1 then lets
  // request 4 push out 3, while the named request 1 stays, though it is a day old and the age
  // limit is 1 second.
  small.set_limits({.keep_ms = 1'000, .unanswered_grace_ms = 0, .unnamed_kept = 1});
  small.record(request("gate", "BTCUSDT", kT0, 1, 101));
  small.prune_symbol("gate", "BTCUSDT", std::vector<std::int64_t>{101}, std::vector<std::int64_t>{1}, kT0);
  small.record(request("gate", "BTCUSDT", kT0, 2));
  small.prune_symbol("gate", "BTCUSDT", {}, std::vector<std::int64_t>{1}, kT0 + kRequestWindowMs + 1);
  EXPECT_EQ(protective_ids(small, "gate"), (std::vector<std::int64_t>{1}));
  small.record(request("gate", "BTCUSDT", kT0 + kDay, 3));
  small.record(request("gate", "BTCUSDT", kT0 + kDay, 4));
  EXPECT_EQ(protective_ids(small, "gate"), (std::vector<std::int64_t>{1, 4}));
}

// A placement writes once: the request before it goes out; its answer rides on the next write, or on `flush`.
TEST(ProtectiveRequests, APlacementWritesOnceAndTheAnswerRidesOnTheNextWrite) {
  ProtectiveRequests requests;
  Written w;
  requests.load(std::nullopt, w.hook());
  requests.record(request("binance", "BTCUSDT", kT0, 7));
  ASSERT_EQ(w.texts.size(), 1u);
  EXPECT_EQ(w.texts[0],
            R"({"requests":[{"venue":"binance","symbol":"BTCUSDT","takeProfit":false,"trigger":100.0,"atMs":1700000000000,"protectiveId":7}]})");
  // The answer changes memory and waits for a later write. If it were lost in a stop, the request
  // itself would already be stored, without its order id.
  requests.answer("binance", 7, 70);
  requests.answer("binance", 8, 80);  // no such request
  EXPECT_EQ(w.texts.size(), 1u);
  requests.record(request("binance", "BTCUSDT", kT0 + 1, 9));
  ASSERT_EQ(w.texts.size(), 2u);
  EXPECT_EQ(json::read_text<ProtectiveRequestBook>(w.texts.back())->requests, requests.of("binance"));
  EXPECT_EQ(requests.of("binance")[0].order_id, 70);

  requests.answer("binance", 9, 90);
  requests.flush(kT0 + 2);
  ASSERT_EQ(w.texts.size(), 3u);
  EXPECT_EQ(json::read_text<ProtectiveRequestBook>(w.texts.back())->requests, requests.of("binance"));
  // Nothing is pending after a flush, and repeating a known answer changes nothing, so neither of
  // the next two flushes writes.
  requests.flush(kT0 + 3);
  requests.answer("binance", 9, 90);  // known already
  requests.flush(kT0 + 3);
  EXPECT_EQ(w.texts.size(), 3u);
}

TEST(ProtectiveRequests, AFailedWriteIsHandedOverAgainByFlush) {
  ProtectiveRequests requests;
  std::vector<std::string> stored;
  bool store_ok = false;
  int calls = 0;
  // Returning false tells the book that the text wasn't stored. The calls add up to 3: the record,
  // the failed flush and the good one; the last flush finds nothing pending.
  requests.load(std::nullopt, [&](const std::string& text) {
    ++calls;
    if (store_ok) stored.push_back(text);
    return store_ok;
  });
  requests.record(request("bingx", "BTCUSDT", kT0, 7));
  EXPECT_TRUE(requests.unsaved());
  requests.flush(kT0 + 1);  // the store still fails: tried, kept unsaved
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(requests.unsaved());
  store_ok = true;
  requests.flush(kT0 + 2);
  EXPECT_FALSE(requests.unsaved());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(json::read_text<ProtectiveRequestBook>(stored.back())->requests, requests.of("bingx"));
  requests.flush(kT0 + 3);
  EXPECT_EQ(calls, 3);
}

// The form stored before the listing kept it up to date: read whole, matched, and written back as it was.
TEST(ProtectiveRequests, TheFormStoredBeforeIsReadAndKept) {
  const std::string stored =
      R"({"requests":[{"venue":"binance","symbol":"BTCUSDT","takeProfit":false,"trigger":63457.4,"atMs":1700000000000,"protectiveId":17000000000000000,"orderId":4000000123},)"
      R"({"venue":"bingx","symbol":"ETH-USDT","trigger":3030,"atMs":1700000005000,"protectiveId":17000000050001},)"
      R"({"venue":"gate","symbol":"BTC_USDT","takeProfit":true,"trigger":70000.5,"atMs":1700000009000,"protectiveId":17000000090001,"orderId":55}]})";
  ProtectiveRequests requests;
  Written w;
  requests.load(stored, w.hook());
  EXPECT_TRUE(w.texts.empty());
  ASSERT_EQ(requests.size(), 3u);
  const ProtectiveRequest bingx{"bingx", "ETH-USDT", false, 3030, 1'700'000'005'000, 17'000'000'050'001, std::nullopt};
  EXPECT_EQ(requests.of("bingx"), std::vector{bingx});
  const auto found = requests.match("binance", "BTCUSDT", false, 63457.4, 1e-9, 1'700'000'000'300, 4'000'000'123);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->protective_id, 17'000'000'000'000'000);
  requests.flush(kT0 + 10 * kDay);  // nothing to write
  EXPECT_TRUE(w.texts.empty());
  // The first write after the load holds the full list: the three stored entries in their order,
  // then the new one. The named member is left out while false, so unmarked entries keep their
  // form.
  requests.record(request("binance", "SOLUSDT", kT0 + 10 * kDay, 5));
  ASSERT_EQ(w.texts.size(), 1u);
  const auto again = json::read_text<ProtectiveRequestBook>(w.texts.back());
  ASSERT_TRUE(again);
  const auto before = json::read_text<ProtectiveRequestBook>(stored);
  ASSERT_TRUE(before);
  ASSERT_EQ(again->requests.size(), 4u);
  EXPECT_EQ(std::vector(again->requests.begin(), again->requests.begin() + 3), before->requests);
  EXPECT_EQ(w.texts.back().find("named"), std::string::npos);
}

TEST(ProtectiveRequests, AnUnreadableStoredListGivesNoRequestsAndIsNotWrittenAtTheLoad) {
  // One unreadable entry discards the whole list in memory, but the load doesn't overwrite the
  // stored text.
  for (const char* bad : {"not json", R"({"requests":[{"venue":"binance","symbol":"BTCUSDT","trigger":"x","atMs":1}]})",
                          R"({"requests":{}})"}) {
    ProtectiveRequests requests;
    Written w;
    requests.load(std::string(bad), w.hook());
    EXPECT_EQ(requests.size(), 0u) << bad;
    EXPECT_TRUE(w.texts.empty()) << bad;
  }
}

TEST(ProtectiveRequests, ConcurrentChangesLeaveTheLastWriteStored) {
  ProtectiveRequests requests;
  Written w;
  requests.load(std::nullopt, w.hook());
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&requests, t] {
      const std::string symbol = "S" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        requests.record(request("binance", symbol, kT0 + i, t * 1000 + i));
        requests.answer("binance", t * 1000 + i, t * 1000 + i + 1);
        // Each tenth step lists just the newest order id, which drops the answered requests before
        // it, so one request per thread is left at the end.
        if (i % 10 == 9)
          requests.prune_symbol("binance", symbol, std::vector<std::int64_t>{t * 1000 + i + 1}, {}, kT0 + i);
      }
    });
  writers.clear();
  // Answers aren't written on their own, so the flush makes sure that nothing is pending before
  // the last text is compared.
  requests.flush(kT0 + 100);
  const auto last = json::read_text<ProtectiveRequestBook>(w.texts.back());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->requests, requests.of("binance"));
}

}  // namespace
}  // namespace velmora::exchange
