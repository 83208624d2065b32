#pragma once
// The Binance orders the application placed itself, kept 95 days so the foreign-fill watch can tell its fills
// from fills no bot made. The whole book is handed to the write-back hook after every change, and again by
// `flush` while the last hand-over was not stored.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::exchange {

enum class OwnOrderKind : std::uint8_t { Order, Algo };

struct OwnOrder {
  OwnOrderKind kind = OwnOrderKind::Order;
  std::int64_t id = 0;
  std::string symbol;
  std::uint64_t at_ms = 0;  // exchange clock
  std::optional<std::int64_t> actual_order_id;  // algo: the order its trigger created
  bool done = false;
  bool operator==(const OwnOrder&) const = default;
};

struct OwnBook {
  std::vector<OwnOrder> orders;
};

inline constexpr std::string_view kOwnOrdersKey = "own_orders";  // the meta key of the stored book
inline constexpr std::uint64_t kOwnOrderKeepMs = 95ull * 86'400'000ull;

// The registry of an ExchangeManager. The list lock and the hook lock are never held together; the JSON is made
// under the list lock so documents reach the hook in the order of the writes that made them.
class OwnOrders {
 public:
  // True when the text was stored (or there is nowhere to store it).
  using Hook = std::function<bool(const std::string&)>;

  void record(OwnOrderKind kind, std::string_view symbol, std::int64_t id, std::uint64_t at_ms);
  void mark_algo_done(std::string_view symbol, std::int64_t algo_id, std::optional<std::int64_t> actual_order_id,
                      std::uint64_t now_ms);
  void load(const std::optional<std::string>& stored, Hook hook);
  std::vector<OwnOrder> snapshot() const;
  // Hands the book to the hook again when the last hand-over failed: a lost book would make the user's own fills
  // look foreign after a restart.
  void flush(std::uint64_t now_ms);
  bool unsaved() const { return unsaved_.load(); }
  void set_keep_ms(std::uint64_t keep_ms);  // kOwnOrderKeepMs unless a test sets less

 private:
  // Prunes by `now_ms`, writes the book under the list lock and hands it to the hook outside it.
  void write_back(std::unique_lock<std::mutex> list_lock, std::uint64_t now_ms);

  mutable std::mutex mu_;  // "own orders mutex" (the list)
  std::vector<OwnOrder> orders_;
  std::uint64_t keep_ms_ = kOwnOrderKeepMs;  // under mu_
  std::mutex deliver_mu_;  // orders the hook calls; guards no data
  std::mutex hook_mu_;     // "own orders mutex" (the hook)
  std::shared_ptr<const Hook> hook_;
  std::atomic<bool> hooked_{false};
  std::atomic<bool> unsaved_{false};  // set under deliver_mu_ by the hook's outcome
};

// A stop or take-profit request as it was about to go out, kept so that an order whose reply was lost, or one
// placed before a restart, is still known as the application's own. A listed order of the same venue, symbol,
// kind and trigger whose own time lies in [`at_ms` - kRequestClockSlackMs, `at_ms` + kRequestWindowMs] answers it.
struct ProtectiveRequest {
  std::string venue;
  std::string symbol;
  bool take_profit = false;
  double trigger = 0.0;
  std::uint64_t at_ms = 0;                    // the clock the request's own timestamp is taken from
  std::optional<std::int64_t> protective_id;  // the venues' id, chosen before the request
  std::optional<std::int64_t> order_id;       // the order it became, once known (reply or match)
  bool named = false;                         // a book position named its order at the last listing of its symbol
  bool operator==(const ProtectiveRequest&) const = default;
};

struct ProtectiveRequestBook {
  std::vector<ProtectiveRequest> requests;
};

inline constexpr std::string_view kProtectiveRequestsKey = "protective_requests";  // a meta key of its own
// A signed request is accepted up to its receive window (10 s) after its timestamp, and sent once more after a
// clock resync; the exchange's clock may run up to the slack behind the one the timestamp came from.
inline constexpr std::uint64_t kRequestWindowMs = 15'000;
inline constexpr std::uint64_t kRequestClockSlackMs = 2'000;

