// Filters, sort and bulk stop of the bots overview, as plain functions of the rows.
import type { BotKind, StrategyBot } from '../lib/commands';
import { readStorage, removeStorage, storageKeys, writeStorage } from '../lib/storage';
import type { BotRow } from './model';

export interface Filters {
  q: string;
  type: string[];
  state: string[];
  market: string[];
  mode: string[];
  exchange: string[];
}
const listKeys = ['type', 'state', 'market', 'mode', 'exchange'] as const;

export function readFilters(query: URLSearchParams): Filters {
  const list = (k: string) => (query.get(k) ?? '').split(',').map((s) => s.trim()).filter((s) => s !== '');
  return { q: query.get('q') ?? '', type: list('type'), state: list('state'), market: list('market'), mode: list('mode'), exchange: list('exchange') };
}

/** The whole query of a filter set; empty parameters are left out. */
export function filterQuery(f: Filters): string {
  const s = new URLSearchParams();
  if (f.q !== '') s.set('q', f.q);
  for (const k of listKeys) if (f[k].length) s.set(k, f[k].join(','));
  return s.toString();
}

export const anyFilter = (f: Filters) => f.q.trim() !== '' || listKeys.some((k) => f[k].length > 0);

const has = (list: string[], v: string) => list.length === 0 || list.includes(v);

export function rowPasses(r: BotRow, f: Filters, displayName: string): boolean {
  const q = f.q.trim().toLowerCase();
  const search = q === '' || displayName.toLowerCase().includes(q) || r.symbols.some((s) => s.toLowerCase().includes(q));
  return search && has(f.type, r.type) && has(f.state, r.state) && has(f.market, r.market) && has(f.mode, r.live ? 'live' : 'paper') && has(f.exchange, r.exchangeId ?? '');
}

export const strategyState = (b: StrategyBot) => ((b.acceptingNewCycles === true && b.runState !== 'dead') || b.openCycle ? 'running' : 'stopped');

export function strategyPasses(b: StrategyBot, f: Filters, live: boolean): boolean {
  const q = f.q.trim().toLowerCase();
  const search = q === '' || b.name.toLowerCase().includes(q) || String(b.symbol ?? '').toLowerCase().includes(q);
  return (
    search && has(f.type, b.kind) && has(f.state, strategyState(b)) && has(f.market, String(b.market ?? '')) &&
    has(f.mode, live ? 'live' : 'paper') && has(f.exchange, String(b.exchangeId ?? ''))
  );
}

export type SortKey = 'openPositions' | 'capital' | 'maxPositions';
export interface Sort {
  key: SortKey;
  dir: 'asc' | 'desc';
}
const SORT_STORAGE = storageKeys.botsSort;

export function readSort(): Sort | null {
  try {
    const raw = readStorage(SORT_STORAGE);
    if (!raw) return null;
    const v = JSON.parse(raw) as Sort;
    return ['openPositions', 'capital', 'maxPositions'].includes(v.key) && (v.dir === 'asc' || v.dir === 'desc') ? v : null;
  } catch {
    return null;
  }
}

export function saveSort(s: Sort | null): void {
  if (s) writeStorage(SORT_STORAGE, JSON.stringify(s));
  else removeStorage(SORT_STORAGE);
}

/** A click on a header cycles its key through descending, ascending, none; another key starts at descending. */
export function nextSort(cur: Sort | null, key: SortKey): Sort | null {
  if (!cur || cur.key !== key) return { key, dir: 'desc' };
  return cur.dir === 'desc' ? { key, dir: 'asc' } : null;
}

export function sortRows(rows: BotRow[], s: Sort | null): BotRow[] {
  if (!s) return rows;
  const v = (r: BotRow) => (s.key === 'openPositions' ? r.openPositions : s.key === 'capital' ? (r.capital ?? -1) : (r.maxPositions ?? -1));
  const sign = s.dir === 'asc' ? 1 : -1;
  return [...rows].sort((a, b) => sign * (v(a) - v(b)));
}

/** Kinds a bulk stop sends: the selected rows that are running and visible. */
export function bulkStopKinds(visible: BotRow[], selected: Set<string>): BotKind[] {
  return visible.filter((r) => selected.has(r.id) && r.running).map((r) => r.kind);
}
