// The Pine bot form as data: the saved settings read into typed texts, the checks in the order they are shown,
// the configuration that Save writes, and the texts of triggers, inputs and outcomes.
import { formatLocaleNumber, parseLocaleNumber } from '../lib/numbers';
import { holderName, splitOutcome, tvOutcomeText, type OutcomeTexts } from '../tv/outcome';
import type { BotConfigIn, BotConfigLike, CompileReply, PineSettings, PineTimeframe } from '../lib/commands';

export type { CompileReply };

export const PINE_LIMITS = {
  maxPairs: 10,
  scriptKb: 500,
  scriptChars: 500 * 1024,
  nameMax: 40,
  warmupMin: 300,
  warmupMax: 5000,
  opensMax: 200,
  staleMin: 15,
  staleMax: 300,
  guardMax: 10,
  stopMin: 0.1,
  stopMax: 50,
  targetMin: 0.1,
  targetMax: 1000,
  sizeMin: 5,
  positionsMax: 20,
  leverageMax: 125,
} as const;

export const TIMEFRAMES = ['15m', '1h', '4h', '1d'] as const;
export const ACTIONS = ['buy', 'sell', 'close', 'ignore'] as const;
export type PineAction = (typeof ACTIONS)[number];
export const INPUT_KINDS = ['int', 'float', 'bool', 'string', 'color', 'source', 'timeframe'] as const;
export type InputKind = (typeof INPUT_KINDS)[number];
export const SOURCES = ['open', 'high', 'low', 'close', 'volume', 'hl2', 'hlc3', 'ohlc4', 'hlcc4'];

type Scalar = number | boolean | string;
export interface PineInput {
  id: number;
  kind: InputKind;
  title: string;
  defval: Scalar;
  minval?: number;
  maxval?: number;
  step?: number;
  options?: Scalar[];
  tooltip?: string;
  group?: string;
  line: number;
}

export interface PineForm {
  name: string;
  script: string;
  timeframe: PineTimeframe;
  pairs: string;
  triggers: Record<string, PineAction>;
  /** Values by input id; numbers of int and float inputs stay as typed. */
  inputs: Record<string, unknown>;
  warmup: string;
  budget: string;
  size: string;
  positions: string;
  leverage: string;
  opens: string;
  stop: string;
  target: string;
  stopInput: string;
  targetInput: string;
  stale: string;
  guard: string;
}

export interface TextRef {
  key: string;
  values?: Record<string, string | number>;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isScalar = (v: unknown): v is Scalar => finite(v) || typeof v === 'boolean' || typeof v === 'string';
const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : undefined);

/** Stop and take profit: absent takes the default, null (saved as off) reads 0. */
function pctField(p: Partial<PineSettings>, key: 'stopPct' | 'takeProfitPct', fallback: number, locale: string): string {
  if (!(key in p)) return formatLocaleNumber(fallback, locale);
  const v = p[key];
  return formatLocaleNumber(finite(v) ? v : 0, locale);
}

/** The form of a saved configuration, the defaults where it is silent. */
export function pineForm(saved: BotConfigLike | null | undefined, locale: string): PineForm {
  const c: Partial<BotConfigLike> = saved ?? {};
  const p: Partial<PineSettings> = c.pine ?? {};
  const num = (v: unknown, d: number) => formatLocaleNumber(finite(v) ? v : d, locale);
  const triggers: Record<string, PineAction> = {};
  if (isObj(p.triggers))
    for (const [id, a] of Object.entries(p.triggers)) if ((ACTIONS as readonly unknown[]).includes(a)) triggers[id] = a as PineAction;
  const inputs: Record<string, unknown> = {};
  if (isObj(p.inputs)) for (const [id, v] of Object.entries(p.inputs)) inputs[id] = finite(v) ? formatLocaleNumber(v, locale) : v;
  const symbols = Array.isArray(p.symbols) ? p.symbols.filter((s): s is string => typeof s === 'string') : [];
  return {
    name: typeof p.name === 'string' ? p.name : 'Pine',
    script: typeof p.script === 'string' ? p.script : '',
    timeframe: p.timeframe && TIMEFRAMES.includes(p.timeframe) ? p.timeframe : '1h',
    pairs: symbols.join(', '),
    triggers,
    inputs,
    warmup: num(p.warmupBars, 1000),
    budget: num(p.budgetUsdt, 100),
    size: num(p.maxSizeUsdt, 50),
    positions: num(c.maxPositions, 3),
    leverage: num(c.leverage, 3),
    opens: num(p.maxOpensPerDay, 20),
    stop: pctField(p, 'stopPct', 2, locale),
    target: pctField(p, 'takeProfitPct', 4, locale),
    stopInput: typeof p.stopInput === 'string' ? p.stopInput : '',
    targetInput: typeof p.targetInput === 'string' ? p.targetInput : '',
    stale: num(p.staleS, 60),
    guard: num(p.priceGuardPct, 0.5),
  };
}