struct ProtectiveRequestLimits {
  // A request no book position names goes at any write once it is this old.
  std::uint64_t keep_ms = kOwnOrderKeepMs;
  // An unanswered request goes at a listing of its symbol once the listing's time is past its match window by
  // this much: far beyond the read side's delay and the difference between the clocks of `at_ms` and the caller.
  std::uint64_t unanswered_grace_ms = 10 * 60'000;
  // Past this many requests no book position names, the oldest of them go at any write: the stop moves of a
  // symbol no listing covers would otherwise grow the list, written whole, for 95 days. Named ones never count.
  std::size_t unnamed_kept = 4096;
};

// Kept as carefully as the own-order registry: every change is handed to the write-back hook, a hand-over that
// failed (or an answer not yet written) is handed over again by `flush`. The list lock and the hook lock are never
// held together; documents reach the hook in the order of the changes that made them.
class ProtectiveRequests {
 public:
  using Hook = OwnOrders::Hook;

  // Stored before it returns (the one write of a placement), so a reply lost after it still leaves a request a
  // listing can match, across a restart too.
  void record(ProtectiveRequest request);
  // The order the request of (venue, protective id) became; none when no such request is kept. Not written at
  // once: the next write (a `record`, a `prune_symbol` or a `flush`) carries it; until then a restart only loses
  // what the next listing's `match` learns again.
  void answer(std::string_view venue, std::int64_t protective_id, std::int64_t order_id);
  // The newest request that a listed order of this kind, trigger and time answers: one already answered by
  // another order does not. `order_time_ms` 0 (unknown) answers nothing.
  std::optional<ProtectiveRequest> match(std::string_view venue, std::string_view symbol, bool take_profit,
                                         double trigger, double tolerance, std::uint64_t order_time_ms,
                                         std::optional<std::int64_t> order_id = std::nullopt) const;
  std::vector<ProtectiveRequest> of(std::string_view venue) const;

  // Called by the protective listing after each complete listing of one venue's symbol, once the listed orders
  // have answered their requests (`match`, `answer`). `symbol` is spelt as the requests store it; `listed_ids`
  // are the ids of every protective order the listing showed, `named_ids` those the book's positions name for
  // the symbol (`stopAlgoId`, `tpAlgoId`). A request is of an id when its order id or its protective id is that
  // id. Each request of that venue and symbol is then:
  //  - named: kept, and marked so that the age limit spares it until a later call no longer names it;
  //  - not named, answered: kept while its order is listed, dropped when it is not;
  //  - not named, unanswered: kept while listed, or until `now_ms` is past `at_ms` + kRequestWindowMs by the
  //    limits' `unanswered_grace_ms` (a reply lost now is still matched on the next listing), then dropped.
  // Other venues and symbols are left as they are; every request not named goes once older than `keep_ms`, or
  // when it is among the oldest past `unnamed_kept` of them.
  // Stored in one write when anything changed or an answer was not yet written.
  void prune_symbol(std::string_view venue, std::string_view symbol, std::span<const std::int64_t> listed_ids,
                    std::span<const std::int64_t> named_ids, std::uint64_t now_ms);

  // Reads the stored requests (today's form included) ahead of any made before the load, and installs the
  // hook; nothing is written by the load itself. An unreadable text gives no requests: the caller sets it
  // aside before the next write replaces it.
  void load(const std::optional<std::string>& stored, Hook hook);
  // Hands the list to the hook again when the last hand-over failed or an answer is not yet written.
  void flush(std::uint64_t now_ms);
  bool unsaved() const { return unsaved_.load(); }
  std::size_t size() const;
  void set_limits(ProtectiveRequestLimits limits);  // tests set small limits

