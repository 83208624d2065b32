#pragma once
// The notification texts: one scan compared with the cursors and the scan memory gives one notice per new
// event, and the headers make them messages. Pure functions over copies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/manager.hpp"
#include "store/strategy/rows.hpp"
#include "store/trades.hpp"
#include "telegram/records.hpp"

namespace velmora::telegram {

enum class NoticeCategory : std::uint8_t { kill_switch = 0, bot_error = 1, stop_loss = 2, deal_closed = 3 };

struct EndedStrategyBot {
  std::string id;
  std::string name;
  std::string kind;  // "dca" or "grid"
  std::optional<std::string> exit_reason;
  bool live = false;
};

struct ForeignFill {
  std::string symbol;
  std::string side;  // may be empty
  double qty = 0.0;
  double price = 0.0;
  std::string trade_id;
  std::uint64_t detected_ms = 0;
};

struct EventScan {
  std::vector<store::TradeRecord> closed_trades;
  std::vector<store::strategy::ClosedCycleRow> closed_cycles;
  std::vector<bot::RecentSkip> recent_skips;  // oldest first, as the ring holds them
  std::vector<EndedStrategyBot> dead_bots;
  std::vector<ForeignFill> foreign_fills;
  std::int64_t now_ms = 0;
  double daily_loss_limit_pct = 0.0;
  double portfolio_dd_limit_pct = 0.0;
  bool live = false;
  bool daily_stop_tripped = false;
  bool portfolio_tripped = false;
};

struct Notice {
  std::vector<NoticeCategory> categories;
  std::string text;
  std::int64_t at_ms = 0;
  bool live = false;
  bool operator==(const Notice&) const = default;
};

struct Built {
  std::vector<Notice> notices;
  Cursors cursors;
  SeenState seen;
};

}  // namespace velmora::telegram

namespace velmora::telegram::texts {

std::string short_number(double v);
std::string short_quantity(double v);
std::string signed_amount(double v);
std::string close_reason_text(std::string_view code);

Built build_messages(const EventScan& scan, Cursors cursors, SeenState seen);
// Up to five notices: one message each; more: one combined message.
std::vector<std::string> add_headers(const std::vector<Notice>& notices);

// The cursors and memory that mark everything the scan sees as reported.
std::pair<Cursors, SeenState> baseline_of(const EventScan& scan);

}  // namespace velmora::telegram::texts

namespace velmora::telegram::tasks {

// The notices of which at least one category is switched on, in order.
std::vector<Notice> keep_enabled(std::vector<Notice> notices, const Categories& categories);

}  // namespace velmora::telegram::tasks
