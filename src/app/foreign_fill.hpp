#pragma once
// The foreign-fill watch: once a minute it reads the commission income of the Binance futures account and asks,
// for every fill it has not examined, whether a bot, a strategy or a protective order of the application made
// it. A fill nothing explains becomes an alarm, a line on standard error and a stop of new entries everywhere.
// Open positions and orders are never touched.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "exchange/own_orders.hpp"
#include "exchange/providers/binance_http.hpp"
#include "json/codec.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::app::foreign_fill {

namespace bh = exchange::providers::binance_http;

inline constexpr std::string_view kStateKey = "foreign_fill_state";
inline constexpr std::size_t kMaxAlarms = 200;
inline constexpr std::uint64_t kOverlapMs = 600'000;         // re-read of the previous window's end
inline constexpr std::uint64_t kMaxLookBackMs = 7'689'600'000;  // 89 days: Binance keeps three months
inline constexpr std::uint64_t kSeenKeepMs = 660'000;        // the overlap plus one minute
inline constexpr std::size_t kMaxPages = 10;
inline constexpr std::size_t kPageLimit = 1000;
inline constexpr std::chrono::milliseconds kPassInterval{60'000};

struct ForeignFill {
  std::string symbol;
  std::int64_t trade_id = 0;
  std::int64_t order_id = 0;  // 0 when the trade lookup found no trade
  std::string side;           // "BUY", "SELL", or empty with order 0
  double qty = 0.0;
  double price = 0.0;
  std::uint64_t time_ms = 0;      // the commission row's exchange time
  std::uint64_t detected_ms = 0;  // the pass's time
  bool operator==(const ForeignFill&) const = default;
};

struct ScanCursor {
  std::optional<std::uint64_t> cursor_ms;  // none: the next pass only sets it
  std::vector<std::pair<std::string, std::uint64_t>> seen;  // ("SYMBOL:tradeId", commission time)
  bool operator==(const ScanCursor&) const = default;
};

struct WatchState {
  bool enabled = false;
  ScanCursor cursor;
  std::vector<ForeignFill> alarms;  // oldest first
  std::optional<std::uint64_t> last_check_ms;
  std::optional<std::string> last_error;
  bool operator==(const WatchState&) const = default;
};

struct WatchStatus {
  bool live_build = true;
  bool enabled = false;
  bool watching = false;
  std::optional<std::uint64_t> last_check_ms;
  std::optional<std::string> last_error;
  std::vector<ForeignFill> alarms;
};

// Holds the watch's state and the `watching` flag behind two locks that are never held together. The state
// lock is held while the state is stored, so it comes before the store's own lock.
class ForeignFillManager {
 public:
  // True when the text was stored (or there is nowhere to store it).
  using Persist = std::function<bool(const std::string& json)>;

  WatchStatus status() const;
  WatchStatus set_enabled(bool on);
  WatchStatus ack();
  // The alarms, oldest first (the live readiness check and the Telegram notifier).
  std::vector<ForeignFill> lock_state() const;
  bool enabled() const;
  bool watching() const;

  // The writer of the stored form; without one nothing is stored.
  void set_persist(Persist persist);
  // Writes the state again when its last write failed.
  void flush();
  void replace_state(WatchState state);
  WatchState state() const;

  // The pass's copy of the switch and the cursor.
  std::pair<bool, ScanCursor> pass_copy() const;
  void set_watching(bool on);
  struct Merged {
    bool dropped = false;  // switched off during the pass
    bool any_new = false;
  };
  Merged merge_pass(ScanCursor cursor, std::uint64_t now_ms, std::optional<std::string> error,
                    const std::vector<ForeignFill>& alarms);

 private:
  void persist_locked();

  mutable std::mutex state_mu_;  // "foreign fill mutex" (the state)
  WatchState state_;
  Persist persist_;
  bool unsaved_ = false;
  mutable std::mutex flag_mu_;  // "foreign fill mutex" (the flag)
  bool watching_ = false;
};

// ---- one pass, step by step -----------------------------------------------------------------------------------

struct IncomeEntry {
  std::string symbol;
  std::int64_t trade_id = 0;
  std::uint64_t time_ms = 0;
  bool operator==(const IncomeEntry&) const = default;
};

// One income reply: the usable commission rows sorted by time, then trade id; none when unreadable.
std::optional<std::vector<IncomeEntry>> parse_income_page(std::string_view body);
// A JSON integer, or a text of an optional sign and decimal digits (trimmed), within 64 signed bits.
std::optional<std::int64_t> value_as_i64(const json::Value& v);
// The text of `lastError`.
std::string error_code(const bh::BinanceError& error);
// Appends the alarms not stored yet (same symbol and trade id) and keeps the newest 200; true when any was new.
bool new_alarms(WatchState& state, const std::vector<ForeignFill>& alarms);
// "foreign fill: <symbol> trade <id> order <id> <side> <qty> @ <price>", control characters escaped.
std::string alarm_line(const ForeignFill& alarm);

enum class ClientIdClass : std::uint8_t { Own, ExchangeMade, Other };
ClientIdClass classify_client_id(std::string_view client_order_id);

struct AlgoOutcome {
  bool triggered = false;
  std::optional<std::int64_t> actual_order_id;
  std::string algo_status;
};
std::optional<std::string> parse_order_client(std::string_view body);
std::optional<AlgoOutcome> parse_algo_outcome(std::string_view body);
// The book's algo entries of the symbol that are not done, in book order.
std::vector<std::int64_t> algo_candidates(const std::vector<exchange::OwnOrder>& book, std::string_view symbol);

struct KnownStop {
  std::string symbol;
  std::int64_t algo_id = 0;
  bool operator==(const KnownStop&) const = default;
};

using SignedGet = std::function<bh::BinanceResult<std::string>(const vault::ExchangeCredential& credential,
                                                               std::string_view path, const std::string& query)>;

// What one pass needs from the rest of the application, so the pass can run against scripted parts.
struct PassPorts {
  std::function<std::optional<vault::ExchangeCredential>()> credential;  // not user activity
  std::function<std::uint64_t()> now_ms;                                 // the exchange-corrected clock
  std::function<std::vector<KnownStop>()> known_stops;
  SignedGet get;
  exchange::OwnOrders* book = nullptr;
  std::function<void(const std::string& line)> write_line;
  std::function<void()> stop_opening;  // awaited; its outcome is not used
};

struct Own {};
struct ExchangeMade {};
using Attribution = std::variant<Own, ExchangeMade, ForeignFill, bh::BinanceError>;

struct FillContext {
  std::uint64_t now_ms = 0;
  const vault::ExchangeCredential& credential;
  const SignedGet& get;
  exchange::OwnOrders& book;
  const std::vector<KnownStop>& known_stops;
};
Attribution attribute(const IncomeEntry& entry, const FillContext& context);

void check_once(ForeignFillManager& manager, const PassPorts& ports);

// ---- the application ------------------------------------------------------------------------------------------

// Known stops of the live positions on Binance, in the book's order.
std::vector<KnownStop> position_stops(lib::App& app);
// Stops of the live strategy states on Binance, by strategy id.
std::vector<KnownStop> strategy_stops(lib::App& app);
PassPorts app_ports(lib::App& app);
// One pass; first it writes again the watch state and the own-order book when their last write failed.
void check_once(lib::App& app);

// At set-up: reads the stored state and the own-order book, then passes every `interval` after the last one
// ended.
void start(lib::App& app, std::chrono::milliseconds interval = kPassInterval);

std::vector<ForeignFill> lock_state(const lib::App& app);
bool enabled(const lib::App& app);

void register_commands(lib::Dispatcher& t);

}  // namespace velmora::app::foreign_fill

