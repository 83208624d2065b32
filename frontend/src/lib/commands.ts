// One wrapper per back-end command: positional arguments in, camelCase object out.
// Optional arguments without a value are sent as null.
import { call, inShell } from './shell';
import type { Args, Reply } from './shell';
import type { BotKind, StrategyConfigIn, TelegramPrefs } from './contract';

const opt = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

// Application shell
export const app_version = () => (inShell() ? call('app_version') : Promise.resolve('dev'));
export const app_info = (): Promise<AppInfo> =>
  inShell()
    ? call('app_info')
    : Promise.resolve({
        version: 'dev', os: 'browser', arch: '', webview: null, liveBuild: false, identifier: '', dataDir: null,
      });
export const open_help_link = (link: Args<'open_help_link'>['link']) =>
  inShell() ? call('open_help_link', { link }) : Promise.resolve();
export const link_state = () => call('link_state');
export const backup_list = () => call('backup_list');
export const backup_now = () => call('backup_now');
export const backup_open_dir = () => call('backup_open_dir');
export const settings_export = () => call('settings_export');
export const settings_import = (json: string) => call('settings_import', { json });
export const open_data_dir = () => (inShell() ? call('open_data_dir') : Promise.resolve());
export const get_endpoints = () => call('get_endpoints');
export const get_health_snapshot = () => call('get_health_snapshot');
export const app_check_update = () => call('app_check_update');
export const app_install_update = (confirmation: string) => call('app_install_update', { confirmation });

// Service account
export const membership_restore = () => call('membership_restore');
export const membership_login = (email: string, password: string) =>
  call('membership_login', { email, password });
export const membership_logout = () => call('membership_logout');
export const membership_refresh = () => call('membership_refresh');
export const membership_status = () => call('membership_status');

// Credential vault
export const vault_status = () => call('vault_status');
export const vault_create = (password: string) => call('vault_create', { password });
export const vault_unlock = (password: string) => call('vault_unlock', { password });
export const vault_lock = () => call('vault_lock');
export const vault_touch = () => call('vault_touch');
export const vault_list_credentials = () => call('vault_list_credentials');
export const vault_add_credential = (input: Args<'vault_add_credential'>['input']) =>
  call('vault_add_credential', { input });
export const vault_replace_credential = (input: Args<'vault_replace_credential'>['input']) =>
  call('vault_replace_credential', { input });
export const vault_remove_credential = (exchangeId: string, label: string) =>
  call('vault_remove_credential', { exchangeId, label });
export const vault_rename_credential = (exchangeId: string, label: string, newLabel: string) =>
  call('vault_rename_credential', { exchangeId, label, newLabel });
export const vault_recheck_credential = (exchangeId: string, label: string) =>
  call('vault_recheck_credential', { exchangeId, label });
export const vault_change_password = (current: string, newPassword: string) =>
  call('vault_change_password', { current, newPassword });
export const vault_set_idle_minutes = (minutes: number) =>
  call('vault_set_idle_minutes', { minutes });
export const vault_reset = (confirmation: string) => call('vault_reset', { confirmation });
export const vault_ed25519_generate = () => call('vault_ed25519_generate');
export const vault_ed25519_pending = () => call('vault_ed25519_pending');
export const vault_ed25519_discard = () => call('vault_ed25519_discard');

// Bots and risk settings
export const bot_status = () => call('bot_status');
export const bot_configure = (config: Args<'bot_configure'>['config']) => call('bot_configure', { config });
export const bot_start = (kind: BotKind) => call('bot_start', { kind });
export const bot_stop = (kind: BotKind) => call('bot_stop', { kind });
export const bot_set_live = (kind: BotKind, enabled: boolean, confirmation: string, atRiskUsdt?: number) =>
  call('bot_set_live', { kind, enabled, confirmation, atRiskUsdt: opt(atRiskUsdt) });
export const bot_end_pilot = (kind: BotKind) => call('bot_end_pilot', { kind });
export const bot_close_position = (signalId: string, kind: BotKind) =>
  call('bot_close_position', { signalId, kind });
