import { describe, expect, it } from 'vitest';
import { kpiColumns, levelColumns, meterTone, nextFold, rowWindow, segmentMove, visibleLevel } from './layout';

const cols = [
  { id: 'name', priority: 1, keep: true },
  { id: 'market', priority: 2 },
  { id: 'exchange', priority: 3 },
  { id: 'state', priority: 1 },
  { id: 'open', priority: 2 },
  { id: 'total', priority: 1, keep: true },
  { id: 'max', priority: 3 },
  { id: 'size', detailOnly: true },
];

describe('table folding', () => {
  it.each([
    [600, ['name', 'state', 'total']],
    [640, ['name', 'market', 'state', 'open', 'total']],
    [899, ['name', 'market', 'state', 'open', 'total']],
    [900, ['name', 'market', 'exchange', 'state', 'open', 'total', 'max']],
    [null, ['name', 'market', 'exchange', 'state', 'open', 'total', 'max']],
  ])('width %s shows %j', (w, ids) => {
    expect(levelColumns(cols, w).map((c) => c.id)).toEqual(ids);
    expect(visibleLevel(w)).toBe(w === null ? 3 : w < 640 ? 1 : w < 900 ? 2 : 3);
  });
  it('folds the highest priority first, rightmost among equals, never the first or kept', () => {
    let visible = levelColumns(cols, 1200);
    const order: string[] = [];
    for (let c = nextFold(visible); c; c = nextFold(visible)) {
      order.push(c.id);
      visible = visible.filter((v) => v !== c);
    }
    expect(order).toEqual(['max', 'exchange', 'open', 'market', 'state']);
    expect(visible.map((c) => c.id)).toEqual(['name', 'total']);
  });
});

describe('key-figure grid', () => {
  it.each([
    [null, 5, 4],
    [680, 5, 3],
    [1000, 5, 5],
    [100, 3, 1],
    [500, 0, 1],
  ])('width %s with %d tiles → %d columns', (w, n, c) => {
    expect(kpiColumns(w, n)).toBe(c);
  });
});

describe('meter and segmented moves', () => {
  it('tones by fill', () => {
    expect(meterTone(0.49).tone).toBe('ok');
    expect(meterTone(0.5).tone).toBe('warn');
    expect(meterTone(0.8).tone).toBe('danger');
    expect(meterTone(3)).toEqual({ value: 1, tone: 'danger' });
  });
  it('skips disabled options and wraps', () => {
    const enabled = [true, false, true, true];
    expect(segmentMove(enabled, 0, 'ArrowRight')).toBe(2);
    expect(segmentMove(enabled, 3, 'ArrowDown')).toBe(0);
    expect(segmentMove(enabled, 0, 'ArrowLeft')).toBe(3);
    expect(segmentMove(enabled, 2, 'Home')).toBe(0);
    expect(segmentMove(enabled, 0, 'End')).toBe(3);
    expect(segmentMove(enabled, 0, 'a')).toBeNull();
  });
});

describe('rowWindow', () => {
  it.each([
    // count, scrollTop → from, to (32 px rows, 20 in view: 4 above, 8 beyond)
    [10_000, 0, 0, 28],
    [10_000, 32 * 100, 96, 124],
    [10_000, 32 * 100 + 31, 96, 124],
    [10_000, 32 * 9_999, 9_995, 10_000],
    [10, 0, 0, 10],
    [10, 32 * 50, 10, 10],
    [0, 0, 0, 0],
  ])('%d rows at %d px draw %d to %d', (count, top, from, to) => {
    expect(rowWindow(count, top, 32, 20)).toEqual({ from, to });
  });
});
