/*
 * Puts positions into the bot's book and takes them out again, keeping the stored rows in step. An
 * opening is saved first and then appended. Most closes take a price, claim the signal and kind
 * pair, look the position up again under that claim, and then build a paper trade or send a live
 * close through LiveExits. Successful closes end in record_trade, which writes the trade and
 * removes the position. The book, the claims and the skip messages are shared through BotManager,
 * which is fetched from the app on each call, like the store, and may be missing.
 */
#include "bot/engine/close.hpp"

#include <algorithm>
#include <cmath>

#include "bot/engine/catch_up.hpp"
#include "bot/engine/live_exits.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/vault_reset.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/positions.hpp"
#include "util/text.hpp"

namespace velmora::bot::engine::book {

namespace {

constexpr std::string_view kLiveCloseFailed = "liveCloseFailed";
constexpr std::string_view kKeyReplacedHeld = "liveKeyReplacedHeld";

// The result is the caller's own copy and does not follow later changes to the book, which is why
// the closes look the position up again once they hold the claim.
std::optional<OpenPosition> find_position(const BotManager& bots, std::string_view signal_id, BotKind kind) {
  for (auto& p : bots.positions())
    if (p.signal_id == signal_id && p.bot_kind == kind) return std::move(p);
  return std::nullopt;
}

// Without LiveExits in the app this fails like a refused live close, so the callers report it and
// leave the position in the book.
Result<store::TradeRecord> close_live(lib::App& app, const OpenPosition& p, std::string_view reason, double price) {
  const auto live = app.state<LiveExits>();
  if (!live) return fail(std::string(kLiveCloseFailed));
  return live->close_live_position(app, p, reason, price);
}

// Price move in percent, positive when it favours the position, before leverage and costs. From an
// entry of 100 to a price of 95 a short gives +5 and a long -5. An entry that is zero, negative or
// NaN gives 0 instead of a division.
double move_pct(const OpenPosition& p, double price) {
  if (!(p.entry > 0)) return 0.0;
  const double s = p.direction == Direction::Short ? -1.0 : 1.0;
  return s * (price - p.entry) / p.entry * 100.0;
}

// Once the claim is held the book entry cannot change under us; a copy taken before may be stale.
template <class Close>
void under_claim(const ClaimGuard& claim, BotManager& bots, std::string_view signal_id, BotKind kind, Close&& close) {
  if (!claim) return;
  // The position may have been closed between the caller's lookup and the claim; then `close` is
  // not run and the claim is simply released.
  if (auto current = find_position(bots, signal_id, kind)) close(*current);
}

// The guard is a temporary that lives to the end of the full call expression, so the claim covers
// the whole callback and is released when it returns or throws.
template <class Close>
void under_claim(BotManager& bots, std::string_view signal_id, BotKind kind, Close&& close) {
  under_claim(ClaimGuard::claim_if_held(bots, signal_id, kind), bots, signal_id, kind, std::forward<Close>(close));
}

// A close of this one position waits for a closer already at work on it instead of giving way: the user's close
// would otherwise be lost to a tick that saves the position at that moment.
template <class Close>
void under_waited_claim(BotManager& bots, std::string_view signal_id, BotKind kind, std::stop_token stop,
                        Close&& close) {
  // If the wait runs out or `stop` ends it, the guard comes back empty and `close` is not run.
  under_claim(ClaimGuard::claim_if_held_within(bots, signal_id, kind, kClaimWait, std::move(stop)), bots, signal_id,
              kind, std::forward<Close>(close));
}

}  // namespace

// ---- claims

ClaimGuard::ClaimGuard(BotManager* bots, std::string_view signal_id, BotKind kind)
    : bots_(bots), signal_id_(signal_id), kind_(kind) {}

// Nulling the source's pointer keeps one owner of the claim; otherwise both destructors would
// release it.
ClaimGuard::ClaimGuard(ClaimGuard&& other) noexcept
    : bots_(std::exchange(other.bots_, nullptr)), signal_id_(std::move(other.signal_id_)), kind_(other.kind_) {}

// A guard whose claim was refused must not release here, since the pair then belongs to another
// closer. The manager is held by plain pointer and has to outlive the guard.
ClaimGuard::~ClaimGuard() {
  if (bots_) close_claim::release(*bots_, signal_id_, kind_);
}

// A refusal is stored as a null manager pointer, which is what the bool conversion and the
// destructor test.
ClaimGuard ClaimGuard::claim(BotManager& bots, std::string_view signal_id, BotKind kind) {
  return ClaimGuard(close_claim::claim(bots, signal_id, kind) ? &bots : nullptr, signal_id, kind);
}

ClaimGuard ClaimGuard::claim_if_held(BotManager& bots, std::string_view signal_id, BotKind kind) {
  return ClaimGuard(bots.claim_open_position(signal_id, kind) ? &bots : nullptr, signal_id, kind);
}

ClaimGuard ClaimGuard::claim_if_held_within(BotManager& bots, std::string_view signal_id, BotKind kind,
                                            std::chrono::milliseconds wait, std::stop_token stop) {
  return ClaimGuard(bots.claim_open_position_within(signal_id, kind, wait, std::move(stop)) ? &bots : nullptr,
                    signal_id, kind);
}

// Without a bar, find gives npos and the whole text is the code; "a|b" gives "a". The view points
// into the argument, so the error string must outlive it.
std::string_view error_code(std::string_view error) { return error.substr(0, error.find('|')); }

// ---- saving and recording

void persist_position(lib::App& app, const OpenPosition& position) {
  const auto bots = app.state<BotManager>();
  const auto store = app.state<store::StoreManager>();
  const auto now = static_cast<std::int64_t>(app.clock().wall_ms());
  // A missing store is turned into a failed status, so it is reported in the same way as a failed
  // write.
  Status s = store ? store::positions::upsert_position(*store, position, now) : fail(store::code::kDirFailed);
  if (!s && bots) bots->push_recent(position.symbol, store::code::kWriteFailed, s.error());
}

void add_position(lib::App& app, OpenPosition position) {
  persist_position(app, position);
  const auto bots = app.state<BotManager>();
  if (!bots) return;
  // The id and kind are read here, before the position is moved from.
  bots->note_opened(position.signal_id, position.bot_kind, app.clock().wall_ms());
  bots->push_position(std::move(position));
}

// The limits and config are captured by copy, so the check can run after the caller's objects are
// gone. Both counts are of the config's own kind: with two futures and three spot positions in the
// book, a futures config is judged on 2.
BotManager::BookCheck within_limits(const risk::RiskLimits& limits, const BotConfig& config) {
  return [limits, config](const std::vector<OpenPosition>& book) {
    const auto count = static_cast<std::uint64_t>(
        std::count_if(book.begin(), book.end(), [&](const OpenPosition& p) { return p.bot_kind == config.kind; }));
    return precheck_rules::check_capacity(limits, config, {.open_positions = count, .bot_positions = count});
  };
}

std::optional<Skip> add_position_if(lib::App& app, OpenPosition position, const BotManager::BookCheck& check) {
  const auto bots = app.state<BotManager>();
  if (!check || !bots) {
    add_position(app, std::move(position));
    return std::nullopt;
  }
  // Copied because the position is moved into the append, while the undo below still needs its key
  // and symbol.
  const std::string signal_id = position.signal_id;
  const BotKind kind = position.bot_kind;
  const std::string symbol = position.symbol;
  // Spares the held position's row the overwrite in the common case; the append below decides.
  if (bots->has_position(signal_id, kind)) return Skip{"marketHeld", {}};
  // Saved first, like add_position: a close that came between the append and a later save would
  // find no row to delete and leave the late one behind for the next start.
  persist_position(app, position);
  bots->note_opened(signal_id, kind, app.clock().wall_ms());
  // Tells a duplicate from a refusal by `check`: both come back as a Skip, but just the second may
  // be undone.
  bool same_key = false;
  // Runs on the book as it is at the append, so a position added since the early test above is
  // still seen and counted.
  auto refused = bots->push_position_if(std::move(position), [&](const std::vector<OpenPosition>& book) {
    same_key = std::any_of(book.begin(), book.end(),
                           [&](const OpenPosition& p) { return p.signal_id == signal_id && p.bot_kind == kind; });
    if (same_key) return std::optional<Skip>(Skip{"marketHeld", {}});
    return check(book);
  });
  // The row and time of a position already held under the same key are that position's own.
  if (!refused || same_key) return refused;
  // Undoes the opening time and the saved row; a row left behind would bring back a position that
  // never joined the book.
  bots->forget_opened(signal_id, kind);
  const auto store = app.state<store::StoreManager>();
  Status s = store ? store::positions::remove(*store, signal_id, kind_name(kind)) : fail(store::code::kDirFailed);
  // A failed delete is only shown; the caller still gets the refusal.
  if (!s) bots->push_recent(symbol, store::code::kWriteFailed, s.error());
  return refused;
}

void record_trade(lib::App& app, const OpenPosition& position, const store::TradeRecord& trade) {
  const auto bots = app.state<BotManager>();
  const auto store = app.state<store::StoreManager>();
  // The row to delete is found by signal id and kind name, the same pair that identifies the
  // position in the book.
  Status s = store ? store::trades::record_close(*store, trade, position.signal_id, kind_name(position.bot_kind))
                   : fail(store::code::kDirFailed);
  if (!bots) return;
  if (!s) bots->push_recent(position.symbol, store::code::kWriteFailed, s.error());
  // Done whatever the store answered: a position left in the book could be closed and recorded a
  // second time.
  bots->remove_position(position.signal_id, position.bot_kind);
  bots->forget_opened(position.signal_id, position.bot_kind);
  catch_up_io::drop_catch_up_slot(position.signal_id, position.bot_kind);
}

void record_paper_close(lib::App& app, const OpenPosition& position, double exit, std::string_view reason) {
  record_trade(app, position, trade_from_position(position, exit, reason, app.clock().wall_ms()));
}

// ---- trade rows

store::TradeRecord trade_from_position(const OpenPosition& p, double exit, std::string_view reason,
                                       std::uint64_t closed_at) {
  // Fills a paper row; a caller that needs a live one sets `live` and its own figures afterwards.
  store::TradeRecord t;
  t.signal_id = p.signal_id;
  t.bot_kind = std::string(kind_name(p.bot_kind));
  t.exchange_id = p.exchange_id;
  t.symbol = p.symbol;
  t.direction = p.direction;
  t.entry = p.entry;
  t.exit = exit;
  t.leverage = p.leverage;
  t.capital = p.capital;
  // The exit price has no effect on the profit of a liquidation.
  if (reason == "liquidation") {
    // The margin is what a liquidation loses; a spot holding has no margin to lose but all of it.
    t.pnl_pct = -100.0;
    // The loss is the margin as a share of capital: a notional of 1000 at whole leverage 10 is a
    // margin of 100, which on a capital of 500 gives -20 percent. Without a positive capital or a
    // finite positive margin, the full -100 stays.
    const double margin = p.notional() / p.whole_leverage();
    if (p.bot_kind != BotKind::Spot && p.capital > 0 && std::isfinite(margin) && margin > 0)
      t.pnl_pct = -margin / p.capital * 100.0;
  } else {
    t.pnl_pct = p.net_pnl_pct(exit);
  }
  // pnl_pct is a percentage of capital, so 2.5 on a capital of 400 is 10 in quote currency.
  t.pnl_quote = t.pnl_pct * p.capital / 100.0;
  t.exit_reason = std::string(reason);
  t.fr_at_open = p.fr_at_open;
  t.ld_at_open = p.ld_at_open;
  t.opened_at = p.opened_at;
  t.closed_at = closed_at;
  // Clamped so that the two weights below stay within 0 to 1 and add up to 1.
  const double pf = std::clamp(p.partial_fraction, 0.0, 1.0);
  const double partial_move = p.partial_price ? move_pct(p, *p.partial_price) : 0.0;
  const double k = p.direction == Direction::Short ? -0.02 : 0.02;
  // Weighs the move to the exit and the move to the partial price by their shares, leaving
  // leverage out. A long from 100 with half taken at 104 and the rest closed at 102 has 0.5 * 2 +
  // 0.5 * 4 = 3, less 0.1 and 0.02, so 2.88. For a short `k` is negative, so the same moves in its
  // favour give 2.92.
  t.unlevered_net_pct = (1.0 - pf) * move_pct(p, exit) + pf * partial_move - 0.1 - k;
  t.live = false;
  t.sizing_mode = std::string(json::Codec<SizingMode>::name(p.sizing_mode));
  t.risk_pct = p.risk_pct;
  if (p.notional_usdt > 0) t.notional_usdt = p.notional_usdt;
  // Falls back to the position's set leverage when no effective one was stored.
  t.effective_leverage = p.effective_leverage > 0 ? p.effective_leverage : static_cast<double>(p.leverage);
  t.risk_capped = p.risk_capped;
  t.tp_target = p.tp_target;
  t.tp_fallback_from = p.tp_fallback_from;
  t.pnl_usdt = t.pnl_quote;
  t.pnl_pct_of_capital = t.pnl_pct;
  t.manual = p.manual;
  return t;
}

// Priced like an ordinary close at `exit`; the event adds just its code and text.
store::TradeRecord trade_from_veto(const OpenPosition& p, double exit, const signal::RegimeVetoEvent& event,
                                   std::uint64_t closed_at) {
  store::TradeRecord t = trade_from_position(p, exit, "veto", closed_at);
  t.veto_reason_code = event.reason_code;
  t.veto_reason_text = event.reason_text;
  return t;
}

// Starts from the paper row for the shared fields, then overrides the results.
store::TradeRecord trade_from_key_reset(const OpenPosition& p, std::uint64_t closed_at) {
  store::TradeRecord t = trade_from_position(p, p.entry, "keyResetBookClose", closed_at);
  t.live = true;
  // Zeroed by hand, because an exit at the entry price does not come out as zero above: the
  // unlevered figure still carries its fixed deductions.
  t.pnl_pct = t.pnl_quote = t.pnl_usdt = t.pnl_pct_of_capital = 0.0;
  // Left empty rather than zero, so the row does not claim fills or a commission that nobody
  // measured.
  t.unlevered_net_pct.reset();
  t.fill_entry.reset();
  t.fill_exit.reset();
  t.commission_usdt.reset();
  // Taken from the held quantity instead of the planned size: 2 units at an entry of 100 are 200,
  // and on a capital of 50 the effective leverage is 4.
  const double notional = p.entry * p.qty;
  t.notional_usdt = notional;
  if (p.capital > 0) t.effective_leverage = notional / p.capital;
  return t;
}

// ---- closes

void close_position(lib::App& app, std::string_view signal_id, BotKind kind, std::string_view reason,
                    std::stop_token stop) {
  const auto bots = app.state<BotManager>();
  if (!bots) return;
  // This early copy serves the reset test and the price; the trade is built from the copy found
  // again under the claim.
  const auto found = find_position(*bots, signal_id, kind);
  if (!found) return;
  const OpenPosition& p = *found;

  if (p.live) {
    const std::uint64_t reset_at = read_vault_reset_live_at(app);
    // Zero means no reset is on record. A position opened at the very moment of the reset counts
    // as opened before it.
    if (reset_at != 0 && reset_at >= p.opened_at) {
      if (reason != "manual") {
        bots->record_skip_once(kind, signal_id, p.symbol, kKeyReplacedHeld, std::nullopt);
        return;
      }
      // The keys that opened it are gone: only the book entry can be closed, the exchange is left alone.
      under_waited_claim(*bots, signal_id, kind, stop, [&](const OpenPosition& current) {
        record_trade(app, current, trade_from_key_reset(current, app.clock().wall_ms()));
        bots->push_recent(current.symbol, "liveKeyResetBookClosed");
      });
      return;
    }
  }

  // Fetched before claiming, so the claim is not held during the price lookup. Without a price the
  // position stays open.
  const auto price = close_price(app, p, stop);
  if (!price) return;
  under_waited_claim(*bots, signal_id, kind, stop, [&](const OpenPosition& current) {
    if (!current.live) return record_paper_close(app, current, *price, reason);
    // Just a successful live close is recorded; after a failure the position stays in the book and
    // can be closed again later.
    auto trade = close_live(app, current, reason, *price);
    if (trade) record_trade(app, current, *trade);
    else bots->record_skip_once(kind, signal_id, current.symbol, error_code(trade.error()), std::nullopt);
  });
}

void close_all(lib::App& app, std::string_view reason, std::span<const BotKind> kinds, std::stop_token stop) {
  const auto bots = app.state<BotManager>();
  if (!bots) return;
  for (const OpenPosition& p : bots->positions()) {
    // Tested between positions, so a stop leaves the remaining ones open.
    if (stop.stop_requested()) return;
    if (std::find(kinds.begin(), kinds.end(), p.bot_kind) == kinds.end()) continue;
    const auto price = close_price(app, p, stop);
    // One symbol without a price must not hold up the others.
    if (!price) continue;
    // Does not wait for another closer: a busy position is passed over, so it cannot delay the
    // rest by up to kClaimWait.
    under_claim(*bots, p.signal_id, p.bot_kind, [&](const OpenPosition& current) {
      if (!current.live) return record_paper_close(app, current, *price, reason);
      auto trade = close_live(app, current, reason, *price);
      if (trade) return record_trade(app, current, *trade);
      const std::string_view code = error_code(trade.error());
      // A position held after a key reset would be refused again on each repeated pass, so this
      // goes through record_skip_once; other failures are listed each time.
      if (code == kKeyReplacedHeld) bots->record_skip_once(current.bot_kind, current.signal_id, current.symbol, code,
                                                           std::nullopt);
      else bots->push_recent(current.symbol, code);
    });
  }
}

bool close_vetoed(lib::App& app, const OpenPosition& p, const signal::RegimeVetoEvent& event, std::stop_token stop) {
  const auto bots = app.state<BotManager>();
  if (!bots) return false;
  // The price is fetched while the caller's claim is held, so `p` should be the copy looked up
  // under that claim.
  const auto price = close_price(app, p, stop);
  if (!price) return false;
  if (!p.live) {
    record_trade(app, p, trade_from_veto(p, *price, event, app.clock().wall_ms()));
    return true;
  }
  auto trade = close_live(app, p, "veto", *price);
  if (!trade) {
    bots->record_skip_once(p.bot_kind, p.signal_id, p.symbol, error_code(trade.error()), std::nullopt);
    return false;
  }
  // The live close is told just the reason "veto", so the event's code and text have to be added
  // before the row is written.
  trade->veto_reason_code = event.reason_code;
  trade->veto_reason_text = event.reason_text;
  record_trade(app, p, *trade);
  return true;
}

void veto_close_task(lib::App& app, const signal::RegimeVetoEvent& event) {
  const auto bots = app.state<BotManager>();
  if (!bots) return;
  std::size_t closed = 0;
  // One signal may be held by several bot kinds; each is claimed separately, and one that is busy
  // is passed over.
  for (const OpenPosition& p : bots->positions()) {
    if (p.signal_id != event.signal_id) continue;
    under_claim(*bots, p.signal_id, p.bot_kind, [&](const OpenPosition& current) {
      if (close_vetoed(app, current, event)) ++closed;
    });
  }
  // Nothing is shown when the signal was not held or no close succeeded.
  if (closed == 0) return;
  // A code of blanks alone would leave the message without a reason, so the event's text takes its
  // place. Two closes with code "X" show "2|X".
  const bool blank = text::trim_ws(event.reason_code).empty();
  bots->push_recent(event.symbol, "vetoClosed",
                    std::to_string(closed) + "|" + (blank ? event.reason_text : event.reason_code));
}

}  // namespace velmora::bot::engine::book
