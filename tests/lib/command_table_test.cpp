// Every command the front end may invoke, with how it runs. A name or run mode that differs from this list, a
// command of the list that is not registered, or one registered that the list does not know, is a mistake.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "platform/credential_store.hpp"

namespace velmora::lib {
namespace {

const std::map<std::string, Run>& known_commands() {
  static const std::map<std::string, Run> table{
    {"app_check_update", Run::task},
    {"app_info", Run::at_once},
    {"app_install_update", Run::task},
    {"app_version", Run::at_once},
    {"assistant_clear_conversation", Run::at_once},
    {"assistant_models", Run::task},
    {"assistant_open_keys_page", Run::at_once},
    {"assistant_remove_key", Run::at_once},
    {"assistant_reset_prompt", Run::at_once},
    {"assistant_restore_prompt", Run::at_once},
    {"assistant_save_prompt", Run::at_once},
    {"assistant_send", Run::task},
    {"assistant_set_key", Run::at_once},
    {"assistant_set_model", Run::at_once},
    {"assistant_status", Run::at_once},
    {"backtest_delete", Run::at_once},
    {"backtest_delete_all", Run::at_once},
    {"backtest_get", Run::at_once},
    {"backtest_list", Run::at_once},
    {"backtest_run", Run::task},
    {"backup_list", Run::at_once},
    {"backup_now", Run::at_once},
    {"backup_open_dir", Run::at_once},
    {"before_you_trade", Run::task},
    {"bot_close_live_and_paper", Run::task},
    {"bot_close_position", Run::task},
    {"bot_configure", Run::at_once},
    {"bot_default_config", Run::at_once},
    {"bot_end_pilot", Run::at_once},
    {"bot_live_terms", Run::at_once},
    {"bot_open_trade", Run::task},
    {"bot_preview_take", Run::task},
    {"bot_preview_trade", Run::task},
    {"bot_set_live", Run::at_once},
    {"bot_start", Run::at_once},
    {"bot_status", Run::at_once},
    {"bot_stop", Run::at_once},
    {"bot_take_signal", Run::task},
    {"byt_open_link", Run::at_once},
    {"cockpit_exchange", Run::task},
    {"cockpit_ostrel", Run::task},
    {"combo_catalog", Run::task},
    {"exchange_account", Run::task},
    {"exchange_close_all", Run::task},
    {"exchange_close_position", Run::task},
    {"exchange_list", Run::at_once},
    {"exchange_status", Run::task},
    {"exchange_symbols", Run::task},
    {"foreign_fill_ack", Run::at_once},
    {"foreign_fill_set_enabled", Run::at_once},
    {"foreign_fill_status", Run::at_once},
    {"get_endpoints", Run::at_once},
    {"get_health_snapshot", Run::task},
    {"grid_suggest", Run::task},
    {"link_begin_pairing", Run::at_once},
    {"link_cancel_pairing", Run::task},
    {"link_pairing_status", Run::at_once},
    {"link_relay_health", Run::task},
    {"link_state", Run::task},
    {"live_preflight", Run::task},
    {"live_stop_all", Run::task},
    {"market_trend", Run::task},
    {"membership_login", Run::task},
    {"membership_logout", Run::at_once},
    {"membership_refresh", Run::task},
    {"membership_restore", Run::task},
    {"membership_status", Run::at_once},
    {"open_data_dir", Run::at_once},
    {"open_help_link", Run::at_once},
    {"pine_compile", Run::task},
    {"pine_default_config", Run::at_once},
    {"pine_get_config", Run::at_once},
    {"pine_results", Run::task},
    {"pine_save_config", Run::at_once},
    {"pine_start", Run::task},
    {"pine_status", Run::task},
    {"pine_stop", Run::task},
    {"presets_live", Run::task},
    {"risk_get", Run::at_once},
    {"risk_set_balance", Run::at_once},
    {"risk_set_close_on_stop", Run::at_once},
    {"risk_set_daily_loss", Run::at_once},
    {"risk_set_level", Run::at_once},
    {"risk_set_view_thresholds", Run::at_once},
    {"riskview_get", Run::task},
    {"riskview_replay", Run::task},
    {"riskview_whatif", Run::task},
    {"settings_export", Run::at_once},
    {"settings_import", Run::task},
    {"signal_connect", Run::at_once},
    {"signal_disconnect", Run::at_once},
    {"signal_health", Run::at_once},
    {"signal_recent", Run::at_once},
    {"skips_export_csv", Run::at_once},
    {"strategy_archive", Run::task},
    {"strategy_arm_live", Run::task},
    {"strategy_budget_floor", Run::task},
    {"strategy_close", Run::task},
    {"strategy_close_all", Run::task},
    {"strategy_create", Run::task},
    {"strategy_create_live", Run::task},
    {"strategy_cycles", Run::at_once},
    {"strategy_default", Run::at_once},
    {"strategy_detail", Run::at_once},
    {"strategy_end_pilot", Run::at_once},
    {"strategy_equity", Run::at_once},
    {"strategy_export_csv", Run::at_once},
    {"strategy_fills", Run::at_once},
    {"strategy_list", Run::at_once},
    {"strategy_live_report", Run::at_once},
    {"strategy_live_status", Run::at_once},
    {"strategy_live_terms", Run::at_once},
    {"strategy_notes", Run::at_once},
    {"strategy_orders", Run::at_once},
    {"strategy_pnl", Run::at_once},
    {"strategy_presets", Run::at_once},
    {"strategy_preview", Run::task},
    {"strategy_risk_get", Run::at_once},
    {"strategy_risk_set", Run::task},
    {"strategy_set_live", Run::task},
    {"strategy_start", Run::task},
    {"strategy_stats", Run::at_once},
    {"strategy_stop", Run::task},
    {"strategy_update", Run::task},
    {"strategy_validate", Run::at_once},
    {"telegram_link_code", Run::at_once},
    {"telegram_official_link", Run::task},
    {"telegram_official_open", Run::at_once},
    {"telegram_official_unlink", Run::task},
    {"telegram_remove", Run::at_once},
    {"telegram_set_mode", Run::task},
    {"telegram_set_prefs", Run::at_once},
    {"telegram_set_token", Run::task},
    {"telegram_start_over", Run::at_once},
    {"telegram_status", Run::task},
    {"telegram_test", Run::task},
    {"trades_export_csv", Run::at_once},
    {"trades_list", Run::at_once},
    {"trades_stats", Run::at_once},
    {"trades_stats_by_bot", Run::at_once},
    {"tv_create_url", Run::task},
    {"tv_results", Run::at_once},
    {"tv_revoke", Run::task},
    {"tv_send_test", Run::task},
    {"tv_set_notice", Run::task},
    {"tv_set_prefs", Run::task},
    {"tv_status", Run::task},
    {"tv_symbol_minimum", Run::task},
    {"vault_add_credential", Run::task},
    {"vault_change_password", Run::at_once},
    {"vault_create", Run::at_once},
    {"vault_ed25519_discard", Run::at_once},
    {"vault_ed25519_generate", Run::at_once},
    {"vault_ed25519_pending", Run::at_once},
    {"vault_list_credentials", Run::at_once},
    {"vault_lock", Run::at_once},
    {"vault_recheck_credential", Run::task},
    {"vault_remove_credential", Run::at_once},
    {"vault_rename_credential", Run::at_once},
    {"vault_replace_credential", Run::task},
    {"vault_reset", Run::at_once},
    {"vault_set_idle_minutes", Run::at_once},
    {"vault_status", Run::at_once},
    {"vault_touch", Run::at_once},
    {"vault_unlock", Run::at_once},
  };
  return table;
}

TEST(CommandTable, EveryRegisteredCommandIsKnownWithItsRunMode) {
  fakes::TempDir dir;
  auto backend = assemble(AppOptions{.data_dir = dir.path(),
                                      .credentials = std::make_shared<platform::MemoryCredentialStore>()});
  const auto& known = known_commands();
  ASSERT_GT(backend.dispatcher->size(), 0u);
  for (const auto& name : backend.dispatcher->names()) {
    const auto it = known.find(name);
    ASSERT_NE(it, known.end()) << name << " is not a command of the front end";
    EXPECT_EQ(backend.dispatcher->find(name)->run, it->second) << name;
  }
}

TEST(CommandTable, EveryKnownCommandIsRegisteredAndNothingElse) {
  fakes::TempDir dir;
  auto backend = assemble(AppOptions{.data_dir = dir.path(),
                                      .credentials = std::make_shared<platform::MemoryCredentialStore>()});
  std::set<std::string> known;
  for (const auto& [name, _] : known_commands()) known.insert(name);
  const auto names = backend.dispatcher->names();
  const std::set<std::string> registered(names.begin(), names.end());
  EXPECT_EQ(names.size(), registered.size()) << "a name registered twice";
  EXPECT_EQ(known.size(), 165u);
  for (const auto& name : known) EXPECT_TRUE(registered.contains(name)) << name << " is not registered";
  for (const auto& name : registered) EXPECT_TRUE(known.contains(name)) << name << " is not a command of the front end";
  EXPECT_EQ(backend.dispatcher->size(), known.size());
}

}  // namespace
}  // namespace velmora::lib
