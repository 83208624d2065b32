// The parts of the back end's replies that the frame reads.

/** The service-account status; "email" and "displayName" are left out when the session has none. */
export interface SessionView {
  authenticated: boolean;
  email?: string;
  displayName?: string;
  admin: boolean;
}

export type VaultState = 'absent' | 'locked' | 'unlocked';

export interface VaultStatus {
  state: VaultState;
  credentialCount: number;
  idleTimeoutMinutes: number;
}

export interface KeyHygiene {
  noIpRestriction: boolean;
  ageDays: number;
  ageFrom: 'exchange' | 'vault';
  rotate: boolean;
}

/** What the vault shows of one stored credential: never the key, the secret or the passphrase. */
export interface Credential {
  exchangeId: string;
  label: string;
  permission: 'tradeOnly' | 'withdrawEnabled' | 'unknown';
  hasPassphrase: boolean;
  addedAt: number;
  updatedAt: number | null;
  inUse: boolean;
  keyType: 'hmac' | 'ed25519';
  exchangeCreatedAt: number | null;
  ipRestricted: boolean | null;
  safety: KeyHygiene;
}

export interface Endpoints {
  apiBase?: string;
  binanceIsProduction?: boolean;
  binanceFuturesBase?: string;
  [k: string]: unknown;
}

export interface AppInfo {
  version: string;
  os: string;
  liveBuild: boolean;
  dataDir: string | null;
  [k: string]: unknown;
}

export interface BotConfigLike {
  kind?: string;
  mode?: string;
  live?: boolean;
  [k: string]: unknown;
}

export interface OpenPosition {
  botKind: string;
  signalId: string;
  live?: boolean;
  capital?: number;
  [k: string]: unknown;
}

export interface RecentSkip {
  reason: string;
  detail?: string | null;
  symbol?: string | null;
  atMs: number;
}

export interface BotStatus {
  liveTradingEnabled: boolean;
  binanceIsProduction: boolean;
  futures: BotConfigLike | null;
  spot: BotConfigLike | null;
  pump: BotConfigLike | null;
  tradingview: BotConfigLike | null;
  pine: BotConfigLike | null;
  futuresRunning: boolean;
  spotRunning: boolean;
  pumpRunning: boolean;
  tradingviewRunning: boolean;
  pineRunning: boolean;
  openPositions: OpenPosition[];
  recentSkips: RecentSkip[];
  killSwitchTripped: boolean;
  btcRegime: 'normal' | 'break' | 'unknown';
  tradingBlocked?: string | null;
  venueSandbox?: boolean;
  liveUnreadable?: string[];
  liveVenues?: string[];
  [k: string]: unknown;
}

export interface StreamHealth {
  connected: boolean;
  phase: 'idle' | 'connecting' | 'live' | 'retrying' | 'down' | string;
  lastError?: string | null;
  notLiveSecs?: number | null;
  latencyMs?: number | null;
  lastSignalSecs?: number | null;
}

export interface HealthExchange {
  id: string;
  name: string;
  level: 'ok' | 'warn' | 'down' | 'unknown' | string;
  latencyMs?: number | null;
}

export interface HealthSnapshot {
  exchanges?: HealthExchange[];
  btc?: { price?: number | null; [k: string]: unknown } | null;
  [k: string]: unknown;
}

export interface Trade {
  closedAt?: number;
  exitReason?: string;
  exit?: number;
  pnlPct?: number;
  pnlQuote?: number;
  pnlUsdt?: number;
  pnlPctOfCapital?: number;
  unleveredNetPct?: number;
  recalc?: Record<string, unknown> | null;
  booked?: Record<string, unknown>;
  [k: string]: unknown;
}

export interface StrategyBot {
  id: string;
  name: string;
  kind: 'dca' | 'grid' | string;
  createdAt?: number;
  runState?: string;
  deadReason?: string | null;
  acceptingNewCycles?: boolean;
  openCycle?: unknown;
  [k: string]: unknown;
}

export interface StrategyRisk {
  tripped?: boolean;
  portfolioDdPct?: number | null;
  [k: string]: unknown;
}

export interface StrategyPnl {
  totals?: { todayCycles?: number; [k: string]: unknown };
  recent?: { closedAt?: number; exitReason?: string; [k: string]: unknown }[];
  [k: string]: unknown;
}