export const bot_close_live_and_paper = (kind: BotKind) => call('bot_close_live_and_paper', { kind });
export const live_stop_all = () => call('live_stop_all');
export const risk_get = () => call('risk_get');
export const risk_set_level = (level: Args<'risk_set_level'>['level']) => call('risk_set_level', { level });
export const risk_set_balance = (balance: number) => call('risk_set_balance', { balance });
export const risk_set_close_on_stop = (close: boolean) => call('risk_set_close_on_stop', { close });
export const risk_set_daily_loss = (pct?: number) => call('risk_set_daily_loss', { pct: opt(pct) });
export const risk_set_view_thresholds = (thresholds: Args<'risk_set_view_thresholds'>['thresholds']) =>
  call('risk_set_view_thresholds', { thresholds });

// Store
const liveArgs = (live?: boolean) => (live === undefined ? {} : { live });
export const trades_stats = (live?: boolean) => call('trades_stats', liveArgs(live));
export const trades_stats_by_bot = (live?: boolean) => call('trades_stats_by_bot', liveArgs(live));
export const trades_list = (limit?: number) => call('trades_list', { limit: opt(limit) });
export const trades_export_csv = () => call('trades_export_csv');

// Signal feed
export const signal_connect = () => call('signal_connect');
export const signal_disconnect = () => call('signal_disconnect');
export const signal_recent = () => call('signal_recent');
export const signal_health = () => call('signal_health');

// Exchanges
export const exchange_list = () => call('exchange_list');

// Strategies
export const strategy_list = () => call('strategy_list');
export const strategy_risk_get = () => call('strategy_risk_get');
export const strategy_risk_set = (portfolioDdPct?: number, budgetCapPct?: number, rearm?: boolean) =>
  call('strategy_risk_set', { portfolioDdPct: opt(portfolioDdPct), budgetCapPct: opt(budgetCapPct), rearm: opt(rearm) });
export const strategy_notes = () => call('strategy_notes');
export const strategy_pnl = (limit?: number) => call('strategy_pnl', { limit: opt(limit) });
export const strategy_start = (id: string) => call('strategy_start', { id });
export const strategy_stop = (id: string) => call('strategy_stop', { id });
export const strategy_close = (id: string, mode: string) => call('strategy_close', { id, mode });
export const strategy_archive = (id: string) => call('strategy_archive', { id });
export const strategy_live_status = () => call('strategy_live_status');

// Risk view, foreign fills, cockpit
export const riskview_get = (refresh?: boolean) => call('riskview_get', { refresh: opt(refresh) });
export const foreign_fill_status = () => call('foreign_fill_status');
export const foreign_fill_ack = () => call('foreign_fill_ack');
export const foreign_fill_set_enabled = (on: boolean) => call('foreign_fill_set_enabled', { on });
export const cockpit_exchange = (exchangeId: string) => call('cockpit_exchange', { exchangeId });
export const cockpit_ostrel = () => call('cockpit_ostrel');

// Bot settings, arming and market reads of the bot pages
export const bot_default_config = (kind: BotKind, exchangeId: string) =>
  call('bot_default_config', { kind, exchangeId });
export const bot_live_terms = (kind: BotKind) => call('bot_live_terms', { kind });
export const exchange_symbols = (exchangeId: string, futures: boolean) =>
  call('exchange_symbols', { exchangeId, futures });
export const combo_catalog = () => call('combo_catalog');
export const market_trend = () => call('market_trend');

// Strategy settings, presets and the form's checks
export const strategy_presets = () => call('strategy_presets');
export const presets_live = () => call('presets_live');
export const strategy_default = (kind: Args<'strategy_default'>['kind'], exchangeId: string, symbol: string) =>
  call('strategy_default', { kind, exchangeId, symbol });
export const strategy_detail = (id: string) => call('strategy_detail', { id });
export const strategy_validate = (config: StrategyConfigIn) => call('strategy_validate', { config });
export const strategy_preview = (config: StrategyConfigIn, botId?: string) =>
  call('strategy_preview', { config, lastPrice: null, botId: opt(botId) });
