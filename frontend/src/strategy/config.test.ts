import { describe, expect, it } from 'vitest';
import {
  budgetLimits, canSave, canStart, copyName, defaultName, fitBudget, followPair, floorKey, leaveMode, needsLeverageConfirm, presetMatches,
  setLeaveMode, setMarket, submitted, withSide, type StrategyConfig, type StrategyPreview,
} from './config';
import { dcaConfig, gridConfig } from './fixtures';

const dcaPreview = (liqPrice: number | null) => ({ dca: { liqPrice }, grid: null }) as unknown as StrategyPreview;

describe('strategy form rules', () => {
  it('fits a loaded budget under the free amount', () => {
    expect(fitBudget(1000, 3.5, 2.25)).toEqual({ budget: 3, short: false });
    expect(fitBudget(1000, 3.5, 3.25)).toEqual({ budget: 3.5, short: false });
    expect(fitBudget(1000, 3.5, 4)).toEqual({ budget: 1000, short: true });
    expect(fitBudget(1000, -20, null)).toEqual({ budget: 1000, short: true });
    expect(fitBudget(100, 100 - 1e-10, 50)).toEqual({ budget: 100, short: false });
    expect(fitBudget(1000, 0.5, null)).toEqual({ budget: 1000, short: true });
  });

  it('names a new bot after the count and cuts a copy at 40 characters', () => {
    expect(defaultName('dca', 'BTCUSDT', 3)).toBe('DCA BTCUSDT #4');
    expect(defaultName('grid', 'ETHUSDT', 0)).toBe('Grid ETHUSDT #1');
    const long = 'x'.repeat(40);
    expect(copyName(long, ' copy')).toHaveLength(40);
    expect(copyName('Mine', ' copy')).toBe('Mine copy');
  });

  it('spot sets long and 1x; leaving a long grid clears trailing and the trend gate', () => {
    const spot = setMarket(dcaConfig({ side: 'short', leverage: 5 }), 'spot');
    expect([spot.side, spot.leverage, spot.market]).toEqual(['long', 1, 'spot']);
    const g = gridConfig({ side: 'long', pauseInBtcDowntrend: true, params: { ...(gridConfig().params as object), trailingUp: true, trailUpLimit: 9 } as StrategyConfig['params'] });
    const n = withSide(g, 'neutral');
    expect(n.params).toMatchObject({ trailingUp: false, trailUpLimit: null });
    expect(n.pauseInBtcDowntrend).toBe(false);
  });

  it('Wait, Close, Wait restores a null stop-out and leaves afterStop false', () => {
    const g = gridConfig();
    const closed = setLeaveMode(g, 'close');
    expect(closed.params).toMatchObject({ stopOutPct: 3 });
    expect(leaveMode(closed)).toBe('close');
    const back = setLeaveMode(closed, 'wait');
    expect(back.params).toMatchObject({ stopOutPct: null });
    expect(back.restart.afterStop).toBe(false);
    expect(leaveMode(setLeaveMode(back, 'restart'))).toBe('restart');
  });

  it.each([
    ['DCA long 1x, no stop, no preview', dcaConfig(), null, false],
    ['DCA long 2x, no stop, no preview', dcaConfig({ leverage: 2 }), null, true],
    ['DCA short 1x, no preview', dcaConfig({ side: 'short' }), null, true],
    ['DCA 3x with a stop', dcaConfig({ leverage: 3, params: { ...(dcaConfig().params as object), slPct: 10 } as StrategyConfig['params'] }), null, false],
    ['DCA 3x, preview without liquidation', dcaConfig({ leverage: 3 }), dcaPreview(null), false],
    ['DCA 1x, preview with liquidation', dcaConfig(), dcaPreview(10), true],
    ['grid long 1x', gridConfig({ side: 'long' }), null, false],
    ['grid neutral 1x', gridConfig(), null, true],
  ])('leverage confirmation: %s', (_n, c, p, asked) => {
    expect(needsLeverageConfirm(c, p)).toBe(asked);
  });

  it('matches a preset on its settings, not on name, budget or pair', () => {
    const p = { id: 'dca_long_classic', universe: { rule: 'topUsdtPerpsByQuoteVolume' }, config: dcaConfig() };
    expect(presetMatches(dcaConfig({ name: 'mine', budget: 50, symbol: 'ETHUSDT' }), p)).toBe(true);
    expect(presetMatches(dcaConfig({ pauseInBtcDowntrend: false }), p)).toBe(true);
    expect(presetMatches(dcaConfig({ leverage: 2 }), p)).toBe(false);
    expect(presetMatches(dcaConfig({ restart: { ...dcaConfig().restart, cooldownMin: 5 } }), p)).toBe(false);
    const btc = { ...p, universe: { rule: 'btcOnly' } };
    expect(presetMatches(dcaConfig({ symbol: 'ETHUSDT' }), btc)).toBe(false);
    expect(submitted(dcaConfig({ name: '  x  ', leverage: 2 }), p)).toMatchObject({ name: 'x', presetId: null });
    expect(submitted(dcaConfig(), p).presetId).toBe('dca_long_classic');
  });

  it('the budget-floor key ignores name and budget', () => {
    expect(floorKey(dcaConfig({ name: 'a', budget: 1 }))).toBe(floorKey(dcaConfig({ name: 'b', budget: 900 })));
    expect(floorKey(dcaConfig())).not.toBe(floorKey(dcaConfig({ symbol: 'ETHUSDT' })));
  });

  it('a budget above free but within the cap can be created, not started', () => {
    const limits = budgetLimits(1000, 50, 300, null);
    expect(limits).toMatchObject({ cap: 500, free: 200, saveLimit: 500, startLimit: 200 });
    const s = { invalid: false, saving: false, validation: null, budget: 400, limits, backtest: false, changed: true, editing: false };
    expect(canSave(s)).toBe(true);
    expect(canStart(s)).toBe(false);
    expect(canSave({ ...s, budget: 600 })).toBe(false);
    expect(canSave({ ...s, validation: undefined })).toBe(false);
    expect(canStart({ ...s, backtest: true, budget: 1e6 })).toBe(true);
    // a running bot's own reservation counts as free for its own save
    expect(budgetLimits(1000, 50, 300, 100)).toMatchObject({ free: 300, saveLimit: 300 });
  });
});

describe('followPair', () => {
  it.each([
    ['DCA BTCUSDT #1', 'dca', 'BTCUSDT', 'ETHUSDT', 'DCA ETHUSDT #1'],
    ['Grid BTCUSDT #12', 'grid', 'BTCUSDT', 'ETHUSDT', 'Grid ETHUSDT #12'],
    ['Grid BTCUSDT #1', 'grid', 'BTCUSDT', 'ETH', 'Grid ETH #1'],
    ['Grid BTCUSDT #1', 'grid', 'BTCUSDT', '', 'Grid BTCUSDT #1'],
    ['DCA BTCUSDT #1', 'grid', 'BTCUSDT', 'ETHUSDT', 'DCA BTCUSDT #1'],
    ['DCA BTCUSDT #1 copy', 'dca', 'BTCUSDT', 'ETHUSDT', 'DCA BTCUSDT #1 copy'],
    ['My BTCUSDT bot', 'dca', 'BTCUSDT', 'ETHUSDT', 'My BTCUSDT bot'],
    ['DCA Long Classic', 'dca', 'BTCUSDT', 'ETHUSDT', 'DCA Long Classic'],
  ] as const)('%s on %s from %s to %s', (name, kind, from, to, shown) => {
    expect(followPair(name, kind, from, to)).toBe(shown);
  });
});
