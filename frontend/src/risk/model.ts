// Pure rules of the risk page: the level table, the summary figures, the setters' commits and the code texts.
import type { BotStatus, RiskLevel, Credential, OpenPosition, RiskViewBookResult, RiskViewContribution, RiskViewSnapshot } from '../lib/commands';
import { markKey } from '../bots/model';
import { exchangeOrder } from '../desk/DeskProvider';

export const sectionIds = [
  'summary', 'preflight', 'portfolio', 'replay', 'level', 'open', 'killSwitch', 'regime', 'live', 'emergency', 'strategy',
] as const;
export type SectionId = (typeof sectionIds)[number];

export const sectionIcons: Record<SectionId, string> = {
  summary: 'risk', preflight: 'lock', portfolio: 'positions', replay: 'backtest', level: 'sliders', open: 'positions',
  killSwitch: 'history', regime: 'signals', live: 'key', emergency: 'close', strategy: 'dca',
};

export const isSection = (s: string | null): s is SectionId => s !== null && (sectionIds as readonly string[]).includes(s);

export interface LevelRow {
  level: RiskLevel;
  maxLeverage: number;
  maxPositions: number;
  capitalPct: number;
  dailyStopPct: number;
  fundingPct: number;
  depthPct: number;
}

// The back end owns these limits; a browser test holds this copy to `risk_get` for every level.
export const riskLevels: LevelRow[] = [
  { level: 'cautious', maxLeverage: 2, maxPositions: 3, capitalPct: 2, dailyStopPct: 2, fundingPct: 0.05, depthPct: 5 },
  { level: 'calm', maxLeverage: 3, maxPositions: 5, capitalPct: 4, dailyStopPct: 4, fundingPct: 0.05, depthPct: 5 },
  { level: 'balanced', maxLeverage: 5, maxPositions: 8, capitalPct: 6, dailyStopPct: 6, fundingPct: 0.1, depthPct: 10 },
  { level: 'ambitious', maxLeverage: 10, maxPositions: 12, capitalPct: 10, dailyStopPct: 10, fundingPct: 0.1, depthPct: 10 },
  { level: 'greedy', maxLeverage: 20, maxPositions: 20, capitalPct: 15, dailyStopPct: 15, fundingPct: 0.15, depthPct: 20 },
];
export const levelRow = (level: string | undefined) => riskLevels.find((r) => r.level === level);

/** Greedy from another level asks first; everything else saves at once. */
export function levelChoice(current: string | undefined, chosen: string): 'ask' | 'save' | 'none' {
  if (chosen === current) return 'none';
  return chosen === 'greedy' ? 'ask' : 'save';
}

export type Commit = { kind: 'none' } | { kind: 'error' } | { kind: 'save'; value: number };

const parse = (text: string): number => (text.trim() === '' ? NaN : Number(text.trim().replace(',', '.')));

/** The balance field: a finite value above 0 that differs saves; anything else is dropped. */
export function balanceCommit(text: string, current: number | null | undefined): Commit {
  const v = parse(text);
  return Number.isFinite(v) && v > 0 && v !== current ? { kind: 'save', value: v } : { kind: 'none' };
}

/** The daily loss field: empty does nothing, a finite value above 0 that differs saves, the rest is refused. */
export function dailyLossCommit(text: string, current: number | null | undefined): Commit {
  if (text.trim() === '') return { kind: 'none' };
  const v = parse(text);
  if (!Number.isFinite(v) || v <= 0) return { kind: 'error' };
  return v === current ? { kind: 'none' } : { kind: 'save', value: v };
}

export interface AtStop {
  signalId: string;
  botKind: string;
  stop: number;
  pnlUsdt: number;
}

export const atStopList = (s: BotStatus): AtStop[] => (Array.isArray(s.atStop) ? (s.atStop as AtStop[]) : []);

export function atStopMap(s: BotStatus): Map<string, AtStop> {
  return new Map(atStopList(s).map((a) => [markKey(a.botKind, a.signalId), a]));
}

const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

export interface Summary {
  positions: number;
  atStops: number | null; // null without positions
  atStopsPctOfBalance: number | null;
  capital: number;
  limit: number | null;
  used: number | null;
  left: number | null;
  wouldTrip: boolean;
}

/**
 * The "at a glance" figures: the at-stop sum over open positions, the room left before the daily stop
 * (balance × effective % plus today's realized result) and the capital in use.
 */