export const strategy_budget_floor = (config: StrategyConfigIn) => call('strategy_budget_floor', { config });
export const strategy_create = (config: StrategyConfigIn) => call('strategy_create', { config });
export const strategy_update = (id: string, config: StrategyConfigIn) => call('strategy_update', { id, config });
export const grid_suggest = (config: StrategyConfigIn) => call('grid_suggest', { config });
export const strategy_export_csv = () => call('strategy_export_csv');
export const strategy_stats = (id: string) => call('strategy_stats', { scope: 'bot', id });

// TradingView link and bot
export const tv_status = () => call('tv_status');
export const tv_results = () => call('tv_results');
export const tv_create_url = () => call('tv_create_url');
export const tv_revoke = () => call('tv_revoke');
export const tv_send_test = () => call('tv_send_test');
export const tv_set_prefs = (prefs: Args<'tv_set_prefs'>['prefs']) => call('tv_set_prefs', { prefs });
export const tv_set_notice = (notifyOffline: boolean) => call('tv_set_notice', { notifyOffline });
export const tv_symbol_minimum = (symbol: string) => call('tv_symbol_minimum', { symbol });

// Pine bot page
export const pine_compile = (source: string) => call('pine_compile', { source });
export const pine_default_config = () => call('pine_default_config');
export const pine_status = () => call('pine_status');
export const pine_results = (limit?: number) => call('pine_results', { limit: opt(limit) });
// Backtests (research pages)
export type BacktestArgs = Args<'backtest_run'>;
export const backtest_run = (a: BacktestArgs) => call('backtest_run', { ...a });
export const backtest_get = (id: string) => call('backtest_get', { id });
export const backtest_list = () => call('backtest_list');
export const backtest_delete = (id: string) => call('backtest_delete', { id });
export const backtest_delete_all = () => call('backtest_delete_all');
// Telegram card and desk pairing
export const telegram_status = () => call('telegram_status');
export const telegram_set_mode = (mode: Args<'telegram_set_mode'>['mode']) => call('telegram_set_mode', { mode });
export const telegram_set_token = (token: string) => call('telegram_set_token', { token });
export const telegram_link_code = () => call('telegram_link_code');
export const telegram_official_link = () => call('telegram_official_link');
export const telegram_official_open = () => call('telegram_official_open');
export const telegram_official_unlink = () => call('telegram_official_unlink');
export const telegram_set_prefs = (prefs: Args<'telegram_set_prefs'>['prefs']) => call('telegram_set_prefs', { prefs });
export const telegram_test = () => call('telegram_test');
export const telegram_remove = () => call('telegram_remove');
export const telegram_start_over = () => call('telegram_start_over');
export const link_relay_health = () => call('link_relay_health');
export const link_pairing_status = () => call('link_pairing_status');
export const link_begin_pairing = () => call('link_begin_pairing');
export const link_cancel_pairing = () => call('link_cancel_pairing');
// Before you trade and the assistant
export const before_you_trade = (refresh: boolean, lang: string | null) => call('before_you_trade', { refresh, lang });
export const byt_open_link = (url: string) => call('byt_open_link', { url });
export const assistant_status = () => call('assistant_status');
export const assistant_set_key = (key: string) => call('assistant_set_key', { key });
export const assistant_remove_key = () => call('assistant_remove_key');
export const assistant_models = (refresh: boolean) => call('assistant_models', { refresh });
export const assistant_set_model = (model: string) => call('assistant_set_model', { model });
export const assistant_save_prompt = (text: string) => call('assistant_save_prompt', { text });
export const assistant_reset_prompt = () => call('assistant_reset_prompt');
export const assistant_restore_prompt = (savedAtMs: number) => call('assistant_restore_prompt', { savedAtMs });
export const assistant_clear_conversation = () => call('assistant_clear_conversation');
export const assistant_open_keys_page = () => call('assistant_open_keys_page');
export const assistant_send = (text: string) => call('assistant_send', { text });
// Risk page
export const live_preflight = (venue: string) => call('live_preflight', { venue });
export const riskview_replay = () => call('riskview_replay');
export const strategy_close_all = (reason: string) =>
  call('strategy_close_all', { reason });
