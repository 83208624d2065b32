import { describe, expect, it, vi } from 'vitest';
import { translator } from '../i18n';
import { dcaConfig } from '../strategy/fixtures';
import { DAY_MS, createRunStore, makeRunToken, runWindow, startRun, underwaterText, windowText, windowValid } from './backtest';

const at = (s: string) => Date.parse(s);

describe('backtest windows', () => {
  const now = at('2026-12-18T12:30:00Z');
  it.each([
    ['30d', '', '', now - 30 * DAY_MS, now],
    ['2y', '', '', now - 730 * DAY_MS, now],
    // a custom window ending today ends now, not at tomorrow's midnight
    ['custom', '2026-12-01', '2026-12-18', at('2026-12-01T00:00:00Z'), now],
    // From = To covers that one UTC day
    ['custom', '2026-11-05', '2026-11-05', at('2026-11-05T00:00:00Z'), at('2026-11-06T00:00:00Z')],
  ] as const)('%s %s..%s', (choice, from, to, start, end) => {
    const w = runWindow(choice, now, from, to);
    expect(w).toEqual({ startMs: start, endMs: end });
    expect(windowValid(w)).toBe(true);
  });

  it('refuses a window that ends before it starts or has no dates', () => {
    expect(windowValid(runWindow('custom', now, '2026-12-10', '2026-12-09'))).toBe(false);
    expect(windowValid(runWindow('custom', now, '', '2026-12-09'))).toBe(false);
  });

  it('shows the first day and the day of the last millisecond', () => {
    expect(windowText({ startMs: at('2026-11-05T00:00:00Z'), endMs: at('2026-11-06T00:00:00Z') }, 'en')).toBe('Nov 5, 2026 – Nov 5, 2026');
  });
});

describe('run token', () => {
  it('is "rt-" and a UUID, or the time and ten random characters without a generator', () => {
    expect(makeRunToken(() => '0b5e0a44-8c8e-4c1c-9d55-1d7f2e6f1a90')).toBe('rt-0b5e0a44-8c8e-4c1c-9d55-1d7f2e6f1a90');
    expect(makeRunToken()).toMatch(/^rt-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(makeRunToken(null, 1_700_000_000_000, () => 0.5)).toBe(`rt-${(1_700_000_000_000).toString(36)}-iiiiiiiiii`);
  });
});

describe('the run in flight', () => {
  const manualTimer = () => {
    const due: (() => void)[] = [];
    return { timer: { set: (f: () => void) => due.push(f), clear: () => due.splice(0) }, fire: () => due.splice(0).forEach((f) => f()) };
  };

  it('takes progress only for its token and repaints it at most once per period', () => {
    const { timer, fire } = manualTimer();
    const store = createRunStore(timer);
    expect(store.begin('rt-a')).toBe(true);
    expect(store.begin('rt-b')).toBe(false);
    expect(store.progress({ runToken: 'rt-b', done: 1, total: 9 })).toBe(false);
    expect(store.progress({ runToken: 'rt-a', done: 1, total: 4 })).toBe(true);
    expect(store.progress({ runToken: 'rt-a', done: 2, total: 4 })).toBe(true);
    expect(store.get().flight?.progress).toBeNull();
    fire();
    expect(store.get().flight?.progress).toEqual({ runToken: 'rt-a', done: 2, total: 4 });
    store.end('historyNetwork');
    expect(store.get()).toEqual({ flight: null, error: 'historyNetwork', finished: 1 });
    expect(store.progress({ runToken: 'rt-a', done: 3, total: 4 })).toBe(false);
  });

  it('runs once while a run flies, passes its own events and stops listening at the end', async () => {
    const store = createRunStore();
    let handler: (p: unknown) => void = () => {};
    const off = vi.fn();
    let finish: (v: { id: string }) => void = () => {};
    const run = vi.fn(() => new Promise<{ id: string }>((r) => (finish = r)));
    const deps = { listen: async (h: (p: unknown) => void) => ((handler = h), off), run, token: () => 'rt-mine' };
    const w = { startMs: 0, endMs: DAY_MS };
    const first = startRun(store, deps, dcaConfig({ presetId: null }), '1h', w);
    expect(await startRun(store, deps, dcaConfig(), '1h', w)).toBeNull();
    await vi.waitFor(() => expect(run).toHaveBeenCalledTimes(1));
    expect(run.mock.calls[0]).toEqual([{ config: dcaConfig({ presetId: null }), symbol: 'BTCUSDT', market: 'futures', interval: '1h', startMs: 0, endMs: DAY_MS, runToken: 'rt-mine' }]);
    handler({ runToken: 'rt-other', done: 1, total: 2 });
    handler({ runToken: 'rt-mine', done: 1, total: 3 });
    finish({ id: 'bt_1' });
    expect(await first).toBe('bt_1');
    expect(off).toHaveBeenCalledTimes(1);
    expect(store.get()).toEqual({ flight: null, error: null, finished: 1 });
  });

  it('keeps the failure, with the network code when it carries none', async () => {
    const store = createRunStore();
    const deps = (e: unknown) => ({ listen: async () => () => {}, run: () => Promise.reject(e) });
    await startRun(store, deps('historyNotAvailable'), dcaConfig(), '1h', { startMs: 0, endMs: DAY_MS });
    expect(store.get().error).toBe('historyNotAvailable');
    await startRun(store, deps(undefined), dcaConfig(), '1h', { startMs: 0, endMs: DAY_MS });
    expect(store.get().error).toBe('historyNetwork');
  });
});

describe('longest underwater', () => {
  const H = 3_600_000;
  it.each([
    [0, 'None'],
    [20 * 60_000, '1 h'],
    [5.4 * H, '5 h'],
    [DAY_MS, '1 d 0 h'],
    [DAY_MS + 3.6 * H, '1 d 4 h'],
    [2 * DAY_MS - 0.3 * H, '2 d 0 h'],
  ])('%d ms reads %s', (ms, text) => {
    const u = underwaterText(ms);
    expect(translator.t(u.key, u.values)).toBe(text);
  });
});
