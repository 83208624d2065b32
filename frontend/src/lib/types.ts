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
  acceptsNewCycles?: boolean;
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
