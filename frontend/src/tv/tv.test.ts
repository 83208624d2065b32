import { describe, expect, it } from 'vitest';
import { buildTvMessage, builderDefaults, type BuilderForm } from './builder';
import { budgetState, buildTvConfig, parseAllowList, tvBudgetFloor, tvFormFrom, validateTvForm, type TvBotForm } from './form';
import type { TvLinkStatus, TvServer } from '../lib/commands';
import { botConfig, tvSettings } from '../lib/fixtures';
import { linkState, nextPrefs } from './link';

const form = (patch: Partial<TvBotForm> = {}): TvBotForm => ({ ...tvFormFrom(null), ...patch });

describe('tvFormFrom', () => {
  it('fills the defaults without a saved bot and reads a saved one', () => {
    expect(tvFormFrom(null)).toEqual({
      name: 'TradingView', exchange: 'binance', budget: '100', maxSize: '50', maxPositions: '3', leverage: '3', opensPerDay: '10',
      allowList: '', staleS: '30', priceGuardPct: '0.5', requirePrice: true, passAction: 'keep', passNew: '',
    });
    const saved = botConfig({ kind: 'tradingview', exchangeId: 'bybit', maxPositions: 2, leverage: 5, symbols: ['BTCUSDT', 'ETHUSDT'], tv: tvSettings({ name: 'Mine', budgetUsdt: 200, requirePrice: false, passphraseHash: 'x' }) });
    expect(tvFormFrom(saved)).toMatchObject({ name: 'Mine', exchange: 'bybit', budget: '200', maxPositions: '2', leverage: '5', allowList: 'BTCUSDT, ETHUSDT', requirePrice: false });
  });
});

describe('validateTvForm', () => {
  // Each case breaks one rule and every later one: the earliest must win.
  const allBroken: Partial<TvBotForm> = {
    name: ' ', exchange: '', budget: '0', maxSize: '4', maxPositions: '21', leverage: '0', opensPerDay: '201', staleS: '4', priceGuardPct: '0', allowList: 'USDT', passAction: 'set', passNew: ' ',
  };
  const order: [keyof TvBotForm, string][] = [
    ['name', 'botsTv.error.name'], ['exchange', 'botsTv.error.exchange'], ['budget', 'botsTv.error.budget'], ['maxSize', 'botsTv.error.size'],
    ['maxPositions', 'botsTv.error.positions'], ['leverage', 'botsTv.error.leverage'], ['opensPerDay', 'botsTv.error.opens'],
    ['staleS', 'botsTv.error.stale'], ['priceGuardPct', 'botsTv.error.guard'], ['allowList', 'botsTv.error.allowList'], ['passAction', 'botsTv.error.passphrase'],
  ];
  it('reports the first failing rule, in order', () => {
    const f = form(allBroken);
    for (const [field, key] of order) {
      expect(validateTvForm(f, 'en', 10)?.key).toBe(key);
      (f as unknown as Record<string, unknown>)[field] = (form() as unknown as Record<string, unknown>)[field];
    }
    expect(validateTvForm(f, 'en', 10)).toBeNull();
  });
  it.each([
    [{ name: 'x'.repeat(41) }, 'botsTv.error.name'],
    [{ name: `  ${'x'.repeat(40)}  ` }, null],
    [{ budget: 'abc' }, 'botsTv.error.budget'],
    [{ maxSize: '4.99' }, 'botsTv.error.size'],
    [{ maxPositions: '2.5' }, 'botsTv.error.positions'],
    [{ leverage: '11' }, 'botsTv.error.leverage'],
    [{ staleS: '121' }, 'botsTv.error.stale'],
    [{ priceGuardPct: '10' }, null],
    [{ priceGuardPct: '10.01' }, 'botsTv.error.guard'],
    [{ allowList: 'btcusdt, eth-usdt' }, 'botsTv.error.allowList'],
    [{ allowList: 'btcusdt; 1000pepeusdt' }, null],
    [{ passAction: 'set' as const, passNew: 'p'.repeat(65) }, 'botsTv.error.passphrase'],
    [{ passAction: 'set' as const, passNew: 'p'.repeat(64) }, null],
    [{ passAction: 'clear' as const }, null],
  ])('%j', (patch, key) => {
    expect(validateTvForm(form(patch), 'en', 10)?.key ?? null).toBe(key);
  });
  it('names the level maximum, or 1 when the level is unknown', () => {
    expect(validateTvForm(form({ leverage: '11' }), 'en', 10)).toEqual({ key: 'botsTv.error.leverage', values: { max: 10 } });
    expect(validateTvForm(form({ leverage: '0' }), 'en', null)).toEqual({ key: 'botsTv.error.leverage', values: { max: 1 } });
    expect(validateTvForm(form({ leverage: '50' }), 'en', null)).toBeNull();
  });
});

