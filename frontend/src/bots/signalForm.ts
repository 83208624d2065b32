// The signal bot settings form as numbers: typed texts in, the configuration and its checks out.
import { parseLocaleNumber } from '../lib/numbers';
import type { BotConfigIn, BotConfigLike, BotKind, Signal, TakeProfitTarget } from '../lib/commands';

export const ROUND_TRIP_FEE = 0.0012;
export const EXCHANGE_MINIMUM_USDT = 5;
/** How well the signal score separated winners from losers on past signals (area under the ROC curve). */
export const SCORE_AUC = 0.496;
export const PILOT_CAP_USDT = 50;
export const DEFAULT_TP_DISTANCES: [number, number, number] = [3.8, 6.8, 17];
export const DEFAULT_TP_DATE = Date.UTC(2026, 8, 22);
export const RISK_MIN = 0.1;
export const RISK_MAX = 5;
export const TP_MIN = 0.1;
export const TP_MAX = 1000;

export type TpKind = 'tp1' | 'tp2' | 'tp3' | 'custom';
export interface TpChoice {
  kind: TpKind;
  pct: string;
}
export interface Override extends TpChoice {
  symbol: string;
}

export interface FormState {
  exchange: string;
  capital: string;
  maxPositions: string;
  leverage: string;
  sizing: 'risk' | 'fixed';
  riskPct: string;
  tp: TpChoice;
  overrides: Override[];
  ageHours: string;
  minScore: string;
  direction: 'all' | 'long' | 'short';
  symbols: string;
  combos: string[];
  engines: string;
  maxLoss: string;
}

export interface FormContext {
  kind: BotKind;
  locale: string;
  maxLeverage: number;
  cap: number | null | undefined;
  defaultsAgeMin: number | null; // null while the defaults have not loaded
  loaded: boolean;
  exchanges: string[]; // the offered exchanges, in order
}

const numOr = (text: string, locale: string, fallback: number) => {
  const n = parseLocaleNumber(text, locale);
  return Number.isFinite(n) ? n : fallback;
};
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const list = (text: string, up: boolean) =>
  text
    .split(',')
    .map((s) => (up ? s.trim().toUpperCase() : s.trim().toLowerCase()))
    .filter((s) => s !== '');

export function tpInvalid(c: TpChoice, locale: string): boolean {
  if (c.kind !== 'custom') return false;
  const n = parseLocaleNumber(c.pct, locale);
  return !(Number.isFinite(n) && n >= TP_MIN && n <= TP_MAX);
}

export function derive(f: FormState, ctx: FormContext) {
  const L = ctx.locale;
  const capital = numOr(f.capital, L, 0);
  const mp = parseLocaleNumber(f.maxPositions, L);
  const maxPositions = Number.isFinite(mp) ? clamp(Math.round(mp), 1, 20) : 1;
  const lv = parseLocaleNumber(f.leverage, L);
  const leverage = ctx.kind === 'spot' ? 1 : Number.isFinite(lv) ? clamp(Math.round(lv), 1, Math.max(1, ctx.maxLeverage)) : 1;
  const riskPct = numOr(f.riskPct, L, 0);
  const riskOutOfRange = f.sizing === 'risk' && !(riskPct >= RISK_MIN && riskPct <= RISK_MAX);
  const riskForExample = riskPct === 0 ? 1 : clamp(riskPct, RISK_MIN, RISK_MAX);
  const capitalAboveCap = typeof ctx.cap === 'number' && ctx.cap > 0 && capital > ctx.cap;
  const tpBad = tpInvalid(f.tp, L) || f.overrides.some((o) => tpInvalid(o, L));
  const ageMin =
    f.ageHours.trim() === '' ? ctx.defaultsAgeMin : Math.max(0, Math.round(numOr(f.ageHours, L, 0) * 60));
  const exchange = f.exchange !== '' ? f.exchange : (ctx.exchanges[0] ?? '');
  const savable = ctx.loaded && capital > 0 && !capitalAboveCap && exchange !== '' && !riskOutOfRange && !tpBad && ageMin !== null;
  return {
    capital, maxPositions, leverage, riskPct, riskOutOfRange, riskForExample, capitalAboveCap, tpBad, ageMin, exchange, savable,
    exposure: capital * maxPositions,
    symbols: list(f.symbols, true),
    engines: list(f.engines, false),
  };
}

