#pragma once
// The engine tick's last step: every pending signal offered to every running bot that follows the
// stream, through the entry pipeline; refusals recorded, accepted entries opened on paper at once or
// live through the live open sequence.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bot/engine/entry.hpp"
#include "bot/engine/position.hpp"
#include "bot/manager.hpp"

namespace velmora::bot::engine::entry {

// The kinds that take stream signals, in the order they are offered each one.
inline constexpr std::array<BotKind, 3> kSignalKinds{BotKind::Futures, BotKind::Spot, BotKind::Pump};

// What the live open sequence reports of an entry it placed.
struct LiveOpenResult {
  double avg_fill_price = 0.0;
  double filled_qty = 0.0;
  std::int64_t entry_order_id = 0;
  std::optional<std::int64_t> stop_algo_id;
  std::optional<std::int64_t> tp_algo_id;
  ResolvedTarget placed;  // the take-profit label, fallback and price actually placed
};

// The operations an open hands on to the book and to live trading.
struct EntrySteps {
  // The live open of a signal: target, reference entry price, notional, leverage, the planned position (filed in
  // the entry journal before the order goes out); or an error code.
  std::function<Result<LiveOpenResult>(lib::App&, const BotConfig&, const signal::Signal&, const TakeProfitTarget&,
                                       double, double, std::uint8_t, const OpenPosition&)>
      open_live;
  // Saves the new position, then appends it to the book (it joins the book even when saving failed); with a
  // check, not when the book holds its signal for the kind or the check refuses at the append: the refusal then.
  std::function<std::optional<Skip>(lib::App&, OpenPosition, const BotManager::BookCheck&)> add_position;
  // Closes a book position with the reason given.
  std::function<void(lib::App&, std::string_view, BotKind, std::string_view)> close_position;
};

// The engine's own steps: live opens through the live open sequence.
EntrySteps default_entry_steps();

// Refusals by the checks before any market data, kept per kind and signal with what they read. A pending signal
// is offered again on every tick; it is judged again only once its kind's configuration, the signal list, the
// BTC regime, its vetoes or the held market changed, or the clock reached the next time its verdict could turn
// (its expiry, the minute its age passes the limit). A pass is never kept: the market data is asked each time.
class EarlyVerdicts {
 public:
  // The refusal, or none when the signal passes these checks.
  std::optional<Skip> judge(const signal::SignalManager& signals, const pipeline::Evaluation& ev,
                            const std::shared_ptr<const std::vector<signal::Signal>>& list);
  // The same, with the time the refusal is kept until when it is kept.
  struct Verdict {
    std::optional<Skip> skip;
    std::optional<std::uint64_t> kept_until;
  };
  Verdict judge_kept(const signal::SignalManager& signals, const pipeline::Evaluation& ev,
                     const std::shared_ptr<const std::vector<signal::Signal>>& list);

  // What else a kept refusal's record rests on: the configurations, the book, the vetoes, the signal memory
  // keeping its skip, and the regime. Read before the signal is judged.
  struct Stamp {
    std::uint64_t configs = 0;
    std::uint64_t book = 0;
    std::uint64_t vetoes = 0;
    std::uint64_t memory = 0;
    BtcRegime regime = BtcRegime::Unknown;
    bool operator==(const Stamp&) const = default;
  };
  // True when the signal at `index` of `list` was found handled, or had its kept refusal recorded, for the kind
  // under this same stamp and the clock is still before the bound given then: offering it again would change
  // nothing.
  bool settled(BotKind kind, std::size_t index, const Stamp& stamp, std::uint64_t now,
               const std::shared_ptr<const std::vector<signal::Signal>>& list);
  void settle(BotKind kind, std::size_t index, const Stamp& stamp, std::uint64_t until,
              const std::shared_ptr<const std::vector<signal::Signal>>& list);
  // The position of the first signal at or after `from` that one of the kinds has not settled under this stamp
  // (as settled() tells), or the list's size when every kind has settled every one: those are passed over
  // under one hold of the lock.
  std::size_t first_unsettled(std::span<const BotKind> kinds, std::size_t from, const Stamp& stamp,
                              std::uint64_t now, const std::shared_ptr<const std::vector<signal::Signal>>& list);
  // Drops every kept refusal and record: the next pass judges every signal afresh.
  void clear();

 private:
  struct Kept {
    BtcRegime regime = BtcRegime::Unknown;
    bool vetoed = false;
    bool regime_vetoed = false;
    bool held = false;
    std::uint64_t until = 0;  // kept while the clock is before this
    Skip skip;
  };
  struct Settled {
    bool recorded = false;
    Stamp stamp;
    std::uint64_t until = 0;
  };
  struct PerKind {
    std::optional<BotConfig> config;
    std::unordered_map<std::string, Kept> by_signal;
    std::vector<Settled> settled;  // by position in the list
  };
  // Under mu_: starts afresh for a new list.
  void use_list(const std::shared_ptr<const std::vector<signal::Signal>>& list);
  // Whether the kind's mark at the index stands under the stamp at `now`; called with mu_ held.
  bool holds(BotKind kind, std::size_t index, const Stamp& stamp, std::uint64_t now) const;
  std::mutex mu_;
  std::shared_ptr<const std::vector<signal::Signal>> list_;
  std::array<PerKind, kAllBotKinds.size()> kinds_;
};

void enter_signals(lib::App& app, BtcRegime regime, const EntrySteps& steps = default_entry_steps());

}  // namespace velmora::bot::engine::entry