 private:
  // Prunes by the limits at `now_ms`, writes the list under the list lock and hands it to the hook outside it.
  void write_back(std::unique_lock<std::mutex> list_lock, std::uint64_t now_ms);
  bool past_limits(std::uint64_t now_ms) const;  // under mu_

  mutable std::mutex mu_;  // the list
  std::vector<ProtectiveRequest> requests_;
  ProtectiveRequestLimits limits_;
  bool pending_ = false;   // an answer not yet written; under mu_
  std::mutex deliver_mu_;  // orders the hook calls; guards no data
  std::mutex hook_mu_;
  std::shared_ptr<const Hook> hook_;
  std::atomic<bool> hooked_{false};
  std::atomic<bool> unsaved_{false};  // set under deliver_mu_ by the hook's outcome
};

}  // namespace velmora::exchange

namespace velmora::exchange::own_orders {

void record(OwnOrders& registry, OwnOrderKind kind, std::string_view symbol, std::int64_t id, std::uint64_t at_ms);
void mark_algo_done(OwnOrders& registry, std::string_view symbol, std::int64_t algo_id,
                    std::optional<std::int64_t> actual_order_id, std::uint64_t now_ms);
void load(OwnOrders& registry, const std::optional<std::string>& stored, OwnOrders::Hook hook);
std::vector<OwnOrder> snapshot(const OwnOrders& registry);
// The write-back of the application: the meta value "own_orders" in the data folder's store.
Status persist(lib::App& app, const std::string& json);
// Reads the stored book and the stored protective requests and installs their write-backs (once, at setup),
// handing each write's outcome to `outcome` with the key written; without a data folder both stay in memory.
void load_at_setup(lib::App& app, std::function<void(std::string_view key, const Status&)> outcome = {});

}  // namespace velmora::exchange::own_orders

namespace velmora::json {

template <>
struct Codec<exchange::OwnOrderKind> : UnitEnumCodec<exchange::OwnOrderKind> {
  static constexpr std::array<std::string_view, 2> kNames{"order", "algo"};
};

template <>
struct Codec<exchange::OwnOrder> : RecordCodec<exchange::OwnOrder> {
  using T = exchange::OwnOrder;
  static constexpr std::string_view kName = "OwnOrder";
  static constexpr auto kFields =
      std::tuple{required("kind", &T::kind), required("id", &T::id), required("symbol", &T::symbol),
                 required("atMs", &T::at_ms),
                 defaulted("actualOrderId", &T::actual_order_id).omit_if(is_none<std::int64_t>),
                 defaulted("done", &T::done)};
};

template <>
struct Codec<exchange::ProtectiveRequest> : RecordCodec<exchange::ProtectiveRequest> {
  using T = exchange::ProtectiveRequest;
  static constexpr std::string_view kName = "ProtectiveRequest";
  static constexpr auto kFields =
      std::tuple{required("venue", &T::venue), required("symbol", &T::symbol),
                 defaulted("takeProfit", &T::take_profit), required("trigger", &T::trigger),
                 required("atMs", &T::at_ms),
                 defaulted("protectiveId", &T::protective_id).omit_if(is_none<std::int64_t>),
                 defaulted("orderId", &T::order_id).omit_if(is_none<std::int64_t>),
                 defaulted("named", &T::named).omit_if([](const bool& n) { return !n; })};
};

template <>
struct Codec<exchange::ProtectiveRequestBook> : RecordCodec<exchange::ProtectiveRequestBook> {
  using T = exchange::ProtectiveRequestBook;
  static constexpr std::string_view kName = "ProtectiveRequestBook";
  static constexpr auto kFields = std::tuple{defaulted("requests", &T::requests)};
};

template <>
struct Codec<exchange::OwnBook> : RecordCodec<exchange::OwnBook> {
  using T = exchange::OwnBook;
  static constexpr std::string_view kName = "OwnBook";
  static constexpr auto kFields = std::tuple{defaulted("orders", &T::orders)};
};

}  // namespace velmora::json
