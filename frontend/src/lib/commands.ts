// One wrapper per back-end command: positional arguments in, camelCase object out.
// Optional arguments without a value are sent as null.
import { call, inShell } from './shell';
import type {
  AppInfo,
  BotStatus,
  Credential,
  Endpoints,
  ExchangeEntry,
  HealthSnapshot,
  ImportReport,
  LiveView,
  ProbeResult,
  RiskState,
  RiskViewReplay,
  RiskViewSnapshot,
  SessionView,
  StrategyBot,
  StrategyPnl,
  StrategyRisk,
  StreamHealth,
  Trade,
  TvAlertResult,
  TvLinkStatus,
  TvSymbolMinimum,
  CompileReply,
  PineResult,
  PineStatus,
  UpdateCheck,
  VaultStatus,
  WatchStatus,
} from './types';

const opt = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

// Application shell
export const app_version = (): Promise<string> => (inShell() ? call('app_version') : Promise.resolve('dev'));
export const app_info = (): Promise<AppInfo> =>
  inShell() ? call('app_info') : Promise.resolve({ version: 'dev', os: 'browser', liveBuild: false, dataDir: null });
export const open_help_link = (link: string): Promise<void> =>
  inShell() ? call('open_help_link', { link }) : Promise.resolve();
export const link_state = (): Promise<{ state: string; in_secs?: number; message?: string }> => call('link_state');
export interface BackupEntry {
  name: string;
  atMs: number;
  kind: string;
  fromVersion?: string | null;
  toVersion?: string | null;
  sizeBytes: number;
}
export const backup_list = (): Promise<BackupEntry[]> => call('backup_list');
export const backup_now = (): Promise<unknown> => call('backup_now');
export const backup_open_dir = (): Promise<void> => call('backup_open_dir');
export const settings_export = (): Promise<string> => call('settings_export');
export const settings_import = (json: string): Promise<ImportReport> => call('settings_import', { json });
export const open_data_dir = (): Promise<void> => (inShell() ? call('open_data_dir') : Promise.resolve());
export const get_endpoints = (): Promise<Endpoints> => call('get_endpoints');
export const get_health_snapshot = (): Promise<HealthSnapshot> => call('get_health_snapshot');
export const app_check_update = (): Promise<UpdateCheck> => call('app_check_update');
export const app_install_update = (confirmation: string): Promise<null> => call('app_install_update', { confirmation });

// Service account
export const membership_restore = (): Promise<SessionView> => call('membership_restore');
export const membership_login = (email: string, password: string): Promise<SessionView> =>
  call('membership_login', { email, password });
export const membership_logout = (): Promise<SessionView> => call('membership_logout');
export const membership_refresh = (): Promise<SessionView> => call('membership_refresh');
export const membership_status = (): Promise<SessionView> => call('membership_status');

// Credential vault
export const vault_status = (): Promise<VaultStatus> => call('vault_status');
export const vault_create = (password: string): Promise<VaultStatus> => call('vault_create', { password });
export const vault_unlock = (password: string): Promise<VaultStatus> => call('vault_unlock', { password });
export const vault_lock = (): Promise<VaultStatus> => call('vault_lock');
export const vault_touch = (): Promise<VaultStatus> => call('vault_touch');
export const vault_list_credentials = (): Promise<Credential[]> => call('vault_list_credentials');
export const vault_add_credential = (input: Record<string, unknown>): Promise<Credential[]> =>
  call('vault_add_credential', { input });
export const vault_replace_credential = (input: Record<string, unknown>): Promise<Credential[]> =>
  call('vault_replace_credential', { input });
export const vault_remove_credential = (exchangeId: string, label: string): Promise<Credential[]> =>
  call('vault_remove_credential', { exchangeId, label });
export const vault_rename_credential = (exchangeId: string, label: string, newLabel: string): Promise<Credential[]> =>
  call('vault_rename_credential', { exchangeId, label, newLabel });
export const vault_recheck_credential = (exchangeId: string, label: string): Promise<Credential[]> =>
  call('vault_recheck_credential', { exchangeId, label });
export const vault_change_password = (current: string, newPassword: string): Promise<VaultStatus> =>
  call('vault_change_password', { current, newPassword });
export const vault_set_idle_minutes = (minutes: number): Promise<VaultStatus> =>
  call('vault_set_idle_minutes', { minutes });
