// The TradingView bot's form: defaults, limits, validation, the budget floor and the configuration it saves.
import { parseLocaleNumber } from '../lib/numbers';
import type { BotConfigIn, BotConfigLike, TvSettingsIn } from '../lib/commands';

export type PassphraseAction = 'keep' | 'set' | 'clear';

export interface TvBotForm {
  name: string;
  exchange: string;
  budget: string;
  maxSize: string;
  maxPositions: string;
  leverage: string;
  opensPerDay: string;
  allowList: string;
  staleS: string;
  priceGuardPct: string;
  requirePrice: boolean;
  passAction: PassphraseAction;
  passNew: string;
}

export const TvLimits = {
  staleMin: 5,
  staleMax: 120,
  staleDefault: 30,
  guardMax: 10,
  guardDefault: 0.5,
  opensMax: 200,
  sizeMin: 5,
  positionsMax: 20,
  nameMax: 40,
  passphraseMax: 64,
} as const;

const obj = (x: unknown): Record<string, unknown> => (x && typeof x === 'object' ? (x as Record<string, unknown>) : {});
const numOr = (x: unknown, d: number) => (typeof x === 'number' && Number.isFinite(x) ? x : d);

/** The form of a saved (or default) configuration; numbers as plain texts. */
export function tvFormFrom(saved: BotConfigLike | null, fmt: (n: number) => string = String): TvBotForm {
  const c = obj(saved);
  const tv = obj(c.tv);
  return {
    name: typeof tv.name === 'string' && tv.name !== '' ? tv.name : 'TradingView',
    exchange: typeof c.exchangeId === 'string' && c.exchangeId !== '' ? c.exchangeId : 'binance',
    budget: fmt(numOr(tv.budgetUsdt, 100)),
    maxSize: fmt(numOr(tv.maxSizeUsdt, 50)),
    maxPositions: fmt(numOr(c.maxPositions, 3)),
    leverage: fmt(numOr(c.leverage, 3)),
    opensPerDay: fmt(numOr(tv.maxOpensPerDay, 10)),
    allowList: Array.isArray(c.symbols) ? c.symbols.filter((s) => typeof s === 'string').join(', ') : '',
    staleS: fmt(numOr(tv.staleS, TvLimits.staleDefault)),
    priceGuardPct: fmt(numOr(tv.priceGuardPct, TvLimits.guardDefault)),
    requirePrice: typeof tv.requirePrice === 'boolean' ? tv.requirePrice : true,
    passAction: 'keep',
    passNew: '',
  };
}

/** Split at white space, commas and semicolons; upper-cased, blanks and repeats dropped, order kept. */
export function parseAllowList(text: string): string[] {
  const out: string[] = [];
  for (const part of text.split(/[\s,;]+/)) {
    const s = part.trim().toUpperCase();
    if (s !== '' && !out.includes(s)) out.push(s);
  }
  return out;
}

export const passphraseStored = (saved: BotConfigLike | null): boolean => {
  const tv = obj(obj(saved).tv);
  return (typeof tv.passphraseHash === 'string' && tv.passphraseHash !== '') || (typeof tv.passphraseSha256 === 'string' && tv.passphraseSha256 !== '');
};

export interface TvNumbers {
  budget: number;
  size: number;
  positions: number;
  leverage: number;
  opens: number;
  stale: number;
  guard: number;
}

export function tvNumbers(f: TvBotForm, locale: string): TvNumbers {
  const n = (s: string) => parseLocaleNumber(s, locale);
  return { budget: n(f.budget), size: n(f.maxSize), positions: n(f.maxPositions), leverage: n(f.leverage), opens: n(f.opensPerDay), stale: n(f.staleS), guard: n(f.priceGuardPct) };
}

export interface TvError {
  key: string;
  values?: Record<string, string | number>;
}

const intIn = (x: number, lo: number, hi: number) => Number.isInteger(x) && x >= lo && x <= hi;
const USDT_PAIR = /^[A-Z0-9]+USDT$/;