const target = (c: TpChoice, locale: string): TakeProfitTarget =>
  c.kind === 'custom' ? { kind: 'custom', pct: parseLocaleNumber(c.pct, locale) } : { kind: c.kind };

/** The configuration that "Start" saves (without live and mode). */
export function buildConfig(f: FormState, ctx: FormContext): BotConfigIn {
  const d = derive(f, ctx);
  const L = ctx.locale;
  const score = parseLocaleNumber(f.minScore, L);
  const maxLoss = parseLocaleNumber(f.maxLoss, L);
  const out: BotConfigIn = {
    kind: ctx.kind,
    exchangeId: d.exchange,
    maxPositions: d.maxPositions,
    capital: d.capital,
    leverage: d.leverage,
  };
  if (Number.isFinite(score) && score > 0) out.minConfidence = score / 100;
  if (f.direction !== 'all') out.direction = f.direction;
  out.symbols = d.symbols;
  out.combos = f.combos;
  out.engines = d.engines;
  if (Number.isFinite(maxLoss) && maxLoss > 0) out.maxLossPct = maxLoss;
  out.sizing = f.sizing;
  out.riskPerTradePct = d.riskPct;
  out.takeProfit = target(f.tp, L);
  out.takeProfitOverrides = Object.fromEntries(f.overrides.map((o) => [o.symbol, target(o, L)]));
  out.maxSignalAgeMin = d.ageMin ?? 0;
  return out;
}

const text = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? String(x) : '');
const choiceOf = (t: unknown): TpChoice => {
  const o = (t ?? {}) as { kind?: string; pct?: number };
  const kind = (['tp1', 'tp2', 'tp3', 'custom'].includes(o.kind ?? '') ? o.kind : 'tp1') as TpKind;
  return { kind, pct: kind === 'custom' ? text(o.pct) : '' };
};

/** Form state from a saved configuration, or from the defaults for a new bot. */
export function initialState(saved: BotConfigLike | null, defaults: BotConfigLike | null, fmt: (n: number) => string): FormState {
  const src: Partial<BotConfigLike> = saved ?? defaults ?? {};
  const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? fmt(x) : '');
  const age = typeof src.maxSignalAgeMin === 'number' ? fmt(src.maxSignalAgeMin / 60) : '';
  return {
    exchange: saved && typeof saved.exchangeId === 'string' ? saved.exchangeId : '',
    capital: n(src.capital),
    maxPositions: n(src.maxPositions),
    leverage: n(src.leverage),
    sizing: (src.sizing as 'risk' | 'fixed' | undefined) ?? (saved ? 'fixed' : 'risk'),
    riskPct: n(src.riskPerTradePct),
    tp: choiceOf(src.takeProfit),
    overrides: saved
      ? Object.entries((saved.takeProfitOverrides as Record<string, unknown>) ?? {}).map(([symbol, t]) => ({ symbol, ...choiceOf(t) }))
      : [],
    ageHours: age,
    minScore: saved && typeof saved.minConfidence === 'number' ? String(Math.round(saved.minConfidence * 100)) : '',
    direction: (saved?.direction as 'all' | 'long' | 'short' | undefined) ?? 'all',
    symbols: saved && Array.isArray(saved.symbols) ? (saved.symbols as string[]).join(', ') : '',
    combos: saved && Array.isArray(saved.combos) ? (saved.combos as string[]) : [],
    engines: saved && Array.isArray(saved.engines) ? (saved.engines as string[]).join(', ') : '',
    maxLoss: saved ? n(saved.maxLossPct) : '',
  };
}

export interface ExampleRow {
  stopPct: number;
  notional: number;
  leverage: number;
  capped: boolean;
  loss: number;
  lossPct: number;
}

/** Risk sizing at stop distances of 3 % and 7 %. */
export function workedExample(capital: number, leverageCap: number, riskPct: number): ExampleRow[] {
  return [3, 7].map((stopPct) => {
    const f = stopPct / 100;
    const maxNotional = capital * leverageCap;
    const riskAmount = (capital * riskPct) / 100;
    const byRisk = f === 0 ? 0 : riskAmount / (f + ROUND_TRIP_FEE);
    const capped = byRisk > maxNotional;
    const notional = Math.min(byRisk, maxNotional);
    const loss = notional * (f + ROUND_TRIP_FEE);
    return { stopPct, notional, leverage: capital === 0 ? 0 : notional / capital, capped, loss, lossPct: capital === 0 ? 0 : (loss / capital) * 100 };
  });
}

