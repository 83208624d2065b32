#pragma once
// Keeping the book's live positions in line with the exchange accounts: positions the exchange closed become
// trades, side disagreements are reported, and exchange positions the book does not know are adopted (the
// futures bot's own entry of a recent signal that never reached the book), flattened or reported.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/manager.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "signal/records.hpp"
#include "util/result.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::exchange::venue::adapter {
struct VenueOrder;
}

namespace velmora::bot::engine {

// The ASCII letters and digits of `text` in their order, at most `limit` of them.
std::string ascii_alphanumeric(std::string_view text, std::size_t limit);

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::reconcile {

struct ExchangeAmount {
  std::string symbol;
  double amount = 0.0;  // signed: above 0 long
  bool operator==(const ExchangeAmount&) const = default;
};

struct Classification {
  std::vector<std::string> gone;        // signal ids the exchange no longer holds
  std::vector<std::string> mismatched;  // symbols held on the other side
  std::vector<std::string> untracked;   // symbols no live book position of the exchange covers
  bool operator==(const Classification&) const = default;
};

std::vector<ExchangeAmount> exchange_amounts(std::span<const exchange::PositionRow> positions);
Classification classify_positions(std::string_view exchange_id, std::span<const OpenPosition> live,
                                  std::span<const ExchangeAmount> amounts);
// The gone ids of positions opened at or before the last key reset (none when `reset_at` is 0).
std::vector<std::string> key_reset_ids(std::span<const OpenPosition> live, std::span<const std::string> gone,
                                       std::uint64_t reset_at);
// Copies of the gone positions this pass now holds a close claim on; refused claims and positions that left
// the book meanwhile are skipped (no claim is kept for them).
std::vector<OpenPosition> claim_gone(BotManager& bots, std::span<const OpenPosition> live,
                                     std::span<const std::string> gone);

// One exchange's pass; every failure ends in an outcome code of the recent skips.
void reconcile_account(lib::App& app, const std::string& exchange_id, const std::vector<OpenPosition>& live);

// ---- untracked exchange positions --------------------------------------------------------------------------

// One order of a symbol's recent history, the same for every exchange.
struct HistoryOrder {
  std::string client_order_id;
  std::string status;
  std::int64_t order_id = 0;
  double avg_price = 0.0;
  double executed_qty = 0.0;
  std::uint64_t update_time = 0;
  bool is_buy = false;
  bool reduce_only = false;
  bool operator==(const HistoryOrder&) const = default;
};

struct OwnEntryFill {
  std::string client_order_id;
  std::int64_t order_id = 0;
  double avg_price = 0.0;
  double executed_qty = 0.0;
  std::uint64_t update_time = 0;
  bool operator==(const OwnEntryFill&) const = default;
};

// The client id an entry for each signal carries on the exchange, in the signals' order.
std::vector<std::string> expected_client_ids(std::span<const signal::Signal> signals, std::string_view exchange_id);
// Binance's "/fapi/v1/allOrders" reply; a reply that is no such array, or a decimal that does not read, fails.
Result<std::vector<HistoryOrder>> average_fill(std::string_view reply);
std::vector<HistoryOrder> venue_order_fills(std::span<const exchange::venue::adapter::VenueOrder> orders,
                                            double contract_size);
// Only the latest filled order is examined; it must be the own, non-reducing entry of the whole position.
std::optional<OwnEntryFill> own_entry_fill(double amount, std::span<const HistoryOrder> orders,
                                           std::span<const std::string> expected);
std::optional<signal::Signal> signal_for_fill(const OwnEntryFill& fill, std::string_view symbol,
                                              std::span<const signal::Signal> signals, std::string_view exchange_id);
bool adoptable(double amount, const OwnEntryFill& fill, const signal::Signal* signal, bool eligible,
               std::optional<double> price, std::uint8_t effective_leverage);
void report_untracked(BotManager& bots, std::string_view symbol);

// The symbol's recent order history on the credential's exchange, or why it cannot be had.
Result<std::vector<HistoryOrder>> order_history(lib::App& app, const vault::ExchangeCredential& credential,
                                                std::string_view symbol);

void handle_untracked(lib::App& app, const vault::ExchangeCredential& credential, const std::string& symbol,
                      double amount);

}  // namespace velmora::bot::engine::reconcile
