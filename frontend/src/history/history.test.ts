import { describe, expect, it } from 'vitest';
import type { Trade } from '../lib/commands';
import { tradeRecord } from '../lib/fixtures';
import { barHeight, breakdown, chartRange, dailyBars, rangeStart, runningPoints, streaks, tradeStats } from './stats';

const DAY = 86_400_000;
const now = Date.UTC(2026, 11, 18, 15, 0);
const tr = (closedAt: number, pnlQuote: number, exitReason = 'manual', p: Partial<Trade> = {}): Trade => tradeRecord({ closedAt, pnlQuote, exitReason, pnlPct: pnlQuote / 10, ...p });

describe('history statistics', () => {
  it('counts wins at "tp", losses at "sl"; breakeven only in net and by its sign', () => {
    const s = tradeStats([tr(1, 10, 'tp'), tr(2, -4, 'sl'), tr(3, 1, 'breakeven'), tr(4, -1, 'breakeven')], now);
    expect(s).toMatchObject({ count: 4, net: 6, wins: 1, losses: 1 });
    expect(s.profitFactor).toBeCloseTo(11 / 5);
  });
  it('has no profit factor with only wins, and a drawdown measured from 0', () => {
    expect(tradeStats([tr(1, 5, 'tp'), tr(2, 3, 'tp')], now).profitFactor).toBeNull();
    expect(tradeStats([tr(1, -3), tr(2, 10), tr(3, -4), tr(4, 1)], now).maxDrawdown).toBe(4);
    expect(tradeStats([tr(1, -3), tr(2, -2)], now).maxDrawdown).toBe(5);
  });
  it('finds the first best and worst trade, and today from 00:00 UTC', () => {
    const a = tr(now - 2 * DAY, 7);
    const b = tr(now - DAY, 7);
    const c = tr(Date.UTC(2026, 11, 18, 0, 0), -2);
    const s = tradeStats([c, b, a], now);
    expect(s.best).toBe(a);
    expect(s.worst).toBe(c);
    expect(s.today).toBe(-2);
    expect(tradeStats([], now)).toMatchObject({ count: 0, avg: 0, avgPct: 0, best: null });
  });
  it('"7d" is today and the six UTC days before', () => {
    expect(rangeStart('7d', now)).toBe(Date.UTC(2026, 11, 12));
    expect(rangeStart('today', now)).toBe(Date.UTC(2026, 11, 18));
    expect(rangeStart('', now)).toBeNull();
  });
  it('streaks: a flat trade ends a run', () => {
    expect(streaks([tr(1, 1), tr(2, 2), tr(3, 0), tr(4, 3), tr(5, -1), tr(6, -1)])).toEqual({
      current: { kind: 'loss', count: 2 }, longestGain: 2, longestLoss: 2,
    });
    expect(streaks([tr(1, 1), tr(2, 1), tr(3, 1), tr(4, 0)])).toEqual({ current: null, longestGain: 3, longestLoss: 0 });
  });
  it('orders breakdowns by |net|, then by trade count', () => {
    const g = breakdown([tr(1, -9, 'sl', { symbol: 'A' }), tr(2, 3, 'tp', { symbol: 'B' }), tr(3, 3, 'tp', { symbol: 'C' }), tr(4, 0, 'x', { symbol: 'C' })], (t) => String(t.symbol));
    expect(g.map((x) => x.name)).toEqual(['A', 'C', 'B']);
    expect(g[1]).toMatchObject({ trades: 2, wins: 1, losses: 0, net: 3 });
  });
});

describe('history charts', () => {
  it('draws one bar per UTC day with the empty days, the last 120', () => {
    const d0 = Date.UTC(2026, 0, 1, 12);
    const { days, total } = dailyBars([tr(d0, 2), tr(d0 + 3 * DAY, -1), tr(d0 + 3 * DAY + 1000, -1)]);
    expect(total).toBe(4);
    expect(days.map((d) => [d.net, d.trades])).toEqual([[2, 1], [0, 0], [0, 0], [-2, 2]]);
    const long = dailyBars([tr(d0, 1), tr(d0 + 199 * DAY, 1)]);
    expect(long.total).toBe(200);
    expect(long.days).toHaveLength(120);
    expect(long.days[0].start).toBe(Date.UTC(2026, 0, 1) + 80 * DAY);
  });
  it.each([
    [0, 10, 0], [10, 10, 0.5], [5, 10, 0.25], [0.1, 10, 0.04], [-10, 10, 0.5],
  ])('a day of %d against %d is %d of the plot', (net, largest, h) => expect(barHeight(net, largest)).toBeCloseTo(h));
  it('runs from zero and spans the zero line', () => {
    const pts = runningPoints([tr(20, -1), tr(10, 3)]);
    expect(pts).toEqual([{ at: 10, value: 0 }, { at: 10, value: 3 }, { at: 20, value: 2 }]);
    expect(chartRange(pts.map((p) => p.value))).toEqual({ lo: 0, hi: 3, span: 3 });
    expect(chartRange([0, 0]).span).toBe(1);
  });
});
