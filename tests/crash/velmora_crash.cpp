// Kills a busy paper session of the real velmora-cli with SIGKILL at random moments, again and again on the same
// data folder, and after every restart checks that the folder came through: a sound database, every trade and
// fill the replies reported still there and none twice, open positions and cycles that make sense, the bots that
// ran running again, and no note of a state that could not be read. With --live, a live session on the fake
// Binance instead: after every restart with the vault unlocked, every position on the fake is in the book and
// protected, every resting order one the book knows, and no order was sent twice.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/binance.hpp"
#include "fakes/cli.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/signal_json.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

using json::Value;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: velmora-crash [--live] [--kills N] [--seed N|random] [--keep DIR]\n"
    "  Drives velmora-cli (paper signal bots, a DCA and a grid bot on one-minute bars, backtests, a settings\n"
    "  import, user trades) against local fakes, kills it with SIGKILL at a moment drawn from the seed, starts it\n"
    "  again on the same data folder and checks what it restored; N times (default 10, seed 1).\n"
    "  Long form: --kills 100 --seed random (the seed used is printed first). Needs the Secret Service: run it\n"
    "  under tests/with-keyring. --keep DIR keeps the data folder and the reply log there.\n"
    "  --live: a live session on the fake Binance instead (the futures bot armed live on signals, a live DCA\n"
    "  strategy on one-minute bars); after every restart the vault is unlocked and every position on the fake\n"
    "  must be in the book and protected, every resting order one the book knows, no order sent twice.\n";

// Codes of a stored state that was set aside at start: none may appear, nothing here is damaged on purpose.
const std::set<std::string> kUnreadable = {
    "restoreRowUnreadable", "cycleRestoreFailed",   "liveStateUnreadable",        "restoreLiveBlocked",
    "botNotResumed",        "riskConfigUnreadable", "telegramSettingsUnreadable", "storedStateSetAside"};

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

bool finite_positive(const Value& v) { return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0; }

// Counts the invariants checked, by kind, and names each one that failed.
struct Verdicts {
  std::map<std::string, std::size_t> checked;
  std::vector<std::string> failed;
  std::string context;  // which restart
  void check(bool holds, const std::string& kind, const std::string& detail = {}) {
    ++checked[kind];
    if (holds) return;
    failed.push_back(kind + context + (detail.empty() ? "" : ": " + detail));
    std::cerr << "FAILED: " << failed.back() << "\n";
  }
  std::size_t total() const {
    std::size_t n = 0;
    for (const auto& [kind, count] : checked) n += count;
    return n;
  }
};

// The database file through a read-only connection of its own, as another program would open it.
class ReadOnlyDb {
 public:
  explicit ReadOnlyDb(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    if (db_) sqlite3_busy_timeout(db_, 5000);
  }
  ~ReadOnlyDb() { sqlite3_close(db_); }
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
  bool open() const { return db_ != nullptr; }
  // The first column of every row as text; an entry "error: …" when the statement fails.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"error: " + message()};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    if (rc != SQLITE_DONE) out.push_back("error: " + message());
    sqlite3_finalize(st);
    return out;
  }

 private:
  std::string message() const { return sqlite3_errmsg(db_); }
  sqlite3* db_ = nullptr;
};

// What the replies reported before a kill: each of it was committed by then and must be found after the restart.
struct Reported {
  std::map<std::string, Value> trades;          // "<signalId>|<botKind>"; null for a close whose trade was not listed
  std::set<std::string> opened;                 // positions reported open
  std::set<std::string> fills;                   // "<botId>|<clientId>|<ts>"
  std::map<std::string, std::set<std::int64_t>> closed_cycles;  // bot id -> seq
  std::vector<std::string> backtests;  // in the order saved
  bool futures_running = false;
  std::map<std::string, std::string> strategy_state;  // bot id -> last run state
  std::size_t signals_sent = 0, user_trades = 0, user_closes = 0, imports = 0;
};

std::string trade_key(const Value& t) { return t.value("signalId", "") + "|" + t.value("botKind", ""); }

// The database through a read-only connection of its own once the program answers: sound, and no trade stored
// twice. A look that the kill overtook is left out, as the log may not be recovered yet.
void check_database(Verdicts& v, const std::filesystem::path& home, const std::atomic<bool>& fired) {
  ReadOnlyDb db(home / "com.ostrelquarven.velm" / "velm.db");
  const bool open = db.open();
  const auto integrity = open ? db.column("PRAGMA integrity_check") : std::vector<std::string>{};
  const auto twice = open ? db.column("SELECT signal_id || '|' || bot_kind FROM trades "
                                      "GROUP BY signal_id, bot_kind HAVING COUNT(*) > 1")
                          : std::vector<std::string>{};
  const auto fills = open ? db.column("SELECT client_id FROM strategy_fills WHERE kind = 'fill' "
                                      "GROUP BY bot_id, client_id, ts HAVING COUNT(*) > 1")
                          : std::vector<std::string>{};
  if (fired) return;
  v.check(open, "the database opens read-only");
  v.check(integrity == std::vector<std::string>{"ok"}, "PRAGMA integrity_check is ok",
          integrity.empty() ? "" : integrity[0]);
  v.check(twice.empty(), "no trade stored twice", twice.empty() ? "" : twice[0]);
  v.check(fills.empty(), "no strategy fill stored twice", fills.empty() ? "" : fills[0]);
}

// One program at a time on the data folder: started, checked, set up and put to work until a kill drawn from the
// seed, then started again. The sessions say what is checked, set up and done.
class Driver {
 public:
  Driver(std::mt19937_64& rng, const std::filesystem::path& home, std::ofstream& log)
      : rng_(rng), home_(home), log_(log) {}
  virtual ~Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::size_t kills() const { return kills_; }

