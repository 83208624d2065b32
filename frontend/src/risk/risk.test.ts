import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { emptyBotStatus } from '../desk/DeskProvider';
import type { BotStatus, Credential, RiskViewSnapshot } from '../lib/commands';
import type { Direction } from '../lib/contract';
import { openPosition } from '../lib/fixtures';
import {
  balanceCommit, dailyLossCommit, distanceToStop, levelChoice, openRiskRows, preflightCodeText, shownBooks, summaryFigures, tradeKeyVenues,
  worstCheck,
} from './model';

const t = (k: string, v?: Record<string, string | number>) => translator.t(k, v);
const exists = (k: string) => translator.exists(k);

describe('risk level choice', () => {
  it.each([
    ['balanced', 'greedy', 'ask'],
    ['greedy', 'greedy', 'none'],
    ['balanced', 'cautious', 'save'],
    [undefined, 'greedy', 'ask'],
    ['balanced', 'balanced', 'none'],
  ] as const)('from %s to %s: %s', (from, to, want) => {
    expect(levelChoice(from, to)).toBe(want);
  });
});

describe('commits of the level fields', () => {
  it.each([
    ['0', 5, { kind: 'error' }],
    ['-1', 5, { kind: 'error' }],
    ['abc', 5, { kind: 'error' }],
    ['', 5, { kind: 'none' }],
    ['  ', null, { kind: 'none' }],
    ['5', 5, { kind: 'none' }],
    ['3,5', null, { kind: 'save', value: 3.5 }],
    ['Infinity', null, { kind: 'error' }],
  ] as const)('daily loss %j over %s', (text, current, want) => {
    expect(dailyLossCommit(text, current)).toEqual(want);
  });

  it.each([
    ['0', 1000, { kind: 'none' }],
    ['', 1000, { kind: 'none' }],
    ['1000', 1000, { kind: 'none' }],
    ['x', 1000, { kind: 'none' }],
    ['2500', 1000, { kind: 'save', value: 2500 }],
  ] as const)('balance %j over %s', (text, current, want) => {
    expect(balanceCommit(text, current)).toEqual(want);
  });
});

describe('preflight code texts', () => {
  it.each([
    ['binanceRefused-2015', 'Binance', 'Binance refused (-2015)'],
    ['binanceRefused|418', 'Bybit', 'Bybit refused (418)'],
    ['hedgeMode', 'Binance', 'Hedge mode: switch to one-way'],
    ['clockDrift|+1200 ms', 'Binance', 'Clock differs from the exchange (+1200 ms)'],
    ['somethingNew|x', 'Binance', 'somethingNew (x)'],
    ['preflightFailed', 'Binance', 'Check failed'],
  ])('%s', (code, exchange, want) => {
    expect(preflightCodeText(t, exists, code, exchange)).toBe(want);
  });
});

const status = (over: Partial<BotStatus>): BotStatus => ({ ...emptyBotStatus, ...over });
const pos = (signalId: string, capital: number, direction: Direction = 'long') => openPosition({ signalId, capital, direction });

describe('summary figures', () => {
  it('shows no at-stop sum without positions and the whole limit left', () => {
    const f = summaryFigures(status({}), 1000, 5, null);
    expect(f.atStops).toBeNull();
    expect(f.limit).toBe(50);
    expect(f.left).toBe(50);
    expect(f.wouldTrip).toBe(false);
  });

  it('sums the stops and sees that every stop hitting would trip the daily stop', () => {
    const s = status({
      openPositions: [pos('a', 100), pos('b', 50)],
      atStop: [
        { botKind: 'futures', signalId: 'a', stop: 90, pnlUsdt: -25 },
        { botKind: 'futures', signalId: 'b', stop: 40, pnlUsdt: -10 },
      ],
    });
    const f = summaryFigures(s, 1000, 5, -20);
    expect(f.atStops).toBe(-35);
    expect(f.atStopsPctOfBalance).toBeCloseTo(3.5);
    expect(f.used).toBe(20);
    expect(f.left).toBe(30);
    expect(f.wouldTrip).toBe(true);
    expect(f.capital).toBe(150);
  });

  it('keeps room when today is in profit', () => {
    const s = status({ openPositions: [pos('a', 100)], atStop: [{ botKind: 'futures', signalId: 'a', stop: 90, pnlUsdt: -25 }] });
    const f = summaryFigures(s, 1000, 5, 10);
    expect(f.used).toBe(0);
    expect(f.left).toBe(60);
    expect(f.wouldTrip).toBe(false);
  });

  it('sorts open risk by the at-stop result, unknown as 0', () => {
    const s = status({
      openPositions: [pos('a', 1), pos('b', 1), pos('c', 1)],
      atStop: [
        { botKind: 'futures', signalId: 'a', stop: 1, pnlUsdt: 5 },
        { botKind: 'futures', signalId: 'c', stop: 1, pnlUsdt: -3 },
      ],
    });
    expect(openRiskRows(s).map((p) => p.signalId)).toEqual(['c', 'b', 'a']);
  });

  it.each([
    ['long', 100, 95, 5],
    ['short', 100, 104, 4],
    ['long', 0, 95, null],
    ['long', undefined, 95, null],
  ] as const)('distance to the stop of a %s at %s with stop %s', (dir, price, stop, want) => {
    const d = distanceToStop(dir, price, stop);
    if (want === null) expect(d).toBeNull();
    else expect(d).toBeCloseTo(want);
  });
});

const bookOf = (exposures: number, levels: string[]) => ({
  exposures, capital: 100, scenarios: [], concentration: {},
  checks: levels.map((level, i) => ({ key: ['sameDirection', 'singleCoin', 'stress20'][i], level, value: 1, threshold: 1 })),
});

describe('risk view books', () => {
  it('shows only books with exposures, paper first', () => {
    expect(shownBooks({ paper: bookOf(0, []), real: bookOf(2, []) } as unknown as RiskViewSnapshot)).toEqual(['real']);
    expect(shownBooks({ paper: bookOf(1, []), real: bookOf(2, []) } as unknown as RiskViewSnapshot)).toEqual(['paper', 'real']);
    expect(shownBooks(null)).toEqual([]);
  });

  it('takes the worst check over the shown books', () => {
    const v = (p: string[], r: string[], pn = 1) => ({ paper: bookOf(pn, p), real: bookOf(1, r) }) as unknown as RiskViewSnapshot;
    expect(worstCheck(v(['ok', 'warn'], ['ok']))).toBe('warn');
    expect(worstCheck(v(['unavailable'], ['danger', 'ok']))).toBe('danger');
    expect(worstCheck(v(['unavailable'], ['unavailable']))).toBe('unavailable');
    // A hidden book's checks do not count.
    expect(worstCheck(v(['danger'], ['ok'], 0))).toBe('ok');
    expect(worstCheck({ paper: bookOf(0, []), real: bookOf(0, []) } as unknown as RiskViewSnapshot)).toBeNull();
  });
});

describe('readiness venues', () => {
  it('are the exchanges with a trade-only key, in the desk order', () => {
    const key = (exchangeId: string, permission: Credential['permission']) => ({ exchangeId, permission }) as Credential;
    expect(tradeKeyVenues([key('bybit', 'tradeOnly'), key('okx', 'withdrawEnabled'), key('binance', 'tradeOnly'), key('bybit', 'tradeOnly')])).toEqual(['binance', 'bybit']);
    expect(tradeKeyVenues([])).toEqual([]);
  });
});
