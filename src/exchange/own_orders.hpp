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
struct Codec<exchange::OwnBook> : RecordCodec<exchange::OwnBook> {
  using T = exchange::OwnBook;
  static constexpr std::string_view kName = "OwnBook";
  static constexpr auto kFields = std::tuple{defaulted("orders", &T::orders)};
};

}  // namespace velmora::json
