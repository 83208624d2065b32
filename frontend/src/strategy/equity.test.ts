import { describe, expect, it } from 'vitest';
import { equityAxis, equityGeometry } from './EquityChart';

describe('equity chart', () => {
  it('a flat series at the budget lies on the bottom, with the base line', () => {
    expect(equityGeometry([{ ts: 1, equity: 100 }, { ts: 2, equity: 100 }], 100)).toEqual({ line: '0.000,100.000 100.000,100.000', baseY: 100 });
  });
  it('spans the budget and the equities; one point draws nothing', () => {
    const g = equityGeometry([{ ts: 0, equity: 90 }, { ts: 5, equity: 110 }, { ts: 10, equity: 100 }], 100);
    expect(g).toEqual({ line: '0.000,100.000 50.000,0.000 100.000,50.000', baseY: 50 });
    expect(equityGeometry([{ ts: 0, equity: 90 }], 100)).toBeNull();
    expect(equityGeometry([{ ts: 3, equity: 90 }, { ts: 3, equity: 95 }], 100)?.line).toBe('0.000,100.000 0.000,50.000');
  });
  it('labels the drawn range: the low and high value in the currency, the first and last time', () => {
    // a 0.1 % dip below a budget of 1000: the box spans 999 to 1000, and its labels say so
    const t0 = Date.UTC(2026, 2, 1, 9, 30);
    const t1 = Date.UTC(2026, 2, 4, 17, 5);
    const pts = [{ ts: t0, equity: 1000 }, { ts: t0 + 3_600_000, equity: 999 }, { ts: t1, equity: 999.5 }];
    const when = (ts: number, locale: string) =>
      new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(new Date(ts));
    expect(equityAxis(pts, 1000, 'en-US', 'USDT')).toEqual({ high: '1,000.00 USDT', low: '999.00 USDT', first: when(t0, 'en-US'), last: when(t1, 'en-US') });
    // the budget line is part of the range when the equity stays above it
    expect(equityAxis([{ ts: t0, equity: 1200.5 }, { ts: t1, equity: 1100 }], 1000, 'ru-RU', 'USDT')).toMatchObject({ high: '1\u00a0200,50 USDT', low: '1\u00a0000,00 USDT' });
    expect(equityAxis([{ ts: t0, equity: 5 }], 1000, 'en-US', 'USDT')).toBeNull();
  });
  it('names the year when the range spans two', () => {
    const a = equityAxis([{ ts: Date.UTC(2025, 11, 31, 12), equity: 1 }, { ts: Date.UTC(2026, 0, 2, 12), equity: 2 }], 1, 'en-US', 'USDT');
    expect(a?.first).toMatch(/2025/);
    expect(a?.last).toMatch(/2026/);
  });
});
