import { describe, expect, it } from 'vitest';
import { formatDay, formatMonth, isRanked, presetsForSignal, orderPresets, pickProvenPreset, presetEvidence, presetName, presetStatus, testSplit, universeText } from './presets';
import { translator } from '../i18n';
import { preset, recheck } from './fixtures';
import type { StrategyPreset } from './presets';

const t = (k: string, v?: Record<string, string | number>) => translator.t(k, v);
const exists = (k: string) => translator.exists(k);

describe('preset status and evidence', () => {
  it.each([
    ['dca_long_classic', 'presetReady', null, 'passed', 'proven'],
    ['dca_long_safe', 'failed', null, 'failed', 'experimental'],
    ['dca_long_safe', 'presetReady', recheck('2026-12-01'), 'review', 'proven'],
    ['grid_neutral', 'presetReady', null, 'passed', 'experimental'],
  ])('%s %s', (id, verdict, recheck, status, evidence) => {
    const p = preset(id, { verdict, history: { splits: [], testWorstBotDrawdownPct: 0, recheck } });
    expect(presetStatus(p)).toBe(status);
    expect(presetEvidence(p)).toBe(evidence);
  });

  it('orders proven first in their own order; a failed safe preset stays where it was', () => {
    const list = [preset('grid_neutral', {}, 'grid'), preset('dca_long_safe'), preset('dca_long_quick'), preset('dca_long_classic')];
    expect(orderPresets(list).map((p) => p.id)).toEqual(['dca_long_classic', 'dca_long_safe', 'grid_neutral', 'dca_long_quick']);
    const failedSafe = [preset('dca_long_quick'), preset('dca_long_safe', { verdict: 'failed' })];
    expect(orderPresets(failedSafe).map((p) => p.id)).toEqual(['dca_long_quick', 'dca_long_safe']);
    expect(pickProvenPreset(failedSafe)).toBeUndefined();
    expect(pickProvenPreset(list)?.id).toBe('dca_long_classic');
    expect(pickProvenPreset(list, 'grid')).toBeUndefined();
  });

  it('test split, ranking and names', () => {
    expect(testSplit(preset('x'))?.meanPerBotMonthPct).toBe(1.5);
    expect(isRanked({ days: 29.9, minDaysForRanking: 30 })).toBe(false);
    expect(isRanked({ days: 30, minDaysForRanking: 30 })).toBe(true);
    expect(presetName(preset('dca_long_alts'), t, exists)).toBe('DCA Long Altcoins');
    expect(presetName(preset('mystery'), t, exists)).toBe('mystery');
    const u = preset('x').universe;
    expect(universeText(u, t, exists)).toBe('Top 5\u00a0USDT perpetuals by 30-day quote volume');
    expect(universeText({ ...u, rankFrom: 6, topN: 15 }, t, exists)).toBe('USDT perpetuals ranked 6 to 15 by 30-day volume');
  });

  it('formats days and months in UTC and leaves other texts alone', () => {
    expect(formatDay('2026-03-01', 'en-GB')).toBe('1 Mar');
    expect(formatDay('soon', 'en-GB')).toBe('soon');
    expect(formatMonth('2026-11', 'en-GB')).toBe('November 2026');
    expect(formatMonth('2026-11-02', 'en-GB')).toBe('2026-11-02');
  });

  it('fits presets to a signal: side, neutral grids for a long, btcOnly on BTCUSDT only, proven first', () => {
    const withSide = (id: string, side: string, kind: 'dca' | 'grid' = 'dca', rule = 'topUsdtPerpsByQuoteVolume') =>
      preset(id, { config: { name: id, side, params: { kind } } as never, universe: { ...preset(id).universe, rule } }, kind);
    const list = [
      withSide('dca_long_quick', 'long'), withSide('dca_short_classic', 'short'), withSide('dca_long_btc', 'long', 'dca', 'btcOnly'),
      withSide('dca_long_classic', 'long'), withSide('grid_neutral', 'neutral', 'grid'), withSide('grid_short', 'short', 'grid'),
    ];
    const ids = (xs: StrategyPreset[]) => xs.map((p) => p.id);
    expect(ids(presetsForSignal(list, 'dca', 'ETHUSDT', 'long'))).toEqual(['dca_long_classic', 'dca_long_quick']);
    expect(ids(presetsForSignal(list, 'dca', 'BTCUSDT', 'long'))).toEqual(['dca_long_classic', 'dca_long_quick', 'dca_long_btc']);
    expect(ids(presetsForSignal(list, 'grid', 'ETHUSDT', 'long'))).toEqual(['grid_neutral']);
    expect(ids(presetsForSignal(list, 'grid', 'ETHUSDT', 'short'))).toEqual(['grid_short']);
  });
});
