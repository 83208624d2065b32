// The DCA and grid configuration as the back end reads it, and the form's rules over it.
import type {
  BudgetFloor, ConfigError, DcaLadderPreview, DcaRung, GridLevelPreview, GridPreview, GridRange, MarketKind,
  RestartPolicy, Side, StartCondition, StopEstimate, StrategyConfig, StrategyParams, StrategyPreview, ValidationReply,
} from '../lib/contract';

export type {
  BudgetFloor, ConfigError, DcaRung, GridPreview, GridRange, RestartPolicy, Side, StartCondition, StopEstimate,
  StrategyConfig, StrategyPreview,
};
export type Market = MarketKind;
export type DcaParams = Extract<StrategyParams, { kind: 'dca' }>;
export type GridParams = Extract<StrategyParams, { kind: 'grid' }>;
export type DcaPreview = DcaLadderPreview;
export type GridLevel = GridLevelPreview;
export type ValidateReply = ValidationReply;

export const NAME_MAX = 40;
const EPS = 1e-9;

/** Stable text of a value with its object members sorted: equal texts mean structurally equal values. */
export function canonical(v: unknown): string {
  if (v === undefined) return 'null';
  if (v === null || typeof v !== 'object') return JSON.stringify(v);
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  const o = v as Record<string, unknown>;
  return `{${Object.keys(o)
    .filter((k) => o[k] !== undefined)
    .sort()
    .map((k) => `${JSON.stringify(k)}:${canonical(o[k])}`)
    .join(',')}}`;
}

export const sameValue = (a: unknown, b: unknown): boolean => canonical(a) === canonical(b);

/** Six significant digits, as the defaults derived from a price are written. */
export const sig6 = (x: number): number => Number(x.toPrecision(6));

export function presetMatches(config: StrategyConfig, preset: { universe: { rule: string }; config: StrategyConfig }): boolean {
  if (preset.universe.rule === 'btcOnly' && config.symbol !== 'BTCUSDT') return false;
  const p = preset.config;
  return (
    sameValue(config.params, p.params) &&
    config.market === p.market &&
    config.side === p.side &&
    config.leverage === p.leverage &&
    sameValue(config.maxDrawdownPct ?? null, p.maxDrawdownPct ?? null) &&
    config.pauseOnBtcBreak === p.pauseOnBtcBreak &&
    (config.pauseInBtcDowntrend ?? false) === (p.pauseInBtcDowntrend ?? false) &&
    config.portfolioBreaker === p.portfolioBreaker &&
    sameValue(config.start, p.start) &&
    sameValue(config.restart, p.restart)
  );
}

/** What the budget floor depends on: the config without its name and budget. */
export const floorKey = (c: StrategyConfig): string => canonical({ ...c, budget: 0, name: '' });
export const floorScope = (c: StrategyConfig): string => `${c.exchangeId}|${c.market}|${c.symbol}`;

export interface BudgetLimits {
  cap: number;
  free: number;
  saveLimit: number;
  startLimit: number;
}

/** Free = cap − reserved, plus the bot's own budget while it holds a reservation; never below 0. */
export function budgetLimits(balance: number, capPct: number, reserved: number, own: number | null): BudgetLimits {
  const cap = (balance * capPct) / 100;
  const free = Math.max(0, cap - reserved + (own ?? 0));
  return { cap, free, saveLimit: own !== null ? free : cap, startLimit: free };
}

export const overLimit = (budget: number, limit: number): boolean => budget > limit + EPS;

/** Fits a loaded budget under the free amount; short when it cannot. */
export function fitBudget(budget: number, free: number, minBudget: number | null): { budget: number; short: boolean } {
  const f = Math.max(0, free);
  if (budget <= f + EPS) return { budget, short: false };
  if (minBudget !== null && f + EPS < minBudget) return { budget, short: true };
  let next = Math.floor(f);
  if (minBudget !== null && next < minBudget) next = Math.floor(f * 100) / 100;
  if (!(next > 0)) return { budget, short: true };
  return { budget: next, short: false };
}

export function defaultName(kind: 'dca' | 'grid', symbol: string, existing: number): string {
  return `${kind === 'dca' ? 'DCA' : 'Grid'} ${symbol} #${existing + 1}`;
}

/** A default name moved to another pair; any other name (edited, copied, a preset's) stays as it is. */
export function followPair(name: string, kind: 'dca' | 'grid', from: string, to: string): string {
  const prefix = `${kind === 'dca' ? 'DCA' : 'Grid'} ${from} #`;
  const n = name.startsWith(prefix) ? name.slice(prefix.length) : '';
  return /^[1-9]\d*$/.test(n) && to !== '' ? `${kind === 'dca' ? 'DCA' : 'Grid'} ${to} #${n}` : name;
}

export function copyName(name: string, suffix: string): string {
  return [...`${name}${suffix}`].slice(0, NAME_MAX).join('');
}

/** Upper-cased and stripped to A–Z and 0–9. */
export const cleanSymbol = (s: string): string => s.toUpperCase().replace(/[^A-Z0-9]/g, '');

export function hasStop(c: StrategyConfig): boolean {
  if ((c.maxDrawdownPct ?? 0) > 0) return true;
  if (c.params.kind === 'dca') return (c.params.slPct ?? 0) > 0;
  return (c.params.stopOutPct ?? 0) > 0;
}

