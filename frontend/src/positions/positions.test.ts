import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { emptyBotStatus } from '../desk/DeskProvider';
import { markKey, type Mark } from '../bots/model';
import type { BotStatus, OpenPosition, StrategyBot } from '../lib/commands';
import { botConfig, openCycle, openPosition, strategyBot } from '../lib/fixtures';
import {
  closesWait, cyclePasses, initialKind, liveTradeBlocker, normaliseForm, positionPasses, positionTotals, refusalCode, refusalText, tradeRequest, type TradeForm,
} from './model';

const pos = (id: string, p: Partial<OpenPosition> = {}): OpenPosition => openPosition({ signalId: id, capital: 100, notionalUsdt: 300, ...p });
const marks = (m: Record<string, number>) => (p: OpenPosition): Mark | undefined =>
  p.signalId in m ? { signalId: p.signalId, botKind: p.botKind, price: 1, atMs: 0, pnlPct: 0, pnlUsdt: m[p.signalId] } : undefined;
const grid = (p: Partial<StrategyBot> = {}): StrategyBot => strategyBot({ id: 'g1', name: 'Grid ETH', kind: 'grid', symbol: 'ETHUSDT', side: 'long', openCycle: openCycle({ unrealizedQuote: 2.5 }), ...p });
const form = (p: Partial<TradeForm> = {}): TradeForm => ({ mode: 'paper', kind: 'futures', symbol: 'BTCUSDT', direction: 'long', sizing: 'bot', notional: '', takeProfit: '70000', stopLoss: '60000', ...p });
const status = (p: Partial<BotStatus>): BotStatus => ({ ...emptyBotStatus, ...p });

describe('positions totals', () => {
  it('one of three priced: the positions sum is that one, the total waits', () => {
    const t = positionTotals([pos('a'), pos('b'), pos('c')], [grid()], marks({ b: -4 }), 1000);
    expect(t).toMatchObject({ open: 3, priced: 1, positionsPnl: -4, cyclesPnl: 2.5, totalPnl: null, notional: 900, capital: 300 });
    expect(t.exposurePct).toBeCloseTo(30);
  });
  it('none priced shows a dash, no positions count zero; all priced add the cycles', () => {
    expect(positionTotals([pos('a')], [], marks({}), null)).toMatchObject({ positionsPnl: null, exposurePct: null });
    expect(positionTotals([], [grid()], marks({}), 0)).toMatchObject({ positionsPnl: 0, totalPnl: 2.5, exposurePct: null });
    expect(positionTotals([pos('a', { notionalUsdt: -1 })], [grid()], marks({ a: 1 }), 100)).toMatchObject({ totalPnl: 3.5, notional: 0 });
  });
  it('marks are looked up by kind and signal', () => {
    expect(markKey('spot', 'x')).not.toBe(markKey('futures', 'x'));
  });
});

describe('filters', () => {
  const f = (kind: string[] = [], side: string[] = [], q = '') => ({ kind, side, q });
  it.each([
    [f(), true, true],
    [f(['futures']), true, false],
    [f(['spot']), false, false],
    [f([], ['short']), false, false],
    [f([], ['long'], 'eth'), false, true],
    [f([], [], 'grid'), false, true],
    [f([], [], 'btc'), true, false],
  ])('%j → position %s, cycle %s', (filters, position, cycle) => {
    expect(positionPasses(pos('a'), filters)).toBe(position);
    expect(cyclePasses(grid(), filters)).toBe(cycle);
  });
});

describe('new-trade form', () => {
  it('spot forces long; live forces futures; the pair keeps letters and digits only', () => {
    expect(normaliseForm(form({ kind: 'spot', direction: 'short' }))).toMatchObject({ kind: 'spot', direction: 'long' });
    expect(normaliseForm(form({ kind: 'spot', mode: 'live', direction: 'short' }))).toMatchObject({ kind: 'futures', direction: 'short' });
    expect(normaliseForm(form({ symbol: 'btc-usdt ' })).symbol).toBe('BTCUSDT');
  });
  it('builds the request, reading "," as "."', () => {
    expect(tradeRequest(form({ takeProfit: '70000,5', mode: 'live', sizing: 'usdt', notional: '12' }))).toEqual({
      state: 'request',
      request: { kind: 'futures', symbol: 'BTCUSDT', direction: 'long', takeProfit: 70000.5, stopLoss: 60000, mode: 'live', notionalUsdt: 12 },
    });
  });
  it.each([
    [{ symbol: '' }, 'incomplete'],
    [{ stopLoss: ' ' }, 'incomplete'],
    [{ sizing: 'usdt' as const }, 'incomplete'],
    [{ stopLoss: '0' }, 'tradeLevelsInvalid'],
    [{ takeProfit: 'abc' }, 'tradeLevelsInvalid'],
    [{ sizing: 'usdt' as const, notional: '-3' }, 'tradeSizeInvalid'],
  ])('%j → %s', (patch, want) => {
    const r = tradeRequest(form(patch));
    expect(r.state === 'refused' ? r.code : r.state).toBe(want);
  });
  it('starts on the first paper-configured bot of futures and spot', () => {
    expect(initialKind(status({}))).toBe('futures');
    expect(initialKind(status({ futures: botConfig({ kind: 'futures', mode: 'live' }), spot: botConfig({ kind: 'spot', mode: 'paper' }) }))).toBe('spot');
    expect(initialKind(status({ futures: botConfig({ kind: 'futures', mode: 'live' }) }))).toBe('futures');
  });
  it('live blockers in order', () => {
    expect(liveTradeBlocker(status({ tradingBlocked: 'x', futures: botConfig({ kind: 'futures', mode: 'live', live: true }) }))).toMatch(/tradingBlocked/);
    expect(liveTradeBlocker(status({ futures: botConfig({ kind: 'futures', mode: 'live', live: false }) }))).toMatch(/notArmed/);
    expect(liveTradeBlocker(status({ futures: botConfig({ kind: 'futures', mode: 'paper' }) }))).toMatch(/paperBot/);
    expect(liveTradeBlocker(status({ futures: botConfig({ kind: 'futures', mode: 'live', live: true }) }))).toBeNull();
  });
});

describe('refusal text chain', () => {
  const tr = { exists: (k: string) => translator.exists(k), t: (k: string, v?: Record<string, string>) => translator.t(k, v) };
  it.each([
    ['tradeBotIsPaper', 'The Futures bot is a Paper bot: make it Live first'],
    ['tradeStopInsideFees|0.12%', 'The stop-loss is inside the fees: move it at least 0.12% from the price'],
    ['spotLongOnly', 'Short signal · spot is long-only'],
    ['somethingNew|x', 'somethingNew|x'],
  ])('%s', (raw, text) => expect(refusalText(tr, raw)).toBe(text));
  it('a thrown value without text is a failed store read', () => {
    expect(refusalCode(undefined)).toBe('storeReadFailed');
    expect(refusalCode(new Error('tradeSizeInvalid'))).toBe('tradeSizeInvalid');
  });
});

describe('real closes', () => {
  it('wait while the last good read is older than 60 s', () => {
    expect(closesWait(null, 0)).toBe(true);
    expect(closesWait(1000, 61_000)).toBe(false);
    expect(closesWait(1000, 61_001)).toBe(true);
  });
});
