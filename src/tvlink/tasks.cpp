#include "tvlink/tasks.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "util/ids.hpp"
#include "util/text.hpp"

namespace velmora::tvlink::tasks {
namespace {

using message::AlertAction;
using message::MarketPosition;

constexpr std::array<std::pair<std::string_view, double>, 4> kPrefixes{{
    {"1000000", 1'000'000.0},
    {"1M", 1'000'000.0},
    {"10000", 10'000.0},
    {"1000", 1'000.0},
}};

bool listed_has(const std::vector<std::string>& listed, std::string_view s) {
  for (const auto& l : listed)
    if (text::ascii_iequal(l, s)) return true;
  return false;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

Result<AlertPlan> plan_alert_steps(const message::AlertMessage& m, HeldSide held) {
  using Step = AlertPlan::Step;
  const auto open = [](bot::Direction d) { return AlertPlan{Step::Open, d}; };
  const auto flip = [](bot::Direction d) { return AlertPlan{Step::Flip, d}; };
  const AlertPlan close{Step::Close, bot::Direction::Long};
  const bool none = held == HeldSide::None, is_long = held == HeldSide::Long;

  if (!m.market_position) {
    switch (m.action) {
      case AlertAction::Buy:
        if (none) return open(bot::Direction::Long);
        return fail(is_long ? "tvAlreadyOpen" : "tvOppositeOpen");
      case AlertAction::Sell:
        if (none) return open(bot::Direction::Short);
        return fail(is_long ? "tvOppositeOpen" : "tvAlreadyOpen");
      case AlertAction::Close:
        if (none) return fail("tvNothingToClose");
        return close;
    }
  }
  const MarketPosition mp = *m.market_position;
  if (m.action == AlertAction::Close) {
    if (none && mp == MarketPosition::Flat) return fail("tvNothingToClose");
    return fail("tvBadMessage");
  }
  const bool buy = m.action == AlertAction::Buy;
  if (mp == MarketPosition::Flat) {
    if (none) return fail("tvNothingToClose");
    // Flat after a buy closes a short, after a sell a long.
    return (buy ? !is_long : is_long) ? Result<AlertPlan>(close) : fail("tvStrategyMismatch");
  }
  const bool wants_long = mp == MarketPosition::Long;
  if (buy != wants_long) return fail("tvPartialExit");
  const bot::Direction d = wants_long ? bot::Direction::Long : bot::Direction::Short;
  if (none) return open(d);
  if (is_long == wants_long) return fail("tvAlreadyOpen");
  return flip(d);
}

Result<Listed> symbol_listed(std::string_view symbol, const std::vector<std::string>& listed) {
  if (listed.empty() || listed_has(listed, symbol)) return Listed{std::string(symbol), 1.0};
  for (const auto& [prefix, factor] : kPrefixes) {
    const std::string prefixed = std::string(prefix) + std::string(symbol);
    if (listed_has(listed, prefixed)) return Listed{prefixed, factor};
    if (symbol.starts_with(prefix)) {
      const std::string_view rest = symbol.substr(prefix.size());
      if (rest.size() > 4 && listed_has(listed, rest)) return Listed{std::string(rest), 1.0 / factor};
    }
  }
  return fail("tradeSymbolNotListed");
}

std::string alert_hash(std::string_view body) {
  return util::sha256_hex(message::trim_text(body), 8);
}

bool recent_duplicate(const std::vector<SeenAlert>& seen, std::string_view hash, const std::optional<std::string>& tag,
                      std::uint64_t at_ms) {
  for (const auto& s : seen) {
    if (distance(s.at_ms, at_ms) > kDuplicateWindowMs) continue;
    if (s.hash == hash || (tag && s.tag == tag)) return true;
  }
  return false;
}

void prune_recent_alerts(std::vector<SeenAlert>& seen, std::uint64_t reference_ms) {
  std::erase_if(seen, [reference_ms](const SeenAlert& s) {
    return s.at_ms < reference_ms && reference_ms - s.at_ms > kDuplicateWindowMs;
  });
}

std::optional<FoundPosition> find_alert_position(const std::vector<bot::engine::OpenPosition>& positions,
                                                 bot::BotKind kind, std::string_view symbol) {
  for (const auto& p : positions)
    if (p.bot_kind == kind && text::ascii_iequal(p.symbol, symbol)) return FoundPosition{p.signal_id, kind, p.symbol};
  return std::nullopt;
}

Result<FoundPosition> nothing_to_close(std::optional<FoundPosition> position) {
  if (!position) return fail("tvNothingToClose");
  return std::move(*position);
}

void fill_result_action(AlertResult& r, const std::optional<std::string>& symbol,
                        std::optional<message::AlertAction> action, std::optional<bot::BotKind> kind) {
  r.symbol = symbol;
  r.action = action ? std::optional<std::string>(message::action_word(*action)) : std::nullopt;
  r.bot = kind ? std::optional<std::string>(json::Codec<bot::BotKind>::name(*kind)) : std::nullopt;
}

void fill_result_bot(AlertResult& r, const std::optional<bot::BotConfig>& tradingview) {
  if (!tradingview) return;
  r.bot_name = tradingview->tv ? tradingview->tv->name : std::string("TradingView");
  r.mode = tradingview->live ? "live" : "paper";
}

void drop_pending_entry(std::vector<PendingEntry>& pending, std::string_view event_id) {
  std::erase_if(pending, [&](const PendingEntry& e) { return e.event_id == event_id; });
}

std::optional<AlertResult> pending_entry_view(const std::vector<AlertResult>& results, std::string_view event_id) {
  for (const auto& r : results)
    if (r.event_id == event_id) return r;
  return std::nullopt;
}

std::string not_executed_notice(const AlertResult& r) {
  std::string what;
  for (const auto* part : {&r.action, &r.symbol, &r.bot}) {
    if (!*part) continue;
    if (!what.empty()) what += ' ';
    what += **part;
  }
  if (what.empty()) what = "unreadable message";
  const std::string name = r.bot_name ? " (" + *r.bot_name + ")" : std::string();
  return fmt::format("TradingView alert not executed: {}{} · {}", what, name, r.outcome);
}

std::string executed_notice(const AlertResult& r) {
  const auto number = [](const std::optional<double>& v) { return v ? text::shortest_decimal(*v) : std::string("?"); };
  return fmt::format("TradingView LIVE open: {} {} {} at {} ({})", r.action.value_or("?"), r.symbol.value_or("?"),
                     number(r.filled_qty), number(r.avg_fill), r.bot_name.value_or("TradingView"));
}

std::optional<std::string> notice_for(const AlertResult& r, bool execute) {
  if (!execute || r.test) return std::nullopt;
  if (r.outcome == "opened" || r.outcome == "flipped") {
    if (r.mode == "live") return executed_notice(r);
    return std::nullopt;
  }
  if (r.outcome == "closed" || r.outcome == "received") return std::nullopt;
  return not_executed_notice(r);
}

}  // namespace velmora::tvlink::tasks