// Live strategies: real fills against simulated ones
export const strategy_live_report = (id: string) => call('strategy_live_report', { id });

// The replies under the names the pages use: every one is the back end's declared type (./contract).
export type {
  AlertResult as TvAlertResult,
  BackupEntry,
  BookResult as RiskViewBookResult,
  BotConfig as BotConfigLike,
  BotConfigIn,
  TakeProfitTarget,
  BotKind,
  HelpLink,
  RiskLevel,
  Signal,
  ChatEntry as AssistantEntry,
  Check as RiskViewCheck,
  Contribution as RiskViewContribution,
  ForeignFill as ForeignFillAlarm,
  HealthExchange,
  ImportItem as ImportEntry,
  KeyHygiene,
  LiveReportRow,
  LiveReportSummary,
  FiredTrigger as PineFired,
  OpenCycleView,
  OpenPosition,
  PineErrorInfo,
  PineSettings,
  PineSymbolRun,
  PineTimeframe,
  RecentSkip,
  ReplayWindow as RiskViewReplayWindow,
  TelegramPrefs,
  StrategyDetail,
  StrategyNote,
  StrategyStats,
  TriggerInfo as Trigger,
  TvSettingsIn,
  UpdateInfo,
  VaultState,
} from './contract';
export type SessionView = Reply<'membership_status'>;
export type AppInfo = Reply<'app_info'>;
export type Endpoints = Reply<'get_endpoints'>;
export type TvLinkStatus = Reply<'tv_status'>;
export type TvServer = NonNullable<TvLinkStatus['server']>;
export type TvSymbolMinimum = Reply<'tv_symbol_minimum'>;
export type Account = Reply<'exchange_account'>;
export type AccountRow = Account['positions'][number];
export type Combo = Reply<'combo_catalog'>[number];
export type VaultStatus = Reply<'vault_status'>;
export type Credential = Reply<'vault_list_credentials'>[number];
export type BotStatus = Reply<'bot_status'>;
export type StreamHealth = Reply<'signal_health'>;
export type HealthSnapshot = Reply<'get_health_snapshot'>;
export type Trade = Reply<'trades_list'>[number];
export type StrategyBot = Reply<'strategy_list'>[number];
export type StrategyRisk = Reply<'strategy_risk_get'>;
export type StrategyPnl = Reply<'strategy_pnl'>;
export type LiveView = Reply<'strategy_live_status'>[number];
export type WatchStatus = Reply<'foreign_fill_status'>;
export type RiskViewSnapshot = Reply<'riskview_get'>;
export type RiskState = Reply<'risk_get'>;
export type ProbeResult = Reply<'cockpit_ostrel'>;
export type UpdateCheck = Reply<'app_check_update'>;
export type ExchangeEntry = Reply<'exchange_list'>[number];
export type ImportReport = Reply<'settings_import'>;
export type CompileReply = Reply<'pine_compile'>;
export type PineStatus = Reply<'pine_status'>;
export type PineResult = Reply<'pine_results'>[number];
export type TelegramStatus = Reply<'telegram_status'>;
export type TelegramCategory = keyof TelegramPrefs['categories'];
export type PairingStatus = NonNullable<Reply<'link_pairing_status'>>;
export type BytReply = Reply<'before_you_trade'>;
export type AssistantState = Reply<'assistant_status'>;
export type AssistantModel = Reply<'assistant_models'>[number];
export type RiskViewReplay = Reply<'riskview_replay'>;
export type LiveReport = Reply<'strategy_live_report'>;
export type LiveTerms = Reply<'bot_live_terms'>;
export type MarketTrend = Reply<'market_trend'>;
export type Preflight = Reply<'live_preflight'>;
export type PreflightCheck = Preflight['checks'][number];