/** Split at white space, commas and semicolons, upper-cased, repeats dropped, order kept. */
export function parsePairs(s: string): string[] {
  const out: string[] = [];
  for (const part of s.split(/[\s,;]+/)) {
    const p = part.trim().toUpperCase();
    if (p !== '' && !out.includes(p)) out.push(p);
  }
  return out;
}

export const isUsdtPair = (p: string) => p !== 'USDT' && /^[A-Z0-9]+USDT$/.test(p);

/** The inputs of a compile reply that the form can edit; malformed entries are left out. */
export function pineInputs(raw: unknown[] | undefined): PineInput[] {
  const out: PineInput[] = [];
  for (const e of raw ?? []) {
    if (!isObj(e) || !finite(e.id) || !(INPUT_KINDS as readonly unknown[]).includes(e.kind) || !isScalar(e.defval)) continue;
    const opts = Array.isArray(e.options) ? e.options.filter((o): o is Scalar => finite(o) || typeof o === 'string') : [];
    out.push({
      id: e.id,
      kind: e.kind as InputKind,
      title: typeof e.title === 'string' ? e.title : '',
      defval: e.defval,
      minval: finite(e.minval) ? e.minval : undefined,
      maxval: finite(e.maxval) ? e.maxval : undefined,
      step: finite(e.step) ? e.step : undefined,
      options: opts.length ? opts : undefined,
      tooltip: text(e.tooltip),
      group: text(e.group),
      line: finite(e.line) ? e.line : 0,
    });
  }
  return out;
}

/** Titles that the stop and target selects offer. */
export function numericInputTitles(inputs: PineInput[]): string[] {
  const out: string[] = [];
  for (const i of inputs) {
    const t = i.title.trim();
    if ((i.kind === 'int' || i.kind === 'float') && t !== '' && !out.includes(t)) out.push(t);
  }
  return out;
}

export const inputValue = (form: PineForm, i: PineInput): unknown => (String(i.id) in form.inputs ? form.inputs[String(i.id)] : i.defval);

const numeric = (v: unknown, locale: string) => (typeof v === 'number' ? v : typeof v === 'string' ? parseLocaleNumber(v, locale) : NaN);
const sameOption = (o: Scalar, v: unknown, locale: string) => (typeof o === 'number' ? numeric(v, locale) === o : o === v);

/** What is wrong with an input's current value, if anything. */
export function inputError(i: PineInput, v: unknown, locale: string): TextRef | null {
  if (i.kind === 'int' || i.kind === 'float') {
    const n = numeric(v, locale);
    if (!Number.isFinite(n)) return { key: 'botsPine.inputError.number' };
    if (i.kind === 'int' && !Number.isInteger(n)) return { key: 'botsPine.inputError.integer' };
    if (i.minval !== undefined && n < i.minval) return { key: 'botsPine.inputError.min', values: { min: formatLocaleNumber(i.minval, locale) } };
    if (i.maxval !== undefined && n > i.maxval) return { key: 'botsPine.inputError.max', values: { max: formatLocaleNumber(i.maxval, locale) } };
  } else if (i.kind === 'bool') {
    if (typeof v !== 'boolean') return { key: 'botsPine.inputError.bool' };
  } else if (i.kind === 'color') {
    if (typeof v !== 'string' || !/^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v)) return { key: 'botsPine.inputError.color' };
  } else if (i.kind === 'source') {
    if (typeof v !== 'string' || !SOURCES.includes(v)) return { key: 'botsPine.inputError.options' };
  } else if (typeof v !== 'string') return { key: 'botsPine.inputError.text' };
  if (i.options && !i.options.some((o) => sameOption(o, v, locale))) return { key: 'botsPine.inputError.options' };
  return null;
}

