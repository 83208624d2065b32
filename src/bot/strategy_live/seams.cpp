/*
 * Connects the live side to the strategy commands and the portfolio, which reach it through
 * objects registered in the app. install_seams registers both; their calls look up the managers or
 * the store when made, so they see the state of that moment.
 */
#include "bot/strategy_live/seams.hpp"

#include <memory>

#include "bot/strategy/commands.hpp"
#include "bot/strategy_live/checks.hpp"
#include "bot/strategy_live/commands.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "bot/strategy_live/state.hpp"
#include "lib/app.hpp"
#include "portfolio/snapshot.hpp"
#include "store/strategy/live_fills.hpp"

namespace velmora::bot::strategy_live {

namespace {

// Holds only a reference to the app, which must outlive it. States are listed whether enabled or
// not, and without a live manager the list is empty.
class PortfolioSource final : public portfolio::LiveStrategies {
 public:
  explicit PortfolioSource(const lib::App& app) : app_(app) {}
  std::vector<portfolio::LiveStrategyState> states() const override {
    std::vector<portfolio::LiveStrategyState> out;
    if (const auto live = app_.state<StrategyLiveManager>())
      for (const auto& [id, s] : live->snapshot()) out.push_back({s.enabled, s.last_real_qty, s.last_entry_price});
    return out;
  }
  Result<double> realized_since(std::uint64_t since_ms) const override {
    return store::live_fills::realized_since(app_, since_ms);
  }

 private:
  const lib::App& app_;
};

}  // namespace

bool any_live(const lib::App& app) {
  const auto live = app.state<StrategyLiveManager>();
  return live && live->any_live();
}

void install_seams(lib::App& app) {
  using strategy::commands::LiveStrategies;
  // The callbacks capture the app by reference and must not be called after it is gone.
  app.manage(std::make_shared<LiveStrategies>(LiveStrategies{
      .is_engaged = [&app](std::string_view id) { return is_engaged(app, id); },
      .check_start = [&app](std::string_view id) { return check_start(app, id); },
      .held_by_reset = [&app](std::string_view id) { return blocked_by_key_reset(app, id); },
      .key_reset_book_close = [&app](std::string_view id) { return key_reset_book_close(app, id); },
  }));
  // The cast registers the object under the portfolio's interface type instead of the private
  // class.
  app.manage(std::shared_ptr<portfolio::LiveStrategies>(std::make_shared<PortfolioSource>(app)));
}

}  // namespace velmora::bot::strategy_live