  // One run of the program: start, check what it restored, set up what is missing, then work until the kill.
  void run(Verdicts& v, std::chrono::milliseconds until_kill) {
    start_program();
    v.check(cli_->started(), "the program starts");
    if (!cli_->started()) return;
    alive_ = true;
    fired_ = false;
    hold_kill_ = hold_kill_at_start();
    // The kill may come at any moment: while the program restores, while it is checked, set up or at work. A
    // session may hold it back until its work has come to a state worth killing; it comes as long after that.
    std::thread killer([this, pid = cli_->pid(), until_kill] {
      auto at = Clock::now() + until_kill;
      while (alive_ && (hold_kill_ || Clock::now() < at)) {
        if (hold_kill_) at = Clock::now() + until_kill;
        std::this_thread::sleep_for(5ms);
      }
      if (!alive_) return;
      fired_ = true;
      ::kill(pid, SIGKILL);
    });
    if (kills_ > 0) check_restored(v);
    set_up();
    while (alive_) work();
    killer.join();
    v.check(fired_, "the program runs until it is killed", "it ended, status " + std::to_string(cli_->finish(5s)));
    if (!fired_) return;
    cli_->kill_now();
    ++kills_;
    killed();
  }

  // A last clean start: the program still starts and stops with status 0 on the folder.
  void close_cleanly(Verdicts& v) {
    start_program();
    alive_ = cli_->started();
    fired_ = false;
    if (alive_) check_restored(v);
    v.check(cli_->finish(60s) == 0, "the program stops cleanly after the last restart");
  }

 protected:
  virtual void check_restored(Verdicts& v) = 0;
  virtual void set_up() = 0;
  virtual void work() = 0;
  virtual void killed() {}
  virtual bool hold_kill_at_start() { return false; }
  virtual std::string api_base() const = 0;
  virtual fakes::ExchangePrices& prices() = 0;

  // Each start finds the clock a minute on, as after a crash and a restart a minute later, and the exchange's
  // clock with it: the strategy bots get a new one-minute bar at every start, so that they step on every run.
  void start_program() {
    offset_ms_ += 60'000;
    prices().binance().set_skew_ms(offset_ms_);
    cli_ = std::make_unique<fakes::CliProcess>(
        std::vector<std::pair<std::string, std::string>>{{"XDG_DATA_HOME", home_.string()},
                                                         {"VELMORA_API_BASE", api_base()},
                                                         {"VELMORA_TEST_ENDPOINTS", prices().test_endpoints()},
                                                         {"VELMORA_TEST_CLOCK_OFFSET_MS", std::to_string(offset_ms_)}},
        home_ / "stderr.log");
  }
  std::uint64_t program_ms() const { return wall_ms() + static_cast<std::uint64_t>(offset_ms_); }

