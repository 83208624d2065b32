import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chainedPoll, intervalPoll } from './poll';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('chained poll', () => {
  it('never overlaps: a 5 s read with a 3 s period runs every 8 s', async () => {
    const starts: number[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const read = () => {
      starts.push(Date.now());
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      return new Promise<void>((r) => setTimeout(() => { inFlight -= 1; r(); }, 5000));
    };
    const t0 = Date.now();
    const stop = chainedPoll(read, 3000);
    await vi.advanceTimersByTimeAsync(24_500);
    stop();
    expect(starts.map((s) => s - t0)).toEqual([0, 8000, 16000, 24000]);
    expect(maxInFlight).toBe(1);
  });
  it('goes on after a failure and stops for good', async () => {
    let n = 0;
    const stop = chainedPoll(() => (++n % 2 ? Promise.reject(new Error('x')) : Promise.resolve()), 1000);
    await vi.advanceTimersByTimeAsync(3500);
    expect(n).toBe(4);
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(n).toBe(4);
  });
});

describe('interval poll', () => {
  it('fires every period even while a read is slow', async () => {
    let n = 0;
    const stop = intervalPoll(() => { n += 1; return new Promise(() => {}); }, 4000);
    await vi.advanceTimersByTimeAsync(12_000);
    stop();
    expect(n).toBe(4);
  });
});
