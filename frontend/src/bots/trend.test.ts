import { describe, expect, it, vi } from 'vitest';
import type { MarketTrend } from '../lib/commands';
import { trendCache, trendMismatch } from './trend';

const up: MarketTrend = { state: 'up', sinceMs: 0, days: 12, close: 1, sma50: 1, gapPct: 0, switches365d: 3, checkedAtMs: 0 };
// freshness counts from the copy's own check time

describe('market trend copy', () => {
  it('shares one request and answers from memory for 15 min', async () => {
    let now = 0;
    const fetch = vi.fn(() => Promise.resolve(up));
    const c = trendCache(fetch, () => now);
    const [a, b] = await Promise.all([c.read(), c.read()]);
    expect(a).toBe(up);
    expect(b).toBe(up);
    expect(fetch).toHaveBeenCalledTimes(1);
    now = 899_999;
    await c.read();
    expect(fetch).toHaveBeenCalledTimes(1);
    now = 900_000;
    await c.read();
    expect(fetch).toHaveBeenCalledTimes(2);
  });
  it('keeps the last copy when a read fails', async () => {
    let now = 0;
    const fetch = vi.fn().mockResolvedValueOnce(up).mockRejectedValueOnce('trendUnavailable');
    const c = trendCache(fetch, () => now);
    await c.read();
    now = 1_000_000;
    await expect(c.read()).rejects.toBe('trendUnavailable');
    expect(c.latest()).toBe(up);
  });
  it('mismatch only against a one-sided bot', () => {
    const down = { ...up, state: 'down' as const };
    expect(trendMismatch(down, true, false)).toBe('longInDown');
    expect(trendMismatch(down, true, true)).toBeNull();
    expect(trendMismatch(up, false, true)).toBe('shortInUp');
    expect(trendMismatch(null, true, false)).toBeNull();
  });
});
