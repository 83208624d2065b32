import { describe, expect, it } from 'vitest';
import {
  buildConfig, candidates, derive, initialState, latestDistances, maxLossEffect, resolveSymbol, suggestions, symbolError,
  workedExample, type FormContext, type FormState,
} from './signalForm';
import type { BotKind } from '../lib/commands';
import { botConfig } from '../lib/fixtures';

const ctx: FormContext = { kind: 'futures', locale: 'en-US', maxLeverage: 10, cap: 150, defaultsAgeMin: 240, loaded: true, exchanges: ['binance'] };
const defaults = botConfig({ capital: 50, maxPositions: 3, leverage: 5, sizing: 'risk', takeProfit: { kind: 'tp1' }, maxSignalAgeMin: 240 });
const base: FormState = initialState(null, defaults, String);

describe('defaults and clamps', () => {
  it('a new bot fills from the defaults', () => {
    expect(base).toMatchObject({ capital: '50', maxPositions: '3', leverage: '5', sizing: 'risk', ageHours: '4', tp: { kind: 'tp1' }, exchange: '' });
    expect(initialState(botConfig({ capital: 10, takeProfitOverrides: { SOLUSDT: { kind: 'custom', pct: 40 } } }), defaults, String)).toMatchObject({ sizing: 'fixed', overrides: [{ symbol: 'SOLUSDT', kind: 'custom', pct: '40' }] });
  });
  it.each<[string, Partial<FormState>, BotKind, Record<string, unknown>]>([
    ['positions 25 → 20', { maxPositions: '25' }, 'futures', { maxPositions: 20 }],
    ['leverage 50 → the level max 10', { leverage: '50' }, 'futures', { leverage: 10 }],
    ['spot leverage always 1', { leverage: '5' }, 'spot', { leverage: 1 }],
    ['positions not a number → 1', { maxPositions: 'x' }, 'futures', { maxPositions: 1 }],
    ['empty age → the defaults', { ageHours: '' }, 'futures', { maxSignalAgeMin: 240 }],
    ['age 0 → no limit', { ageHours: '0' }, 'futures', { maxSignalAgeMin: 0 }],
    ['score and max loss left out when empty', { minScore: '', maxLoss: '' }, 'futures', { minConfidence: undefined, maxLossPct: undefined }],
    ['score as a fraction, direction kept', { minScore: '60', direction: 'long' }, 'futures', { minConfidence: 0.6, direction: 'long' }],
    ['lists trimmed and cased', { symbols: ' btcusdt, ,ethusdt', engines: 'FVG, ob' }, 'futures', { symbols: ['BTCUSDT', 'ETHUSDT'], engines: ['fvg', 'ob'] }],
    ['custom target', { tp: { kind: 'custom', pct: '40' } }, 'futures', { takeProfit: { kind: 'custom', pct: 40 } }],
  ])('%s', (_, patch, kind, want) => {
    const c = buildConfig({ ...base, riskPct: '1', ...patch }, { ...ctx, kind });
    expect(c).toMatchObject(Object.fromEntries(Object.entries(want).filter(([, v]) => v !== undefined)));
    for (const [k, v] of Object.entries(want)) if (v === undefined) expect(k in c).toBe(false);
  });
  it('savable rules', () => {
    const ok = { ...base, riskPct: '1' };
    expect(derive(ok, ctx).savable).toBe(true);
    expect(derive({ ...ok, capital: '4' }, ctx).savable).toBe(true);
    expect(derive({ ...ok, capital: '200' }, ctx)).toMatchObject({ savable: false, capitalAboveCap: true });
    expect(derive({ ...ok, riskPct: '6' }, ctx).savable).toBe(false);
    expect(derive({ ...ok, riskPct: '6', sizing: 'fixed' }, ctx).savable).toBe(true);
    expect(derive({ ...ok, tp: { kind: 'custom', pct: '' } }, ctx).savable).toBe(false);
    expect(derive({ ...ok, overrides: [{ symbol: 'X', kind: 'custom', pct: '2000' }] }, ctx).savable).toBe(false);
    expect(derive({ ...ok, ageHours: '' }, { ...ctx, defaultsAgeMin: null }).savable).toBe(false);
  });
});

describe('worked example and max-loss effect', () => {
  it('caps the notional at capital × leverage', () => {
    const [a, b] = workedExample(100, 5, 1);
    expect(a.capped).toBe(false);
    expect(a.notional).toBeCloseTo(1 / 0.0312, 6);
    expect(a.lossPct).toBeCloseTo(1, 9);
    const [c] = workedExample(100, 1, 5);
    expect(c).toMatchObject({ capped: true, notional: 100, leverage: 1 });
    expect(b.stopPct).toBe(7);
  });
  it.each([
    [2, 'futures', 'fixed', 10, 1, { key: 'fixed' }, 0.1],
    [2, 'futures', 'fixed', 20, 1, { key: 'immediate', leverage: 20 }, null],
    [2, 'futures', 'risk', 10, 1, { key: 'riskInert', risk: 1 }, null],
    [1.5, 'futures', 'risk', 10, 3, { key: 'riskActive', share: 50 }, null],
  ])('%d %% %s %s at %dx', (p, kind, sizing, lev, risk, want, move) => {
    const e = maxLossEffect(p, kind, sizing as 'risk' | 'fixed', lev, risk);
    expect(e).toMatchObject(want);
    if (move !== null) expect((e as { move: number }).move).toBeCloseTo(move, 9);
  });
});

describe('take-profit editor', () => {
  const signals = [
    { symbol: 'ETHUSDT', entry: 100, tp: [] },
    { symbol: 'SOLUSDT', entry: 200, tp: [204, 0, 250] },
    { symbol: 'BTCUSDT', entry: 100, tp: [103] },
  ];
  it('distances from the latest matching signal with targets', () => {
    expect(latestDistances(signals, [])).toEqual({ symbol: 'SOLUSDT', pct: [2, null, 25] });
    expect(latestDistances(signals, ['BTCUSDT'])?.symbol).toBe('BTCUSDT');
    expect(latestDistances(signals, ['XRPUSDT'])).toBeNull();
  });
  it('"sol" adds SOLUSDT; candidates and checks', () => {
    const cands = candidates([], ['SOLUSDT', 'BTCUSDT', 'ADAUSDT'], signals, ['BTCUSDT']);
    expect(cands).toEqual(['ADAUSDT', 'ETHUSDT', 'SOLUSDT']);
    expect(resolveSymbol('sol', cands)).toBe('SOLUSDT');
    expect(suggestions('', cands, new Set(['SOLUSDT']))).toEqual(['SOLUSDT']);
    expect(suggestions('s', cands, new Set())).toEqual(['SOLUSDT', 'ADAUSDT', 'ETHUSDT']);
    expect(symbolError('S', [], [], null)).toBe('bots.tp.errFormat');
    expect(symbolError('BTCUSDT', ['BTCUSDT'], [], null)).toBe('bots.tp.errDuplicate');
    expect(symbolError('BTCUSDT', [], ['ETHUSDT'], null)).toBe('bots.tp.errNotInWhitelist');
    expect(symbolError('XUSDT', [], [], ['BTCUSDT'])).toBe('bots.tp.errNotListed');
    expect(symbolError('BTCUSDT', [], [], null)).toBeNull();
  });
});
