import { describe, expect, it } from 'vitest';
import { emptyBotStatus } from '../desk/DeskProvider';
import type { BotStatus, Credential } from '../lib/commands';
import { botConfig, credential, openPosition, pineSettings } from '../lib/fixtures';
import { canonicalJson, heldAfterReset, liveBlockers, startAction } from './live';

const key = (permission: Credential['permission']) => credential({ permission });
const st = (p: Partial<BotStatus>): BotStatus => ({ ...emptyBotStatus, ...p });
const name = (id: string) => (id === 'binance' ? 'Binance' : id);

describe('live blockers', () => {
  it('spot is futures-only', () => {
    expect(liveBlockers(st({ spot: botConfig({ kind: 'spot' }) }), 'spot', [key('tradeOnly')], name).map((b) => b.key)).toEqual(['liveMode.blockers.futuresOnly']);
  });
  it('a key that is not trade-only, then paper positions last', () => {
    const s = st({ futures: botConfig(), liveVenues: ['binance'], openPositions: [openPosition({ signalId: 'x' })] });
    expect(liveBlockers(s, 'futures', [key('withdrawEnabled')], name)).toEqual([
      { key: 'liveMode.blockers.key', values: { exchange: 'Binance' } },
      { key: 'liveMode.blockers.paperPositions' },
    ]);
  });
  it('a venue without an open order path, and trading blocked', () => {
    const s = st({ futures: botConfig({ exchangeId: 'bybit' }), liveVenues: ['binance'], tradingBlocked: 'x' });
    expect(liveBlockers(s, 'futures', [], name).map((b) => b.key)).toEqual([
      'liveMode.blockers.tradingBlocked', 'liveMode.blockers.stop', 'liveMode.blockers.key',
    ]);
  });
});

describe('startAction', () => {
  const armed = { kind: 'futures', mode: 'live', live: true, capital: 100, leverage: 5, maxPositions: 3, exchangeId: 'binance', symbols: [] };
  it.each([
    ['capital edited on an armed bot', armed, 'live', { ...armed, capital: 150 }, 'confirmLive'],
    ['symbol filter edited on an armed bot', armed, 'live', { ...armed, symbols: ['BTCUSDT'] }, 'start'],
    ['live saved but not armed', { ...armed, live: false }, 'live', armed, 'confirmLive'],
    ['paper saved, live chosen', { ...armed, mode: undefined, live: false }, 'live', armed, 'confirmLive'],
    ['invalid form', armed, 'live', null, 'confirmLive'],
    ['paper chosen on a live bot', armed, 'paper', armed, 'toPaper'],
    ['paper chosen on a paper bot', { capital: 1 }, 'paper', armed, 'start'],
    ['no saved settings', null, 'paper', armed, 'start'],
  ])('%s', (_, saved, chosen, next, want) => {
    expect(startAction(saved as never, chosen as 'paper' | 'live', next as never)).toBe(want);
  });
  it('compares Pine settings as sorted-key JSON; one side missing is different', () => {
    const pine = botConfig({ kind: 'pine', mode: 'live', live: true, pine: pineSettings({ inputs: { a: 1, b: 2 }, script: 's' }) });
    expect(startAction(pine, 'live', { ...pine, pine: { ...pine.pine, script: 's', inputs: { b: 2, a: 1 } } })).toBe('start');
    expect(startAction(pine, 'live', { ...pine, pine: { ...pine.pine, script: 's', inputs: { a: 2, b: 2 } } })).toBe('confirmLive');
    expect(startAction(pine, 'live', { ...pine, pine: undefined })).toBe('confirmLive');
    expect(canonicalJson({ b: [1, { d: 1, c: 2 }], a: null })).toBe('{"a":null,"b":[1,{"c":2,"d":1}]}');
  });
});

describe('held after vault reset', () => {
  it('real positions opened at or before the reset', () => {
    expect(heldAfterReset(openPosition({ live: true, openedAt: 100 }), 100)).toBe(true);
    expect(heldAfterReset(openPosition({ live: true, openedAt: 101 }), 100)).toBe(false);
    expect(heldAfterReset(openPosition({ live: false, openedAt: 1 }), 100)).toBe(false);
    expect(heldAfterReset(openPosition({ live: true, openedAt: 1 }), 0)).toBe(false);
  });
});
