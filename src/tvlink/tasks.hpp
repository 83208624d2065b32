#pragma once
// The pieces of alert routing and of the notices that need no manager: the plan table, the exchange's
// listed form of a symbol, repeated alerts by content, the result's bot fields and the notice texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/records.hpp"
#include "tvlink/message.hpp"
#include "tvlink/records.hpp"
#include "util/result.hpp"

namespace velmora::tvlink::tasks {

enum class HeldSide : std::uint8_t { Long, Short, None };

struct AlertPlan {
  enum class Step : std::uint8_t { Open, Close, Flip };
  Step step = Step::Open;
  bot::Direction direction = bot::Direction::Long;  // of the position opened (Open, Flip)
  bool operator==(const AlertPlan&) const = default;
};

struct Listed {
  std::string symbol;
  double factor = 1.0;
};

struct FoundPosition {
  std::string id;
  bot::BotKind kind = bot::BotKind::Futures;
  std::string symbol;
};

inline constexpr std::uint64_t kDuplicateWindowMs = 300'000;

Result<AlertPlan> plan_alert_steps(const message::AlertMessage& m, HeldSide held);
Result<Listed> symbol_listed(std::string_view symbol, const std::vector<std::string>& listed);

// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of the trimmed body.
std::string alert_hash(std::string_view body);
bool recent_duplicate(const std::vector<SeenAlert>& seen, std::string_view hash, const std::optional<std::string>& tag,
                      std::uint64_t at_ms);
void prune_recent_alerts(std::vector<SeenAlert>& seen, std::uint64_t reference_ms);

std::optional<FoundPosition> find_alert_position(const std::vector<bot::engine::OpenPosition>& positions,
                                                 bot::BotKind kind, std::string_view symbol);
Result<FoundPosition> nothing_to_close(std::optional<FoundPosition> position);

void fill_result_action(AlertResult& r, const std::optional<std::string>& symbol,
                        std::optional<message::AlertAction> action, std::optional<bot::BotKind> kind);
void fill_result_bot(AlertResult& r, const std::optional<bot::BotConfig>& tradingview);

// Removes every entry of the event id, keeping the order of the rest.
void drop_pending_entry(std::vector<PendingEntry>& pending, std::string_view event_id);
// A copy of the kept result of the event id, if one is kept.
std::optional<AlertResult> pending_entry_view(const std::vector<AlertResult>& results, std::string_view event_id);

std::string not_executed_notice(const AlertResult& r);
std::string executed_notice(const AlertResult& r);

// Whether a notice goes out for this result, and which: none when execution was off or the result is a test.
std::optional<std::string> notice_for(const AlertResult& r, bool execute);

}  // namespace velmora::tvlink::tasks
