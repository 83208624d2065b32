/*
 * Builds the world a live strategy test runs in and gives the test direct ways to set it up and
 * read it back. LiveWorld assembles the back end on a temporary folder and a hand-moved clock,
 * then resets the shared Binance fake, gives it a key and symbols, and readies the dispatcher. A
 * test then calls add_key so that the vault holds the same key pair, and drives the back end
 * through commands or puts bots and cycles straight into the strategy manager. The readers take
 * results from the managers, the store or the database file. Watched stands between a step and its
 * exchange, so a test can act at an exact point among the requests.
 */
#pragma once
// The assembled back end with a real store file, an in-memory key store for the vault, risk settings of the
// test's choosing and the fake Binance futures account behind one trade-only key.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "bot/strategy/commands.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy/validate.hpp"
#include "bot/strategy_live/state.hpp"
#include "bot/strategy_live/step.hpp"
#include "exchange/providers/binance_http.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "risk/risk.hpp"
#include "store/meta.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/rows.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::strategy_live::testing {

using strategy::RunState;
using strategy::StrategyBot;
using strategy::StrategyConfig;
// Day 20,000 since the epoch plus 5000 ms, so every test starts five seconds into a UTC day and
// also into a minute: kNow % 60'000 is 5000.
inline constexpr std::uint64_t kNow = 20'000ull * 86'400'000ull + 5000;

// Changes only the budget; every other setting stays as default_config gives it, so a test that
// depends on another value should set it itself.
inline StrategyConfig dca_config(std::string symbol = "BTCUSDT", double budget = 200.0) {
  auto c = strategy::commands::default_config(false, "binance", std::move(symbol));
  c.budget = budget;
  return c;
}

// One row of strategy_live_fills.
struct LiveFill {
  std::string kind;
  // Signed by the direction of the trade: a long opened with 0.5 is stored as 0.5 and its close as
  // -0.5, so the fills of a cycle that is fully closed add up to zero.
  double qty = 0.0;
  double price = 0.0;
  // Empty where the column is NULL, which keeps a fill without a client id apart from one whose id
  // is an empty text.
  std::optional<std::string> client_id;
  std::uint32_t seq = 0;
};

// The exchange as the step reaches it through `real`, with `around` called before and after every request: the
// request's name and whether it has been answered.
class Watched final : public LiveExchange {
  using Cred = vault::ExchangeCredential;

  // Brackets the whole operation on the real exchange, so around_ runs twice per method call, not
  // per HTTP request that the operation may send. If around_ throws on the first call nothing is
  // sent; if send throws, the second call does not happen.
  template <class F>
  auto watched(std::string_view call, F send) {
    around_(call, false);
    auto r = send();
    // The reply is already held in r, so what around_ changes on the fake account now can't alter
    // this answer and shows only in later requests.
    around_(call, true);
    return r;
  }

 public:
  using Around = std::function<void(std::string_view call, bool answered)>;
  // `around` must hold a callable, as it is called without a check and an empty std::function
  // throws.
  Watched(LiveExchange& real, Around around) : real_(real), around_(std::move(around)) {}

  bh::BinanceResult<exchange::AccountSnapshot> account_snapshot(const Cred& c) override {
    return watched("account", [&] { return real_.account_snapshot(c); });
  }
  bh::BinanceResult<exchange::SymbolRules> symbol_rules(const Cred& c, std::string_view s) override {
    return watched("rules", [&] { return real_.symbol_rules(c, s); });
  }
  std::optional<double> futures_price(const Cred& c, std::string_view s) override {
    return watched("price", [&] { return real_.futures_price(c, s); });
  }
  exchange::orders::StopFate stop_fate(const Cred& c, std::string_view s, std::int64_t id) override {
    return watched("fate", [&] { return real_.stop_fate(c, s, id); });
  }
  bh::BinanceResult<void> cancel_all(const Cred& c, std::string_view s) override {
    return watched("cancelAll", [&] { return real_.cancel_all(c, s); });
  }
  bh::BinanceResult<bool> position_mode(const Cred& c, std::string_view s) override {
    return watched("positionMode", [&] { return real_.position_mode(c, s); });
  }
  bh::BinanceResult<std::uint64_t> open_orders(const Cred& c, std::string_view s) override {
    return watched("openOrders", [&] { return real_.open_orders(c, s); });
  }
  bh::BinanceResult<void> set_isolated_margin(const Cred& c, std::string_view s) override {
    return watched("isolated", [&] { return real_.set_isolated_margin(c, s); });
  }
  bh::BinanceResult<void> set_leverage(const Cred& c, std::string_view s, std::uint8_t l) override {
    return watched("leverage", [&] { return real_.set_leverage(c, s, l); });
  }
  bh::BinanceResult<exchange::MarketFill> market_order(const Cred& c, std::string_view s, bool buy, double q,
                                                       std::string_view cid, exchange::ProtectiveFit* fit) override {
    return watched("market", [&] { return real_.market_order(c, s, buy, q, cid, fit); });
  }
  bh::BinanceResult<exchange::MarketFill> close_position(const Cred& c, std::string_view s, double q,
                                                         bool long_side, exchange::ProtectiveFit* fit) override {
    return watched("close", [&] { return real_.close_position(c, s, q, long_side, fit); });
  }
  bh::BinanceResult<void> cancel_protective(const Cred& c, std::string_view s, std::int64_t id) override {
    return watched("cancelStop", [&] { return real_.cancel_protective(c, s, id); });
  }
  bh::BinanceResult<std::int64_t> place_protective(const Cred& c, std::string_view s, double at, bool is_long) override {
    return watched("placeStop", [&] { return real_.place_protective(c, s, at, is_long); });
  }
  // Reported under a name of its own, so a callback can tell a sized stop from the "placeStop" of
  // place_protective.
  bh::BinanceResult<std::int64_t> place_sized_protective(const Cred& c, std::string_view s, double at, bool is_long,
                                                         double q) override {
    return watched("placeSized", [&] { return real_.place_sized_protective(c, s, at, is_long, q); });
  }
  bh::BinanceResult<exchange::ProtectiveListing> own_protectives(const Cred& c, std::string_view s,
                                                                 const exchange::ListingAsk& ask) override {
    return watched("listing", [&] { return real_.own_protectives(c, s, ask); });
  }
  bh::BinanceResult<void> cancel_listed(const Cred& c, std::string_view s, const exchange::OwnProtective& o) override {
    return watched("cancelListed", [&] { return real_.cancel_listed(c, s, o); });
  }
  bh::BinanceResult<std::int64_t> move_stop(const Cred& c, std::string_view s, std::int64_t id, double at) override {
    return watched("moveStop", [&] { return real_.move_stop(c, s, id, at); });
  }