export const vault_reset = (confirmation: string): Promise<VaultStatus> => call('vault_reset', { confirmation });
export const vault_ed25519_generate = (): Promise<string> => call('vault_ed25519_generate');
export const vault_ed25519_pending = (): Promise<string | null> => call('vault_ed25519_pending');
export const vault_ed25519_discard = (): Promise<null> => call('vault_ed25519_discard');

// Bots and risk settings
export const bot_status = (): Promise<BotStatus> => call('bot_status');
export const bot_configure = (config: Record<string, unknown>): Promise<BotStatus> => call('bot_configure', { config });
export const bot_start = (kind: string): Promise<BotStatus> => call('bot_start', { kind });
export const bot_stop = (kind: string): Promise<BotStatus> => call('bot_stop', { kind });
export const bot_set_live = (kind: string, enabled: boolean, confirmation: string, atRiskUsdt?: number): Promise<BotStatus> =>
  call('bot_set_live', { kind, enabled, confirmation, atRiskUsdt: opt(atRiskUsdt) });
export const bot_end_pilot = (kind: string): Promise<BotStatus> => call('bot_end_pilot', { kind });
export const bot_close_position = (signalId: string, kind: string): Promise<unknown> =>
  call('bot_close_position', { signalId, kind });
export const bot_close_live_and_paper = (kind: string): Promise<unknown> => call('bot_close_live_and_paper', { kind });
export const live_stop_all = (): Promise<{ signalStopped: number; strategyStopped: number }> => call('live_stop_all');
export const risk_get = (): Promise<RiskState> => call('risk_get');
export const risk_set_level = (level: string): Promise<RiskState> => call('risk_set_level', { level });
export const risk_set_balance = (balance: number): Promise<RiskState> => call('risk_set_balance', { balance });
export const risk_set_close_on_stop = (close: boolean): Promise<RiskState> => call('risk_set_close_on_stop', { close });
export const risk_set_daily_loss = (pct?: number): Promise<RiskState> => call('risk_set_daily_loss', { pct: opt(pct) });
export const risk_set_view_thresholds = (thresholds: Record<string, unknown>): Promise<RiskState> =>
  call('risk_set_view_thresholds', { thresholds });

// Store
const liveArgs = (live?: boolean) => (live === undefined ? {} : { live });
export const trades_stats = (live?: boolean): Promise<unknown> => call('trades_stats', liveArgs(live));
export const trades_stats_by_bot = (live?: boolean): Promise<unknown> => call('trades_stats_by_bot', liveArgs(live));
export const trades_list = (limit?: number): Promise<Trade[]> => call('trades_list', { limit: opt(limit) });
export const trades_export_csv = (): Promise<string> => call('trades_export_csv');

// Signal feed
export const signal_connect = (): Promise<unknown> => call('signal_connect');
export const signal_disconnect = (): Promise<unknown> => call('signal_disconnect');
export const signal_recent = (): Promise<unknown[]> => call('signal_recent');
export const signal_health = (): Promise<StreamHealth> => call('signal_health');

// Exchanges
export const exchange_list = (): Promise<ExchangeEntry[]> => call('exchange_list');

// Strategies
export const strategy_list = (): Promise<StrategyBot[]> => call('strategy_list');
export const strategy_risk_get = (): Promise<StrategyRisk> => call('strategy_risk_get');
export const strategy_risk_set = (portfolioDdPct?: number, budgetCapPct?: number, rearm?: boolean): Promise<StrategyRisk> =>
  call('strategy_risk_set', { portfolioDdPct: opt(portfolioDdPct), budgetCapPct: opt(budgetCapPct), rearm: opt(rearm) });
export const strategy_notes = (): Promise<unknown[]> => call('strategy_notes');
export const strategy_pnl = (limit?: number): Promise<StrategyPnl> => call('strategy_pnl', { limit: opt(limit) });
export const strategy_start = (id: string): Promise<unknown> => call('strategy_start', { id });
export const strategy_stop = (id: string): Promise<unknown> => call('strategy_stop', { id });
export const strategy_close = (id: string, mode: string): Promise<unknown> => call('strategy_close', { id, mode });
export const strategy_archive = (id: string): Promise<unknown> => call('strategy_archive', { id });
export const strategy_live_status = (): Promise<LiveView[]> => call('strategy_live_status');

