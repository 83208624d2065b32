import { describe, expect, it } from 'vitest';
import type { BotStatus, Credential } from '../lib/commands';
import { emptyBotStatus } from '../desk/DeskProvider';
import { credential, liveStatusRow } from '../lib/fixtures';
import { baseOf, cardVenue, fillFigure, fixLink, rejectionCode, tradeKeyed } from './liveCard';

const key = (exchangeId: string, permission: Credential['permission'] = 'tradeOnly') => credential({ exchangeId, label: exchangeId, permission, inUse: false });
const status = (liveVenues: string[] = []): BotStatus => ({ ...emptyBotStatus, liveVenues });

describe('the card venue', () => {
  it.each([
    ['the enabled view keeps its venue over a choice', liveStatusRow({ botId: 'a', enabled: true, venue: 'okx' }), 'bybit', ['binance'], [key('binance')], 'okx'],
    ['a disabled view leaves it to the choice', liveStatusRow({ botId: 'a', enabled: false, venue: 'okx' }), 'bybit', ['binance'], [key('binance')], 'bybit'],
    ['without a choice the first trade-keyed live venue', undefined, null, ['binance', 'bybit'], [key('okx'), key('bybit')], 'bybit'],
    ['else the first trade-keyed exchange', undefined, null, ['binance'], [key('okx', 'withdrawEnabled'), key('bybit')], 'bybit'],
    ['else Binance', undefined, null, undefined, [key('okx', 'unknown')], 'binance'],
  ])('%s', (_, view, chosen, venues, creds, want) => {
    expect(cardVenue(view, chosen, status(venues), creds)).toBe(want);
  });

  it('offers each trade-keyed exchange once', () => {
    expect(tradeKeyed([key('binance'), key('okx', 'withdrawEnabled'), key('binance'), key('bybit')])).toEqual(['binance', 'bybit']);
  });
});

describe('facts and refusals', () => {
  it.each([
    ['BTCUSDT', 'BTC'],
    ['ETHUSDC', 'ETH'],
    ['SOLFDUSD', 'SOL'],
    ['XRPBUSD', 'XRP'],
    ['USDTUSDC', 'USDT'],
  ])('the base of %s is %s', (symbol, base) => expect(baseOf(symbol)).toBe(base));

  it.each([
    ['liveNeedsVerifiedKey', 'keys'],
    ['liveNeedsTradeKey', 'keys'],
    ['liveNeedsStop', 'settings'],
    ['liveOrderBelowMinNotional', 'settings'],
    ['liveCloseFirst', 'exchange'],
    ['liveSymbolBusy', 'exchange'],
    ['liveExchangeCheckFailed', null],
  ])('%s links to %s', (code, link) => expect(fixLink(code)).toBe(link));

  it('reads the code before the detail, with the default for an empty rejection', () => {
    expect(rejectionCode('liveSymbolBusy|ETHUSDT', 'x')).toBe('liveSymbolBusy');
    expect(rejectionCode(new Error('liveNeedsStop'), 'x')).toBe('liveNeedsStop');
    expect(rejectionCode('', 'liveExchangeCheckFailed')).toBe('liveExchangeCheckFailed');
    expect(rejectionCode(undefined, 'liveExchangeCheckFailed')).toBe('liveExchangeCheckFailed');
  });
});

describe('a figure from the stored fills', () => {
  it('is formatted when read and unavailable when not, never a 0', () => {
    const fmt = (n: number) => `${n} USDT`;
    expect(fillFigure(0, fmt, 'Unavailable')).toBe('0 USDT');
    expect(fillFigure(5.5, fmt, 'Unavailable')).toBe('5.5 USDT');
    expect(fillFigure(null, fmt, 'Unavailable')).toBe('Unavailable');
  });
});
