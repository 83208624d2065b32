import { describe, expect, it } from 'vitest';
import { emptyBotStatus } from '../desk/DeskProvider';
import type { BotConfigLike, BotStatus, RecentSkip } from '../lib/commands';
import { botConfig, openPosition, tvSettings } from '../lib/fixtures';
import { botPnl, buildBotRow, marksOf, minimumOrderNote, pnlTotal, rangeBar, skipSummary, skipWindow, sumPnl } from './model';

const cfg = (extra: Partial<BotConfigLike> = {}) => botConfig(extra);
const status = (p: Partial<BotStatus>): BotStatus => ({ ...emptyBotStatus, ...p });

describe('start blocks', () => {
  it.each([
    ['kill switch first', { futures: null, killSwitchTripped: true }, 'killSwitch'],
    ['no configuration', {}, 'notConfigured'],
    ['trading blocked', { futures: cfg(), tradingBlocked: 'riskConfigUnreadable' }, 'tradingBlocked'],
    ['live not armed', { futures: cfg({ mode: 'live', live: false }) }, 'liveArm'],
    ['above cap', { futures: cfg({ capital: 200 }) }, 'capitalAboveCap'],
    ['armed', { futures: cfg({ mode: 'live', live: true }) }, null],
  ])('%s', (_, p, block) => {
    const row = buildBotRow(status(p as Partial<BotStatus>), 'futures', 150);
    expect(row.startBlockKey).toBe(block);
  });
  it('reads states, live and counts', () => {
    const s = status({ spot: cfg({ kind: 'spot', live: true }), spotRunning: true, openPositions: [openPosition({ botKind: 'spot', signalId: 'a' }), openPosition({ signalId: 'b' })] });
    const row = buildBotRow(s, 'spot', null);
    expect(row).toMatchObject({ id: 'signal-spot', state: 'running', live: true, armed: true, market: 'spot', openPositions: 1, capital: 100 });
    expect(buildBotRow(status({ killSwitchTripped: true, pump: cfg() }), 'pump', null)).toMatchObject({ state: 'stoppedByKillSwitch', untested: true });
    const tv = buildBotRow(status({ tradingview: botConfig({ kind: 'tradingview', tv: tvSettings({ name: '  Mine ', budgetUsdt: 300, maxSizeUsdt: 50 }) }) }), 'tradingview', null);
    expect(tv).toMatchObject({ id: 'tradingview', name: 'Mine', capital: 300, maxSizeUsdt: 50, type: 'tradingview' });
  });
});

describe('BotPnl', () => {
  const positions = [openPosition({ signalId: 'a' }), openPosition({ signalId: 'b' })];
  const byBot = [{ botKind: 'futures', stats: { netPnlQuote: 10 } }];
  it('one unmarked position makes open P&L and total unknown', () => {
    const marks = marksOf(status({ marks: [{ botKind: 'futures', signalId: 'a', price: 1, atMs: 0, pnlPct: 1, pnlUsdt: 2 }] }));
    const p = botPnl(positions, marks, 'futures', byBot);
    expect(p).toEqual({ open: 2, openPnl: null, realized: 10 });
    expect(pnlTotal(p)).toBeNull();
  });
  it('all marked adds up; a kind without stats realizes 0; unloaded stats are null', () => {
    const marks = marksOf(status({ marks: ['a', 'b'].map((id) => ({ botKind: 'futures', signalId: id, price: 1, atMs: 0, pnlPct: 1, pnlUsdt: 2.5 })) }));
    expect(pnlTotal(botPnl(positions, marks, 'futures', byBot))).toBe(15);
    expect(botPnl([], marks, 'spot', byBot)).toEqual({ open: 0, openPnl: 0, realized: 0 });
    expect(pnlTotal(botPnl([], marks, 'spot', null))).toBeNull();
  });
  it('a sum is unknown as soon as one open part is', () => {
    expect(sumPnl([{ open: 1, openPnl: 2, realized: 1 }, { open: 0, openPnl: null, realized: 3 }])).toEqual({ open: 1, openPnl: 2, realized: 4 });
    expect(sumPnl([{ open: 1, openPnl: null, realized: 1 }, { open: 1, openPnl: 5, realized: null }])).toEqual({ open: 2, openPnl: null, realized: null });
  });
});

describe('skips', () => {
  const skip = (reason: string, atMs: number, symbol = 'BTCUSDT', detail = ''): RecentSkip => ({ reason, atMs, symbol, detail });
  it('groups by count, then newest', () => {
    const groups = skipSummary([skip('a', 5), skip('b', 9), skip('a', 1), skip('c', 7), skip('b', 2)]);
    expect(groups.map((g) => [g.reason, g.count, g.newest.atMs])).toEqual([['b', 2, 9], ['a', 2, 5], ['c', 1, 7]]);
  });
  it('minimum-order note from the newest below-minimum skip', () => {
    const skips = [skip('belowExchangeMinimum', 30, 'SOLUSDT', '3.2'), skip('tooOld', 40), skip('belowExchangeMinimum', 20, 'ETHUSDT', '4'), skip('belowExchangeMinimum', 10)];
    expect(minimumOrderNote(skips)).toEqual({ count: 3, order: '3.2', symbol: 'SOLUSDT' });
    expect(minimumOrderNote([skip('tooOld', 1)])).toBeNull();
  });
  it('shows 8 of 12', () => {
    const w = skipWindow(Array.from({ length: 12 }, (_, i) => i));
    expect(w.shown).toHaveLength(8);
    expect(w.count).toBe('8 / 12');
    expect(skipWindow([1, 2]).count).toBe('2');
  });
});

describe('range bar', () => {
  it.each([
    ['short', 110, 90, 100, 95, { from: 0.5, to: 0.75, tone: 'up' }],
    ['long', 90, 110, 100, 95, { from: 0.5, to: 0.25, tone: 'down' }],
    ['long', 90, 110, 100, 200, { from: 0.5, to: 1, tone: 'up' }],
  ])('%s sl %d tp %d entry %d price %d', (dir, sl, tp, entry, price, want) => {
    expect(rangeBar(dir as string, sl as number, tp as number, entry as number, price as number)).toEqual(want);
  });
  it('no bar without a span or a price', () => {
    expect(rangeBar('long', 110, 90, 100, 95)).toBeNull();
    expect(rangeBar('long', 90, 110, 100, null)).toBeNull();
  });
});
