#pragma once
// Putting positions into the book and taking them out: saving, closing one, some kinds or a vetoed
// signal's positions, and the trade row every close ends in.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "bot/engine/position.hpp"
#include "bot/manager.hpp"
#include "signal/veto.hpp"
#include "store/trades.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::risk {
struct RiskLimits;
}

namespace velmora::bot::engine::book {

// A close claim on one position, released when the guard goes, on every path.
class ClaimGuard {
 public:
  // Claims the pair; empty when another closer holds it.
  static ClaimGuard claim(BotManager& bots, std::string_view signal_id, BotKind kind);
  // Claims the pair only while it is in the book; empty otherwise, with no claim left behind.
  static ClaimGuard claim_if_held(BotManager& bots, std::string_view signal_id, BotKind kind);
  // As claim_if_held, waiting up to `wait` (not past `stop`) for another closer to let go of the pair.
  static ClaimGuard claim_if_held_within(BotManager& bots, std::string_view signal_id, BotKind kind,
                                         std::chrono::milliseconds wait, std::stop_token stop);

  ClaimGuard(ClaimGuard&& other) noexcept;
  ClaimGuard& operator=(ClaimGuard&&) = delete;
  ClaimGuard(const ClaimGuard&) = delete;
  ~ClaimGuard();
  explicit operator bool() const { return bots_ != nullptr; }

 private:
  ClaimGuard(BotManager* bots, std::string_view signal_id, BotKind kind);
  BotManager* bots_;
  std::string signal_id_;
  BotKind kind_;
};

// Upserts the position's row; any failure is shown in the recent skips as "storeWriteFailed|<text>".
void persist_position(lib::App& app, const OpenPosition& position);
// Saves, touches, then appends the position: it joins the book even when the save failed.
void add_position(lib::App& app, OpenPosition position);
// Both position limits (the risk level's and the bot's) judged on the book itself.
BotManager::BookCheck within_limits(const risk::RiskLimits& limits, const BotConfig& config);
// With a check: add_position, unless the book at the append already holds the signal for the kind ("marketHeld")
// or `check` refuses; then the saved row is deleted again and the refusal answered. Without one: add_position.
std::optional<Skip> add_position_if(lib::App& app, OpenPosition position, const BotManager::BookCheck& check);

// Writes the trade and deletes the position's row in one transaction, then takes the position out of the
// book, which happens even when the store failed ("storeWriteFailed" shown then).
void record_trade(lib::App& app, const OpenPosition& position, const store::TradeRecord& trade);
// The paper trade at the price, closed now, recorded.
void record_paper_close(lib::App& app, const OpenPosition& position, double exit, std::string_view reason);

store::TradeRecord trade_from_position(const OpenPosition& position, double exit, std::string_view reason,
                                       std::uint64_t closed_at);
store::TradeRecord trade_from_veto(const OpenPosition& position, double exit, const signal::RegimeVetoEvent& event,
                                   std::uint64_t closed_at);
// The book entry of a live position held after a key reset, closed at its entry with no profit.
store::TradeRecord trade_from_key_reset(const OpenPosition& position, std::uint64_t closed_at);

// A close of one position that finds another closer at work on it (a tick saving or closing it) waits this long
// for it: long enough for a live close's exchange round, and the position is looked up again afterwards.
inline constexpr std::chrono::milliseconds kClaimWait{15'000};

// Closes one position for the reason. A live position opened before the last key reset is held unless the
// reason is "manual", which closes only its book entry.
void close_position(lib::App& app, std::string_view signal_id, BotKind kind, std::string_view reason,
                    std::stop_token stop = {});
void close_all(lib::App& app, std::string_view reason, std::span<const BotKind> kinds, std::stop_token stop = {});
// The caller holds the claim. True when the position was closed.
bool close_vetoed(lib::App& app, const OpenPosition& position, const signal::RegimeVetoEvent& event,
                  std::stop_token stop = {});
// Closes every book position of the vetoed signal, of any kind; shown as "vetoClosed|<count>|<code or text>".
void veto_close_task(lib::App& app, const signal::RegimeVetoEvent& event);

// The code of an error text: what precedes the first "|".
std::string_view error_code(std::string_view error);

}  // namespace velmora::bot::engine::book