export function summaryFigures(
  s: BotStatus,
  balance: number | null,
  dailyLossPct: number | null,
  todayRealized: number | null,
): Summary {
  const positions = s.openPositions.length;
  const sum = atStopList(s).reduce((a, x) => a + num(x.pnlUsdt), 0);
  const atStops = positions > 0 ? sum : null;
  const limit = balance !== null && dailyLossPct !== null ? (balance * dailyLossPct) / 100 : null;
  const today = todayRealized ?? 0;
  const used = limit === null ? null : Math.max(0, -today);
  const left = limit === null ? null : Math.max(0, limit + today);
  return {
    positions,
    atStops,
    atStopsPctOfBalance: atStops !== null && balance ? (-Math.min(0, atStops) / balance) * 100 : null,
    capital: s.openPositions.reduce((a, p) => a + num(p.capital), 0),
    limit,
    used,
    left,
    wouldTrip: atStops !== null && left !== null && atStops < 0 && Math.abs(atStops) >= left,
  };
}

/** How far the price is from the stop, % of the price; positive while the stop is not reached. */
export function distanceToStop(direction: string, price: number | null | undefined, stop: number | null | undefined): number | null {
  if (typeof price !== 'number' || typeof stop !== 'number' || !(price > 0)) return null;
  return direction === 'short' ? ((stop - price) / price) * 100 : ((price - stop) / price) * 100;
}

/** Open positions, the worst at-stop result first; an unknown one counts as 0. */
export function openRiskRows(s: BotStatus): OpenPosition[] {
  const at = atStopMap(s);
  const pnl = (p: OpenPosition) => at.get(markKey(p.botKind, p.signalId))?.pnlUsdt ?? 0;
  return [...s.openPositions].sort((a, b) => pnl(a) - pnl(b));
}

// Risk view ---------------------------------------------------------------------------------------------------

export type Contribution = RiskViewContribution;
export type BookResult = RiskViewBookResult;
export type { BookStress, Concentration, Scenario } from '../lib/contract';
export type Exposure = RiskViewSnapshot['exposures'][number];
type BookStress = RiskViewSnapshot['paper'];
export type BookId = 'paper' | 'real';

const bookOf = (v: RiskViewSnapshot, id: BookId): BookStress | null => v[id] ?? null;

/** The books worth showing: those with exposures, paper before real. */
export function shownBooks(v: RiskViewSnapshot | null): BookId[] {
  if (!v) return [];
  return (['paper', 'real'] as const).filter((id) => (bookOf(v, id)?.exposures ?? 0) > 0);
}
export const book = (v: RiskViewSnapshot, id: BookId): BookStress => v[id];

const levelRank: Record<string, number> = { unavailable: 0, ok: 1, warn: 2, danger: 3 };

/** The worst check level over the shown books; "unavailable" only when nothing better is known. */
export function worstCheck(v: RiskViewSnapshot | null): string | null {
  const books = shownBooks(v);
  if (!v || books.length === 0) return null;
  let worst: string | null = null;
  for (const id of books)
    for (const c of book(v, id).checks ?? [])
      if (worst === null || (levelRank[c.level] ?? 0) > (levelRank[worst] ?? 0)) worst = c.level;
  return worst ?? 'unavailable';
}

export const scenarioAt = (b: BookStress | BookResult[] | null, move: number) =>
  b && !Array.isArray(b) ? b.scenarios.find((s) => s.btcMovePct === move) ?? null : null;

export const chipTone = (level: string) =>
  level === 'ok' ? 'success' : level === 'warn' ? 'warn' : level === 'danger' ? 'danger' : 'neutral';

// Code texts ---------------------------------------------------------------------------------------------------

type T = (key: string, values?: Record<string, string | number>) => string;
type Exists = (key: string) => boolean;

/**
 * A readiness code as text: "binanceRefused" followed by the exchange's own code names the exchange; any other
 * code is split at the first "|" and its detail follows in brackets.
 */
export function preflightCodeText(t: T, exists: Exists, code: string, exchange: string): string {
  if (code.startsWith('binanceRefused')) {
    const rest = code.slice('binanceRefused'.length).replace(/^\|/, '');
    return t('preflight.codes.binanceRefused', { exchange, code: rest });
  }
  const bar = code.indexOf('|');
  const head = bar < 0 ? code : code.slice(0, bar);
  const detail = bar < 0 ? '' : code.slice(bar + 1);
  const key = `preflight.codes.${head}`;
  const text = exists(key) ? t(key, { exchange }) : head;
  return detail ? `${text} (${detail})` : text;
}

export const fixLinks: Record<string, string> = {
  key: '/settings?tab=keys',
  keySafety: '/settings?tab=keys',
  account: '/settings?tab=keys',
  positions: '/positions?tab=exchange',
  stream: '/account',
  liveBots: '/bots',
};

/** Exchanges with a trade-only key in the vault, in the desk's exchange order. */
export function tradeKeyVenues(credentials: Credential[]): string[] {
  const keyed = new Set(credentials.filter((c) => c.permission === 'tradeOnly').map((c) => c.exchangeId));
  return [...exchangeOrder.filter((id) => keyed.has(id)), ...[...keyed].filter((id) => !(exchangeOrder as readonly string[]).includes(id))];
}
