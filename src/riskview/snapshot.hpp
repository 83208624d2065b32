#pragma once
// The risk view's computation: the open book, its betas, both books under stress, the danger tracking, and
// the Telegram alerts for checks that just entered danger. The command and the alert task share it.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "riskview/records.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}

namespace velmora::riskview {

inline constexpr std::uint64_t kSnapshotReuseMs = 60'000;

// riskview_get: the stored snapshot while younger than a minute unless `refresh`, else a new computation.
RiskViewSnapshot compute_snapshot(lib::App& app, bool refresh);

std::string alert_text(const Check& check, const std::optional<std::string>& top_coin,
                       std::optional<bot::strategy::Side> dominant, std::optional<double> loss);

struct AlertTaskTimes {
  std::chrono::milliseconds first_wait{30'000};
  std::chrono::milliseconds pause{300'000};  // counted from the end of a pass
};
void run_alert_task(lib::App& app, std::stop_token stop, AlertTaskTimes times = {});

void register_commands(lib::Dispatcher& t);

}  // namespace velmora::riskview
