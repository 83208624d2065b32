#include "telegram/texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace velmora::telegram::texts {

namespace {

constexpr std::string_view kForeignTail =
    "\nNew entries stopped on every bot. Open positions untouched.\n"
    "Not you: delete this API key on Binance now. You: press \"That was me\" on the Risk page.";
static_assert(kForeignTail.size() == 148);

std::string trimmed_decimals(double v, int places) {
  std::string s = fmt::format("{:.{}f}", v, places);
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string kind_word(std::string_view kind) {
  if (kind == "grid") return "Grid";
  if (kind == "dca") return "DCA";
  return std::string(kind);
}

std::string cycle_key(const store::strategy::ClosedCycleRow& c) { return fmt::format("{}:{}", c.bot_id, c.seq); }

bool is_error_reason(std::string_view r) {
  constexpr std::array<std::string_view, 6> kExact{"storeReadFailed",      "storeWriteFailed",
                                                   "restoreLiveBlocked",   "restoreRowUnreadable",
                                                   "restoreConfigInvalid", "untrackedExchangePosition"};
  if (r.size() >= 6 && r.starts_with("live") && r.ends_with("Failed")) return true;
  if (r.size() >= 11 && (r.ends_with("Unprotected") || r.ends_with("Unconfirmed") || r.ends_with("Unavailable")))
    return true;
  if (r.size() >= 8 && r.ends_with("Mismatch")) return true;
  return std::ranges::find(kExact, r) != kExact.end();
}

bool is_stop_exit(std::string_view r) {
  constexpr std::array<std::string_view, 6> kStops{"sl", "liq", "stop", "ddstop", "dailyStop", "portfolioDd"};
  return std::ranges::find(kStops, r) != kStops.end();
}

void seed(const EventScan& scan, const Cursors& cursors, SeenState& seen) {
  for (const auto& b : scan.dead_bots) seen.ended_bots.insert(b.id);
  for (const auto& c : scan.closed_cycles)
    if (c.closed_at >= 0 && static_cast<std::uint64_t>(c.closed_at) <= cursors.cycle_closed_at)
      seen.seen_cycles.insert(cycle_key(c));
  seen.daily_stop_was_tripped = scan.daily_stop_tripped;
  seen.portfolio_was_tripped = scan.portfolio_tripped;
  seen.initialized = true;
}

void foreign_fill_notice(const EventScan& scan, Cursors& cursors, std::vector<Notice>& out) {
  std::vector<const ForeignFill*> fresh;
  for (const auto& f : scan.foreign_fills)
    if (f.detected_ms > cursors.foreign_at_ms) fresh.push_back(&f);
  if (fresh.empty()) return;
  std::string text = fresh.size() == 1 ? std::string("A trade") : fmt::format("{} trades", fresh.size());
  text += " on your Binance account that this app did not make.";
  std::uint64_t newest = 0;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const ForeignFill& f = *fresh[i];
    newest = std::max(newest, f.detected_ms);
    if (i >= 5) continue;
    const std::string detail =
        f.side.empty() ? std::string() : fmt::format(" {} {} @ {}", f.side, short_quantity(f.qty), short_quantity(f.price));
    text += fmt::format("\n{}{} (trade {})", f.symbol, detail, f.trade_id);
  }
  if (fresh.size() > 5) text += fmt::format("\n\u2026 and {} more", fresh.size() - 5);
  text += kForeignTail;
  cursors.foreign_at_ms = newest;
  out.push_back({{NoticeCategory::kill_switch}, std::move(text), static_cast<std::int64_t>(newest), true});
}

void skip_notices(const EventScan& scan, Cursors& cursors, std::vector<Notice>& out) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const bot::RecentSkip*>, std::less<>> groups;
  std::uint64_t newest = cursors.skip_at_ms;
  for (const auto& s : scan.recent_skips) {
    if (s.at_ms <= cursors.skip_at_ms || !is_error_reason(s.reason)) continue;
    newest = std::max(newest, s.at_ms);
    auto [it, added] = groups.try_emplace(s.reason);
    if (added) order.push_back(s.reason);
    it->second.push_back(&s);
  }
  for (const auto& reason : order) {
    const auto& group = groups.find(reason)->second;
    const bot::RecentSkip* latest = group.front();
    for (const auto* s : group)
      if (s->at_ms >= latest->at_ms) latest = s;
    std::string text = "Bot error: " + reason;
    if (!latest->symbol.empty() && latest->symbol != bot::kNoSymbol) text += " \u00b7 " + latest->symbol;
    if (group.size() > 1) text += fmt::format(" \u00b7 {} times", group.size());
    if (latest->detail && !latest->detail->empty()) text += " \u00b7 " + *latest->detail;
    const bool live = (reason.size() >= 4 && reason.starts_with("live")) || reason == "untrackedExchangePosition"
                          ? true
                          : scan.live;
    out.push_back({{NoticeCategory::bot_error}, std::move(text), static_cast<std::int64_t>(latest->at_ms), live});
  }
  cursors.skip_at_ms = newest;
}

}  // namespace