namespace velmora::json {

template <>
struct Codec<app::foreign_fill::ForeignFill> : RecordCodec<app::foreign_fill::ForeignFill> {
  using T = app::foreign_fill::ForeignFill;
  static constexpr std::string_view kName = "ForeignFill";
  static constexpr auto kFields =
      std::tuple{required("symbol", &T::symbol), required("tradeId", &T::trade_id),
                 required("orderId", &T::order_id), required("side", &T::side),
                 required("qty", &T::qty),       required("price", &T::price),
                 required("timeMs", &T::time_ms), required("detectedMs", &T::detected_ms)};
};

template <>
struct Codec<app::foreign_fill::ScanCursor> : RecordCodec<app::foreign_fill::ScanCursor> {
  using T = app::foreign_fill::ScanCursor;
  static constexpr std::string_view kName = "ScanCursor";
  static constexpr auto kFields = std::tuple{defaulted("cursorMs", &T::cursor_ms), defaulted("seen", &T::seen)};
};

template <>
struct Codec<app::foreign_fill::WatchState> : RecordCodec<app::foreign_fill::WatchState> {
  using T = app::foreign_fill::WatchState;
  static constexpr std::string_view kName = "WatchState";
  static constexpr auto kFields =
      std::tuple{defaulted("enabled", &T::enabled), defaulted("cursor", &T::cursor), defaulted("alarms", &T::alarms),
                 defaulted("lastCheckMs", &T::last_check_ms), defaulted("lastError", &T::last_error)};
};

template <>
struct Codec<app::foreign_fill::WatchStatus> : RecordCodec<app::foreign_fill::WatchStatus> {
  using T = app::foreign_fill::WatchStatus;
  static constexpr std::string_view kName = "WatchStatus";
  static constexpr auto kFields =
      std::tuple{required("liveBuild", &T::live_build),    required("enabled", &T::enabled),
                 required("watching", &T::watching),       defaulted("lastCheckMs", &T::last_check_ms),
                 defaulted("lastError", &T::last_error), required("alarms", &T::alarms)};
};

}  // namespace velmora::json
