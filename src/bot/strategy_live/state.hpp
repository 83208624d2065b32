#pragma once
// What the live side remembers of one strategy between engine ticks and across restarts, and the
// in-memory holder of those records with the ids armed in this run of the application.
//
// The map and the armed set each have their own lock ("live mutex"); every operation takes one of them
// for its own duration, copies in or out and never waits on anything or calls out while holding it.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange/live_orders.hpp"
#include "json/codec.hpp"

namespace velmora::bot::strategy_live {

inline constexpr const char* kKeyReplacedHeld = "liveKeyReplacedHeld";

struct LiveState {
  bool enabled = false;
  double synced_qty = 0.0;
  std::uint32_t seq = 0;
  std::uint32_t order_n = 0;
  std::uint32_t prepared_seq = 0;
  std::optional<std::int64_t> stop_algo_id;
  std::optional<double> stop_px;
  std::optional<std::string> halted;
  double last_real_qty = 0.0;
  double last_entry_price = 0.0;
  double last_unrealized = 0.0;
  std::uint64_t last_sync_ms = 0;
  bool pending_check = false;
  std::optional<std::uint32_t> closed_seq;
  std::optional<std::uint64_t> blind_since;
  std::uint32_t fail_count = 0;
  std::optional<std::string> symbol;
  bool unprotected = false;
  std::uint32_t pilot_cycles_left = 0;
  double cycle_factor = 0.0;
  // The reader's default; the empty state a strategy starts from has an empty venue.
  std::string venue = "binance";
  std::optional<std::uint64_t> exposure_since_ms;
  // Since when the fate of the stop of a position found flat could not be read (the close waits for it).
  std::optional<std::uint64_t> stop_undecided_since;
  bool operator==(const LiveState&) const = default;
};

// Every number 0, every option absent, every flag false and an empty venue.
LiveState empty_state();

// Non-zero quantity; a NaN counts as not zero.
inline bool nonzero(double q) { return !(q == 0.0); }
// Enabled, or still holding a quantity the live side brought or last read.
inline bool engaged(const LiveState& s) { return s.enabled || nonzero(s.synced_qty) || nonzero(s.last_real_qty); }
// The venue the state trades on, an empty one read as Binance.
inline std::string venue_of(const LiveState& s) { return s.venue.empty() ? std::string("binance") : s.venue; }

// What a stop placement was last refused at: it is sent again only once its level, size or listing changed.
struct StopRefusal {
  exchange::StopAttempt attempt;
  // Refused as if no position were open while one reads open: sent again, and only a second such refusal counts.
  bool no_position = false;
};

// What the stop upkeep remembers of a strategy between steps, in memory only.
struct StopMemory {
  std::optional<StopRefusal> refusal;
  std::optional<exchange::LostPlacements> lost;
  std::optional<std::uint64_t> cancel_refused_at;  // a flat position's cancel last refused then
};

struct LiveCounts {
  std::uint64_t enabled = 0;
  std::uint64_t halted = 0;
};

class StrategyLiveManager {
 public:
  StrategyLiveManager() = default;
  StrategyLiveManager(const StrategyLiveManager&) = delete;
  StrategyLiveManager& operator=(const StrategyLiveManager&) = delete;

  std::optional<LiveState> get(std::string_view id) const;
  void put(std::string_view id, LiveState state);
  // The live step's store of a state it copied earlier: end-pilot lowers the pilot count outside the
  // command lock, so the smaller of the copy's and the map's count is kept.
  void put_from_step(std::string_view id, LiveState state);
  std::unordered_map<std::string, LiveState> snapshot() const;
  std::vector<std::string> enabled_ids() const;
  bool any_live() const;
  LiveCounts live_counts() const;
  // (symbol, stop order id) of every state holding both, enabled or not.
  std::vector<std::pair<std::string, std::int64_t>> live_stops() const;

  void arm(std::string_view id);
  void disarm(std::string_view id);
  bool is_armed(std::string_view id) const;

  // True the first time a stop's cancel is refused: the step retries it each time but reports it once.
  bool first_cancel_refusal(std::int64_t stop_id);
  // What the stop upkeep remembers of the strategy's placements and cancels.
  StopMemory stop_memory(std::string_view id);
  void set_stop_memory(std::string_view id, StopMemory memory);
  // True the first time in a row that a strategy's state could not be stored before an order; a success ends
  // the row.
  bool first_store_failure(std::string_view id, bool failed);

 private:
  mutable std::mutex map_mu_;    // "live mutex" of the map
  mutable std::mutex armed_mu_;  // "live mutex" of the armed set
  std::mutex refusals_mu_;
  std::unordered_map<std::string, LiveState> states_;
  std::set<std::string, std::less<>> armed_;
  std::set<std::int64_t> refused_cancels_;
  std::map<std::string, StopMemory, std::less<>> stop_memories_;
  std::set<std::string, std::less<>> store_failures_;
};

}  // namespace velmora::bot::strategy_live

namespace velmora::json {

template <>
struct Codec<bot::strategy_live::LiveState> : RecordCodec<bot::strategy_live::LiveState> {
  using T = bot::strategy_live::LiveState;
  static constexpr std::string_view kName = "LiveState";
  static constexpr auto kFields = std::tuple{
      required("enabled", &T::enabled),
      required("syncedQty", &T::synced_qty),
      required("seq", &T::seq),
      required("orderN", &T::order_n),
      required("preparedSeq", &T::prepared_seq),
      defaulted("stopAlgoId", &T::stop_algo_id),
      defaulted("stopPx", &T::stop_px),
      defaulted("halted", &T::halted),
      required("lastRealQty", &T::last_real_qty),
      required("lastEntryPrice", &T::last_entry_price),
      required("lastUnrealized", &T::last_unrealized),
      required("lastSyncMs", &T::last_sync_ms),
      defaulted("pendingCheck", &T::pending_check),
      defaulted("closedSeq", &T::closed_seq),
      defaulted("blindSince", &T::blind_since),
      defaulted("failCount", &T::fail_count),
      defaulted("symbol", &T::symbol),
      defaulted("unprotected", &T::unprotected),
      defaulted("pilotCyclesLeft", &T::pilot_cycles_left),
      defaulted("cycleFactor", &T::cycle_factor),
      defaulted("venue", &T::venue),
      defaulted("exposureSinceMs", &T::exposure_since_ms).omit_if(is_none<std::uint64_t>),
      defaulted("stopUndecidedSince", &T::stop_undecided_since).omit_if(is_none<std::uint64_t>)};
};

}  // namespace velmora::json