  // A signal on the maker's stream at `price`, long or short as drawn, its stop and target 3 % away.
  void send_signal(fakes::MakerService& svc, const std::string& symbol, double price) {
    const std::uint64_t now = program_ms();
    auto signal = fakes::signal_json("crash-" + std::to_string(++serial_), symbol, now - 2'000, now + 3'600'000);
    const bool up = std::bernoulli_distribution(0.5)(rng_);
    signal["direction"] = up ? "long" : "short";
    signal["entry"] = price;
    signal["sl"] = price * (up ? 0.97 : 1.03);
    signal["tp"] = {price * (up ? 1.03 : 0.97)};
    svc.send_event("signal", signal.dump());
  }

  // A reply's "ok" value; null for an error, nothing (and the run over) when the program gave no reply.
  std::optional<Value> call(const std::string& command, const Value& payload = Value::object()) {
    if (!alive_) return std::nullopt;
    last_error_.clear();
    const std::string line = cli_->call(command, payload.dump(), 60s);
    log_ << command << " " << payload.dump() << "\n  -> " << line << "\n";
    if (line.empty()) {
      alive_ = false;
      return std::nullopt;
    }
    const auto v = Value::parse(line, nullptr, false);
    if (v.is_object() && v.contains("ok")) return v["ok"];
    last_error_ = v.is_object() && v.contains("err") && v["err"].is_string() ? v["err"].get<std::string>() : line;
    return Value();
  }

  std::mt19937_64& rng_;
  std::filesystem::path home_;
  std::ofstream& log_;
  std::unique_ptr<fakes::CliProcess> cli_;
  std::atomic<bool> alive_ = false;  // the program answers
  std::atomic<bool> fired_ = false;  // the kill was sent
  std::atomic<bool> hold_kill_ = false;  // the kill waits
  std::int64_t offset_ms_ = 0;
  std::uint64_t serial_ = 0;
  std::size_t kills_ = 0;
  std::string last_error_;  // of the last reply that was an error
};

class Session final : public Driver {
 public:
  Session(std::mt19937_64& rng, const std::filesystem::path& home, std::ofstream& log) : Driver(rng, home, log) {
    svc_.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    svc_.serve_btc_macro(R"({"price":65000,"trend":"up","market_phase":"markup"})");
    svc_.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}]})");
    svc_.serve_depth("BTCUSDT", 5e5, 5e5);
    svc_.serve_candles(fakes::MakerService::random_walk(3'600'000, 24 * 40, 7, wall_ms()));
    auto& binance = prices_.binance();
    binance.set_futures_symbols({fakes::FakeBinance::symbol_entry("BTCUSDT"),
                                 fakes::FakeBinance::symbol_entry("ETHUSDT"),
                                 fakes::FakeBinance::symbol_entry("SOLUSDT")});
    // Sawtooth bars from an hour ago on, 20 up to 44.5 by 0.5 a minute and back: each bar crosses grid levels and
    // takes the DCA's profit, each fall fills its safety orders and stops the grid out.
    const std::uint64_t first = (wall_ms() / 60'000 - 60) * 60'000;
    binance.set_kline_series("ETHUSDT", "1m", {.first_open = first, .base = 20});
    binance.set_kline_series("SOLUSDT", "1m", {.first_open = first, .base = 20});
    binance.set_price(fakes::FakeBinance::kFutures, "ETHUSDT", 30);
    binance.set_price(fakes::FakeBinance::kFutures, "SOLUSDT", 30);
    move_price(100);
  }

  Reported& reported() { return seen_; }

 private:
  std::string api_base() const override { return svc_.base_url(); }
  fakes::ExchangePrices& prices() override { return prices_; }

  void move_price(double p) {
    price_ = p;
    prices_.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", p);
    prices_.set_price(fakes::ExchangePrices::kBinanceSpot, "BTCUSDT", p);
  }

  // Everything the session needs, whatever a kill left undone: signed in, the futures bot running, both strategy
  // bots made and started, the signal stream connected.
  void set_up() override {
    auto restored = call("membership_restore");
    if (restored && restored->value("authenticated", false) != true)
      call("membership_login", {{"email", "ann@example.com"}, {"password", "pw"}});
    call("risk_set_balance", {{"balance", 10000}});
    if (auto status = call("bot_status"); status && status->value("futuresRunning", false) != true) {
      if (auto config = call("bot_default_config", {{"kind", "futures"}, {"exchangeId", "binance"}});
          config && config->is_object()) {
        (*config)["maxPositions"] = 6;
        call("bot_configure", {{"config", *config}});
      }
      if (auto started = call("bot_start", {{"kind", "futures"}}); started && started->is_object())
        seen_.futures_running = started->value("futuresRunning", false);
    }
    for (const auto& [kind, symbol] : {std::pair{"dca", "ETHUSDT"}, std::pair{"grid", "SOLUSDT"}}) {
      const std::string name = std::string("crash ") + kind;
      std::string id = strategy_id(name);
      if (id.empty() && alive_) {
        auto config = call("strategy_default", {{"kind", kind}, {"exchangeId", "binance"}, {"symbol", symbol}});
        if (!config || !config->is_object()) continue;
        (*config)["name"] = name;
        (*config)["budget"] = 1000;
        // Nothing may stop them by rule, so that a bot found stopped after a restart is the restore's doing: the
        // sawtooth's falls would trip their drawdown limits and the portfolio's breaker.
        (*config)["pauseOnBtcBreak"] = false;
        (*config)["portfolioBreaker"] = false;
        (*config)["maxDrawdownPct"] = nullptr;
        // A profit several bars away keeps DCA cycles open across kills, their safety orders filled on the falls.
        if (std::string_view(kind) == "dca") (*config)["params"]["tpPct"] = 10.0;
        if (auto made = call("strategy_create", {{"config", *config}}); made && made->is_object())
          id = made->value("id", "");
      }
      if (id.empty()) continue;
      if (const auto& state = seen_.strategy_state[id]; state.empty() || state == "stopped")
        if (auto started = call("strategy_start", {{"id", id}}); started && started->is_object())
          seen_.strategy_state[id] = started->value("runState", "");
    }
    call("signal_connect");
  }

  std::string strategy_id(const std::string& name) {
    if (auto list = call("strategy_list"); list && list->is_array())
      for (const auto& b : *list)
        if (b.value("name", "") == name) return b.value("id", "");
    return {};
  }

  // One step of work drawn from the seed, then the reads that log what is committed.
  void work() override {
    // Weights of: a signal, a price move, a user trade, a user close, a backtest, an import, a pause.
    std::discrete_distribution<int> step({4, 3, 2, 2, 0.25, 1, 3});
    switch (step(rng_)) {
      case 0: {  // a signal from the maker's stream at the present price
        send_signal(svc_, "BTCUSDT", price_);
        ++seen_.signals_sent;
        break;
      }
      case 1: {  // the price moves through the stops or targets of what is open, or back
        const double levels[] = {100, 96, 104};
        move_price(levels[std::uniform_int_distribution<int>(0, 2)(rng_)]);
        break;
      }
      case 2: {  // the user opens a paper trade
        const bool up = std::bernoulli_distribution(0.5)(rng_);
        const Value request = {{"kind", "futures"},    {"symbol", "BTCUSDT"},
                               {"direction", up ? "long" : "short"},
                               {"notionalUsdt", 20},   {"takeProfit", price_ * (up ? 1.05 : 0.95)},
                               {"stopLoss", price_ * (up ? 0.95 : 1.05)}};
        if (auto opened = call("bot_open_trade", {{"request", request}}); opened && opened->is_object()) {
          seen_.opened.insert(trade_key(*opened));
          ++seen_.user_trades;
        }
        break;
      }
      case 3: {  // the user closes one open position
        auto status = call("bot_status");
        if (!status || !status->is_object() || (*status)["openPositions"].empty()) break;
        const auto& open = (*status)["openPositions"];
        const auto& p = open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng_)];
        if (auto closed = call("bot_close_position", {{"signalId", p["signalId"]}, {"kind", p["botKind"]}});
            closed && closed->is_object()) {
          seen_.trades.emplace(trade_key(p), Value());  // its trade is recorded by the time of the reply
          ++seen_.user_closes;
        }
        break;
      }
      case 4: {  // a short backtest, saved
        Value config = call("strategy_default", {{"kind", "dca"}, {"exchangeId", "binance"}, {"symbol", "BTCUSDT"}})
                           .value_or(Value());
        if (!config.is_object()) break;
        const std::uint64_t now = wall_ms();
        const Value run = {{"config", config},          {"symbol", "BTCUSDT"}, {"market", "futures"},
                           {"interval", "1h"},          {"startMs", now - 30 * 86'400'000ull},
                           {"endMs", now},              {"runToken", "crash" + std::to_string(++serial_)}};
        if (auto stored = call("backtest_run", run); stored && stored->is_object() && stored->contains("id"))
          seen_.backtests.push_back((*stored)["id"].get<std::string>());
        break;
      }
      case 5: {  // the settings exported and imported again: the signal bots and risk settings only
        auto text = call("settings_export");
        if (!text || !text->is_string()) break;
        auto doc = Value::parse(text->get<std::string>(), nullptr, false);
        if (doc.is_discarded()) break;
        doc["strategyBots"] = Value::array();
        if (auto report = call("settings_import", {{"json", doc.dump()}}); report && report->is_object()) ++seen_.imports;
        break;
      }
      default:
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 600)(rng_)));
    }
    note_committed();
  }

  // The reads whose replies say what the store holds now.
  void note_committed() {
    if (auto trades = call("trades_list", {{"limit", 1000000}}); trades && trades->is_array())
      for (const auto& t : *trades) seen_.trades[trade_key(t)] = t;
    if (auto status = call("bot_status"); status && status->is_object()) {
      seen_.futures_running = status->value("futuresRunning", false);
      for (const auto& p : (*status)["openPositions"]) seen_.opened.insert(trade_key(p));
    }
    if (auto list = call("strategy_list"); list && list->is_array())
      for (const auto& b : *list) seen_.strategy_state[b.value("id", "")] = b.value("runState", "");
    for (const auto& [id, state] : seen_.strategy_state) {
      if (auto fills = call("strategy_fills", {{"id", id}, {"limit", 1000000}}); fills && fills->is_array())
        for (const auto& f : *fills) seen_.fills.insert(fill_key(id, f));
      if (auto cycles = call("strategy_cycles", {{"id", id}, {"limit", 1000000}}); cycles && cycles->is_array())
        for (const auto& c : *cycles)
          if (!c.value("closedAt", Value()).is_null()) seen_.closed_cycles[id].insert(c.value("seq", std::int64_t{0}));
    }
  }

  static std::string fill_key(const std::string& bot, const Value& f) {
    return bot + "|" + f.value("clientId", "") + "|" + std::to_string(f.value("ts", std::int64_t{0}));
  }

  // An open cycle against its own fills: finite, positive figures; a DCA cycle's average entry is that of its
  // base and safety fills, and its count of safety orders theirs.
  static void check_open_cycle(Verdicts& v, const Value& c, const std::vector<Value>& fills) {
    const std::string what = c.dump();
    v.check(finite_positive(c["anchorPrice"]) && finite_positive(c["sizeFactor"]) &&
                c["maxNotional"].is_number() && std::isfinite(c["maxNotional"].get<double>()) &&
                c["maxNotional"].get<double>() >= 0 && (c["avgEntry"].is_null() || finite_positive(c["avgEntry"])),
            "open cycle's prices and sizes finite, of their sign", what);
    if (!c["soFilled"].is_number()) return;  // a grid cycle: its fills buy and sell around the levels
    double quote = 0, qty = 0;
    std::set<std::string> safety;
    for (const auto& f : fills) {
      const std::string client = f.value("clientId", "");
      const std::string label = client.substr(client.rfind('-') + 1);
      if (label != "base" && !label.starts_with("so")) continue;
      v.check(finite_positive(f["price"]) && finite_positive(f["qty"]), "DCA entry fill finite and positive", f.dump());
      quote += f.value("price", 0.0) * f.value("qty", 0.0);
      qty += f.value("qty", 0.0);
      if (label.starts_with("so")) safety.insert(label);
    }
    v.check(c["soFilled"].get<std::int64_t>() == static_cast<std::int64_t>(safety.size()),
            "DCA cycle's safety orders those of its fills", std::to_string(safety.size()) + " in the fills: " + what);
    if (qty > 0 && finite_positive(c["avgEntry"]))
      v.check(std::abs(c["avgEntry"].get<double>() - quote / qty) <= 1e-6 * quote / qty,
              "DCA cycle's average entry that of its fills", std::to_string(quote / qty) + " from the fills: " + what);
  }

  // The newest backtests reported that must still be listed: the store keeps its newest 50, and runs saved
  // just before a kill, their replies lost, count among them.
  static constexpr std::size_t kBacktestsChecked = 40;

  // Everything checked after a restart, before the session does anything.
  void check_restored(Verdicts& v) override {
    v.context = " (after kill " + std::to_string(kills_) + ")";
    const auto trades = call("trades_list", {{"limit", 1000000}});
    if (!trades) return;  // killed already: the next start checks
    if (!trades->is_array()) return v.check(false, "trades_list answers");
    check_database(v, home_, fired_);

    std::set<std::string> listed;
    for (const auto& t : *trades) v.check(listed.insert(trade_key(t)).second, "trade listed once", trade_key(t));
    for (const auto& [key, t] : seen_.trades) v.check(listed.contains(key), "committed trade kept", key);

    const auto status = call("bot_status");
    if (!status) return;
    if (!status->is_object()) return v.check(false, "bot_status answers");
    if (seen_.futures_running) v.check(status->value("futuresRunning", false), "the futures bot runs again");
    std::set<std::string> open;
    for (const auto& p : (*status)["openPositions"]) {
      open.insert(trade_key(p));
      v.check(!listed.contains(trade_key(p)), "open position not one closed before", trade_key(p));
      const bool is_long = p.value("direction", "") == "long";
      const bool sized = finite_positive(p["entry"]) && finite_positive(p["qty"]) && finite_positive(p["notionalUsdt"]);
      v.check(sized, "open position's entry, quantity and size finite and positive", p.dump());
      if (!sized) continue;
      const double entry = p["entry"].get<double>();
      if (p.value("partialFraction", 0.0) == 0.0)
        v.check(std::abs(p["qty"].get<double>() * entry - p["notionalUsdt"].get<double>()) <=
                    1e-6 * p["notionalUsdt"].get<double>(),
                "open position's quantity that of its size at its entry", p.dump());
      if (finite_positive(p["tp"]))
        v.check(is_long == (p["tp"].get<double>() > entry), "open position's target on its side", p.dump());
      if (finite_positive(p["sl"]) && !p.value("stopAtBreakeven", false) && !p.value("breakevenArmed", false))
        v.check(is_long == (p["sl"].get<double>() < entry), "open position's stop on its side", p.dump());
    }
    for (const auto& key : seen_.opened)
      v.check(open.contains(key) || listed.contains(key), "a position reported open is open or its trade kept", key);
    for (const auto& s : (*status)["recentSkips"])
      v.check(!kUnreadable.contains(s.value("reason", "")), "no note of an unreadable state", s.dump());
    if (auto notes = call("strategy_notes"); notes && notes->is_array())
      for (const auto& n : *notes)
        v.check(!kUnreadable.contains(n.value("key", "")), "no strategy state set aside", n.dump());

    const auto list = call("strategy_list");
    if (!list) return;
    if (!list->is_array()) return v.check(false, "strategy_list answers");
    std::map<std::string, std::string> states;
    for (const auto& b : *list) states[b.value("id", "")] = b.value("runState", "");
    for (const auto& [id, before] : seen_.strategy_state) {
      if (before == "armed" || before == "inCycle")
        v.check(states[id] == "armed" || states[id] == "inCycle" || states[id] == "paused",
                "strategy bot runs again", id + ": " + before + " before, " + states[id] + " now");
      const auto fills = call("strategy_fills", {{"id", id}, {"limit", 1000000}});
      const auto cycles = call("strategy_cycles", {{"id", id}, {"limit", 1000000}});
      if (!fills || !cycles) return;
      if (!fills->is_array() || !cycles->is_array()) return v.check(false, "strategy_fills and strategy_cycles answer", id);
      std::set<std::string> now;
      std::map<std::int64_t, std::vector<Value>> by_seq;
      for (const auto& f : *fills) {
        now.insert(fill_key(id, f));
        by_seq[f.value("seq", std::int64_t{0})].push_back(f);
      }
      for (const auto& key : seen_.fills)
        if (key.starts_with(id + "|")) v.check(now.contains(key), "committed strategy fill kept", key);
      std::set<std::int64_t> seqs;
      for (const auto& c : *cycles) {
        const auto seq = c.value("seq", std::int64_t{0});
        v.check(seqs.insert(seq).second, "cycle listed once", id + " " + std::to_string(seq));
        if (!c.value("closedAt", Value()).is_null()) continue;
        v.check(!seen_.closed_cycles[id].contains(seq), "a closed cycle stays closed", c.dump());
        check_open_cycle(v, c, by_seq[seq]);
      }
      for (const auto seq : seen_.closed_cycles[id])
        v.check(seqs.contains(seq), "closed cycle kept", id + " " + std::to_string(seq));
    }

    const auto listed_runs = call("backtest_list");
    if (!listed_runs) return;
    std::set<std::string> runs;
    if (listed_runs->is_array())
      for (const auto& r : *listed_runs) runs.insert(r.value("id", ""));
    const auto& saved = seen_.backtests;
    for (auto it = saved.size() > kBacktestsChecked ? saved.end() - kBacktestsChecked : saved.begin(); it != saved.end();
         ++it)
      v.check(runs.contains(*it), "saved backtest kept", *it);
    v.context.clear();
  }

  fakes::MakerService svc_;
  fakes::ExchangePrices prices_;
  double price_ = 100;
  Reported seen_;
};

