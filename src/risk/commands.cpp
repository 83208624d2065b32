#include "lib/dispatch.hpp"
#include "risk/risk.hpp"

namespace velmora::risk {

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  using Risk = std::shared_ptr<RiskManager>;
  t.add(command("risk_get", Run::at_once, [](const Risk& r) { return r->status(); }, managed<RiskManager>("risk")));
  t.add(command("risk_set_level", Run::at_once,
                [](App& app, const Risk& r, RiskLevel level) { return r->set_level(app, level); }, app_handle(),
                managed<RiskManager>("risk"), arg<RiskLevel>("level")));
  t.add(command("risk_set_balance", Run::at_once,
                [](App& app, const Risk& r, double balance) { return r->set_balance(app, balance); }, app_handle(),
                managed<RiskManager>("risk"), arg<double>("balance")));
  t.add(command("risk_set_close_on_stop", Run::at_once,
                [](App& app, const Risk& r, bool close) { return r->set_close_on_stop(app, close); }, app_handle(),
                managed<RiskManager>("risk"), arg<bool>("close")));
  t.add(command("risk_set_daily_loss", Run::at_once,
                [](App& app, const Risk& r, std::optional<double> pct) { return r->set_daily_loss_override(app, pct); },
                app_handle(), managed<RiskManager>("risk"), arg<std::optional<double>>("pct")));
  t.add(command("risk_set_view_thresholds", Run::at_once,
                [](App& app, const Risk& r, const ViewThresholds& th) { return r->set_view_thresholds(app, th); },
                app_handle(), managed<RiskManager>("risk"), arg<ViewThresholds>("thresholds")));
}

}  // namespace velmora::risk