/** A trigger's name: its title, else "alert #n" or "plotshape #n" counted from 1. */
export function triggerLabel(tr: { id: string; title?: string }): TextRef | string {
  if (tr.title && tr.title.trim() !== '') return tr.title;
  const after = Number(tr.id.split('#')[1]);
  const n = tr.id.includes('#') && Number.isFinite(after) ? after + 1 : 0;
  return { key: tr.id.startsWith('alert') ? 'botsPine.trigger.alertN' : 'botsPine.trigger.shapeN', values: { n } };
}

export interface PineContext {
  locale: string;
  /** The reply to the current script text, if it came. */
  reply: CompileReply | null;
  /** The risk level's maximum leverage; null without a level. */
  levelMaxLeverage: number | null;
  live: boolean;
}

const intIn = (n: number, lo: number, hi: number) => Number.isInteger(n) && n >= lo && n <= hi;

/** The first failing rule, in the order the page states them. */
export function validatePineForm(f: PineForm, ctx: PineContext): TextRef | null {
  const L = PINE_LIMITS;
  const n = (s: string) => parseLocaleNumber(s, ctx.locale);
  const name = f.name.trim();
  if (name === '' || name.length > L.nameMax) return { key: 'botsPine.error.name' };
  if (f.script.trim() === '') return { key: 'botsPine.error.script' };
  if (f.script.length > L.scriptChars) return { key: 'botsPine.error.scriptSize', values: { max: L.scriptKb } };
  if (!ctx.reply) return { key: 'botsPine.error.compiling' };
  if (!ctx.reply.ok) return { key: 'botsPine.error.compile' };
  if (!ctx.reply.triggers.some((t) => ['buy', 'sell', 'close'].includes(f.triggers[t.id] ?? 'ignore'))) return { key: 'botsPine.error.triggersNone' };
  const pairs = parsePairs(f.pairs);
  if (pairs.length === 0) return { key: 'botsPine.error.symbolsMin' };
  if (pairs.length > L.maxPairs) return { key: 'botsPine.error.symbolsMax', values: { max: L.maxPairs } };
  if (!pairs.every(isUsdtPair)) return { key: 'botsPine.error.symbol' };
  if (!intIn(n(f.warmup), L.warmupMin, L.warmupMax)) return { key: 'botsPine.error.warmup', values: { min: L.warmupMin, max: L.warmupMax } };
  if (!(n(f.budget) > 0)) return { key: 'botsPine.error.budget' };
  if (!(n(f.size) >= L.sizeMin)) return { key: 'botsPine.error.size', values: { min: L.sizeMin } };
  if (!intIn(n(f.positions), 1, L.positionsMax)) return { key: 'botsPine.error.positions' };
  if (!intIn(n(f.leverage), 1, ctx.levelMaxLeverage ?? L.leverageMax)) return { key: 'botsPine.error.leverage', values: { max: ctx.levelMaxLeverage ?? 1 } };
  if (!intIn(n(f.opens), 1, L.opensMax)) return { key: 'botsPine.error.opens', values: { max: L.opensMax } };
  const stop = n(f.stop);
  const target = n(f.target);
  if (stop > 0 && (stop < L.stopMin || stop > L.stopMax)) return { key: 'botsPine.error.stop', values: { min: L.stopMin, max: L.stopMax } };
  if (target > 0 && (target < L.targetMin || target > L.targetMax)) return { key: 'botsPine.error.target', values: { min: L.targetMin, max: L.targetMax } };
  if (!(stop > 0) && f.stopInput.trim() === '') return { key: 'botsPine.error.stopRequired' };
  if (!(target > 0) && f.targetInput.trim() === '') return { key: 'botsPine.error.targetRequired' };
  if (ctx.live && !(stop > 0)) return { key: 'botsPine.error.liveStop' };
  if (!intIn(n(f.stale), L.staleMin, L.staleMax)) return { key: 'botsPine.error.stale', values: { min: L.staleMin, max: L.staleMax } };
  const guard = n(f.guard);
  if (!(guard > 0 && guard <= L.guardMax)) return { key: 'botsPine.error.guard', values: { max: L.guardMax } };
  return null;
}

/** An input value as it is saved: numbers of numeric inputs read from their text. */
function savedValue(i: PineInput | undefined, v: unknown, locale: string): unknown {
  if (i && (i.kind === 'int' || i.kind === 'float') && typeof v === 'string') return parseLocaleNumber(v, locale);
  return v;
}