// What the live session counts, for its figures.
struct LiveFigures {
  std::size_t kills_met_position = 0;  // the fake held a position when the kill came
  std::size_t checks_met_position = 0;  // a check after a restart found a position on the fake
  std::size_t positions_checked = 0;
  std::size_t signals_sent = 0, user_closes = 0, rearmed = 0, strategy_rearmed = 0;
  std::map<std::string, std::size_t> refusals;  // command|error of the set-up's commands
};

// A live session against the fake Binance futures account behind a trade-only key: the futures bot armed live
// takes signals on two symbols, a live DCA strategy trades a third on fast one-minute bars. After every restart
// the vault is unlocked as the user would, and once the recovery has run every position the fake holds must be
// in the book and protected there, every order resting on the fake one the book knows, and no order sent twice.
class LiveSession final : public Driver {
 public:
  static constexpr const char* kPassword = "correct horse battery";
  static constexpr const char* kStrategyName = "crash live dca";
  static constexpr std::array<const char*, 2> kSignalSymbols = {"BTCUSDT", "BNBUSDT"};
  static constexpr const char* kStrategySymbol = "ETHUSDT";

  LiveSession(std::mt19937_64& rng, const std::filesystem::path& home, std::ofstream& log) : Driver(rng, home, log) {
    svc_.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    svc_.serve_btc_macro(R"({"price":65000,"trend":"up","market_phase":"markup"})");
    svc_.serve_funding_rates(
        R"({"rates":[{"symbol":"BTCUSDT","rate":0.01},{"symbol":"BNBUSDT","rate":0.01},{"symbol":"ETHUSDT","rate":0.01}]})");
    for (const auto* symbol : kSignalSymbols) svc_.serve_depth(symbol, 5e5, 5e5);
    auto& binance = prices_.binance();
    binance.add_hmac_key("hmac-key", "hmac-secret");
    binance.set_key_restrictions("hmac-key", fakes::FakeBinance::restrictions(
                                                 false, false, false, true, true,
                                                 static_cast<std::int64_t>(wall_ms()) - 10 * 86'400'000ll));
    const fakes::FakeBinance::Rules rules{.tick = "0.01", .min_notional = "5"};
    binance.set_futures_symbols({fakes::FakeBinance::symbol_entry("BTCUSDT", rules),
                                 fakes::FakeBinance::symbol_entry("BNBUSDT", rules),
                                 fakes::FakeBinance::symbol_entry(kStrategySymbol, rules)});
    binance.account().enable(10'000);
    // The strategy's sawtooth bars from an hour ago on (20 up to 44.5 by 0.5 a minute, then back to 20); the
    // exchange trades at the price of the forming bar.
    series_first_ = (wall_ms() / 60'000 - 60) * 60'000;
    binance.set_kline_series(kStrategySymbol, "1m", {.first_open = series_first_, .base = 20});
    for (const auto* symbol : kSignalSymbols) move_price(symbol, base_of(symbol));
    follow_bars();
    // The first start comes 45 s into a minute on the program's clock, so that the strategy started in its
    // set-up sees the next bar open soon after and opens its cycle when that bar closes.
    offset_ms_ = static_cast<std::int64_t>((45'000 + 60'000 - wall_ms() % 60'000) % 60'000) - 60'000;
  }

  const LiveFigures& figures() const { return figures_; }

  // After the last clean start: no order was ever sent twice.
  void check_orders_once(Verdicts& v) { check_client_ids(v); }

 private:
  std::string api_base() const override { return svc_.base_url(); }
  fakes::ExchangePrices& prices() override { return prices_; }
  fakes::FakeFuturesAccount& account() { return prices_.binance().account(); }

  static double base_of(const std::string& symbol) { return symbol == "BTCUSDT" ? 100 : 50; }

  void move_price(const std::string& symbol, double p) {
    price_[symbol] = p;
    prices_.set_price(fakes::ExchangePrices::kBinanceFutures, symbol, p);
    prices_.set_price(fakes::ExchangePrices::kBinanceSpot, symbol, p);
    account().set_price(symbol, p);
  }
  // The strategy symbol's price is that of its forming bar on the exchange's clock.
  void follow_bars() {
    const std::uint64_t now = prices_.binance().server_time_ms();
    const std::uint64_t k = now > series_first_ ? (now - series_first_) / 60'000 : 0;
    const double p = 20 + static_cast<double>(k % 50) * 0.5;
    if (price_[kStrategySymbol] != p) move_price(kStrategySymbol, p);
  }

  std::vector<std::string> held_symbols() {
    std::vector<std::string> out;
    for (const std::string symbol : {"BTCUSDT", "BNBUSDT", kStrategySymbol})
      if (const auto p = account().position(symbol); p && p->amt != 0) out.push_back(symbol);
    return out;
  }

  void killed() override {
    log_fake("at the kill");
    if (!held_symbols().empty()) ++figures_.kills_met_position;
  }
  // The fake's positions and resting orders into the reply log.
  void log_fake(const std::string& when) {
    log_ << "# fake " << when << ":";
    for (const auto& symbol : held_symbols()) log_ << " " << symbol << " " << account().position(symbol)->amt;
    for (const auto& a : account().resting())
      log_ << " | " << a.symbol << " " << a.type << " " << a.trigger << " #" << a.id;
    log_ << "\n";
  }
  // A strategy cycle opens only on a bar that opened after the strategy was started, a minute or two of one run:
  // in the first run and every eighth after it, while the strategy holds nothing, the kill waits for its
  // position (or two and a half minutes).
  bool hold_kill_at_start() override {
    run_started_ = Clock::now();
    const auto p = account().position(kStrategySymbol);
    return kills_ % 8 == 0 && !(p && p->amt != 0);
  }
  void release_kill() {
    if (!hold_kill_) return;
    const auto p = account().position(kStrategySymbol);
    if ((p && p->amt != 0) || Clock::now() - run_started_ > 150s) hold_kill_ = false;
  }

  // A command of the set-up whose refusal is noted (and printed with the figures) rather than a failure: the
  // program may refuse for a reason of its own, which the reply log then shows.
  std::optional<Value> step(const std::string& command, const Value& payload = Value::object()) {
    auto r = call(command, payload);
    if (r && r->is_null() && !last_error_.empty()) ++figures_.refusals[command + "|" + last_error_];
    return r;
  }

  // Signed in, the vault open with the key in it: from scratch on the first run, from the keyring after that.
  bool open_vault() {
    auto restored = call("membership_restore");
    if (!restored) return false;
    if (restored->value("authenticated", false) != true)
      step("membership_login", {{"email", "ann@example.com"}, {"password", "pw"}});
    auto vault = call("vault_status");
    if (!vault || !vault->is_object()) return false;
    const std::string state = vault->value("state", "");
    if (state == "absent") vault = step("vault_create", {{"password", kPassword}});
    else if (state == "locked") vault = step("vault_unlock", {{"password", kPassword}});
    if (!vault || !vault->is_object() || vault->value("state", "") != "unlocked") return false;
    if (vault->value("credentialCount", std::uint64_t{0}) == 0)
      step("vault_add_credential", {{"input",
                                     {{"exchangeId", "binance"},
                                      {"label", "main"},
                                      {"apiKey", "hmac-key"},
                                      {"apiSecret", "hmac-secret"}}}});
    return alive_;
  }

  std::uint64_t engine_ticks() {
    const auto s = call("bot_status");
    return s && s->is_object() ? s->value("engineTicks", std::uint64_t{0}) : 0;
  }
  // Until the engine has finished `n` more ticks (a tick comes every 4 s), for at most a minute.
  bool wait_ticks(std::uint64_t n) {
    const std::uint64_t until = engine_ticks() + n;
    const auto bound = Clock::now() + 60s;
    while (alive_ && Clock::now() < bound) {
      if (engine_ticks() >= until) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // What disagrees between the fake's account and the book: each problem by the invariant's name.
  std::vector<std::pair<std::string, std::string>> disagreements(std::size_t& held) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto status = call("bot_status");
    const auto rows = call("strategy_live_status");
    if (!status || !rows) return {};
    if (!status->is_object() || !rows->is_array()) return {{"bot_status and strategy_live_status answer", ""}};
    const auto resting = account().resting();
    std::optional<Value> row;
    for (const auto& r : *rows)
      if (r.value("botId", "") == strategy_id_) row = r;
    std::set<std::int64_t> known;
    for (const auto& p : (*status)["openPositions"])
      for (const auto* key : {"stopAlgoId", "tpAlgoId"})
        if (p.contains(key) && p[key].is_number()) known.insert(p[key].get<std::int64_t>());
    const auto is_resting_stop = [&](const std::string& symbol, std::int64_t id) {
      return std::ranges::any_of(resting, [&](const auto& a) {
        return a.id == id && a.symbol == symbol && a.type == "STOP_MARKET";
      });
    };
    held = 0;
    for (const auto& symbol : held_symbols()) {
      ++held;
      const double amt = account().position(symbol)->amt;
      const std::string what = symbol + " " + std::to_string(amt);
      if (symbol == kStrategySymbol) {
        const bool booked = row && row->value("enabled", false) &&
                            std::abs(row->value("realQty", 0.0) - amt) <= 1e-9 * std::abs(amt);
        if (!booked) out.emplace_back("a fake position is in the book", what + ": " + (row ? row->dump() : "no row"));
        const bool stopped = row && (*row)["stopPrice"].is_number() &&
                             std::ranges::any_of(resting, [&](const auto& a) {
                               return a.symbol == symbol && a.type == "STOP_MARKET" &&
                                      a.side == (amt > 0 ? "SELL" : "BUY") &&
                                      a.trigger == (*row)["stopPrice"].get<double>();
                             });
        if (!stopped) out.emplace_back("a fake position is protected", what + ": " + (row ? row->dump() : "no row"));
        continue;
      }
      std::optional<Value> booked;
      for (const auto& p : (*status)["openPositions"])
        if (p.value("symbol", "") == symbol && p.value("live", false) &&
            (p.value("direction", "") == "long") == (amt > 0) &&
            std::abs(p.value("qty", 0.0) - std::abs(amt)) <= 1e-9 * std::abs(amt))
          booked = p;
      if (!booked) {
        out.emplace_back("a fake position is in the book", what);
        continue;
      }
      if (booked->value("unprotected", false) || !(*booked)["stopAlgoId"].is_number() ||
          !is_resting_stop(symbol, (*booked)["stopAlgoId"].get<std::int64_t>()))
        out.emplace_back("a fake position is protected", what + ": " + booked->dump());
    }
    for (const auto& a : resting) {
      const bool strategy_stop = a.symbol == kStrategySymbol && row && (*row)["stopPrice"].is_number() &&
                                 a.type == "STOP_MARKET" && a.trigger == (*row)["stopPrice"].get<double>();
      if (!strategy_stop && !known.contains(a.id))
        out.emplace_back("an order resting on the fake is one the book knows",
                         a.symbol + " " + a.type + " " + std::to_string(a.trigger) + " #" + std::to_string(a.id));
    }
    for (const auto& o : account().orders())
      if (o.status == "NEW" || o.status == "PARTIALLY_FILLED")
        out.emplace_back("an order resting on the fake is one the book knows", o.symbol + " " + o.client_id);
    return out;
  }

  // Every new order's client id once among the fake's requests: no entry, no strategy order sent twice.
  void check_client_ids(Verdicts& v) {
    std::map<std::string, std::size_t> seen;
    for (const auto& r : prices_.binance().requests(fakes::FakeBinance::kFutures, "POST", "/fapi/v1/order"))
      if (const auto cid = fakes::query_value(r.query, "newClientOrderId"); !cid.empty()) ++seen[cid];
    for (const auto& [cid, n] : seen)
      v.check(n == 1, cid.starts_with("vq") ? "no entry sent twice" : "no order sent twice",
              cid + " " + std::to_string(n) + " times");
  }

  void check_restored(Verdicts& v) override {
    v.context = " (after kill " + std::to_string(kills_) + ")";
    log_fake("at the restart");
    if (!open_vault()) {
      if (alive_) v.check(false, "the vault unlocks after the restart", last_error_);
      return v.context.clear();
    }
    check_database(v, home_, fired_);
    // The unlock's first tick settles the entries and reconciles; a tick under way at the unlock may have passed
    // its steps, the next one may not. Then the book and the fake must agree within a few more ticks (the engine
    // runs on while they are compared).
    if (!wait_ticks(2)) {
      if (alive_) v.check(false, "the engine ticks after the unlock");
      return v.context.clear();
    }
    std::vector<std::pair<std::string, std::string>> problems;
    std::size_t held = 0;
    const auto bound = Clock::now() + 20s;
    do {
      problems = disagreements(held);
      if (problems.empty() || !alive_) break;
      std::this_thread::sleep_for(500ms);
    } while (Clock::now() < bound);
    if (!alive_) return v.context.clear();
    log_fake("at the check");
    std::set<std::string> failed;
    for (const auto& [kind, detail] : problems) {
      v.check(false, kind, detail);
      failed.insert(kind);
    }
    if (held > 0) ++figures_.checks_met_position;
    figures_.positions_checked += held;
    for (const auto* kind : {"a fake position is in the book", "a fake position is protected"})
      if (!failed.contains(kind))
        for (std::size_t i = 0; i < held; ++i) v.check(true, kind);
    if (!failed.contains("an order resting on the fake is one the book knows"))
      v.check(true, "an order resting on the fake is one the book knows");
    check_client_ids(v);
    v.context.clear();
  }

  // As the user would after a restart: the vault opened, the futures bot armed live and started again, the
  // stream connected, the live strategy armed and started again.
  void set_up() override {
    follow_bars();
    if (kills_ == 0 && !open_vault()) return;
    step("risk_set_level", {{"level", "greedy"}});
    const auto status = call("bot_status");
    if (!status || !status->is_object()) return;
    if (!(*status)["futures"].is_object()) {
      auto config = step("bot_default_config", {{"kind", "futures"}, {"exchangeId", "binance"}});
      if (!config || !config->is_object()) return;
      (*config)["capital"] = 100.0;
      (*config)["leverage"] = 3;
      (*config)["sizing"] = "fixed";
      step("bot_configure", {{"config", *config}});
    }
    if (const auto terms = step("bot_live_terms", {{"kind", "futures"}}); terms && terms->is_object())
      if (const auto armed = step("bot_set_live", {{"kind", "futures"},
                                                   {"enabled", true},
                                                   {"confirmation", "LIVE"},
                                                   {"atRiskUsdt", (*terms)["marginAtRiskUsdt"]}});
          armed && armed->is_object())
        ++figures_.rearmed;
    step("bot_start", {{"kind", "futures"}});
    step("signal_connect");
    set_up_strategy();
  }

  void set_up_strategy() {
    if (strategy_config_.is_null()) {
      auto config = step("strategy_default", {{"kind", "dca"}, {"exchangeId", "binance"}, {"symbol", kStrategySymbol}});
      if (!config || !config->is_object()) return;
      (*config)["name"] = kStrategyName;
      (*config)["budget"] = 300;
      (*config)["params"]["maxSo"] = 3;
      // Nothing may stop it by rule, so that a strategy found stopped is the restore's doing.
      (*config)["pauseOnBtcBreak"] = false;
      (*config)["portfolioBreaker"] = false;
      (*config)["maxDrawdownPct"] = nullptr;
      // A profit several bars away keeps cycles open across kills; the sawtooth's fall stops them out.
      (*config)["params"]["tpPct"] = 10.0;
      (*config)["params"]["slPct"] = 20.0;
      strategy_config_ = *config;
    }
    if (strategy_id_.empty())
      if (auto list = call("strategy_list"); list && list->is_array())
        for (const auto& b : *list)
          if (b.value("name", "") == kStrategyName) strategy_id_ = b.value("id", "");
    const auto terms = step("strategy_live_terms", {{"config", strategy_config_}});
    if (!terms || !terms->is_object()) return;
    const Value at_risk = (*terms)["marginAtRiskUsdt"];
    if (strategy_id_.empty()) {
      const auto made = step("strategy_create_live",
                             {{"config", strategy_config_}, {"confirmation", "LIVE"}, {"atRiskUsdt", at_risk}});
      if (!made || !made->is_object()) return;
      strategy_id_ = made->value("id", "");
    } else if (const auto armed = step("strategy_arm_live",
                                       {{"id", strategy_id_}, {"confirmation", "LIVE"}, {"atRiskUsdt", at_risk}});
               armed && armed->is_array()) {
      ++figures_.strategy_rearmed;
    }
    if (auto list = call("strategy_list"); list && list->is_array())
      for (const auto& b : *list)
        if (b.value("id", "") == strategy_id_ && b.value("runState", "") == "stopped")
          step("strategy_start", {{"id", strategy_id_}});
  }

  void work() override {
    follow_bars();
    release_kill();
    // Weights of: a signal, a small move, a move through stops and targets, a user close, nothing. Each step
    // takes most of a second, so that a position lives some 20 to 40 s and kills meet it.
    std::discrete_distribution<int> kind({3, 3, 0.4, 0.2, 3});
    const std::string symbol = kSignalSymbols[std::uniform_int_distribution<std::size_t>(0, 1)(rng_)];
    const double base = base_of(symbol);
    switch (kind(rng_)) {
      case 0: {  // a signal from the maker's stream at the present price, stop and target 3 % away
        send_signal(svc_, symbol, price_[symbol]);
        ++figures_.signals_sent;
        break;
      }
      case 1: {  // within 1 % of the base: no stop or target of an entry made there is crossed
        const double levels[] = {base * 0.99, base, base * 1.01};
        move_price(symbol, levels[std::uniform_int_distribution<int>(0, 2)(rng_)]);
        break;
      }
      case 2: {  // 4 % away: through the stops or targets of what is open on the symbol
        move_price(symbol, base * (std::bernoulli_distribution(0.5)(rng_) ? 0.96 : 1.04));
        break;
      }
      case 3: {  // the user closes one live position
        auto status = call("bot_status");
        if (!status || !status->is_object() || (*status)["openPositions"].empty()) break;
        const auto& open = (*status)["openPositions"];
        const auto& p = open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng_)];
        if (auto closed = call("bot_close_position", {{"signalId", p["signalId"]}, {"kind", p["botKind"]}});
            closed && closed->is_object())
          ++figures_.user_closes;
        break;
      }
      default:
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 1200)(rng_)));
    // Reads as the window's would, logged for the replay of a failure.
    call("bot_status");
    call("strategy_live_status");
  }