/** Whether a liquidation can end a cycle with no stop before it. */
export function needsLeverageConfirm(c: StrategyConfig, preview: StrategyPreview | null): boolean {
  if (c.params.kind === 'dca') {
    if (c.params.slPct != null) return false;
    if (preview?.dca) return preview.dca.liqPrice !== null;
    return c.leverage > 1 || c.side === 'short';
  }
  if (c.params.stopOutPct != null) return false;
  if (preview?.grid) return preview.grid.liqPriceBottom !== null || preview.grid.liqPriceTop !== null;
  return c.leverage > 1 || c.side !== 'long';
}

// Field changes with their knock-on rules.

export function setMarket(c: StrategyConfig, market: Market): StrategyConfig {
  if (market === 'futures') return { ...c, market };
  return withSide({ ...c, market, leverage: 1 }, 'long');
}

export function withSide(c: StrategyConfig, side: Side): StrategyConfig {
  let next: StrategyConfig = { ...c, side };
  const longGrid = next.params.kind === 'grid' && side === 'long';
  if (next.params.kind === 'grid' && side !== 'long') next = { ...next, params: { ...next.params, trailingUp: false, trailUpLimit: null } };
  if (!longGrid && next.pauseInBtcDowntrend) next = { ...next, pauseInBtcDowntrend: false };
  return next;
}

export type LeaveMode = 'wait' | 'close' | 'restart';

export function leaveMode(c: StrategyConfig): LeaveMode {
  if (c.params.kind !== 'grid' || c.params.stopOutPct == null) return 'wait';
  return c.restart.afterStop ? 'restart' : 'close';
}

export function setLeaveMode(c: StrategyConfig, mode: LeaveMode): StrategyConfig {
  if (c.params.kind !== 'grid') return c;
  if (mode === 'wait') return { ...c, params: { ...c.params, stopOutPct: null } };
  const stopOutPct = c.params.stopOutPct ?? 3;
  return { ...c, params: { ...c.params, stopOutPct }, restart: { ...c.restart, afterStop: mode === 'restart' } };
}

export function setSizing(c: StrategyConfig, fixed: boolean): StrategyConfig {
  if (c.params.kind !== 'dca') return c;
  if (fixed) {
    const amount = Math.max(5, Math.round(c.budget / 10));
    return { ...c, params: { ...c.params, baseOrder: amount, safetyOrder: amount, baseWeight: null, safetyWeight: null } };
  }
  return { ...c, params: { ...c.params, baseWeight: 1, safetyWeight: 1, baseOrder: null, safetyOrder: null } };
}

export const fixedSizing = (p: DcaParams): boolean => p.baseOrder != null || p.safetyOrder != null;

/** The stop loss written when the toggle is switched on. */
export function defaultSlPct(preview: StrategyPreview | null): number {
  const d = preview?.dca;
  if (d?.suggestedSlPct != null) return d.suggestedSlPct;
  return Math.min(90, Math.round((d?.maxCoveragePct ?? 10) + 5));
}

export const hoursOf = (minutes: number): number => Math.round((minutes / 60) * 100) / 100;
export const minutesOf = (hours: number): number => Math.max(1, Math.round(hours * 60));

export function absoluteRange(preview: StrategyPreview | null): GridRange | null {
  const g = preview?.grid;
  if (g && g.lower != null && g.upper != null) return { type: 'absolute', lower: g.lower, upper: g.upper };
  const ref = preview?.referencePrice;
  if (ref && ref > 0) return { type: 'absolute', lower: sig6(ref * 0.92), upper: sig6(ref * 1.08) };
  return null;
}

export function priceTrigger(preview: StrategyPreview | null): StartCondition {
  const ref = preview?.referencePrice;
  return { type: 'priceCross', price: ref && ref > 0 ? sig6(ref) : 1, direction: 'down' };
}

export function defaultBand(preview: StrategyPreview | null): [number, number] | null {
  const ref = preview?.referencePrice;
  return ref && ref > 0 ? [sig6(ref * 0.8), sig6(ref * 1.2)] : null;
}

export function defaultTrailLimit(preview: StrategyPreview | null): number | null {
  const upper = preview?.grid?.upper;
  return upper != null ? sig6(upper * 1.2) : null;
}

export interface SubmitState {
  invalid: boolean;
  saving: boolean;
  validation: ConfigError | null | undefined;
  budget: number;
  limits: BudgetLimits | null;
  backtest: boolean;
  changed: boolean;
  editing: boolean;
}

export function canSave(s: SubmitState): boolean {
  if (s.invalid || s.saving || s.validation !== null) return false;
  if (s.editing && !s.changed) return false;
  return s.backtest || s.limits === null || !overLimit(s.budget, s.limits.saveLimit);
}

export function canStart(s: SubmitState): boolean {
  return canSave(s) && (s.backtest || s.limits === null || !overLimit(s.budget, s.limits.startLimit));
}

/** The config handed to the host: the name trimmed and the preset link kept only while it still holds. */
export function submitted(c: StrategyConfig, preset: { id: string; universe: { rule: string }; config: StrategyConfig } | null): StrategyConfig {
  const presetId = preset ? (presetMatches(c, preset) ? preset.id : null) : (c.presetId ?? null);
  return { ...c, name: c.name.trim(), presetId };
}
