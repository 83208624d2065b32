// The signals page's rules over the buffered signals: state, moves, labels, filters, tiles, takers and the ladder.
import type { BotKind, OpenPosition, Signal } from '../lib/commands';

export type { Signal } from '../lib/commands';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** Keeps the entries that carry what the page reads; others are dropped, not shown half. */
export function readSignals(list: unknown[]): Signal[] {
  const out: Signal[] = [];
  for (const x of list) {
    if (!x || typeof x !== 'object') continue;
    const s = x as Record<string, unknown>;
    if (typeof s.id !== 'string' || typeof s.symbol !== 'string' || typeof s.created_at !== 'string') continue;
    out.push({
      ...(s as unknown as Signal),
      entry: finite(s.entry) ? s.entry : 0,
      sl: finite(s.sl) ? s.sl : 0,
      tp: Array.isArray(s.tp) ? s.tp.filter(finite) : [],
      expires_at: typeof s.expires_at === 'string' ? s.expires_at : s.created_at,
    });
  }
  return out;
}

export const createdMs = (s: Signal) => Date.parse(s.created_at) || 0;
export const isActive = (s: Signal, now: number) => (Date.parse(s.expires_at) || 0) > now;

/** Move from the entry to a price, % of the entry, in the trade's favour; 0 without an entry. */
export function movePct(s: Signal, price: number): number {
  if (!(s.entry > 0)) return 0;
  const m = ((price - s.entry) / s.entry) * 100;
  return s.direction === 'short' ? -m : m;
}

/** The combo, else the sources, else the mode; past two parts the rest is counted. */
export function comboLabel(s: Signal): { short: string; full: string } {
  const parts = s.combo ? s.combo.split(' + ') : (s.confluence ?? []).length ? (s.confluence ?? []).map((c) => c.source) : s.mode ? [s.mode] : [];
  const full = parts.join(' + ');
  return { short: parts.length > 2 ? `${parts.slice(0, 2).join(' + ')} +${parts.length - 2}` : full, full };
}

export function holders(positions: OpenPosition[]): Map<string, string[]> {
  const m = new Map<string, string[]>();
  for (const p of positions) m.set(String(p.signalId), [...(m.get(String(p.signalId)) ?? []), p.botKind]);
  return m;
}

export interface SignalFilters {
  q: string;
  dir: string[];
  tf: string[];
  status: string[];
  conf: string;
  age: string;
  id: string;
}

export function filtersOf(q: URLSearchParams): SignalFilters {
  const list = (k: string) => (q.get(k) ?? '').split(',').filter(Boolean);
  return { q: q.get('q') ?? '', dir: list('dir'), tf: list('tf'), status: list('status'), conf: q.get('conf') ?? '', age: q.get('age') ?? '', id: q.get('id') ?? '' };
}

export function queryOf(f: SignalFilters): string {
  const p = new URLSearchParams();
  if (f.q) p.set('q', f.q);
  for (const k of ['dir', 'tf', 'status'] as const) if (f[k].length) p.set(k, f[k].join(','));
  if (f.conf) p.set('conf', f.conf);
  if (f.age) p.set('age', f.age);
  if (f.id) p.set('id', f.id);
  return p.toString();
}

const ageMs: Record<string, number> = { '1h': 3_600_000, '4h': 14_400_000, '24h': 86_400_000 };

export function signalPasses(s: Signal, f: SignalFilters, now: number): boolean {
  if (f.q && !s.symbol.toLowerCase().includes(f.q.toLowerCase())) return false;
  if (f.dir.length && !f.dir.includes(s.direction === 'short' ? 'short' : 'long')) return false;
  if (f.tf.length && !f.tf.includes(s.timeframe ?? '')) return false;
  if (f.status.length && !f.status.includes(isActive(s, now) ? 'active' : 'expired')) return false;
  // Compare in whole points, so 0.69 stays under 70 whatever the binary fraction.
  if (f.conf && Math.round((s.confidence ?? 0) * 10_000) < Number(f.conf) * 100) return false;
  if (f.age && ageMs[f.age] !== undefined && now - createdMs(s) > ageMs[f.age]) return false;
  return true;
}

export function median(xs: number[]): number | null {
  if (xs.length === 0) return null;
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function tiles(signals: Signal[], held: Map<string, string[]>, openCount: number, now: number) {
  const active = signals.filter((s) => isActive(s, now));
  const day = signals.filter((s) => now - createdMs(s) <= 86_400_000);
  return {
    active: active.length,
    long: active.filter((s) => s.direction !== 'short').length,
    short: active.filter((s) => s.direction === 'short').length,
    day: day.length,
    expired: signals.length - active.length,
    held: signals.filter((s) => (held.get(s.id) ?? []).length > 0).length,
    open: openCount,
    medianRr: median(active.map((s) => s.rr).filter(finite)),
  };
}

/** The signal bots that may take this signal by hand, in order. */
export function eligibleKinds(s: Signal, pumpConfigured: boolean): BotKind[] {
  const long = s.direction !== 'short';
  const kinds: BotKind[] = s.market_type === 'futures' ? ['futures'] : s.market_type === 'spot' ? (long ? ['spot'] : []) : long ? ['futures', 'spot'] : ['futures'];
  if (pumpConfigured && kinds.includes('futures')) kinds.push('pump');
  return kinds;
}

export interface LadderLevel {
  kind: 'sl' | 'entry' | 'tp';
  n?: number;
  price: number;
  move: number;
  at: number;
}

/** The stop at 0, the furthest target at 1; null when a level is missing or no target lies beyond the stop's move. */
export function ladder(s: Signal): LadderLevel[] | null {
  const targets = s.tp.filter((x) => x > 0);
  if (targets.length === 0 || !(s.entry > 0) || !(s.sl > 0)) return null;
  const stop = movePct(s, s.sl);
  const top = Math.max(...targets.map((x) => movePct(s, x)));
  if (!(top > stop)) return null;
  const at = (m: number) => (m - stop) / (top - stop);
  return [
    { kind: 'sl', price: s.sl, move: stop, at: 0 },
    { kind: 'entry', price: s.entry, move: 0, at: at(0) },
    ...targets.map((x, i) => ({ kind: 'tp' as const, n: i + 1, price: x, move: movePct(s, x), at: at(movePct(s, x)) })),
  ];
}
