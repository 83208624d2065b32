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

 private:
  // Prunes by `now_ms`, writes the book under the list lock and hands it to the hook outside it.
  void write_back(std::unique_lock<std::mutex> list_lock, std::uint64_t now_ms);

  mutable std::mutex mu_;  // "own orders mutex" (the list)
  std::vector<OwnOrder> orders_;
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

// Kept as long as the own-order registry keeps its orders: a stop can rest for months.
class ProtectiveRequests {
 public:
  using Hook = OwnOrders::Hook;

  void record(ProtectiveRequest request);
  // The order the request of (venue, protective id) became; none when no such request is kept.
  void answer(std::string_view venue, std::int64_t protective_id, std::int64_t order_id);
  // The newest request that a listed order of this kind, trigger and time answers: one already answered by
  // another order does not. `order_time_ms` 0 (unknown) answers nothing.
  std::optional<ProtectiveRequest> match(std::string_view venue, std::string_view symbol, bool take_profit,
                                         double trigger, double tolerance, std::uint64_t order_time_ms,
                                         std::optional<std::int64_t> order_id = std::nullopt) const;
  std::vector<ProtectiveRequest> of(std::string_view venue) const;
  void load(const std::optional<std::string>& stored, Hook hook);
  std::size_t size() const;

 private:
  void write_back(std::uint64_t now_ms);  // under mu_

  mutable std::mutex mu_;
  std::vector<ProtectiveRequest> requests_;
  Hook hook_;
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
// Reads the stored book and installs `persist` (once, at setup), handing each write's outcome to `outcome`;
// without a data folder the registry stays in memory.
void load_at_setup(lib::App& app, std::function<void(const Status&)> outcome = {});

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
                 defaulted("orderId", &T::order_id).omit_if(is_none<std::int64_t>)};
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
