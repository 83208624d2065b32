#include "bot/engine/manual_take.hpp"

#include "bot/validate.hpp"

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

}  // namespace velmora::bot::engine::manual
