// Complete replies for the tests: each builder fills every member the back end sends with a plain value,
// so a test states only what it is about and still holds a record of the declared shape.
import type {
  BotConfig, ExchangeCredentialView, ForeignFill, LiveStatusRow, OpenCycleView, OpenPosition, PineSettings, Signal, StrategyBotView,
  TradeRecord, TvSettings,
} from './contract';

export const botConfig = (over: Partial<BotConfig> = {}): BotConfig => ({
  kind: 'futures', exchangeId: 'binance', maxPositions: 3, capital: 100, leverage: 3, minConfidence: null, direction: null,
  symbols: [], combos: [], engines: [], live: false, maxLossPct: null, sizing: 'fixed', riskPerTradePct: 1,
  takeProfit: { kind: 'tp1' }, takeProfitOverrides: {}, maxSignalAgeMin: 0,
  ...over,
});

export const openPosition = (over: Partial<OpenPosition> = {}): OpenPosition => ({
  signalId: 's1', botKind: 'futures', exchangeId: 'binance', symbol: 'BTCUSDT', timeframe: null, direction: 'long',
  entry: 100, tp: 110, sl: 95, signalEntry: 100, riskR: 5, plan: null, breakevenArmed: false, partialFraction: 0,
  partialPrice: null, horizonMs: 0, leverage: 3, capital: 100, frAtOpen: null, ldAtOpen: null, openedAt: 0, live: false,
  qty: 3, entryOrderId: null, stopAlgoId: null, tpAlgoId: null, stopAtBreakeven: false, unprotected: false, partialQty: 0,
  sizingMode: 'fixed', riskPct: null, notionalUsdt: 300, effectiveLeverage: 3, riskCapped: false, tpTarget: 'tp1',
  tpFallbackFrom: null,
  ...over,
});

export const tradeRecord = (over: Partial<TradeRecord> = {}): TradeRecord => ({
  id: 1, signalId: 's1', botKind: 'futures', exchangeId: 'binance', symbol: 'BTCUSDT', direction: 'long', entry: 100,
  exit: 110, leverage: 3, capital: 100, pnlPct: 0, pnlQuote: 0, exitReason: 'tp', frAtOpen: null, ldAtOpen: null,
  openedAt: 0, closedAt: 0, unleveredNetPct: null, live: false, fillEntry: null, fillExit: null, commissionUsdt: null,
  sizingMode: 'fixed', riskPct: null, notionalUsdt: null, effectiveLeverage: null, riskCapped: false, pnlUsdt: 0,
  pnlPctOfCapital: 0, vetoReasonCode: null, vetoReasonText: null, tpTarget: null, tpFallbackFrom: null,
  ...over,
});

export const strategyBot = (over: Partial<StrategyBotView> = {}): StrategyBotView => ({
  id: 'b1', kind: 'dca', name: 'DCA BTCUSDT #1', exchangeId: 'binance', symbol: 'BTCUSDT', side: 'long', market: 'futures',
  leverage: 1, paper: true, runState: 'stopped', acceptingNewCycles: false, heldBy: null, pauseReason: null, budget: 1000,
  realizedQuote: null, realizedPct: null, mtmPct: null, equity: null, drawdownPct: null, maxDrawdownPct: null,
  cyclesDone: 0, deadReason: null, createdAt: 0, presetId: null, markPrice: null, markTs: null, openCycle: null,
  lastNote: null, utilisationInPosition: null, utilisationCommitted: null,
  ...over,
});

export const signal = (over: Partial<Signal> = {}): Signal => ({
  id: 'sig1', symbol: 'BTCUSDT', timeframe: '1h', market_type: null, direction: 'long', mode: 'swing', entry: 100,
  tp: [105, 110, 120], sl: 95, confidence: 0.7, regime: null, confluence: [], combo: null, rr: 2, investment_score: null,
  regenerated: false, regenerated_at: null, management_plan: null, instrumentation: null,
  expires_at: '2026-01-01T01:00:00Z', created_at: '2026-01-01T00:00:00Z',
  ...over,
});

export const foreignFill = (over: Partial<ForeignFill> = {}): ForeignFill => ({
  symbol: 'BTCUSDT', tradeId: 1, orderId: 1, side: 'BUY', qty: 1, price: 100, timeMs: 0, detectedMs: 0,
  ...over,
});

export const liveStatusRow = (over: Partial<LiveStatusRow> = {}): LiveStatusRow => ({
  botId: 'b1', enabled: false, halted: null, realQty: 0, entryPrice: 0, unrealizedUsdt: 0, stopPrice: null, lastSyncMs: 0,
  realizedGrossUsdt: null, feesEstUsdt: null, fills: null, pilotCyclesLeft: 0, cycleFactor: 1, venue: 'binance',
  armed: false,
  ...over,
});

export const credential = (over: Partial<ExchangeCredentialView> = {}): ExchangeCredentialView => ({
  exchangeId: 'binance', label: 'main', permission: 'tradeOnly', hasPassphrase: false, addedAt: 0, updatedAt: null,
  inUse: true, keyType: 'hmac', exchangeCreatedAt: null, ipRestricted: null,
  safety: { noIpRestriction: false, ageDays: 0, ageFrom: 'vault', rotate: false },
  ...over,
});

export const pineSettings = (over: Partial<PineSettings> = {}): PineSettings => ({
  name: 'Pine', script: '', scriptHash: '', timeframe: '1h', symbols: [], triggers: {}, inputs: {}, warmupBars: 1000,
  budgetUsdt: 100, maxSizeUsdt: 50, maxOpensPerDay: 20, stopPct: null, takeProfitPct: null, stopInput: null,
  targetInput: null, staleS: 60, priceGuardPct: 0.5,
  ...over,
});

export const tvSettings = (over: Partial<TvSettings> = {}): TvSettings => ({
  name: 'TradingView', budgetUsdt: 100, maxSizeUsdt: 50, maxOpensPerDay: 20, staleS: 60, priceGuardPct: 0.5,
  requirePrice: true,
  ...over,
});

export const openCycle = (over: Partial<OpenCycleView> = {}): OpenCycleView => ({
  seq: 1, openedAt: 0, anchorPrice: null, avgEntry: null, signedQty: null, notional: null, margin: null, reserved: null,
  cashQuote: null, unrealizedQuote: null, feesQuote: null, fundingQuote: null, soFilled: null, gridClosingFills: null,
  liqPrice: null, maxAdversePct: null, outOfRange: false, fundingUnknown: false,
  ...over,
});
