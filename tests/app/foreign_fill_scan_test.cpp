// One pass of the foreign-fill watch over a scripted exchange, and the attribution of fills against the fake
// Binance's stateful account.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/foreign_fill.hpp"
#include "bot/manager.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/state.hpp"
#include "exchange/binance_world.hpp"
#include "exchange/foreign_fill.hpp"
#include "exchange/protective.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "platform/credential_store.hpp"
#include "store/store.hpp"
#include "vault/manager.hpp"

namespace velmora::app::foreign_fill {
namespace {

using Json = nlohmann::json;
using BinanceError = bh::BinanceError;

TEST(ForeignFillParse, ValueAsI64) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12345", 12345},          {R"("12345")", 12345},
      {R"(" -7 ")", -7},         {R"("+8")", 8},
      {R"("+")", std::nullopt},  {R"("-")", std::nullopt},
      {R"("")", std::nullopt},   {R"("12a")", std::nullopt},
      {"1.5", std::nullopt},     {"1e3", std::nullopt},
      {"null", std::nullopt},    {"true", std::nullopt},
      {"[1]", std::nullopt},     {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {R"("9223372036854775808")", std::nullopt},
      {R"("-9223372036854775808")", INT64_MIN},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(value_as_i64(json::Value::parse(text)), want) << text;
}

TEST(ForeignFillParse, IncomePageKeepsUsableCommissionRowsInOrder) {
  const auto page = parse_income_page(
      R"([{"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":"30","time":5},)"
      R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":12345,"time":4},)"
      R"({"symbol":"ETHUSDT","incomeType":"COMMISSION","tradeId":"12","time":4},)"
      R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":null,"time":1},)"
      R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":"","time":1},)"
      R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":"+","time":1},)"
      R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":1.5,"time":1},)"
      R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":"12a","time":1},)"
      R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","time":1},)"
      R"({"symbol":"","incomeType":"COMMISSION","tradeId":"3","time":1},)"
      R"({"symbol":"BTCUSDT","incomeType":"REALIZED_PNL","tradeId":"3","time":1}])");
  ASSERT_TRUE(page);
  const std::vector<IncomeEntry> want{{"ETHUSDT", 12, 4}, {"BTCUSDT", 12345, 4}, {"BTCUSDT", 30, 5}};
  EXPECT_EQ(*page, want);
  EXPECT_FALSE(parse_income_page(R"([{"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":"3"}])"));
  EXPECT_FALSE(parse_income_page(R"({"code":-1000})"));
  EXPECT_TRUE(parse_income_page("[]"));
}

TEST(ForeignFillParse, ErrorCodesAndLines) {
  EXPECT_EQ(error_code(BinanceError::invalid_credentials(-2015, "x")), "binanceRefused-2015");
  EXPECT_EQ(error_code(BinanceError::rejected(-1102, "x")), "binanceRefused-1102");
  EXPECT_EQ(error_code(BinanceError::network_unavailable()), "binanceUnreachable");
  EXPECT_EQ(error_code(BinanceError::rate_limited()), "binanceRateLimited");
  EXPECT_EQ(error_code(BinanceError::unknown()), "binanceUnconfirmed");
  EXPECT_EQ(alarm_line({"BTCUSDT", 5, 77, "SELL", 0.002, 64250.5, 1, 2}),
            "foreign fill: BTCUSDT trade 5 order 77 SELL 0.002 @ 64250.5\n");
  EXPECT_EQ(alarm_line({"BAD\nSYM", 6, 0, "", 0, 0, 1, 2}), "foreign fill: BAD\\x0aSYM trade 6 order 0  0 @ 0\n");
  EXPECT_EQ(alarm_line({"X", 1, 1, "BUY", 1e21, 1e-7, 1, 2}),
            "foreign fill: X trade 1 order 1 BUY 1000000000000000000000 @ 0.0000001\n");
}

TEST(ForeignFillParse, NewAlarmsKeepTheNewest200) {
  WatchState s;
  std::vector<ForeignFill> pass;
  for (int i = 0; i < 205; ++i) pass.push_back({"BTCUSDT", i, 1, "BUY", 1, 1, 1, 1});
  EXPECT_TRUE(new_alarms(s, pass));
  ASSERT_EQ(s.alarms.size(), 200u);
  EXPECT_EQ(s.alarms.front().trade_id, 5);
  EXPECT_EQ(s.alarms.back().trade_id, 204);
  EXPECT_FALSE(new_alarms(s, {pass.back()}));
}

// ---- the pass over a scripted exchange ------------------------------------------------------------------------

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

struct Row {
  std::string symbol;
  std::int64_t trade = 0;
  std::uint64_t time = 0;
};

// Answers the four reads as Binance does, from rows and trades a test lays out. Every fill's order is own by its
// client id unless the test names it in `foreign_orders`.
struct ScriptedExchange {
  std::vector<Row> income;
  std::set<std::int64_t> foreign_orders;
  std::optional<BinanceError> income_error;
  std::function<void()> on_income;
  std::map<std::string, int> calls;
  std::vector<std::string> income_queries;

