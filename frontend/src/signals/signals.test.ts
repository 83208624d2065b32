import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { takeRefusalText } from './ExecuteDialog';
import { comboLabel, eligibleKinds, filtersOf, isActive, ladder, movePct, queryOf, readSignals, signalPasses, tiles, type Signal } from './model';
import type { Direction } from '../lib/contract';
import { signal } from '../lib/fixtures';

const NOW = Date.parse('2026-12-18T12:00:00Z');
const sig = (p: Partial<Signal> = {}): Signal => signal({
  id: 's1', symbol: 'BTCUSDT', direction: 'long', timeframe: '1h', mode: '', entry: 100, tp: [105, 110], sl: 95, rr: 2, confidence: 0.8,
  created_at: '2026-12-18T11:30:00Z', expires_at: '2026-12-18T13:00:00Z', ...p,
});

describe('eligible kinds', () => {
  it.each<[string | null, Direction, boolean, string[]]>([
    ['spot', 'short', false, []],
    ['spot', 'long', true, ['spot']],
    ['futures', 'short', true, ['futures', 'pump']],
    [null, 'long', true, ['futures', 'spot', 'pump']],
    ['margin', 'short', false, ['futures']],
  ])('%s %s, pump configured %s → %j', (market, direction, pump, kinds) => {
    expect(eligibleKinds(sig({ market_type: market, direction }), pump)).toEqual(kinds);
  });
});

describe('labels and moves', () => {
  it('three sources without a combo show two and " +1"', () => {
    const s = sig({ combo: null, confluence: [{ source: 'A', score: 1, weighted: 1 }, { source: 'B', score: 1, weighted: 1 }, { source: 'C', score: 1, weighted: 1 }] });
    expect(comboLabel(s)).toEqual({ short: 'A + B +1', full: 'A + B + C' });
    expect(comboLabel(sig({ combo: 'X + Y', mode: 'm' })).short).toBe('X + Y');
    expect(comboLabel(sig({ mode: 'scalp' })).short).toBe('scalp');
  });
  it('a short\'s move is negated; no entry, no move', () => {
    expect(movePct(sig({ direction: 'short' }), 90)).toBeCloseTo(10);
    expect(movePct(sig({ entry: 0 }), 90)).toBe(0);
  });
});

describe('ladder', () => {
  it('puts the stop at 0, the furthest target at 1 and the entry between', () => {
    const l = ladder(sig())!;
    expect(l.map((x) => [x.kind, x.at])).toEqual([['sl', 0], ['entry', 1 / 3], ['tp', 2 / 3], ['tp', 1]]);
  });
  it('draws nothing when no target lies beyond the stop\'s move, or a level is missing', () => {
    expect(ladder(sig({ tp: [94] }))).toBeNull();
    expect(ladder(sig({ direction: 'short', tp: [105], sl: 95 }))).toBeNull();
    expect(ladder(sig({ sl: 0 }))).toBeNull();
    expect(ladder(sig({ tp: [] }))).toBeNull();
  });
});

describe('filters', () => {
  it('min score 70 hides 0.69 and keeps 0.70', () => {
    const f = { ...filtersOf(new URLSearchParams('conf=70')) };
    expect(signalPasses(sig({ confidence: 0.69 }), f, NOW)).toBe(false);
    expect(signalPasses(sig({ confidence: 0.7 }), f, NOW)).toBe(true);
  });
  it.each([
    ['q=btc', true],
    ['q=eth', false],
    ['dir=short', false],
    ['tf=4h', false],
    ['status=expired', false],
    ['status=active,expired', true],
    ['age=1h', true],
  ])('%s → %s', (q, pass) => expect(signalPasses(sig(), filtersOf(new URLSearchParams(q)), NOW)).toBe(pass));
  it('age counts from creation; the query round-trips', () => {
    expect(signalPasses(sig({ created_at: '2026-12-18T10:59:00Z' }), filtersOf(new URLSearchParams('age=1h')), NOW)).toBe(false);
    const q = 'q=eth&dir=long,short&conf=50&age=4h&id=s9';
    expect(queryOf(filtersOf(new URLSearchParams(q)))).toBe(new URLSearchParams(q).toString());
  });
});

describe('tiles and the buffer', () => {
  it('counts active sides, the last day, holders and the median R:R of the active', () => {
    const list = [sig(), sig({ id: 's2', direction: 'short', rr: 3 }), sig({ id: 's3', expires_at: '2026-12-18T11:00:00Z', created_at: '2026-12-16T00:00:00Z', rr: 9 })];
    expect(isActive(list[2], NOW)).toBe(false);
    expect(tiles(list, new Map([['s2', ['futures']]]), 4, NOW)).toEqual({ active: 2, long: 1, short: 1, day: 2, expired: 1, held: 1, open: 4, medianRr: 2.5 });
  });
  it('drops entries without an id, symbol or time', () => {
    expect(readSignals([null, { id: 'x' }, { id: 'y', symbol: 'A', created_at: '2026-01-01T00:00:00Z', tp: [1, 'x'] }]).map((s) => [s.id, s.tp])).toEqual([['y', [1]]]);
  });
});

describe('take refusal text', () => {
  const t = (k: string, v?: Record<string, string>) => translator.t(k, v);
  const exists = (k: string) => translator.exists(k);
  it.each([
    ['signalExpired', 'The signal has expired'],
    ['spotLongOnly', 'Short signal · spot is long-only'],
    ['unknownCode|x', 'unknownCode|x'],
  ])('%s', (raw, text) => expect(takeRefusalText(t, exists, raw)).toBe(text));
});