/** The configuration that Save writes: the base with the form's settings. */
export function buildPineConfig(f: PineForm, base: BotConfigLike, reply: CompileReply | null, locale: string): BotConfigIn {
  const n = (s: string) => parseLocaleNumber(s, locale);
  const pairs = parsePairs(f.pairs);
  const positions = n(f.positions);
  const budget = n(f.budget);
  const compiled = reply?.ok === true;
  const known = compiled ? pineInputs(reply.inputs) : [];
  const triggerIds = compiled ? new Set(reply.triggers.map((t) => t.id)) : null;
  const triggers: Record<string, PineAction> = {};
  for (const [id, a] of Object.entries(f.triggers)) if (a !== 'ignore' && (!triggerIds || triggerIds.has(id))) triggers[id] = a;
  const inputs: Record<string, unknown> = {};
  for (const [id, v] of Object.entries(f.inputs)) {
    const i = known.find((k) => String(k.id) === id);
    if (compiled && (!i || sameOption(i.defval, v, locale))) continue;
    inputs[id] = savedValue(i, v, locale);
  }
  const stop = n(f.stop);
  const target = n(f.target);
  const blankNull = (s: string) => (s.trim() === '' ? null : s.trim());
  return {
    ...base,
    kind: 'pine',
    maxPositions: positions,
    leverage: n(f.leverage),
    symbols: pairs,
    sizing: 'fixed',
    capital: Math.floor((budget / Math.max(1, positions)) * 100) / 100,
    pine: {
      name: f.name.trim(),
      script: f.script,
      scriptHash: reply?.hash || (base.pine?.scriptHash ?? ''),
      timeframe: f.timeframe,
      symbols: pairs,
      triggers,
      inputs,
      warmupBars: n(f.warmup),
      budgetUsdt: budget,
      maxSizeUsdt: n(f.size),
      maxOpensPerDay: n(f.opens),
      stopPct: stop > 0 ? stop : null,
      takeProfitPct: target > 0 ? target : null,
      stopInput: blankNull(f.stopInput),
      targetInput: blankNull(f.targetInput),
      staleS: n(f.stale),
      priceGuardPct: n(f.guard),
    },
  };
}

const ceil2 = (x: number) => Math.ceil(x * 100 - 1e-9) / 100;

/** Margin one entry at full size holds, and all positions at full size; none until leverage and size make sense. */
export function budgetFloor(size: number, leverage: number, positions: number, levelMaxLeverage: number | null): { min: number; full: number; leverage: number } | null {
  const lev = levelMaxLeverage != null ? Math.min(leverage, levelMaxLeverage) : leverage;
  if (!(Number.isInteger(lev) && lev >= 1) || !(size >= PINE_LIMITS.sizeMin)) return null;
  const p = Number.isInteger(positions) && positions >= 1 ? positions : 1;
  return { min: ceil2(size / lev), full: ceil2((size * p) / lev), leverage: lev };
}

export const marginPerPosition = (budget: number, positions: number) => (positions > 0 ? Math.floor((budget / positions) * 100) / 100 : 0);

/** Pairs whose Binance minimum is above the size, largest minimum first. */
export function pairsBelowMinimum(mins: Record<string, number>, pairs: string[], size: number): { pairs: string[]; min: number } | null {
  if (!(size > 0)) return null;
  const over = pairs.filter((p) => finite(mins[p]) && mins[p] - size > 1e-9).sort((a, b) => mins[b] - mins[a]);
  return over.length ? { pairs: over, min: mins[over[0]] } : null;
}

export type Texts = OutcomeTexts;

const CHAINED = ['livePending', 'pineFlipCloseFailed', 'pineFlipOpenRefused'];

/** The text of a result's outcome or note, with the codes chained behind a pending or failed reversal. */
export function pineOutcomeText(tr: Texts, raw: string): string {
  const { code, detail, parts } = splitOutcome(raw);
  if (code === 'pineBelowSymbolMinimum' && parts.length >= 4) {
    const [symbol, min, size, max] = parts;
    return tr.t('botsPine.belowMinimum', { symbol, min, size, max });
  }
  if (CHAINED.includes(code) && detail !== '') {
    const own = code === 'livePending' ? tvOutcomeText(code, tr) : tr.t(`errors.${code}`, { detail: '' });
    return `${own} · ${pineOutcomeText(tr, detail)}`;
  }
  if (code.startsWith('pine') && tr.exists(`errors.${code}`))
    return tr.t(`errors.${code}`, { detail: code === 'pineSymbolHeldBy' ? holderName(detail, tr) : detail });
  return tvOutcomeText(raw, tr);
}
