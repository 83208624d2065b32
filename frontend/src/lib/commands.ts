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
  RiskViewSnapshot,
  SessionView,
  StrategyBot,
  StrategyPnl,
  StrategyRisk,
  StreamHealth,
  Trade,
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