 private:
  // Not owned: the wrapped exchange must outlive this object.
  LiveExchange& real_;
  Around around_;
};

class LiveWorld : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the back end is already assembled here.
  // The fake and the state of the HTTP layer are shared by the whole process and are cleared
  // first, or a test would start with what the one before it left.
  LiveWorld() {
    namespace bh = exchange::providers::binance_http;
    binance.reset();
    bh::reset_state();
    bh::use_clock(nullptr);
    // The same pair that add_key puts into the vault; the two must be changed together for signed
    // requests to match.
    binance.add_hmac_key("key", "secret");
    binance.account().enable();
    set_symbols(min_notional_text());
    ready();
  }
  // Set-up would load the risk settings from the data folder; this world starts from its own.
  void ready() {
    // Registered before the dispatcher is readied and before the lookup below dereferences it. A
    // restart assembles a new application without this manager, so ready() has to run again then.
    app().try_manage(std::make_shared<risk::RiskManager>());
    backend.dispatcher->ready();
    auto& r = *app().state<risk::RiskManager>();
    EXPECT_TRUE(r.set_level(app(), risk::RiskLevel::Balanced));
    EXPECT_TRUE(r.set_balance(app(), 10'000));
  }
  // Runs while the back end still exists, since members are destroyed after this body. It leaves
  // the shared fake and HTTP state cleared for the next test.
  ~LiveWorld() override {
    binance.reset();
    exchange::providers::binance_http::reset_state();
  }

  // The futures symbols with a minimum order value of `min_notional`.
  void set_symbols(const std::string& min_notional, const std::string& status = "TRADING") {
    // The tick of 0.01 is the step that tests round expected stop prices to; both symbols get the
    // same rules and status.
    fakes::FakeBinance::Rules rules{.tick = "0.01", .min_notional = min_notional};
    binance.set_futures_symbols({fakes::FakeBinance::symbol_entry("BTCUSDT", rules, status),
                                 fakes::FakeBinance::symbol_entry("ETHUSDT", rules, status)});
  }
  // The smallest order of the default DCA, as text the fake's rules take.
  std::string min_notional_text() { return "5"; }

  // The vault file is created only by the first call, so further calls add credentials for other
  // exchanges to the same vault. A failed assertion leaves only this function; the calling test
  // runs on.
  void add_key(const std::string& exchange_id = "binance",
               vault::KeyPermission permission = vault::KeyPermission::TradeOnly) {
    const auto path = dir.path() / "vault.velm";
    if (!std::filesystem::exists(path)) {
      ASSERT_TRUE(vault().create(path, "password123"));
    }
    vault::ExchangeCredential c;
    c.exchange_id = exchange_id;
    c.label = "main";
    c.api_key = platform::SecretString("key");
    c.api_secret = platform::SecretString("secret");
    c.permission = permission;
    c.added_at = 1;
    ASSERT_TRUE(vault().add_credential(path, std::move(c)));
  }

  // Turns the asynchronous command into a plain call: the callback fulfils the promise and get()
  // waits for it. This works whether the reply comes inline or from another thread, but a command
  // that never replies blocks the test here.
  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(
        lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }

  static StrategyConfig dca(std::string symbol = "BTCUSDT", double budget = 200.0) {
    return dca_config(std::move(symbol), budget);
  }

  // Puts the bot straight into the manager, past the create and start commands and their checks,
  // so a test can begin in any run state. The peak equity starts at the budget, 200 by default.
  StrategyBot put_bot(std::string id, RunState state = RunState::Stopped, std::string symbol = "BTCUSDT") {
    StrategyBot b;
    b.id = std::move(id);
    b.config = dca(std::move(symbol));
    b.created_at = 1;
    b.peak_equity = b.config.budget;
    b.run_state = state;
    strategies().upsert_bot(b);
    return b;
  }

  // The number of requests the fake Binance futures host has seen.
  std::size_t exchange_requests() {
    return binance.server(fakes::ExchangePrices::kBinanceFutures).requests().size();
  }

  // Every live fill row, oldest first.
  std::vector<LiveFill> live_fills() {
    std::vector<LiveFill> rows;
    auto store = store::strategy_store(app());
    EXPECT_TRUE(store.has_value());
    (void)(*store)->run([&](store::Connection& c) -> Status {
      // Ensuring the table first lets a test read the fills before the first one has been written
      // and get an empty list.
      if (auto st = store::live_fills::ensure_table(c); !st) return st;
      auto stmt = store::strategy::prepare_bound(
          c, "SELECT kind, signed_qty, price, client_id, seq FROM strategy_live_fills ORDER BY id");
      if (!stmt) return std::unexpected(stmt.error());
      return store::strategy::walk_rows(c, *stmt, [&](const store::Statement& s) -> Result<bool> {
        store::strategy::ColumnReader r(s);
        // The column numbers follow the order of the SELECT list above, so the two must change
        // together.
        rows.push_back({r.text(0), r.real(1), r.real(2), r.opt_text(3), r.uint32(4)});
        return true;
      });
    });
    return rows;
  }

  // The live side's notes of a strategy, oldest first (the strategy engine adds its own when it cannot price a
  // close).
  std::vector<std::string> live_note_keys(const std::string& id) {
    std::vector<std::string> keys;
    // Each match goes to the front, which turns the manager's newest-first list round: notes b, a
    // come back as a, b.
    for (const auto& n : strategies().notes())
      if (n.bot_id == id && n.key.starts_with("live")) keys.insert(keys.begin(), n.key);
    return keys;
  }

  // An open DCA cycle of the strategy holding `qty` (signed) with the stop-loss `stop`.
  void open_cycle(const std::string& id, std::uint32_t seq, double qty, std::optional<double> stop) {
    // Only the simulated side is set: no order is sent and the fake account stays as it was. The
    // bot must already exist, since its snapshot is dereferenced below.
    strategy::CycleState c;
    c.core.bot_id = id;
    c.core.seq = seq;
    c.core.open = true;
    strategy::DcaState d;
    // The direction and the size are stored apart: a qty of -0.5 becomes -1.0 and 0.5. Zero counts
    // as long.
    d.s = qty < 0 ? -1.0 : 1.0;
    d.q = std::fabs(qty);
    d.sl = stop;
    c.engine = d;
    strategies().put_cycle(*strategies().bot_snapshot(id), c, {});
  }
  // The reason the strategy's cycle was closed with: queued for the strategy engine, or written with the closed
  // cycle.
  std::string exit_reason(const std::string& id) {
    // The queue is asked first, because while a close is still waiting there the newest closed row
    // on disk can only belong to an earlier cycle.
    for (const auto& [bot, reason] : strategies().pending_closes())
      if (bot == id) return std::string(json::Codec<strategy::ExitReason>::kNames[static_cast<std::size_t>(reason)]);
    const auto rows = fakes::SqliteFile(dir.path() / "velm.db")
                          .rows("SELECT exit_reason FROM strategy_cycles WHERE bot_id='" + id +
                                "' AND closed_at IS NOT NULL ORDER BY seq DESC LIMIT 1");
    // "<open>" means that no close is queued and no cycle of this bot has been closed yet. With an
    // earlier cycle closed and a new one open, the earlier reason is returned.
    return rows.empty() ? "<open>" : rows[0];
  }

  // This and the accessors below look their object up on every call. A restart replaces the back
  // end, so a reference kept from before it would dangle.
  lib::App& app() { return *backend.app; }
  strategy::StrategyManager& strategies() { return *app().state<strategy::StrategyManager>(); }
  StrategyLiveManager& live() { return *app().state<StrategyLiveManager>(); }
  vault::VaultManager& vault() { return *app().state<vault::VaultManager>(); }
  std::string meta(std::string_view key) {
    auto v = store::meta::get(*app().state<store::StoreManager>(), key);
    return v && *v ? **v : "<none>";
  }

  fakes::FakeBinance& binance = fakes::ExchangePrices::shared().binance();
  fakes::TempDir dir;
  // Time moves only when a test advances it, so minute boundaries fall exactly where the test puts
  // them.
  platform::ManualClock clock{kNow};
  // Kept across a restart: it holds the vault's salt.
  std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
  // Declared last because it uses the folder, the clock and the credential store above. Members
  // are destroyed in reverse order, so the back end goes before the clock it points to and the
  // folder holding its files.
  lib::Backend backend =
      lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock, .credentials = credentials});
};

}  // namespace velmora::bot::strategy_live::testing