  fakes::MakerService svc_;
  fakes::ExchangePrices prices_;
  std::map<std::string, double> price_;
  std::uint64_t series_first_ = 0;
  Value strategy_config_;
  std::string strategy_id_;
  Clock::time_point run_started_;
  LiveFigures figures_;
};

struct Options {
  bool live = false;
  int kills = 10;
  std::uint64_t seed = 1;
  std::filesystem::path keep;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--live") {
      o.live = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (arg == "--keep") {
      o.keep = std::string(value);
    } else if (arg == "--seed" && value == "random") {
      o.seed = std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
    } else if (arg == "--seed" || arg == "--kills") {
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
      if (arg == "--seed") o.seed = n;
      else o.kills = static_cast<int>(n);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return argc > 1 && std::string_view(argv[1]) == "--help" ? 0 : 2;
  }
  if (const auto missing = fakes::missing_private_keyring()) {
    std::cerr << missing->reason << "\n";
    return missing->fatal ? 1 : 77;
  }
  std::cout << "seed " << options->seed << ", " << options->kills << " kills" << std::endl;

  const auto folder = options->keep.empty() ? std::filesystem::temp_directory_path() /
                                                  ("velmora-crash-" + std::to_string(::getpid()))
                                            : options->keep;
  std::filesystem::remove_all(folder / "home");
  std::filesystem::create_directories(folder / "home");
  std::ofstream log(folder / "replies.log");
  std::mt19937_64 rng(options->seed);
  Verdicts verdicts;
  if (options->live) {
    LiveSession session(rng, folder / "home", log);
    for (int k = 0; k < options->kills; ++k) {
      const auto ms = std::uniform_int_distribution<int>(1'000, 30'000)(rng);
      session.run(verdicts, std::chrono::milliseconds(ms));
      std::cout << "kill " << session.kills() << " after " << ms << " ms: "
                << session.figures().kills_met_position << " kills met an open position so far" << std::endl;
    }
    session.close_cleanly(verdicts);
    session.check_orders_once(verdicts);
    const auto& f = session.figures();
    for (const auto& [kind, count] : verdicts.checked) std::cout << "  " << count << "  " << kind << "\n";
    for (const auto& [what, count] : f.refusals) std::cout << "  refused " << count << "  " << what << "\n";
    std::cout << session.kills() << " kills survived, " << verdicts.total() << " invariants checked, "
              << verdicts.failed.size() << " failed; " << f.kills_met_position << " kills met an open position, "
              << f.checks_met_position << " checks after a restart found " << f.positions_checked
              << " positions on the fake; " << f.signals_sent << " signals, " << f.user_closes << " user closes, "
              << f.rearmed << " times the futures bot and " << f.strategy_rearmed
              << " times the strategy armed again (seed " << options->seed << ")" << std::endl;
  } else {
    Session session(rng, folder / "home", log);
    for (int k = 0; k < options->kills; ++k) {
      const auto ms = std::uniform_int_distribution<int>(300, 20'000)(rng);
      session.run(verdicts, std::chrono::milliseconds(ms));
      const auto& r = session.reported();
      std::cout << "kill " << session.kills() << " after " << ms << " ms: " << r.trades.size() << " trades, "
                << r.fills.size() << " fills, " << r.backtests.size() << " backtests reported so far" << std::endl;
    }
    session.close_cleanly(verdicts);
    const auto& r = session.reported();
    for (const auto& [kind, count] : verdicts.checked) std::cout << "  " << count << "  " << kind << "\n";
    std::cout << session.kills() << " kills survived, " << verdicts.total() << " invariants checked, "
              << verdicts.failed.size() << " failed; " << r.signals_sent << " signals, " << r.user_trades
              << " user trades, " << r.user_closes << " user closes, " << r.imports << " imports, "
              << r.trades.size() << " trades, " << r.fills.size() << " fills, " << r.backtests.size()
              << " backtests (seed " << options->seed << ")" << std::endl;
  }
  if (!verdicts.failed.empty() || !options->keep.empty()) {
    std::cout << "data folder and reply log kept in " << folder << std::endl;
    return verdicts.failed.empty() ? 0 : 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