export interface LiveView {
  botId: string;
  enabled?: boolean;
  armed?: boolean;
  realQty?: number;
  [k: string]: unknown;
}

export interface ForeignFillAlarm {
  symbol: string;
  detectedMs: number;
  [k: string]: unknown;
}

export interface WatchStatus {
  liveBuild: boolean;
  enabled: boolean;
  watching: boolean;
  lastCheckMs: number | null;
  lastError: string | null;
  alarms: ForeignFillAlarm[];
}

export interface RiskViewCheck {
  key: string;
  level: string;
  value?: number | null;
  threshold?: number;
  sinceMs?: number | null;
}

export interface RiskViewSnapshot {
  real?: { checks?: RiskViewCheck[] } | null;
  paper?: { checks?: RiskViewCheck[] } | null;
  [k: string]: unknown;
}

export interface RiskLimits {
  level: string;
  maxLeverage: number;
  maxConcurrentPositions: number;
  [k: string]: unknown;
}

export interface RiskState {
  effectiveDailyLossPct?: number;
  limits?: RiskLimits;
  maxCapitalQuote?: number | null;
  [k: string]: unknown;
}

export interface ProbeResult {
  ok: boolean;
  latencyMs: number | null;
  detail: string;
}

export interface UpdateCheck {
  off?: boolean;
  current?: string;
  available?: { version: string; [k: string]: unknown } | null;
  [k: string]: unknown;
}

export interface ExchangeEntry {
  id: string;
  name: string;
  [k: string]: unknown;
}

/** One bot of an imported settings file, as the import reports it. */
export interface ImportEntry {
  ok: boolean;
  kind?: string;
  name?: string;
  symbol?: string;
  code?: string;
}
export interface ImportReport {
  signalBots: ImportEntry[];
  strategyBots: ImportEntry[];
}

// TradingView link and bot
export interface TvServer {
  active: boolean;
  createdAt?: number | null;
  lastReceivedAt?: number | null;
  received24h?: number;
  pending?: number;
  lastSeenAt?: number | null;
}

export interface TvAlertResult {
  eventId: string;
  receivedAt?: number;
  handledAt?: number;
  action?: string;
  strategy?: string;
  test?: boolean;
  symbol?: string;
  botName?: string;
  bot?: string;
  mode?: string;
  outcome: string;
  requestedQty?: number;
  filledQty?: number;
  avgFill?: number;
  slippagePct?: number;
  latencyMs?: number;
}

export interface TvLinkStatus {
  signedIn: boolean;
  server: TvServer | null;
  serverError?: string | null;
  prefs: { receive: boolean; execute: boolean };
  online: boolean;
  transport?: 'stream' | 'poll' | null;
  streamError?: string | null;
  lastPollAt?: number | null;
  lastError?: string | null;
  pending: number;
  notice?: { notifyOffline: boolean; offlineAfterS: number; telegram?: string } | null;
  noticeTouched: boolean;
  results: TvAlertResult[];
}

export interface TvSymbolMinimum {
  symbol: string;
  status: 'ok' | 'invalid' | 'unavailable';
  price: number | null;
  minQty: number | null;
  minNotional: number | null;
  minUsdt: number | null;
}

// Pine bot page
export interface PineErrorInfo {
  kind: string;
  message: string;
  line: number;
  col: number;
}
export interface Trigger {
  id: string;
  kind: string;
  title: string;
  line: number;
}
export interface CompileReply {
  ok: boolean;
  overlay: boolean;
  title: string;
  inputs: unknown[];
  triggers: Trigger[];
  error?: PineErrorInfo | null;
  hash: string;
}
export interface PineFired {
  id: string;
  title: string;
  action: string;
}
export interface PineSymbolRun {
  symbol: string;
  lastRunAt?: number | null;
  barsUsed?: number | null;
  runMs?: number | null;
  lastFired?: PineFired[];
  lastError?: { kind: string; message: string; line: number; col: number; barTime: number } | null;
  lastNote?: string | null;
}
export interface PineStatus {
  halted?: string | null;
  opensToday?: number;
  maxOpensPerDay?: number;
  pending?: number;
  failedInARow?: number;
  nextBarClose?: number | null;
  symbols?: PineSymbolRun[];
  [k: string]: unknown;
}
export interface PineResult {
  key: string;
  handledAt: number;
  symbol: string;
  triggers: PineFired[];
  mode: string;
  barTime: number;
  barClose: number | null;
  fillPrice?: number | null;
  slippagePct?: number | null;
  outcome: string;
  note?: string | null;
}

