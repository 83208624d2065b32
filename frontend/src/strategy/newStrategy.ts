// The new strategy page's load paths and live blockers, apart from the page so they can be tested.
import type { BotStatus, Credential, StrategyDetail } from '../lib/commands';
import { cleanSymbol, copyName, defaultName, hasStop, type StrategyConfig } from './config';
import { presetKind, type StrategyPreset } from './presets';

type T = (key: string, values?: Record<string, string | number>) => string;

export interface LoadQuery {
  preset: string | null;
  from: string | null;
  symbol: string | null;
}

export interface LoadDeps {
  presets: () => Promise<StrategyPreset[]>;
  detail: (id: string) => Promise<Pick<StrategyDetail, 'config'>>;
  defaults: (kind: 'dca' | 'grid', exchangeId: string, symbol: string) => Promise<StrategyConfig>;
  botCount: number;
}

export type Loaded =
  | { ok: true; config: StrategyConfig; preset: StrategyPreset | null; presets: StrategyPreset[] | null }
  | { ok: false; error: string };

/** A thrown command error as its code text (the key's last part when there is no text). */
export type ErrorText = (rejection: unknown) => string;

export function readQuery(q: URLSearchParams): LoadQuery {
  const symbol = cleanSymbol(q.get('symbol') ?? '');
  return { preset: q.get('preset') || null, from: q.get('from') || null, symbol: symbol === '' ? null : symbol };
}

export async function loadStart(kind: 'dca' | 'grid', q: LoadQuery, deps: LoadDeps, t: T, errorText: ErrorText): Promise<Loaded> {
  let presets: StrategyPreset[] | null = null;
  try {
    presets = await deps.presets();
  } catch (e) {
    if (q.preset) return { ok: false, error: errorText(e) };
  }
  if (q.preset) {
    const id = q.preset;
    const p = presets?.find((x) => x.id === id);
    if (!p) return { ok: false, error: t('strategy.form.presetUnknown', { id }) };
    if (presetKind(p) !== kind) return { ok: false, error: t('strategy.form.presetKind', { id }) };
    let symbol: string;
    if (p.universe.rule === 'btcOnly') {
      if (q.symbol && q.symbol !== 'BTCUSDT') return { ok: false, error: t('strategy.form.presetPairOnly', { id, symbol: q.symbol }) };
      symbol = 'BTCUSDT';
    } else {
      // the built-in templates carry no pair of their own: they open on BTCUSDT like the defaults
      symbol = q.symbol ?? (p.config.symbol || 'BTCUSDT');
    }
    return { ok: true, config: { ...p.config, symbol, presetId: p.id }, preset: p, presets };
  }
  if (q.from) {
    let bot: Awaited<ReturnType<LoadDeps['detail']>>;
    try {
      bot = await deps.detail(q.from);
    } catch (e) {
      return { ok: false, error: errorText(e) };
    }
    const c = bot.config;
    if (!c || c.params?.kind !== kind) return { ok: false, error: t('strategy.errors.botUnknown') };
    const linked = c.presetId && presets?.some((x) => x.id === c.presetId) ? c.presetId : null;
    return { ok: true, config: { ...c, name: copyName(c.name, t('strategy.form.copyName', { name: '' })), presetId: linked }, preset: null, presets };
  }
  let c: StrategyConfig;
  try {
    c = await deps.defaults(kind, 'binance', q.symbol ?? 'BTCUSDT');
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
  const symbol = q.symbol ?? 'BTCUSDT';
  return { ok: true, config: { ...c, symbol, name: defaultName(kind, symbol, deps.botCount) }, preset: null, presets };
}

export interface Blocker {
  key: string;
  values?: Record<string, string>;
}

/** The first exchange with a trade-only key that is a live venue, else the first with such a key, else Binance. */
export function liveVenue(status: BotStatus, credentials: Credential[]): string {
  const keyed = credentials.filter((c) => c.permission === 'tradeOnly').map((c) => c.exchangeId);
  const venues = status.liveVenues ?? ['binance'];
  return keyed.find((x) => venues.includes(x)) ?? keyed[0] ?? 'binance';
}

export function strategyBlockers(
  c: StrategyConfig,
  status: BotStatus,
  credentials: Credential[],
  venue: string,
  exchangeName: (id: string) => string,
): Blocker[] {
  const out: Blocker[] = [];
  const futures = c.market === 'futures';
  if (!(futures && c.exchangeId === 'binance')) out.push({ key: 'liveMode.blockers.futuresOnly' });
  if (status.tradingBlocked) out.push({ key: 'liveMode.blockers.tradingBlocked' });
  if (futures && !(status.liveVenues ?? ['binance']).includes(venue))
    out.push({ key: 'vault.venueNotDryRun', values: { exchange: exchangeName(venue) } });
  if (futures && !credentials.some((k) => k.exchangeId === venue && k.permission === 'tradeOnly'))
    out.push({ key: 'liveMode.blockers.key', values: { exchange: exchangeName(venue) } });
  if (!hasStop(c)) out.push({ key: 'strategy.live.req.stop' });
  return out;
}
