#pragma once
// Ending a live position on the exchange: the market close with its flat check, or the reading of why the
// exchange closed it itself, and in both cases the trade built from the account's fills and fees.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "bot/engine/position.hpp"
#include "exchange/fills.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/stop_fate.hpp"
#include "store/trades.hpp"
#include "util/result.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::bot::engine::live_close {

struct FillSummary {
  bool all_usdt = true;
  double commission = 0.0;
  double entry_avg = 0.0;
  double entry_qty = 0.0;
  double exit_avg = 0.0;
  double exit_qty = 0.0;
  bool operator==(const FillSummary&) const = default;
};

// "liveKeyReplacedHeld", "liveVaultLocked", "liveDirectionMismatch" or "liveCloseFailed" when not closed; also
// "liveCloseFailed" for a position found flat whose close cannot be recorded yet (closed_on_exchange).
Result<store::TradeRecord> close_live_position(lib::App& app, const OpenPosition& position, std::string_view reason,
                                               double price);
// The trade of a position the exchange no longer holds, its reason read from its stop and take-profit. None while
// either cannot be read and neither is known to have fired: the position stays in the book and is asked about
// again, until the reads have failed for kUndecidedFateMs since the first (that time kept with the book's
// position); then it is the exchange's close. The caller holds the position's close claim.
std::optional<store::TradeRecord> closed_on_exchange(lib::App& app, const vault::ExchangeCredential& credential,
                                                     const OpenPosition& position, double fallback_price);
store::TradeRecord close_fills(std::string_view reason, double fallback_price, lib::App& app,
                               const vault::ExchangeCredential& credential, const OpenPosition& position,
                               bool closed_by_us);
// The planned position as its entry filled.
OpenPosition with_fill(OpenPosition planned, const exchange::MarketFill& fill);
// A real entry closed at market because it could not be kept: its one trade, exit reason "unprotected", priced by
// the fills with the exchange's commissions. Recorded once: a trade of the same position and open time already
// stored is left as it is. The position need not be in the book. The signal is not marked handled here: the caller
// does so once its outcome is recorded, since a final skip of a signal already handled is never recorded.
void record_unprotected(lib::App& app, const vault::ExchangeCredential& credential, OpenPosition position,
                        double fallback_price);

// What became of a position's stop and take-profit, each read once; no id reads as not fired.
struct ProtectionFate {
  exchange::orders::StopFate stop = exchange::orders::StopFate::NotFired;
  exchange::orders::StopFate take = exchange::orders::StopFate::NotFired;
  // Either may have closed the position: it fired, or its read failed.
  bool closing() const {
    return stop != exchange::orders::StopFate::NotFired || take != exchange::orders::StopFate::NotFired;
  }
};
ProtectionFate protection_fate(exchange::ExchangeManager& manager, const vault::ExchangeCredential& credential,
                               const OpenPosition& position, std::stop_token stop = {});
// Keeps `since` (the first unanswered read of a flat position's close) on the book's position, stored; none
// forgets it. The caller holds the position's close claim.
void keep_undecided_since(lib::App& app, const OpenPosition& position, std::optional<std::uint64_t> since);

std::optional<FillSummary> summarize_fills(std::span<const exchange::TradeFill> fills, bool is_long,
                                           std::optional<std::int64_t> entry_order_id);
store::TradeRecord trade_from_fills(const OpenPosition& position, const FillSummary& summary, bool fee_real,
                                    bool exit_known, std::string_view reason, std::uint64_t closed_at);

}  // namespace velmora::bot::engine::live_close