// Risk view, foreign fills, cockpit
export const riskview_get = (refresh?: boolean): Promise<RiskViewSnapshot> => call('riskview_get', { refresh: opt(refresh) });
export const foreign_fill_status = (): Promise<WatchStatus> => call('foreign_fill_status');
export const foreign_fill_ack = (): Promise<WatchStatus> => call('foreign_fill_ack');
export const foreign_fill_set_enabled = (on: boolean): Promise<WatchStatus> => call('foreign_fill_set_enabled', { on });
export const cockpit_exchange = (exchangeId: string): Promise<ProbeResult> => call('cockpit_exchange', { exchangeId });
export const cockpit_ostrel = (): Promise<ProbeResult> => call('cockpit_ostrel');

// Bot settings, arming and market reads of the bot pages
export interface LiveTerms {
  venue: string;
  marginAtRiskUsdt: number;
  maxNotionalUsdt: number;
  maxPositionMarginUsdt?: number | null;
  leverage: number;
  positions?: number | null;
  pilotCount: number;
  pilotNotionalUsdt: number;
}
export interface MarketTrend {
  state: 'up' | 'down';
  sinceMs: number;
  days: number;
  close: number;
  sma50: number;
  gapPct: number;
  switches365d: number;
  checkedAtMs: number;
}
export const bot_default_config = (kind: string, exchangeId: string): Promise<Record<string, unknown>> =>
  call('bot_default_config', { kind, exchangeId });
export const bot_live_terms = (kind: string): Promise<LiveTerms> => call('bot_live_terms', { kind });
export const exchange_symbols = (exchangeId: string, futures: boolean): Promise<string[]> =>
  call('exchange_symbols', { exchangeId, futures });
export const combo_catalog = (): Promise<unknown> => call('combo_catalog');
export const market_trend = (): Promise<MarketTrend> => call('market_trend');

// Strategy settings, presets and the form's checks
export const strategy_presets = (): Promise<unknown[]> => call('strategy_presets');
export const presets_live = (): Promise<unknown> => call('presets_live');
export const strategy_default = (kind: string, exchangeId: string, symbol: string): Promise<Record<string, unknown>> =>
  call('strategy_default', { kind, exchangeId, symbol });
export const strategy_detail = (id: string): Promise<Record<string, unknown>> => call('strategy_detail', { id });
export const strategy_validate = (config: unknown): Promise<unknown> => call('strategy_validate', { config });
export const strategy_preview = (config: unknown, botId?: string): Promise<unknown> =>
  call('strategy_preview', { config, lastPrice: null, botId: opt(botId) });
export const strategy_budget_floor = (config: unknown): Promise<unknown> => call('strategy_budget_floor', { config });
export const strategy_create = (config: unknown): Promise<{ id: string }> => call('strategy_create', { config });
export const strategy_update = (id: string, config: unknown): Promise<unknown> => call('strategy_update', { id, config });
export const grid_suggest = (config: unknown): Promise<unknown> => call('grid_suggest', { config });
export const strategy_export_csv = (): Promise<{ cyclesPath: string; fillsPath: string }> => call('strategy_export_csv');
export const strategy_stats = (id: string): Promise<unknown> => call('strategy_stats', { scope: 'bot', id });

// TradingView link and bot
export const tv_status = (): Promise<TvLinkStatus> => call('tv_status');
export const tv_results = (): Promise<TvAlertResult[]> => call('tv_results');
export const tv_create_url = (): Promise<{ url: string; createdAt: number | null }> => call('tv_create_url');
export const tv_revoke = (): Promise<TvLinkStatus> => call('tv_revoke');
export const tv_send_test = (): Promise<TvLinkStatus> => call('tv_send_test');
export const tv_set_prefs = (prefs: { receive: boolean; execute: boolean }): Promise<TvLinkStatus> => call('tv_set_prefs', { prefs });
export const tv_set_notice = (notifyOffline: boolean): Promise<TvLinkStatus> => call('tv_set_notice', { notifyOffline });
export const tv_symbol_minimum = (symbol: string): Promise<TvSymbolMinimum> => call('tv_symbol_minimum', { symbol });