  static std::string value_of(const std::string& query, const std::string& name) {
    const auto at = ("&" + query).find("&" + name + "=");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 1;
    return query.substr(from, query.find('&', from) - from);
  }

  bh::BinanceResult<std::string> operator()(const vault::ExchangeCredential&, std::string_view path,
                                           const std::string& query) {
    ++calls[std::string(path)];
    if (path == "/fapi/v1/income") {
      income_queries.push_back(query);
      if (on_income) on_income();
      if (income_error) return std::unexpected(*income_error);
      const auto start = std::stoull(value_of(query, "startTime"));
      const auto end = std::stoull(value_of(query, "endTime"));
      const auto limit = std::stoul(value_of(query, "limit"));
      Json page = Json::array();
      for (const Row& r : income)
        if (r.time >= start && r.time <= end && page.size() < limit)
          page.push_back({{"symbol", r.symbol}, {"incomeType", "COMMISSION"}, {"tradeId", r.trade}, {"time", r.time}});
      return page.dump();
    }
    if (path == "/fapi/v1/userTrades") {
      const auto trade = std::stoll(value_of(query, "fromId"));
      // Every fill is its own order, numbered after the trade.
      return Json::array({{{"id", trade}, {"orderId", trade + 1'000'000}, {"side", "SELL"}, {"price", "64250.5"},
                           {"qty", "0.002"}, {"commission", "0.01"}, {"commissionAsset", "USDT"}, {"time", 1}}})
          .dump();
    }
    if (path == "/fapi/v1/order") {
      const auto order = std::stoll(value_of(query, "orderId"));
      const bool foreign = foreign_orders.contains(order - 1'000'000);
      return Json{{"orderId", order}, {"clientOrderId", foreign ? "web_x" : "vq0123456789abcdef"}}.dump();
    }
    return std::unexpected(BinanceError::rejected(-2013, "Order does not exist."));
  }
};

class ForeignFillPass : public ::testing::Test {
 protected:
  ForeignFillPass() {
    credential.exchange_id = "binance";
    credential.permission = vault::KeyPermission::TradeOnly;
    ports.credential = [this]() -> std::optional<vault::ExchangeCredential> {
      ++credential_asks;
      if (!has_credential) return std::nullopt;
      return credential.clone();
    };
    ports.now_ms = [this] { return now; };
    ports.get = std::ref(exchange);
    ports.book = &book;
    ports.write_line = [this](const std::string& l) { lines.push_back(l); };
    ports.stop_opening = [this] { ++stops; };
    manager.set_persist([this](const std::string& text) {
      stored.push_back(text);
      return true;
    });
  }

  void watch_from(std::uint64_t cursor, std::vector<std::pair<std::string, std::uint64_t>> seen = {}) {
    WatchState s;
    s.enabled = true;
    s.cursor.cursor_ms = cursor;
    s.cursor.seen = std::move(seen);
    manager.replace_state(std::move(s));
  }
  WatchState state() const { return manager.state(); }