std::string short_number(double v) { return trimmed_decimals(v, 2); }
std::string short_quantity(double v) { return trimmed_decimals(v, 8); }

std::string signed_amount(double v) {
  std::string s = fmt::format("{:+.2f}", v);
  if (s == "-0.00") s = "+0.00";
  return s;
}

std::string close_reason_text(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kWords{{
      {"tp", "take profit"},
      {"sl", "stop loss"},
      {"liq", "liquidation"},
      {"veto", "Ostrel veto"},
      {"stop", "grid stop-out"},
      {"trail", "trailing take profit"},
      {"manual", "closed by hand"},
      {"ddstop", "drawdown stop"},
      {"gridTp", "grid take profit"},
      {"horizon", "time limit"},
      {"timeout", "time limit"},
      {"trigger", "the bot's close trigger"},
      {"max_loss", "max loss"},
      {"sizeDown", "orders below the minimum"},
      {"breakeven", "breakeven"},
      {"dailyStop", "daily loss stop"},
      {"remoteKill", "remote close"},
      {"portfolioDd", "portfolio breaker"},
      {"exchangeClosed", "closed on the exchange"},
      {"keyResetBookClose", "closed in the app only (vault reset, nothing sent to the exchange)"},
  }};
  for (const auto& [c, words] : kWords)
    if (c == code) return std::string(words);
  return std::string(code);
}

Built build_messages(const EventScan& scan, Cursors cursors, SeenState seen) {
  if (!seen.initialized) seed(scan, cursors, seen);
  std::vector<Notice> out;

  if (scan.daily_stop_tripped && !seen.daily_stop_was_tripped)
    out.push_back({{NoticeCategory::kill_switch},
                   fmt::format("Daily loss stop tripped (limit {}%). Signal bots stopped until the next UTC day.",
                               short_number(scan.daily_loss_limit_pct)),
                   scan.now_ms, scan.live});
  seen.daily_stop_was_tripped = scan.daily_stop_tripped;

  if (scan.portfolio_tripped && !seen.portfolio_was_tripped)
    out.push_back({{NoticeCategory::kill_switch},
                   fmt::format("Portfolio breaker tripped (drawdown limit {}% of budget). DCA/Grid bots stopped.",
                               short_number(scan.portfolio_dd_limit_pct)),
                   scan.now_ms, scan.live});
  seen.portfolio_was_tripped = scan.portfolio_tripped;

  foreign_fill_notice(scan, cursors, out);

  std::set<std::string> dead_now;
  for (const auto& b : scan.dead_bots) {
    dead_now.insert(b.id);
    if (seen.ended_bots.contains(b.id)) continue;
    const std::string reason = b.exit_reason ? ": " + close_reason_text(*b.exit_reason) : std::string();
    out.push_back({{NoticeCategory::bot_error},
                   fmt::format("{} bot \"{}\" ended{}.", kind_word(b.kind), b.name, reason),
                   scan.now_ms,
                   b.live});
  }
  seen.ended_bots = std::move(dead_now);

  skip_notices(scan, cursors, out);

  std::int64_t newest_trade = cursors.trade_id;
  for (const auto& t : scan.closed_trades) {
    if (t.id <= cursors.trade_id) continue;
    newest_trade = std::max(newest_trade, t.id);
    const std::string side = t.bot_kind == "spot"
                                 ? std::string("spot")
                                 : fmt::format("{} {}", t.bot_kind, t.direction == bot::Direction::Long ? "long" : "short");
    std::vector<NoticeCategory> cats{NoticeCategory::deal_closed};
    if (t.exit_reason == "sl") cats.push_back(NoticeCategory::stop_loss);
    out.push_back({std::move(cats),
                   fmt::format("Trade closed: {} {} \u00b7 {} \u00b7 net {}% ({} USDT)", t.symbol, side,
                               close_reason_text(t.exit_reason), signed_amount(t.pnl_pct), signed_amount(t.pnl_quote)),
                   static_cast<std::int64_t>(t.closed_at), t.live});
  }
  cursors.trade_id = newest_trade;

  std::set<std::string> cycles_now;
  for (const auto& c : scan.closed_cycles) {
    const std::string key = cycle_key(c);
    cycles_now.insert(key);
    if (seen.seen_cycles.contains(key)) continue;
    const std::string words = c.exit_reason ? close_reason_text(*c.exit_reason) : std::string("closed");
    const std::string budget =
        c.pnl_pct_budget ? fmt::format(", {}% of budget", signed_amount(*c.pnl_pct_budget)) : std::string();
    std::vector<NoticeCategory> cats{NoticeCategory::deal_closed};
    if (c.exit_reason && is_stop_exit(*c.exit_reason)) cats.push_back(NoticeCategory::stop_loss);
    out.push_back({std::move(cats),
                   fmt::format("{} cycle #{} closed: \"{}\" {} {} \u00b7 {} \u00b7 net {} USDT{}", kind_word(c.kind),
                               c.seq, c.bot_name, c.symbol, c.side, words, signed_amount(c.pnl_quote), budget),
                   c.closed_at, false});
    if (c.closed_at > 0) cursors.cycle_closed_at = std::max(cursors.cycle_closed_at, static_cast<std::uint64_t>(c.closed_at));
  }
  seen.seen_cycles = std::move(cycles_now);

  std::ranges::stable_sort(out, {}, &Notice::at_ms);
  return {std::move(out), cursors, std::move(seen)};
}

