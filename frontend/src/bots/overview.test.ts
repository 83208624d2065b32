import { beforeEach, describe, expect, it, vi } from 'vitest';
import { emptyBotStatus } from '../desk/DeskProvider';
import type { BotKind, BotStatus, StrategyBot } from '../lib/commands';
import { botConfig, openPosition } from '../lib/fixtures';
import { allRows } from './model';
import { botIdKind } from '../pages/BotDetailPage';
import { bulkStopKinds, filterQuery, nextSort, readFilters, readSort, rowPasses, saveSort, sortRows, strategyPasses } from './overview';

const cfg = (kind: BotKind, capital: number, symbols: string[] = []) => botConfig({ kind, capital, maxPositions: 2, symbols });
const status: BotStatus = {
  ...emptyBotStatus,
  futures: cfg('futures', 100, ['BTCUSDT']), futuresRunning: true,
  spot: cfg('spot', 300), spotRunning: false,
  pump: null,
  openPositions: [openPosition({ signalId: 'a' })],
};
const rows = allRows(status, null);
const none = readFilters(new URLSearchParams());

describe('overview filters', () => {
  it('reads and writes the whole query, empty parameters left out', () => {
    const f = readFilters(new URLSearchParams('q=btc&type=signal,,dca&mode='));
    expect(f).toMatchObject({ q: 'btc', type: ['signal', 'dca'], mode: [] });
    expect(filterQuery(f)).toBe('q=btc&type=signal%2Cdca');
    expect(filterQuery(none)).toBe('');
  });
  it('"btc" finds a bot by its symbol list and a strategy by its symbol', () => {
    const f = { ...none, q: 'btc' };
    expect(rows.filter((r) => rowPasses(r, f, r.kind)).map((r) => r.kind)).toEqual(['futures']);
    const strat = { id: 'sb_x', name: 'Grid one', kind: 'grid', symbol: 'BTCUSDT', market: 'futures' } as StrategyBot;
    expect(strategyPasses(strat, f, false)).toBe(true);
    expect(strategyPasses(strat, { ...none, mode: ['live'] }, false)).toBe(false);
  });
  it('state, market and exchange filters', () => {
    expect(rows.filter((r) => rowPasses(r, { ...none, state: ['notConfigured'] }, r.kind)).map((r) => r.kind)).toEqual(['pump']);
    expect(rows.filter((r) => rowPasses(r, { ...none, market: ['spot'] }, r.kind)).map((r) => r.kind)).toEqual(['spot']);
    expect(rows.filter((r) => rowPasses(r, { ...none, exchange: [''] }, r.kind)).map((r) => r.kind)).toEqual(['pump']);
  });
});

describe('overview sort', () => {
  const store = new Map<string, string>();
  const localStorage = {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
    removeItem: (k: string) => void store.delete(k),
  };
  beforeEach(() => {
    store.clear();
    vi.stubGlobal('localStorage', localStorage);
  });
  it('descending capital puts the unconfigured row last; two more clicks clear the stored sort', () => {
    saveSort({ key: 'capital', dir: 'desc' });
    const s = readSort();
    expect(sortRows(rows, s).map((r) => r.kind)).toEqual(['spot', 'futures', 'pump']);
    const asc = nextSort(s, 'capital');
    expect(asc).toEqual({ key: 'capital', dir: 'asc' });
    const off = nextSort(asc, 'capital');
    saveSort(off);
    expect(localStorage.getItem('velmora-bots-sort')).toBeNull();
    expect(nextSort(asc, 'openPositions')).toEqual({ key: 'openPositions', dir: 'desc' });
  });
  it('unreadable storage means no sort', () => {
    localStorage.setItem('velmora-bots-sort', '{oops');
    expect(readSort()).toBeNull();
  });
});

describe('bulk stop', () => {
  it('counts only selected rows that are running and visible', () => {
    const selected = new Set(['signal-futures', 'signal-spot']);
    expect(bulkStopKinds(rows, selected)).toEqual(['futures']);
    expect(bulkStopKinds(rows.filter((r) => r.kind !== 'futures'), selected)).toEqual([]);
  });
});

describe('bot detail ids', () => {
  it.each([
    ['signal-futures', 'signal'],
    ['signal-margin', 'none'],
    ['sb_abcdefghij27', 'strategy'],
    ['sb_xyz', 'none'],
    ['sb_abcdefghij18', 'none'],
  ])('%s → %s', (id, kind) => expect(botIdKind(id)).toBe(kind));
});