/** The first failing rule, or null. `maxLeverage` is the risk level's maximum when known. */
export function validateTvForm(f: TvBotForm, locale: string, maxLeverage: number | null): TvError | null {
  const v = tvNumbers(f, locale);
  const name = f.name.trim();
  const levMax = maxLeverage ?? 1;
  if (name.length === 0 || [...name].length > TvLimits.nameMax) return { key: 'botsTv.error.name' };
  if (f.exchange === '') return { key: 'botsTv.error.exchange' };
  if (!(v.budget > 0)) return { key: 'botsTv.error.budget' };
  if (!(v.size >= TvLimits.sizeMin)) return { key: 'botsTv.error.size', values: { min: TvLimits.sizeMin } };
  if (!intIn(v.positions, 1, TvLimits.positionsMax)) return { key: 'botsTv.error.positions' };
  if (!Number.isInteger(v.leverage) || v.leverage < 1 || (maxLeverage !== null && v.leverage > maxLeverage))
    return { key: 'botsTv.error.leverage', values: { max: levMax } };
  if (!intIn(v.opens, 1, TvLimits.opensMax)) return { key: 'botsTv.error.opens', values: { max: TvLimits.opensMax } };
  if (!intIn(v.stale, TvLimits.staleMin, TvLimits.staleMax)) return { key: 'botsTv.error.stale', values: { min: TvLimits.staleMin, max: TvLimits.staleMax } };
  if (!(v.guard > 0 && v.guard <= TvLimits.guardMax)) return { key: 'botsTv.error.guard', values: { max: TvLimits.guardMax } };
  if (parseAllowList(f.allowList).some((s) => s === 'USDT' || !USDT_PAIR.test(s))) return { key: 'botsTv.error.allowList' };
  if (f.passAction === 'set') {
    const p = f.passNew.trim();
    if (p.length === 0 || [...p].length > TvLimits.passphraseMax) return { key: 'botsTv.error.passphrase' };
  }
  return null;
}

const ceil2 = (x: number) => Math.ceil(x * 100 - 1e-9) / 100;
// The small lift keeps a budget such as 1.15 from flooring to 1.14 through binary rounding.
const floor2 = (x: number) => Math.floor(x * 100 + 1e-9) / 100;

/** Margin of one alert at max size, and of all positions at max size; null when not known. */
export function tvBudgetFloor(size: number, leverage: number, positions: number, maxLeverage: number | null): { min: number; full: number } | null {
  const l = maxLeverage !== null && Number.isFinite(leverage) ? Math.min(leverage, maxLeverage) : leverage;
  if (!Number.isInteger(l) || l < 1 || !(size >= TvLimits.sizeMin)) return null;
  const p = Number.isInteger(positions) && positions >= 1 ? positions : 1;
  return { min: ceil2(size / l), full: ceil2((size * p) / l) };
}

/** What the budget field says about its text: nothing typed, not a positive number, or under the floor. */
export function budgetState(text: string, budget: number, floor: { min: number } | null): 'empty' | 'invalid' | 'below' | null {
  if (text.trim() === '') return 'empty';
  if (!(budget > 0)) return 'invalid';
  return floor && budget < floor.min - 1e-9 ? 'below' : null;
}

export function marginPerPosition(budget: number, positions: number): number {
  return positions > 0 ? floor2(budget / positions) : 0;
}

/** The configuration to save, or null when the numbers cannot make one. */
export function buildTvConfig(f: TvBotForm, base: BotConfigLike | null, locale: string): BotConfigIn | null {
  const v = tvNumbers(f, locale);
  if (![v.budget, v.size, v.positions, v.leverage, v.opens, v.stale, v.guard].every(Number.isFinite) || v.positions <= 0) return null;
  const tv: TvSettingsIn = {
    ...base?.tv,
    name: f.name.trim(),
    budgetUsdt: v.budget,
    maxSizeUsdt: v.size,
    maxOpensPerDay: v.opens,
    staleS: v.stale,
    priceGuardPct: v.guard,
    requirePrice: f.requirePrice,
  };
  delete tv.passphrase;
  if (f.passAction === 'set') tv.passphrase = f.passNew.trim();
  else if (f.passAction === 'clear') tv.passphrase = '';
  return {
    ...base,
    kind: 'tradingview',
    exchangeId: f.exchange,
    maxPositions: v.positions,
    leverage: v.leverage,
    symbols: parseAllowList(f.allowList),
    sizing: 'fixed',
    capital: marginPerPosition(v.budget, v.positions),
    tv,
  };
}