  vault::ExchangeCredential credential;
  bool has_credential = true;
  int credential_asks = 0;
  std::uint64_t now = kNow;
  ScriptedExchange exchange;
  exchange::OwnOrders book;
  std::vector<std::string> lines;
  int stops = 0;
  std::vector<std::string> stored;
  ForeignFillManager manager;
  PassPorts ports;
};

TEST_F(ForeignFillPass, OffOrWithoutAUsableKeyOnlyAsksTheVault) {
  check_once(manager, ports);  // off
  EXPECT_EQ(credential_asks, 1);
  watch_from(kNow - 60'000);
  for (auto permission : {vault::KeyPermission::WithdrawEnabled, vault::KeyPermission::Unknown}) {
    credential.permission = permission;
    manager.set_watching(true);
    check_once(manager, ports);
    EXPECT_FALSE(manager.watching());
  }
  has_credential = false;
  check_once(manager, ports);
  EXPECT_EQ(credential_asks, 4);
  EXPECT_TRUE(exchange.calls.empty());
  EXPECT_TRUE(stored.empty());
}

TEST_F(ForeignFillPass, TheFirstPassOnlySetsTheCursor) {
  manager.set_enabled(true);
  stored.clear();
  check_once(manager, ports);
  EXPECT_TRUE(manager.watching());
  EXPECT_TRUE(exchange.calls.empty());
  EXPECT_EQ(state().cursor.cursor_ms, kNow);
  EXPECT_EQ(state().last_check_ms, kNow);
  EXPECT_FALSE(state().last_error);
  EXPECT_EQ(stored.size(), 1u);
}

TEST_F(ForeignFillPass, TheWindowOverlapsTenMinutesAndReachesBack89DaysAtMost) {
  for (const auto& [cursor, start] : {std::pair{kNow - 20 * kDay, kNow - 20 * kDay - 600'000},
                                      std::pair{kNow - 120 * kDay, kNow - 89 * kDay}}) {
    watch_from(cursor);
    exchange.income_queries.clear();
    check_once(manager, ports);
    ASSERT_EQ(exchange.income_queries.size(), 1u);
    EXPECT_EQ(exchange.income_queries[0], "incomeType=COMMISSION&startTime=" + std::to_string(start) +
                                              "&endTime=" + std::to_string(kNow) + "&limit=1000&timestamp=" +
                                              std::to_string(kNow));
    EXPECT_EQ(state().cursor.cursor_ms, kNow);
  }
}

TEST_F(ForeignFillPass, ElevenFullPagesStopAtTenAndTheCursorAtTheNewestExaminedFill) {
  const std::uint64_t from = kNow - 5 * 60'000;
  for (int i = 0; i < 11'000; ++i) exchange.income.push_back({"BTCUSDT", 1 + i, from + static_cast<std::uint64_t>(i)});
  watch_from(from);
  check_once(manager, ports);
  EXPECT_EQ(exchange.calls["/fapi/v1/income"], 10);
  // Each next page starts at the last row's time: nine rows come twice and are examined once.
  const std::uint64_t newest = from + 10'000 - 10;
  EXPECT_EQ(exchange.calls["/fapi/v1/userTrades"], 10'000 - 9);
  EXPECT_EQ(state().cursor.cursor_ms, newest);
  EXPECT_FALSE(state().last_error);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ForeignFillPass, AFullPageWithinItsStartMillisecondEndsTheScanUnconfirmed) {
  const std::uint64_t start = kNow - 5 * 60'000 - 600'000;
  for (int i = 0; i < 1000; ++i) exchange.income.push_back({"BTCUSDT", 1 + i, start});
  watch_from(kNow - 5 * 60'000);
  check_once(manager, ports);
  EXPECT_EQ(exchange.calls["/fapi/v1/income"], 1);
  EXPECT_EQ(state().cursor.cursor_ms, kNow);
  EXPECT_EQ(state().last_error, "binanceUnconfirmed");
}

TEST_F(ForeignFillPass, SeenFillsAreSkippedAndPrunedBehindTheCursor) {
  exchange.income = {{"BTCUSDT", 1, kNow - 100'000}, {"BTCUSDT", 2, kNow - 90'000}};
  watch_from(kNow - 60'000, {{"BTCUSDT:2", kNow - 90'000}, {"ETHUSDT:9", kNow - 661'000}});
  check_once(manager, ports);
  EXPECT_EQ(exchange.calls["/fapi/v1/userTrades"], 1);
  const std::vector<std::pair<std::string, std::uint64_t>> seen{{"BTCUSDT:2", kNow - 90'000},
                                                                 {"BTCUSDT:1", kNow - 100'000}};
  EXPECT_EQ(state().cursor.seen, seen);
}

TEST_F(ForeignFillPass, NewForeignFillsAreStoredToldAndStopEntriesOnce) {
  exchange.income = {{"BTCUSDT", 1, kNow - 50'000}, {"BTCUSDT", 2, kNow - 40'000}, {"ETHUSDT", 3, kNow - 30'000}};
  exchange.foreign_orders = {1, 3};
  watch_from(kNow - 60'000);
  WatchState s = state();
  s.alarms = {{"ETHUSDT", 3, 1'000'003, "SELL", 0.002, 64250.5, kNow - 30'000, kNow - 1}};
  manager.replace_state(s);
  check_once(manager, ports);
  ASSERT_EQ(state().alarms.size(), 2u);
  EXPECT_EQ(state().alarms[1], (ForeignFill{"BTCUSDT", 1, 1'000'001, "SELL", 0.002, 64250.5, kNow - 50'000, kNow}));
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(json::read_text<WatchState>(stored.back())->alarms.size(), 2u);
  // The own fill was recorded: the book settles its next fill.
  EXPECT_EQ(book.snapshot().size(), 1u);

  // Only an alarm already stored: nothing told, nothing stopped.
  exchange.income.push_back({"ETHUSDT", 4, kNow + 1000});
  exchange.foreign_orders = {4};
  WatchState again = state();
  again.alarms.push_back({"ETHUSDT", 4, 1, "BUY", 1, 1, 1, 1});
  manager.replace_state(again);
  now += 60'000;
  check_once(manager, ports);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(stops, 1);
}

TEST_F(ForeignFillPass, ARefusedOrUnreachableIncomeKeepsTheCursor) {
  for (const auto& [error, code] :
       {std::pair{BinanceError::invalid_credentials(-2015, "Invalid API-key"), "binanceRefused-2015"},
        std::pair{BinanceError::rejected(-2015, "x"), "binanceRefused-2015"},
        std::pair{BinanceError::network_unavailable(), "binanceUnreachable"},
        std::pair{BinanceError::rate_limited(), "binanceRateLimited"}}) {
    watch_from(kNow - 60'000, {{"BTCUSDT:1", kNow - 900'000}});
    exchange.income_error = error;
    check_once(manager, ports);
    EXPECT_EQ(state().last_error, code);
    EXPECT_EQ(state().cursor.cursor_ms, kNow - 60'000);
    EXPECT_EQ(state().cursor.seen.size(), 1u);
    EXPECT_EQ(state().last_check_ms, kNow);
  }
}

TEST_F(ForeignFillPass, AnAttributionErrorKeepsWhatWasExaminedBeforeIt) {
  exchange.income = {{"BTCUSDT", 1, kNow - 50'000}, {"BTCUSDT", 2, kNow - 40'000}};
  exchange.foreign_orders = {1};
  watch_from(kNow - 60'000);
  // The second fill's order lookup fails with a code that ends the pass.
  ports.get = [this](const vault::ExchangeCredential& c, std::string_view path,
                     const std::string& query) -> bh::BinanceResult<std::string> {
    if (path == "/fapi/v1/order" && query.find("orderId=1000002") != std::string::npos)
      return std::unexpected(BinanceError::rejected(-1102, "bad"));
    return exchange(c, path, query);
  };
  check_once(manager, ports);
  EXPECT_EQ(state().last_error, "binanceRefused-1102");
  EXPECT_EQ(state().cursor.cursor_ms, kNow - 50'000);
  EXPECT_EQ(state().alarms.size(), 1u);
  EXPECT_EQ(stops, 1);
}

TEST_F(ForeignFillPass, ASwitchOffDuringThePassDropsItsResults) {
  exchange.income = {{"BTCUSDT", 1, kNow - 50'000}};
  exchange.foreign_orders = {1};
  watch_from(kNow - 60'000);
  exchange.on_income = [this] { manager.set_enabled(false); };
  check_once(manager, ports);
  ASSERT_FALSE(stored.empty());
  const auto last = json::read_text<WatchState>(stored.back());
  EXPECT_FALSE(last->enabled);
  EXPECT_EQ(last->cursor.cursor_ms, kNow - 60'000);
  EXPECT_TRUE(last->alarms.empty());
  EXPECT_EQ(state(), *last);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(stops, 0);
}

TEST_F(ForeignFillPass, ASymbolTheRequestLayerRefusesIsAnAlarmWithoutLookups) {
  exchange.income = {{"BTC&USDT", 1, kNow - 50'000}};
  watch_from(kNow - 60'000);
  check_once(manager, ports);
  EXPECT_EQ(exchange.calls["/fapi/v1/userTrades"], 0);
  ASSERT_EQ(state().alarms.size(), 1u);
  EXPECT_EQ(state().alarms[0].order_id, 0);
  EXPECT_EQ(stops, 1);
}

// ---- attribution against the fake Binance account -------------------------------------------------------------

class ForeignFillAttribution : public exchange::testing::BinanceWorld {
 protected:
  ForeignFillAttribution() {
    binance.account().enable();
    binance.set_price(kFutures, "BTCUSDT", 100.0);
    hmac.permission = vault::KeyPermission::TradeOnly;
    get = [this](const vault::ExchangeCredential& c, std::string_view path, const std::string& query) {
      ++calls[std::string(path)];
      return exchange::foreign_fill::signed_get(manager.client(), kFutures, path, query, c);
    };
  }

  // The commission row of the account's newest trade.
  IncomeEntry newest_fill() {
    const auto body = get(hmac, "/fapi/v1/income", "incomeType=COMMISSION&startTime=0&endTime=" +
                                                      std::to_string(UINT64_MAX / 2) + "&limit=1000&timestamp=1");
    const auto page = parse_income_page(*body);
    return page->back();
  }
  Attribution attribute_fill(const IncomeEntry& e, const std::vector<KnownStop>& stops = {}) {
    return attribute(e, FillContext{now, hmac, get, manager.own_orders(), stops});
  }

  SignedGet get;
  std::map<std::string, int> calls;
  // The book keeps 95 days back from the pass time, so the pass runs on the exchange's clock.
  const std::uint64_t now = binance.server_time_ms() + 1000;
};

TEST_F(ForeignFillAttribution, OwnByClientIdIsRecordedAndItsNextFillSettledFromTheBook) {
  const auto order = binance.account().fill_by_hand("BTCUSDT", "BUY", 0.01, "vq0123456789abcdef");
  const IncomeEntry fill = newest_fill();
  EXPECT_TRUE(std::holds_alternative<Own>(attribute_fill(fill)));
  ASSERT_EQ(manager.own_orders().snapshot().size(), 1u);
  EXPECT_EQ(manager.own_orders().snapshot()[0].id, order);
  calls.clear();
  EXPECT_TRUE(std::holds_alternative<Own>(attribute_fill(fill)));
  EXPECT_EQ(calls, (std::map<std::string, int>{{"/fapi/v1/userTrades", 1}}));
}

TEST_F(ForeignFillAttribution, ExchangeClosesAreNeitherOwnNorForeign) {
  binance.account().fill_by_hand("BTCUSDT", "BUY", 0.01, "as12345678-1-1");
  for (const char* id : {"autoclose-1700000000", "adl_autoclose", "settlement_autoclose-BTC"}) {
    binance.account().set_position("BTCUSDT", 0.01, 100.0);
    binance.account().exchange_close("BTCUSDT", id);
    EXPECT_TRUE(std::holds_alternative<ExchangeMade>(attribute_fill(newest_fill()))) << id;
  }
  EXPECT_EQ(manager.own_orders().snapshot().size(), 0u);
}

TEST_F(ForeignFillAttribution, AStopThatTriggeredIntoTheFillsOrderIsOwn) {
  binance.account().fill_by_hand("BTCUSDT", "BUY", 0.01, "vq0123456789abcdef");
  const auto algo = exchange::orders::place_protective(manager, hmac, "BTCUSDT", 95, true, false);
  ASSERT_TRUE(algo);
  binance.set_price(kFutures, "BTCUSDT", 94.0);
  const auto actual = binance.account().algos().back().actual_order_id;
  ASSERT_TRUE(actual);
  EXPECT_TRUE(std::holds_alternative<Own>(attribute_fill(newest_fill(), {{"BTCUSDT", *algo}})));
  const auto book = manager.own_orders().snapshot();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].kind, exchange::OwnOrderKind::Algo);
  EXPECT_TRUE(book[0].done);
  EXPECT_EQ(book[0].actual_order_id, *actual);
}

TEST_F(ForeignFillAttribution, CanceledAlgoOrdersAreMarkedDoneAndNotAskedAgain) {
  binance.account().set_position("BTCUSDT", 0.01, 100.0);
  const auto booked = *exchange::orders::place_protective(manager, hmac, "BTCUSDT", 90, true, false);
  const auto known = *exchange::orders::place_protective(manager, hmac, "BTCUSDT", 120, true, true);
  manager.own_orders().record(exchange::OwnOrderKind::Algo, "BTCUSDT", booked, now);
  ASSERT_TRUE(exchange::orders::cancel_protective(manager, hmac, "BTCUSDT", booked));
  ASSERT_TRUE(exchange::orders::cancel_protective(manager, hmac, "BTCUSDT", known));
  const std::vector<KnownStop> stops{{"BTCUSDT", known}, {"BTCUSDT", booked}, {"ETHUSDT", 5}};

  const auto order = binance.account().fill_by_hand("BTCUSDT", "SELL", 0.004, "web_manual");
  const auto first = attribute_fill(newest_fill(), stops);
  ASSERT_TRUE(std::holds_alternative<ForeignFill>(first));
  EXPECT_EQ(std::get<ForeignFill>(first),
            (ForeignFill{"BTCUSDT", newest_fill().trade_id, order, "SELL", 0.004, 100.0, newest_fill().time_ms, now}));
  EXPECT_EQ(calls["/fapi/v1/algoOrder"], 2);
  for (const auto& o : manager.own_orders().snapshot()) EXPECT_TRUE(o.done && !o.actual_order_id) << o.id;

  binance.account().fill_by_hand("BTCUSDT", "SELL", 0.001, "web_manual");
  calls.clear();
  EXPECT_TRUE(std::holds_alternative<ForeignFill>(attribute_fill(newest_fill(), stops)));
  EXPECT_EQ(calls["/fapi/v1/algoOrder"], 0);
}

TEST_F(ForeignFillAttribution, AMissingOrderLeadsToTheCandidatesAndOtherRefusalsEndThePass) {
  binance.account().fill_by_hand("BTCUSDT", "BUY", 0.01, "vq0123456789abcdef");
  const IncomeEntry fill = newest_fill();
  const auto missing_order = fakes::FakeFuturesAccount::refusal(-2013, "Order does not exist.");
  binance.account().refuse_next("GET", "/fapi/v1/order", missing_order);
  binance.account().refuse_next("GET", "/fapi/v1/algoOrder", missing_order);
  const auto missing = attribute_fill(fill, {{"BTCUSDT", 777}});
  EXPECT_TRUE(std::holds_alternative<ForeignFill>(missing));
  EXPECT_EQ(calls["/fapi/v1/algoOrder"], 1);
  EXPECT_TRUE(manager.own_orders().snapshot().at(0).done);  // the algo order Binance does not know

  binance.account().refuse_next("GET", "/fapi/v1/order", fakes::FakeFuturesAccount::refusal(-1102, "Bad."));
  const auto refused = attribute_fill(fill);
  ASSERT_TRUE(std::holds_alternative<BinanceError>(refused));
  EXPECT_EQ(error_code(std::get<BinanceError>(refused)), "binanceRefused-1102");
}

TEST_F(ForeignFillAttribution, ATradeTheLookupDoesNotReturnIsAnAlarmWithOrderZero) {
  const std::uint64_t at = binance.server_time_ms();
  binance.account().add_income_row(
      Json{{"symbol", "BTCUSDT"}, {"incomeType", "COMMISSION"}, {"tradeId", "999999"}, {"time", at}}.dump());
  const IncomeEntry fill = newest_fill();
  ASSERT_EQ(fill.trade_id, 999999);
  EXPECT_EQ(std::get<ForeignFill>(attribute_fill(fill)),
            (ForeignFill{"BTCUSDT", 999999, 0, "", 0.0, 0.0, at, now}));
}

TEST_F(ForeignFillAttribution, APassOverTheFakeAccountFindsOnlyTheHandPlacedFill) {
  const std::uint64_t before = binance.server_time_ms();
  binance.account().fill_by_hand("BTCUSDT", "BUY", 0.01, "vq0123456789abcdef");
  binance.account().fill_by_hand("BTCUSDT", "BUY", 0.02, "as12345678-3-1");
  binance.account().exchange_close("BTCUSDT", "autoclose-1");
  const auto hand = binance.account().fill_by_hand("BTCUSDT", "SELL", 0.005, "ios_abc");
  for (const char* extra : {R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":null,"time":%})",
                            R"({"symbol":"BTCUSDT","incomeType":"COMMISSION","tradeId":1.5,"time":%})",
                            R"({"symbol":"BTCUSDT","incomeType":"FUNDING_FEE","tradeId":"","time":%})"}) {
    std::string row = extra;
    row.replace(row.find('%'), 1, std::to_string(before + 1));
    binance.account().add_income_row(row);
  }
  // Binance's paging: oldest first, both ends inclusive, the first `limit` rows.
  const auto two = get(hmac, "/fapi/v1/income", "incomeType=COMMISSION&startTime=" + std::to_string(before) +
                                                   "&endTime=" + std::to_string(now) + "&limit=2&timestamp=1");
  ASSERT_TRUE(two);
  EXPECT_EQ(Json::parse(*two).size(), 2u);

  ForeignFillManager watch;
  WatchState s;
  s.enabled = true;
  s.cursor.cursor_ms = before;
  watch.replace_state(s);
  std::vector<std::string> lines;
  int stops = 0;
  PassPorts ports{.credential = [this] { return std::optional(hmac.clone()); },
                  .now_ms = [this] { return now; },
                  .known_stops = {},
                  .get = get,
                  .book = &manager.own_orders(),
                  .write_line = [&](const std::string& l) { lines.push_back(l); },
                  .stop_opening = [&] { ++stops; }};
  check_once(watch, ports);
  const auto alarms = watch.state().alarms;
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].order_id, hand);
  EXPECT_EQ(lines, std::vector<std::string>{"foreign fill: BTCUSDT trade " + std::to_string(alarms[0].trade_id) +
                                            " order " + std::to_string(hand) + " SELL 0.005 @ 100\n"});
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(watch.state().last_error);
  EXPECT_EQ(watch.state().cursor.cursor_ms, now);
}

// The whole application's pass: the vault's key, the bots' book and the stop of new entries.
class ForeignFillAppPass : public exchange::testing::BinanceWorld {
 protected:
  ForeignFillAppPass() : app(lib::AppOptions{.data_dir = dir.path()}) {
    using namespace std::chrono_literals;
    app.manage(std::make_shared<vault::VaultManager>(std::make_shared<platform::MemoryCredentialStore>(), 30min,
                                                     platform::SystemClock::instance(),
                                                     vault::VaultOptions{nullptr, {8192, 1, 1}}));
    app.manage(std::make_shared<exchange::ExchangeManager>());
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(bots);
    app.manage(std::make_shared<bot::strategy::StrategyManager>());
    app.manage(watch);
    auto& v = *app.state<vault::VaultManager>();
    EXPECT_TRUE(v.create(dir.path() / "vault.velm", "correct horse battery"));
    auto key = exchange::testing::credential("binance", "hmac-key", "hmac-secret");
    key.permission = vault::KeyPermission::TradeOnly;
    EXPECT_TRUE(v.add_credential(dir.path() / "vault.velm", std::move(key)));
    binance.account().enable();
    binance.set_price(kFutures, "ETHUSDT", 100.0);
  }

  fakes::TempDir dir;
  lib::App app;
  std::shared_ptr<bot::BotManager> bots = std::make_shared<bot::BotManager>();
  std::shared_ptr<ForeignFillManager> watch = std::make_shared<ForeignFillManager>();
};

TEST_F(ForeignFillAppPass, AnotherVenuesStopIsNeverAskedAtBinance) {
  // A live position on Bybit, its stop and target ids Bybit's own; its fills are Bybit's, not Binance's.
  bot::engine::OpenPosition bybit;
  bybit.signal_id = "s-bybit";
  bybit.exchange_id = "bybit";
  bybit.symbol = "ETHUSDT";
  bybit.live = true;
  bybit.stop_algo_id = 4242;
  bybit.tp_algo_id = 4243;
  ASSERT_TRUE(bots->add_position_unless_held(bybit));
  WatchState s;
  s.enabled = true;
  s.cursor.cursor_ms = binance.server_time_ms() - 60'000;
  watch->replace_state(s);

  check_once(app);
  EXPECT_TRUE(watch->watching());
  EXPECT_TRUE(watch->state().alarms.empty());
  EXPECT_FALSE(watch->state().last_error);

  // A Binance fill on the same symbol that nothing explains goes through every candidate: none is Bybit's.
  const auto order = binance.account().fill_by_hand("ETHUSDT", "BUY", 0.5, "web_x");
  // A pass asks up to its own reading of the exchange's clock, which the last sync can put a few milliseconds
  // behind the fake's under load; a fill stamped after that reading is the next pass's. Wait until it has passed.
  const auto stamped = static_cast<std::int64_t>(binance.server_time_ms());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (static_cast<std::int64_t>(app.clock().wall_ms()) + bh::clock_offset_ms() <= stamped &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  check_once(app);
  ASSERT_EQ(watch->state().alarms.size(), 1u);
  EXPECT_EQ(watch->state().alarms[0].order_id, order);
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/algoOrder"), 0u);
}

TEST(ForeignFillKnownStops, OnlyLivePositionsOnBinanceGiveStops) {
  lib::App app{lib::AppOptions{}};
  auto bots = std::make_shared<bot::BotManager>();
  app.manage(bots);
  const auto position = [](std::string exchange, std::string symbol, bool live, std::int64_t stop) {
    bot::engine::OpenPosition p;
    p.signal_id = symbol + exchange;
    p.exchange_id = std::move(exchange);
    p.symbol = std::move(symbol);
    p.live = live;
    p.stop_algo_id = stop;
    p.tp_algo_id = stop + 1;
    return p;
  };
  ASSERT_TRUE(bots->add_position_unless_held(position("binance", "BTCUSDT", true, 10)));
  ASSERT_TRUE(bots->add_position_unless_held(position("bybit", "ETHUSDT", true, 20)));
  ASSERT_TRUE(bots->add_position_unless_held(position("binance", "SOLUSDT", false, 30)));
  ASSERT_TRUE(bots->add_position_unless_held(position("", "XRPUSDT", true, 40)));
  const std::vector<KnownStop> want{{"BTCUSDT", 10}, {"BTCUSDT", 11}, {"XRPUSDT", 40}, {"XRPUSDT", 41}};
  EXPECT_EQ(position_stops(app), want);

  auto live = std::make_shared<bot::strategy_live::StrategyLiveManager>();
  app.manage(live);
  const auto state = [](std::string venue, std::optional<std::string> symbol, std::optional<std::int64_t> stop) {
    bot::strategy_live::LiveState s;
    s.venue = std::move(venue);
    s.symbol = std::move(symbol);
    s.stop_algo_id = stop;
    return s;
  };
  live->put("b", state("binance", "BTCUSDT", 50));
  live->put("a", state("", "ETHUSDT", 60));
  live->put("c", state("bybit", "SOLUSDT", 70));
  live->put("d", state("binance", std::nullopt, 80));
  live->put("e", state("binance", "XRPUSDT", std::nullopt));
  EXPECT_EQ(strategy_stops(app), (std::vector<KnownStop>{{"ETHUSDT", 60}, {"BTCUSDT", 50}}));
}

}  // namespace
}  // namespace velmora::app::foreign_fill
