#include "bot/engine/manual_take.hpp"

#include "bot/engine/book.hpp"
#include "bot/engine/entry.hpp"
#include "bot/engine/user_trades.hpp"
#include "bot/manager.hpp"
#include "bot/validate.hpp"
#include "lib/app.hpp"
#include "signal/manager.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine::manual {

Status check_take(const std::optional<BotConfig>& config, bool tripped_today, bool found, bool held) {
  if (!config) return fail("botNotConfigured");
  if (config->live || config->mode == TradeMode::Live) return fail("manualTakePaperOnly");
  if (tripped_today) return fail("botDailyLossTripped");
  if (auto valid = validate_config(*config); !valid) return valid;
  if (!found) return fail("signalNotFound");
  if (held) return fail("marketHeld");
  return {};
}


Result<TakenSignal> take_signal(lib::App& app, BotKind kind, std::string_view signal_id) {
  const auto bots = app.state<BotManager>();
  const auto signals = app.state<signal::SignalManager>();
  if (!bots || !signals) return fail("botNotConfigured");
  const std::optional<BotConfig> config = bots->config(kind);
  std::optional<signal::Signal> found;
  for (auto& s : signals->recent())
    if (s.id == signal_id) {
      found = std::move(s);
      break;
    }
  const bool held = found && (bots->has_position(found->id, kind) || bots->holds_symbol(kind, found->symbol));
  const std::uint64_t now = app.clock().wall_ms();
  const bool tripped = bots->tripped_day() == utc_day_start(now);
  if (auto check = check_take(config, tripped, found.has_value(), held); !check)
    return std::unexpected(std::move(check.error()));

  const EntryOutcome outcome = entry::evaluate_signal(app, now, *config, *found, bots->btc_regime(), true, held);
  if (const auto* skip = std::get_if<Skip>(&outcome)) return fail(skip->text());
  const auto* accepted = std::get_if<AcceptedEntry>(&outcome);
  if (!accepted) return fail("priceUnavailable");  // a manual entry never waits

  // Unlike a user trade it keeps the funding rate and the horizon of a new position.
  OpenPosition p = user_trade::manual_position(*config, *found, *accepted, now);
  p.fr_at_open = accepted->funding_rate;
  const auto planned = take_profit::resolve_target(*found, accepted->entry.target, found->entry);
  const double planned_tp = planned ? planned->level : p.tp;
  return TakenSignal{std::move(p), planned_tp};
}

}  // namespace velmora::bot::engine::manual