export type MaxLossEffect =
  | { key: 'fixed'; move: number }
  | { key: 'immediate'; leverage: number }
  | { key: 'riskInert'; risk: number }
  | { key: 'riskActive'; share: number };

export function maxLossEffect(p: number, kind: string, sizing: 'risk' | 'fixed', leverage: number, risk: number): MaxLossEffect | null {
  if (!(p > 0)) return null;
  if (sizing === 'fixed') {
    const fee = kind === 'spot' ? 0.001 : 0.0005;
    const move = p / Math.max(1, leverage) - 2 * fee * 100;
    return move > 0 ? { key: 'fixed', move } : { key: 'immediate', leverage };
  }
  if (risk <= 0 || p >= risk) return { key: 'riskInert', risk };
  return { key: 'riskActive', share: (p / risk) * 100 };
}

// Take-profit distances and the per-coin add box

/** The members of a recent signal that the distances read. */
export type RecentSignal = Pick<Signal, 'symbol' | 'entry' | 'tp'>;

const targetsOf = (s: RecentSignal): (number | undefined)[] => s.tp;

/** Distances of TP1..TP3 from the latest signal of the list (whitelist or any), else null. */
export function latestDistances(signals: RecentSignal[], whitelist: string[], symbol?: string): { symbol: string; pct: (number | null)[] } | null {
  const pick = signals.find(
    (s) =>
      (symbol ? s.symbol === symbol : whitelist.length === 0 || whitelist.includes(s.symbol)) &&
      targetsOf(s).some((t) => typeof t === 'number' && t > 0),
  );
  if (!pick) return null;
  const entry = typeof pick.entry === 'number' ? pick.entry : 0;
  const pct = [0, 1, 2].map((i) => {
    const t = targetsOf(pick)[i];
    return entry > 0 && typeof t === 'number' && t > 0 ? (Math.abs(t - entry) / entry) * 100 : null;
  });
  return { symbol: pick.symbol, pct };
}

export function candidates(whitelist: string[], exchangeSymbols: string[] | null, signals: RecentSignal[], rows: string[]): string[] {
  const base = whitelist.length > 0 ? [...whitelist].sort() : [...new Set([...(exchangeSymbols ?? []), ...signals.map((s) => s.symbol)])].sort();
  return base.filter((s) => !rows.includes(s));
}

const majors = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'BNBUSDT', 'XRPUSDT', 'DOGEUSDT', 'ADAUSDT', 'AVAXUSDT'];

export function suggestions(text: string, cands: string[], signalSymbols: Set<string>): string[] {
  const q = text.trim().toUpperCase();
  if (q === '') {
    const withSignal = cands.filter((c) => signalSymbols.has(c));
    const pick = withSignal.length > 0 ? withSignal : majors.filter((m) => cands.includes(m));
    return (pick.length > 0 ? pick : cands).slice(0, 8);
  }
  const starts = cands.filter((c) => c.startsWith(q));
  const contains = cands.filter((c) => !c.startsWith(q) && c.includes(q));
  return [...starts, ...contains].slice(0, 8);
}

/** The symbol the add box means: "sol" is SOLUSDT when only that is a candidate. */
export function resolveSymbol(text: string, cands: string[]): string {
  const s = text.trim().toUpperCase();
  return !cands.includes(s) && cands.includes(`${s}USDT`) ? `${s}USDT` : s;
}

export function symbolError(symbol: string, rows: string[], whitelist: string[], exchangeSymbols: string[] | null): string | null {
  if (!/^[A-Z0-9]{2,20}$/.test(symbol)) return 'bots.tp.errFormat';
  if (rows.includes(symbol)) return 'bots.tp.errDuplicate';
  if (whitelist.length > 0 && !whitelist.includes(symbol)) return 'bots.tp.errNotInWhitelist';
  if (exchangeSymbols && !exchangeSymbols.includes(symbol)) return 'bots.tp.errNotListed';
  return null;
}
