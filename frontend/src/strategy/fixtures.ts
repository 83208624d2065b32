// Configurations and presets shared by the strategy tests.
import type { StrategyConfig } from './config';
import type { PresetHistory, PresetRecheck, StrategyPreset } from './presets';

export const dcaConfig = (over: Partial<StrategyConfig> = {}): StrategyConfig => ({
  schemaVersion: 1, name: 'DCA BTCUSDT #1', exchangeId: 'binance', market: 'futures', symbol: 'BTCUSDT', side: 'long', budget: 1000, leverage: 1,
  start: { type: 'immediately' },
  restart: { cooldownMin: 0, maxCycles: null, afterStop: false, afterLiquidation: false, priceBand: null, endAtMs: null },
  maxDrawdownPct: null, pauseOnBtcBreak: true, portfolioBreaker: true,
  params: { kind: 'dca', baseOrder: null, safetyOrder: null, baseWeight: 1, safetyWeight: 1, maxSo: 5, soStepPct: 1.5, stepScale: 1.2, volumeScale: 1.5, tpPct: 1.5, trailingPct: null, slPct: null, maxDurationMin: null },
  presetId: null,
  ...over,
});

export const gridConfig = (over: Partial<StrategyConfig> = {}): StrategyConfig =>
  dcaConfig({ name: 'Grid BTCUSDT #1', side: 'neutral', params: { kind: 'grid', range: { type: 'relative', lowerPct: 8, upperPct: 8 }, nGrids: 20, spacing: 'geom', stopOutPct: null, trailingUp: false, trailUpLimit: null, takeProfitPct: null, maxDurationMin: null }, ...over });

export const recheck = (nextRead: string): PresetRecheck => ({
  runOn: '2026-11-13', testWindowEnd: '2026-10-31', partialMonth: '2026-11', partialMonthDays: 12, partialMonthMeanPct: -0.3, nextRead,
});

/** A preset; `history` overrides only the members given. */
export function preset(
  id: string,
  { history, ...over }: Omit<Partial<StrategyPreset>, 'history'> & { history?: Partial<PresetHistory> } = {},
  kind: 'dca' | 'grid' = 'dca',
): StrategyPreset {
  return {
    id,
    verdict: 'presetReady',
    failReasons: [],
    situation: 'bullMajors',
    capitalModel: 'botPerSymbolMonth',
    universe: { rule: 'topUsdtPerpsByQuoteVolume', topN: 5, rankFrom: 1, volumeWindowDays: 30, reselect: 'monthly', exclude: [] },
    history: {
      label: 'research', simulator: 'bars', barInterval: '1m', makerFeePct: 0.02, takerFeePct: 0.05, slippagePct: 0.02, fillRule: 'touch',
      splits: [{ split: 'test', meanPerBotMonthPct: 1.5, ci95LowPct: 0.2, ci95HighPct: 2, monthsPositive: 5, months: 6, oneBotReturnPerDayPct: null }],
      testBots: 30, testShareBotsPositive: 0.7, testWorstBotDrawdownPct: -9, testMeanAtTaker010Pct: null, testSignTestP: 0.01, bonferroniBar: 0.005,
      oneBotWorstDrawdownPct: null, oneBotMedianDrawdownPct: null, maxDealDays: 20, openDealsAtDataEnd: 0, liquidations: 0, stoppedDeals: 0, recheck: null,
      ...history,
    },
    minBudget: 12,
    config: kind === 'dca' ? dcaConfig({ name: id }) : gridConfig({ name: id }),
    wideUniverse: null,
    ...over,
  };
}