describe('tvBudgetFloor', () => {
  it.each([
    [50, 3, 3, 10, { min: 16.67, full: 50 }],
    [50, 3, 1, 10, { min: 16.67, full: 16.67 }],
    [50, 20, 3, 5, { min: 10, full: 30 }], // the level caps the leverage
    [50, 3, 0, null, { min: 16.67, full: 16.67 }], // positions unusable count as one
    [4, 3, 3, 10, null],
    [50, 2.5, 3, 10, null],
    [50, 0, 3, 10, null],
    [30, 3, 1, null, { min: 10, full: 10 }], // exact cents stay
  ])('size %d, %dx, %d positions, level %s', (size, lev, pos, max, want) => {
    expect(tvBudgetFloor(size, lev, pos, max)).toEqual(want);
  });
});

describe('budgetState', () => {
  const floor = tvBudgetFloor(50, 3, 3, 10);
  it.each([
    ['10', 10, 'below'],
    ['16.66', 16.66, 'below'],
    ['16.67', 16.67, null],
    ['', Number.NaN, 'empty'],
    ['abc', Number.NaN, 'invalid'],
    ['0', 0, 'invalid'],
  ])('%j', (text, budget, state) => {
    expect(budgetState(text, budget, floor)).toBe(state);
  });
  it('has no floor to fall under when the size or leverage is unusable', () => {
    expect(budgetState('1', 1, null)).toBeNull();
  });
});

describe('buildTvConfig', () => {
  const base = botConfig({ kind: 'tradingview', live: true, combos: ['c1'], tv: tvSettings({ name: 'Old', passphraseHash: '$argon2id$…', passphraseSalt: 's' }) });
  it('floors the capital to cents and keeps the base', () => {
    const c = buildTvConfig(form({ budget: '100', maxPositions: '3' }), base, 'en')!;
    expect(c).toMatchObject({ kind: 'tradingview', exchangeId: 'binance', maxPositions: 3, leverage: 3, sizing: 'fixed', capital: 33.33, live: true, combos: ['c1'], symbols: [] });
    expect(c.tv).toEqual({
      name: 'TradingView', budgetUsdt: 100, maxSizeUsdt: 50, maxOpensPerDay: 10, staleS: 30, priceGuardPct: 0.5, requirePrice: true,
      passphraseHash: '$argon2id$…', passphraseSalt: 's',
    });
    expect(buildTvConfig(form({ budget: '1.15', maxPositions: '1' }), null, 'en')!.capital).toBe(1.15);
  });
  it('reads the allow list upper-cased, without repeats, in order', () => {
    expect(buildTvConfig(form({ allowList: 'btcusdt; ethusdt btcusdt' }), null, 'en')!.symbols).toEqual(['BTCUSDT', 'ETHUSDT']);
    expect(parseAllowList(' ,; ')).toEqual([]);
    expect(validateTvForm(form({ allowList: 'USDT' }), 'en', 10)?.key).toBe('botsTv.error.allowList');
  });
  it.each([
    ['keep', '', undefined],
    ['set', '  secret  ', 'secret'],
    ['clear', 'ignored', ''],
  ] as const)('passphrase %s', (passAction, passNew, sent) => {
    const tv = buildTvConfig(form({ passAction, passNew }), base, 'en')!.tv!;
    expect(tv.passphrase).toBe(sent);
    expect('passphrase' in tv).toBe(sent !== undefined);
  });
  it('builds nothing from numbers that do not read', () => {
    expect(buildTvConfig(form({ budget: 'x' }), null, 'en')).toBeNull();
    expect(buildTvConfig(form({ maxPositions: '0' }), null, 'en')).toBeNull();
  });
});