// Pine bot page
export const pine_compile = (source: string): Promise<CompileReply> => call('pine_compile', { source });
export const pine_default_config = (): Promise<Record<string, unknown>> => call('pine_default_config');
export const pine_status = (): Promise<PineStatus> => call('pine_status');
export const pine_results = (limit?: number): Promise<PineResult[]> => call('pine_results', { limit: opt(limit) });
// Backtests (research pages)
export interface BacktestArgs {
  config: unknown;
  symbol: string;
  market: string;
  interval: string;
  startMs: number;
  endMs: number;
  runToken: string;
}
export const backtest_run = (a: BacktestArgs): Promise<{ id: string }> => call('backtest_run', { ...a });
export const backtest_get = (id: string): Promise<unknown> => call('backtest_get', { id });
export const backtest_list = (): Promise<unknown[]> => call('backtest_list');
export const backtest_delete = (id: string): Promise<null> => call('backtest_delete', { id });
export const backtest_delete_all = (): Promise<null> => call('backtest_delete_all');
// Telegram card and desk pairing
import type { PairingStatus, TelegramPrefs, TelegramStatus } from './types';
export const telegram_status = (): Promise<TelegramStatus> => call('telegram_status');
export const telegram_set_mode = (mode: 'official' | 'own'): Promise<TelegramStatus> => call('telegram_set_mode', { mode });
export const telegram_set_token = (token: string): Promise<TelegramStatus> => call('telegram_set_token', { token });
export const telegram_link_code = (): Promise<TelegramStatus> => call('telegram_link_code');
export const telegram_official_link = (): Promise<TelegramStatus> => call('telegram_official_link');
export const telegram_official_open = (): Promise<TelegramStatus> => call('telegram_official_open');
export const telegram_official_unlink = (): Promise<TelegramStatus> => call('telegram_official_unlink');
export const telegram_set_prefs = (prefs: TelegramPrefs): Promise<TelegramStatus> => call('telegram_set_prefs', { prefs });
export const telegram_test = (): Promise<TelegramStatus> => call('telegram_test');
export const telegram_remove = (): Promise<TelegramStatus> => call('telegram_remove');
export const telegram_start_over = (): Promise<TelegramStatus> => call('telegram_start_over');
export const link_relay_health = (): Promise<boolean> => call('link_relay_health');
export const link_pairing_status = (): Promise<PairingStatus | null> => call('link_pairing_status');
export const link_begin_pairing = (): Promise<PairingStatus> => call('link_begin_pairing');
export const link_cancel_pairing = (): Promise<null> => call('link_cancel_pairing');
// Before you trade and the assistant
import type { AssistantModel, AssistantState, BytReply } from './types';
export const before_you_trade = (refresh: boolean, lang: string | null): Promise<BytReply> => call('before_you_trade', { refresh, lang });
export const byt_open_link = (url: string): Promise<void> => call('byt_open_link', { url });
export const assistant_status = (): Promise<AssistantState> => call('assistant_status');
export const assistant_set_key = (key: string): Promise<AssistantState> => call('assistant_set_key', { key });
export const assistant_remove_key = (): Promise<AssistantState> => call('assistant_remove_key');
export const assistant_models = (refresh: boolean): Promise<AssistantModel[]> => call('assistant_models', { refresh });
export const assistant_set_model = (model: string): Promise<AssistantState> => call('assistant_set_model', { model });
export const assistant_save_prompt = (text: string): Promise<AssistantState> => call('assistant_save_prompt', { text });
export const assistant_reset_prompt = (): Promise<AssistantState> => call('assistant_reset_prompt');
export const assistant_restore_prompt = (savedAtMs: number): Promise<AssistantState> => call('assistant_restore_prompt', { savedAtMs });
export const assistant_clear_conversation = (): Promise<AssistantState> => call('assistant_clear_conversation');
export const assistant_open_keys_page = (): Promise<void> => call('assistant_open_keys_page');
export const assistant_send = (text: string): Promise<AssistantState> => call('assistant_send', { text });
// Risk page
export interface PreflightCheck {
  id: string;
  verdict: 'ok' | 'warn' | 'fail';
  value: string | null;
  code: string | null;
}
export interface Preflight {
  venue: string;
  overall: 'ok' | 'warn' | 'fail';
  checkedAtMs: number;
  checks: PreflightCheck[];
}
export const live_preflight = (venue: string): Promise<Preflight> => call('live_preflight', { venue });
export const riskview_replay = (): Promise<RiskViewReplay> => call('riskview_replay');
export const strategy_close_all = (reason: string): Promise<{ closed?: number; unpriced?: number }> =>
  call('strategy_close_all', { reason });
// Live strategies: real fills against simulated ones
export const strategy_live_report = (id: string): Promise<import('./types').LiveReport> => call('strategy_live_report', { id });
