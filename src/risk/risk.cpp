#include "risk/risk.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/store.hpp"
#include "util/files.hpp"

namespace velmora::risk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataDirUnavailable = "appDataDirUnavailable";
constexpr const char* kWriteFailed = "riskConfigWriteFailed";

// The capital share and the daily loss limit are the same number at every level.
struct LevelRow {
  double capital_and_daily_loss_pct;
  double fr_threshold_pct;
  double max_depth_share_pct;
  std::uint8_t max_leverage;
  std::uint8_t max_concurrent_positions;
};
constexpr std::array<LevelRow, 5> kLevels{{
    {2, 0.05, 5, 2, 3},
    {4, 0.05, 5, 3, 5},
    {6, 0.1, 10, 5, 8},
    {10, 0.1, 10, 10, 12},
    {15, 0.15, 20, 20, 20},
}};

bool usable_override(const std::optional<double>& o) { return o && std::isfinite(*o) && *o > 0.0; }

RiskStatus status_of(const RiskConfig& c) {
  RiskStatus s;
  s.limits = limits_of(c.level);
  s.balance = c.balance;
  s.close_on_stop = c.close_on_stop;
  s.max_capital_quote = c.balance * s.limits.max_capital_pct / 100.0;
  s.daily_loss_override_pct = c.daily_loss_override_pct;
  s.effective_daily_loss_pct = effective_daily_loss_pct(c);
  s.daily_loss_override_capped =
      usable_override(c.daily_loss_override_pct) && *c.daily_loss_override_pct > s.limits.daily_loss_limit_pct;
  s.view_thresholds = c.view_thresholds;
  return s;
}

bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

RiskLimits limits_of(RiskLevel level) {
  const LevelRow& r = kLevels[static_cast<std::size_t>(level)];
  return RiskLimits{level,
                    r.max_leverage,
                    r.max_concurrent_positions,
                    r.capital_and_daily_loss_pct,
                    r.capital_and_daily_loss_pct,
                    r.fr_threshold_pct,
                    r.max_depth_share_pct};
}

Status check_thresholds(const ViewThresholds& t) {
  if (!within(t.same_direction_pct, 50, 100)) return fail("viewThresholdSameDirection");
  if (!within(t.single_coin_pct, 10, 100)) return fail("viewThresholdSingleCoin");
  if (!within(t.stress20_pct, 1, 100)) return fail("viewThresholdStress");
  return {};
}

Result<RiskConfig> RiskConfig::deserialize(std::string_view text) { return json::read_text<RiskConfig>(text); }

std::string RiskConfig::serialize() const { return json::write_text(*this, true); }

double effective_daily_loss_pct(const RiskConfig& c) {
  const double level = limits_of(c.level).daily_loss_limit_pct;
  if (usable_override(c.daily_loss_override_pct) && *c.daily_loss_override_pct < level)
    return *c.daily_loss_override_pct;
  return level;
}

RiskManager::RiskManager(RiskLoad loaded) : config_(std::move(loaded.config)), note_(std::move(loaded.note)) {}

RiskLoad RiskManager::load(const std::optional<fs::path>& data_dir, std::uint64_t now_ms) {
  RiskLoad out;
  if (!data_dir) return out;
  const fs::path file = *data_dir / kConfigFile;
  std::string bytes;
  if (auto ec = files::read_all(file, bytes)) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    out.note = std::string();
    std::fputs(kUnreadableLine, stderr);
    return out;
  }
  auto config = RiskConfig::deserialize(bytes);
  // Thresholds outside what the settings accept would be compared against as if chosen.
  if (!config || !check_thresholds(config->view_thresholds)) {
    // A copy, not a move: the original stays until a save replaces it, and its bytes survive that.
    const std::string aside = std::string(kConfigFile) + ".unreadable." + std::to_string(now_ms);
    out.note = files::write_atomic(*data_dir / aside, bytes) ? std::string() : aside;
    std::fputs(kUnreadableLine, stderr);
    return out;
  }
  out.config = std::move(*config);
  if (!(out.config.balance >= 1.0)) out.config.balance = 1.0;
  return out;
}