// Telegram card and desk pairing
export type TelegramCategory = 'killSwitch' | 'botError' | 'stopLoss' | 'dealClosed';
export interface TelegramPrefs {
  enabled: boolean;
  categories: Record<TelegramCategory, boolean>;
  commandsEnabled: boolean;
}
export interface TelegramCode {
  code: string;
  expiresAtMs: number;
}
export interface TelegramOfficial {
  bot: string;
  available?: boolean;
  unavailable?: boolean;
  signedIn?: boolean;
  linked: boolean;
  chatLabel?: string | null;
  linkedAt?: number | null;
  blocked: boolean;
  queued: number;
  checkError?: string | null;
  linking?: (TelegramCode & { bot: string }) | null;
}
export interface TelegramStatus {
  mode: 'official' | 'own';
  tokenSet: boolean;
  botUsername?: string | null;
  linked: boolean;
  chatLabel?: string | null;
  lastSentAt?: number | null;
  lastError?: string | null;
  linking?: TelegramCode | null;
  prefs: TelegramPrefs;
  /** Absent when the saved settings were read; else the name of the kept copy, or empty. */
  settingsUnreadable?: string | null;
  official: TelegramOfficial;
}
export interface PairingStatus {
  qr?: string | null;
  remainingMs: number;
  ttlMs: number;
  expiredReason?: string | null;
}

// Before you trade and the assistant
export interface BytReply {
  payload: unknown;
  fetchedAtMs: number;
  stale: boolean;
  error: string | null;
}
export interface AssistantDraft {
  botType: string;
  presetId: string | null;
  symbol: string | null;
  note: string | null;
  path: string;
}
export interface AssistantEntry {
  role: 'user' | 'assistant';
  atMs: number;
  text: string;
  error: string | null;
  drafts: AssistantDraft[];
  model: string | null;
  usage: { promptTokens: number; completionTokens: number; costUsd: number | null } | null;
  tools: { name: string; outcome: string }[];
  truncated: boolean;
}
export interface AssistantState {
  keyPresent: boolean;
  model: string | null;
  prompt: string;
  promptIsDefault: boolean;
  guard: string;
  conversation: AssistantEntry[];
  history: { savedAtMs: number; text: string }[];
  toolNames: string[];
}
export interface AssistantModel {
  id: string;
  name: string | null;
  promptPerMtok: number | null;
  completionPerMtok: number | null;
}

// Risk page
export interface RiskViewContribution {
  id: string;
  symbol: string;
  label: string;
  source: string;
  pnl: number | null;
  exit: string | null;
  basis?: string;
}
export interface RiskViewBookResult {
  pnl: number | null;
  pctOfCapital: number | null;
  btcSharePct: number | null;
  top: RiskViewContribution[];
  included: number;
  excluded: number;
  estimated?: number;
}
export interface RiskViewReplayWindow {
  id: string;
  status: string;
  error: string | null;
  btcMovePct: number | null;
  btcLowPct: number | null;
  paper: RiskViewBookResult | null;
  real: RiskViewBookResult | null;
}
export interface RiskViewReplay {
  computedAt: number;
  sample: boolean;
  windows: RiskViewReplayWindow[];
}

// Live strategies: real fills against simulated ones
export interface LiveReportRow {
  seq: number;
  ts: number;
  kind: string;
  side: string;
  realQty: number;
  realPrice: number;
  simPrice: number | null;
  slippageBps: number | null;
  slippageUsdt: number | null;
  delayS: number | null;
}
export interface LiveReportSummary {
  matched: number;
  unmatched: number;
  avgSlippageBps: number | null;
  slippageUsdt: number;
  avgDelayS: number | null;
  feesEstUsdt: number;
}
export interface LiveReport {
  rows: LiveReportRow[];
  summary: LiveReportSummary;
}