describe('buildTvMessage', () => {
  const build = (patch: Partial<BuilderForm>) => buildTvMessage({ ...builderDefaults, ...patch });
  it.each([
    [{}, '{"action":"buy","symbol":"{{ticker}}","tp_pct":3,"sl_pct":1.5,"price":"{{close}}","id":"{{timenow}}"}'],
    [{ action: 'close' as const, size: 'abc', tp: '' }, '{"action":"close","symbol":"{{ticker}}","price":"{{close}}","id":"{{timenow}}"}'],
    [{ market: 'spot' as const, size: ' 25.5 ', addPrice: false, idMode: 'none' as const }, '{"action":"buy","symbol":"{{ticker}}","bot":"spot","tp_pct":3,"sl_pct":1.5,"size_usdt":25.5}'],
    [{ levels: 'price' as const, tp: '{{plot_0}}', sl: ' 61000.5 ' }, '{"action":"buy","symbol":"{{ticker}}","tp":"{{plot_0}}","sl":61000.5,"price":"{{close}}","id":"{{timenow}}"}'],
    [{ passphrase: '  pw  ', idMode: 'custom' as const, customId: ' a1 ' }, '{"action":"buy","symbol":"{{ticker}}","tp_pct":3,"sl_pct":1.5,"price":"{{close}}","passphrase":"pw","id":"a1"}'],
    [{ mode: 'strategy' as const, action: 'close' as const }, '{"action":"{{strategy.order.action}}","market_position":"{{strategy.market_position}}","symbol":"{{ticker}}","tp_pct":3,"sl_pct":1.5,"price":"{{close}}","id":"{{timenow}}"}'],
    [{ mode: 'strategy' as const, alertMessage: true, idMode: 'none' as const }, '{"action":"{{strategy.order.action}}","market_position":"{{strategy.market_position}}","symbol":"{{ticker}}","tp_pct":3,"sl_pct":1.5,"price":"{{close}}","alert_message":{{strategy.order.alert_message}}}'],
    [{ alertMessage: true }, '{"action":"buy","symbol":"{{ticker}}","tp_pct":3,"sl_pct":1.5,"price":"{{close}}","id":"{{timenow}}"}'],
  ])('%j', (patch, message) => {
    expect(build(patch)).toEqual({ message });
  });
  it.each([
    [{ tp: '100' }, 'pct'],
    [{ sl: '0' }, 'pct'],
    [{ tp: 'a' }, 'levels'],
    [{ tp: '{{plot_0}}' }, 'levels'], // placeholders only for price levels
    [{ levels: 'price' as const, sl: '0' }, 'levels'],
    [{ levels: 'price' as const, tp: '{{bad name}}' }, 'levels'],
    [{ size: '4.99' }, 'size'],
    [{ size: '5x' }, 'size'],
    [{ market: 'spot' as const, action: 'sell' as const }, 'spotShort'],
    [{ idMode: 'custom' as const, customId: 'x'.repeat(65) }, 'customId'],
    [{ idMode: 'custom' as const, customId: 'a"b' }, 'customId'],
    [{ idMode: 'custom' as const, customId: '  ' }, 'customId'],
  ])('%j is refused', (patch, error) => {
    expect(build(patch)).toEqual({ error });
  });
  it('accepts a 64-character id and a size of 5', () => {
    expect(build({ idMode: 'custom', customId: 'x'.repeat(64), size: '5' })).toHaveProperty('message');
  });
});

describe('link', () => {
  const server = (active: boolean): TvServer => ({
    active, createdAt: null, lastReceivedAt: null, received24h: 0, pending: 0, notifyOffline: null, offlineAfterS: null, lastSeenAt: null,
  });
  const status = (patch: Partial<TvLinkStatus>): TvLinkStatus => ({
    signedIn: true, server: server(true), serverError: null, prefs: { receive: false, execute: false }, results: [], lastError: null,
    lastPollAt: null, transport: null, online: false, notice: null, noticeTouched: false, pending: 0, streamError: null, ...patch,
  });
  it('derives the address card state', () => {
    expect(linkState(status({ signedIn: false, server: null }))).toBe('signedOut');
    expect(linkState(status({ server: null, serverError: 'tvBadResponse' }))).toBe('unknown');
    expect(linkState(status({ server: server(false) }))).toBe('none');
    expect(linkState(status({}))).toBe('active');
  });
  it('couples execute to receive', () => {
    expect(nextPrefs({ receive: false, execute: false }, 'execute', true)).toEqual({ receive: true, execute: true });
    expect(nextPrefs({ receive: true, execute: true }, 'receive', false)).toEqual({ receive: false, execute: false });
    expect(nextPrefs({ receive: true, execute: true }, 'execute', false)).toEqual({ receive: true, execute: false });
    expect(nextPrefs({ receive: false, execute: false }, 'receive', true)).toEqual({ receive: true, execute: false });
  });
});