RiskLimits RiskManager::limits() const {
  std::lock_guard lk(mu_);
  return limits_of(config_.level);
}

double RiskManager::balance() const {
  std::lock_guard lk(mu_);
  return config_.balance;
}

bool RiskManager::close_on_stop() const {
  std::lock_guard lk(mu_);
  return config_.close_on_stop;
}

ViewThresholds RiskManager::view_thresholds() const {
  std::lock_guard lk(mu_);
  return config_.view_thresholds;
}

double RiskManager::effective_daily_loss_pct() const {
  std::lock_guard lk(mu_);
  return risk::effective_daily_loss_pct(config_);
}

std::optional<std::string> RiskManager::unreadable_note() const {
  std::lock_guard lk(note_mu_);
  return note_;
}

RiskStatus RiskManager::status() const {
  RiskConfig copy;
  {
    std::lock_guard lk(mu_);
    copy = config_;
  }
  RiskStatus s = status_of(copy);
  s.config_unreadable = unreadable_note();
  return s;
}

// The file is written before memory changes, so a failed write leaves everything as it was
// and the caller hears of it; otherwise a setting would silently revert at the next start.
template <class Change>
Result<RiskStatus> RiskManager::save_with(const lib::App& app, Change&& change) {
  auto path = config_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  {
    std::lock_guard save(save_mu_);
    RiskConfig next;
    {
      std::lock_guard lk(mu_);
      next = config_;
    }
    change(next);
    if (files::write_atomic(*path, next.serialize())) return fail(kWriteFailed);
    {
      std::lock_guard lk(mu_);
      config_ = std::move(next);
    }
  }
  {
    std::lock_guard lk(note_mu_);
    note_.reset();
  }
  return status();
}

Result<RiskStatus> RiskManager::set_level(const lib::App& app, RiskLevel level) {
  return save_with(app, [&](RiskConfig& c) { c.level = level; });
}

Result<RiskStatus> RiskManager::set_balance(const lib::App& app, double balance) {
  // An infinite balance would be written as null and make the file unreadable at the next start.
  const double stored = std::isfinite(balance) && balance >= 1.0 ? balance : 1.0;
  return save_with(app, [&](RiskConfig& c) { c.balance = stored; });
}

Result<RiskStatus> RiskManager::set_close_on_stop(const lib::App& app, bool close) {
  return save_with(app, [&](RiskConfig& c) { c.close_on_stop = close; });
}

Result<RiskStatus> RiskManager::set_daily_loss_override(const lib::App& app, std::optional<double> pct) {
  return save_with(app, [&](RiskConfig& c) { c.daily_loss_override_pct = pct; });
}

Result<RiskStatus> RiskManager::set_view_thresholds(const lib::App& app, const ViewThresholds& t) {
  if (!config_path(app)) return fail(kDataDirUnavailable);
  if (auto s = check_thresholds(t); !s) return std::unexpected(std::move(s.error()));
  return save_with(app, [&](RiskConfig& c) { c.view_thresholds = t; });
}

Result<fs::path> config_path(const lib::App& app) {
  auto dir = app.data_dir();
  if (!dir) return fail(kDataDirUnavailable);
  return *dir / kConfigFile;
}

Status ensure_config_readable(const lib::App& app) {
  std::optional<std::string> note;
  if (auto risk = app.state<RiskManager>()) note = risk->unreadable_note();
  Status opened;
  if (!app.data_dir()) {
    opened = fail(kDataDirUnavailable);
  } else if (auto store = app.state<store::StoreManager>()) {
    opened = store::ensure_open(*store);
  }
  if (note) return fail("riskConfigUnreadable");
  return opened;
}

}  // namespace velmora::risk
