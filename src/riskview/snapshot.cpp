#include "riskview/snapshot.hpp"

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "membership/manager.hpp"
#include "platform/tasks.hpp"
#include "risk/risk.hpp"
#include "riskview/beta.hpp"
#include "riskview/collect.hpp"
#include "riskview/manager.hpp"
#include "riskview/replay.hpp"
#include "riskview/whatif.hpp"
#include "telegram/tasks.hpp"

namespace velmora::riskview {

namespace {

std::string fixed(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

void alert_step(lib::App& app, const BookStress& book, const std::vector<Check>& alerts) {
  std::optional<double> loss;
  for (const auto& s : book.scenarios)
    if (s.btc_move_pct == -20.0) {
      loss = std::max(0.0, -s.book.pnl);
      break;
    }
  for (const auto& check : alerts)
    telegram::notify(app, telegram::NoticeCategory::kill_switch,
                     alert_text(check, book.concentration.top_coin, book.concentration.dominant, loss), book.live);
}

// Steps after the gate: every cache age and stamp of the computation uses its computedAt.
RiskViewSnapshot compute_under_gate(lib::App& app, RiskViewManager& manager) {
  RiskViewSnapshot snap;
  snap.computed_at = app.clock().wall_ms();
  Collected book = collect_exposures(app);

  std::vector<BetaKey> keys;
  for (const auto& e : book.priced) keys.push_back(beta_key(e));
  BetaMap betas;
  if (auto membership = app.state<membership::MembershipManager>())
    betas = refresh_betas(keys, snap.computed_at, *membership, manager);

  if (auto risk = app.state<risk::RiskManager>()) snap.thresholds = risk->view_thresholds();
  const std::uint64_t hour_start = snap.computed_at - snap.computed_at % kHourMs;
  snap.paper = book_stress(book_items(book.priced, betas, false), false, snap.thresholds, hour_start);
  snap.real = book_stress(book_items(book.priced, betas, true), true, snap.thresholds, hour_start);
  auto [paper_alerts, real_alerts] = manager.track_books(snap.paper, snap.real, snap.computed_at);

  snap.exposures = rows_with_betas(book.priced, betas);
  snap.unpriced = static_cast<std::uint32_t>(book.unpriced.size());
  snap.exposures.insert(snap.exposures.end(), std::make_move_iterator(book.unpriced.begin()),
                        std::make_move_iterator(book.unpriced.end()));
  manager.store_snapshot(snap);

  alert_step(app, snap.paper, paper_alerts);
  alert_step(app, snap.real, real_alerts);
  return snap;
}

}  // namespace

RiskViewSnapshot compute_snapshot(lib::App& app, bool refresh) {
  auto manager = app.state<RiskViewManager>();
  if (!refresh)
    if (auto cached = manager->cached_snapshot();
        cached && age_at(app.clock().wall_ms(), cached->computed_at) < kSnapshotReuseMs)
      return std::move(*cached);
  const auto gate = manager->enter_gate();
  return compute_under_gate(app, *manager);
}

std::string alert_text(const Check& check, const std::optional<std::string>& top_coin,
                       std::optional<bot::strategy::Side> dominant, std::optional<double> loss) {
  const double v = check.value.value_or(0.0);
  const std::string t = fixed(check.threshold, 0);
  switch (check.key) {
    case CheckKey::SameDirection: {
      const char* side = !dominant ? "on one side" : *dominant == bot::strategy::Side::Short ? "short" : "long";
      return fmt::format("Portfolio risk: {}% of the capital in bots is {} (threshold {}%).", fixed(v, 0), side, t);
    }
    case CheckKey::SingleCoin:
      return fmt::format("Portfolio risk: {} holds {}% of the capital in bots (threshold {}%).",
                         top_coin.value_or("one coin"), fixed(v, 0), t);
    case CheckKey::Stress20:
      break;
  }
  if (loss)
    return fmt::format("Portfolio risk: BTC -20% would lose {} USDT, {}% of the capital in bots (threshold {}%).",
                       fixed(*loss, 2), fixed(v, 1), t);
  return fmt::format("Portfolio risk: BTC -20% would lose {}% of the capital in bots (threshold {}%).", fixed(v, 1),
                     t);
}

void run_alert_task(lib::App& app, std::stop_token stop, AlertTaskTimes times) {
  if (!platform::Runtime::sleep_for(stop, times.first_wait)) return;
  auto manager = app.state<RiskViewManager>();
  while (!stop.stop_requested()) {
    {
      const auto gate = manager->enter_gate();
      (void)compute_under_gate(app, *manager);
    }
    if (!platform::Runtime::sleep_for(stop, times.pause)) return;
  }
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "riskview_get", Run::task,
      [](App& app, const std::optional<bool>& refresh) { return compute_snapshot(app, refresh.value_or(false)); },
      app_handle(), arg<std::optional<bool>>("refresh")));
  t.add(command("riskview_replay", Run::task, &replay::replay_all, app_handle()));
  t.add(command("riskview_whatif", Run::task, &whatif::run, app_handle(), arg<Candidate>("candidate")));
}

}  // namespace velmora::riskview