std::vector<std::string> add_headers(const std::vector<Notice>& notices) {
  const auto word = [](const Notice& n) { return n.live ? "LIVE" : "Paper"; };
  std::vector<std::string> out;
  if (notices.size() <= 5) {
    for (const auto& n : notices) out.push_back(fmt::format("{} \u00b7 {}\n{}", kProductName, word(n), n.text));
    return out;
  }
  std::string combined = fmt::format("{} \u00b7 {} events", kProductName, notices.size());
  for (const auto& n : notices) combined += fmt::format("\n{} \u00b7 {}", word(n), n.text);
  out.push_back(std::move(combined));
  return out;
}

std::pair<Cursors, SeenState> baseline_of(const EventScan& scan) {
  Cursors c;
  SeenState s;
  for (const auto& t : scan.closed_trades) c.trade_id = std::max(c.trade_id, t.id);
  for (const auto& cy : scan.closed_cycles) {
    if (cy.closed_at > 0) c.cycle_closed_at = std::max(c.cycle_closed_at, static_cast<std::uint64_t>(cy.closed_at));
    s.seen_cycles.insert(cycle_key(cy));
  }
  const auto now = scan.now_ms > 0 ? static_cast<std::uint64_t>(scan.now_ms) : 0;
  c.skip_at_ms = now;
  c.foreign_at_ms = now;
  for (const auto& b : scan.dead_bots) s.ended_bots.insert(b.id);
  s.initialized = true;
  s.daily_stop_was_tripped = scan.daily_stop_tripped;
  s.portfolio_was_tripped = scan.portfolio_tripped;
  return {c, std::move(s)};
}

}  // namespace velmora::telegram::texts

namespace velmora::telegram::tasks {

std::vector<Notice> keep_enabled(std::vector<Notice> notices, const Categories& categories) {
  const auto on = [&](NoticeCategory c) {
    switch (c) {
      case NoticeCategory::kill_switch:
        return categories.kill_switch;
      case NoticeCategory::bot_error:
        return categories.bot_error;
      case NoticeCategory::stop_loss:
        return categories.stop_loss;
      case NoticeCategory::deal_closed:
        return categories.deal_closed;
    }
    return false;
  };
  std::erase_if(notices, [&](const Notice& n) { return std::ranges::none_of(n.categories, on); });
  return notices;
}

}  // namespace velmora::telegram::tasks
