// Configurations and presets shared by the strategy tests.
import type { StrategyConfig } from './config';
import type { StrategyPreset } from './presets';

export const dcaConfig = (over: Partial<StrategyConfig> = {}): StrategyConfig => ({
  name: 'DCA BTCUSDT #1', exchangeId: 'binance', market: 'futures', symbol: 'BTCUSDT', side: 'long', budget: 1000, leverage: 1,
  start: { type: 'immediately' },
  restart: { cooldownMin: 0, maxCycles: null, afterStop: false, afterLiquidation: false, priceBand: null, endAtMs: null },
  maxDrawdownPct: null, pauseOnBtcBreak: true, portfolioBreaker: true,
  params: { kind: 'dca', baseWeight: 1, safetyWeight: 1, maxSo: 5, soStepPct: 1.5, stepScale: 1.2, volumeScale: 1.5, tpPct: 1.5, trailingPct: null, slPct: null, maxDurationMin: null },
  presetId: null,
  ...over,
});

export const gridConfig = (over: Partial<StrategyConfig> = {}): StrategyConfig =>
  dcaConfig({ name: 'Grid BTCUSDT #1', side: 'neutral', params: { kind: 'grid', range: { type: 'relative', lowerPct: 8, upperPct: 8 }, nGrids: 20, spacing: 'geom', stopOutPct: null, trailingUp: false, trailUpLimit: null, takeProfitPct: null, maxDurationMin: null }, ...over });

export function preset(id: string, over: Partial<StrategyPreset> = {}, kind: 'dca' | 'grid' = 'dca'): StrategyPreset {
  return {
    id,
    verdict: 'presetReady',
    failReasons: [],
    situation: 'bullMajors',
    capitalModel: 'botPerSymbolMonth',
    universe: { rule: 'topUsdtPerpsByQuoteVolume', topN: 5, rankFrom: 1, volumeWindowDays: 30, reselect: 'monthly', exclude: [] },
    history: { splits: [{ split: 'test', meanPerBotMonthPct: 1.5, ci95LowPct: 0.2, ci95HighPct: 2, monthsPositive: 5, months: 6 }], testWorstBotDrawdownPct: -9 },
    minBudget: 12,
    config: { name: id, params: { kind } } as StrategyPreset['config'],
    ...over,
  };
}

