import { describe, expect, it } from 'vitest';
import { emptyBotStatus } from '../desk/DeskProvider';
import { markKey, type Mark } from '../bots/model';
import type { BotStatus, OpenPosition, StrategyBot } from '../lib/commands';
import { botConfig, openCycle, openPosition, strategyBot } from '../lib/fixtures';
import { checklistSteps, dailyLossUsed, dashboardPositions, easeOutAt, openPnl, winRate } from './model';

const status = (p: Partial<BotStatus>): BotStatus => ({ ...emptyBotStatus, ...p });
const dca = (p: Partial<StrategyBot> = {}): StrategyBot => strategyBot({ id: 'd1', name: 'D', ...p });
const pos = (id: string, p: Partial<OpenPosition> = {}): OpenPosition => openPosition({ signalId: id, capital: 100, ...p });
const mark = (id: string, pnlUsdt: number): [string, Mark] => [markKey('futures', id), { signalId: id, botKind: 'futures', price: 1, atMs: 0, pnlPct: 0, pnlUsdt }];

describe('getting-started checklist', () => {
  it('only a DCA bot: three steps, the running step links to the DCA list', () => {
    const steps = checklistSteps(status({}), [dca()], false);
    expect(steps.map((s) => s.id)).toEqual(['signedIn', 'configured', 'running']);
    expect(steps[1].done).toBe(true);
    expect(steps[2]).toMatchObject({ done: false, link: '/bots/dca' });
  });
  it('a configured futures bot adds the stream step and links to the signal bots', () => {
    const steps = checklistSteps(status({ futures: botConfig(), futuresRunning: true }), [], true);
    expect(steps.map((s) => [s.id, s.done])).toEqual([['signedIn', true], ['stream', true], ['configured', true], ['running', true]]);
    expect(steps[3].link).toBe('/bots/signal');
  });
  it('nothing configured points at the recommended preset; both kinds of bots at /bots', () => {
    expect(checklistSteps(status({}), [], false).at(-1)?.link).toBe('/bots/dca/new?preset=dca_long_classic');
    expect(checklistSteps(status({}), [dca(), dca({ id: 'g', kind: 'grid' })], false).at(-1)?.link).toBe('/bots');
    expect(checklistSteps(status({ spot: botConfig({ kind: 'spot' }) }), [dca()], false).at(-1)?.link).toBe('/bots');
  });
  it('an open cycle counts as running', () => {
    expect(checklistSteps(status({}), [dca({ openCycle: openCycle() })], false).at(-1)?.done).toBe(true);
  });
});

describe('tiles', () => {
  it('is muted at 29 decided trades, not at 30', () => {
    expect(winRate(20, 9)).toEqual({ value: 69, n: 29, muted: true });
    expect(winRate(20, 10)).toEqual({ value: 66.7, n: 30, muted: false });
    expect(winRate(0, 0).value).toBeNull();
  });
  it('daily loss used counts losses only', () => {
    expect(dailyLossUsed(-25, 100)).toBe(0.25);
    expect(dailyLossUsed(40, 100)).toBe(0);
    expect(dailyLossUsed(-300, 100)).toBe(1);
    expect(dailyLossUsed(null, 100)).toBeNull();
    expect(dailyLossUsed(-5, 0)).toBeNull();
  });
  it('open P&L waits for every paper mark; a live position counts nowhere', () => {
    const marks = new Map([mark('a', -5)]);
    expect(openPnl([pos('a'), pos('b'), pos('c', { live: true })], marks, [])).toMatchObject({ value: null, priced: 1, open: 2 });
    expect(openPnl([pos('a'), pos('c', { live: true })], marks, [2.5])).toMatchObject({ value: -2.5, signal: -5, strategy: 2.5 });
    expect(openPnl([], marks, []).value).toBeNull();
  });
  it('shows eight paper positions, worst first, unpriced last', () => {
    const ps = Array.from({ length: 9 }, (_, i) => pos(`p${i}`));
    const marks = new Map([mark('p3', 4), mark('p5', -9), mark('p1', 0)]);
    const { rows, more } = dashboardPositions([...ps, pos('l', { live: true })], marks);
    expect(rows).toHaveLength(8);
    expect(more).toBe(1);
    expect(rows.slice(0, 3).map((p) => p.signalId)).toEqual(['p5', 'p1', 'p3']);
  });
  it('counts with an ease-out curve and ends on the value', () => {
    expect(easeOutAt(0, 100, 0)).toBe(0);
    expect(easeOutAt(0, 100, 250)).toBeCloseTo(87.5);
    expect(easeOutAt(0, 100, 500)).toBe(100);
    expect(easeOutAt(0, 100, 9999)).toBe(100);
  });
});
