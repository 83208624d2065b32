#include "bot/strategy/engine/persist.hpp"

#include "lib/app.hpp"
#include "store/meta.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/write.hpp"
#include "util/text.hpp"

namespace velmora::bot::strategy::engine {

void persist_bot(const lib::App& app, const StrategyBot& bot) {
  auto store = store::strategy_store(app);
  const Status written =
      store ? store::strategy::save_bot(**store, app.clock(), bot) : Status(std::unexpected(store.error()));
  if (written) return;
  if (auto manager = app.state<StrategyManager>())
    manager->push_note(bot.id, bot.config.symbol, store::code::kWriteFailed, written.error(), app.clock().wall_ms());
}

std::string peak_text(double peak) { return peak == 0 ? "0" : text::shortest_decimal(peak); }

void persist_portfolio_state(const lib::App& app, const StrategyManager& manager) {
  store_meta(app, kPortfolioPeakKey, peak_text(manager.portfolio_peak()));
  store_meta(app, kPortfolioTrippedDayKey, std::to_string(manager.tripped_day()));
}

void store_meta(const lib::App& app, std::string_view key, std::string_view value) {
  if (auto store = store::strategy_store(app)) (void)store::meta::set(**store, key, value);
}

}  // namespace velmora::bot::strategy::engine
