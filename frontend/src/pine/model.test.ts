import { describe, expect, it } from 'vitest';
import { Translator } from '../i18n/core';
import en from '../i18n/en.json';
import { errorText } from '../lib/errors';
import {
  budgetFloor, buildPineConfig, inputError, pairsBelowMinimum, parsePairs, pineForm, pineInputs, pineOutcomeText, triggerLabel,
  validatePineForm, type CompileReply, type PineContext, type PineForm,
} from './model';
import type { BotConfigLike } from '../lib/commands';
import { botConfig, pineSettings } from '../lib/fixtures';

const L = 'en-US';
const reply: CompileReply = {
  ok: true,
  error: null,
  overlay: true,
  title: 'Cross',
  hash: 'abcdef0123456789',
  inputs: [
    { id: 0, kind: 'int', title: 'Length', defval: 14, minval: 1, maxval: 200 },
    { id: 1, kind: 'float', title: 'Stop %', defval: 1.5 },
    { id: 2, kind: 'bool', title: 'Shorts', defval: true },
    { id: 3, kind: 'nonsense', title: 'x', defval: 1 },
    { id: 'x', kind: 'int', title: 'y', defval: 1 },
  ],
  triggers: [
    { id: 'alert#0', kind: 'alert', title: 'Long', line: 5 },
    { id: 'shape#1', kind: 'shape', title: '', line: 7 },
  ],
};
const good = (): PineForm => ({
  ...pineForm(null, L),
  script: '//@version=5\nindicator("Cross")',
  pairs: 'BTCUSDT',
  triggers: { 'alert#0': 'buy' },
});
const ctx = (p: Partial<PineContext> = {}): PineContext => ({ locale: L, reply, levelMaxLeverage: 20, live: false, ...p });

describe('validatePineForm', () => {
  // Each case breaks one rule of a valid form; an earlier rule that also fails wins, so the order shows.
  it.each<[string, (f: PineForm) => Partial<PineForm>, Partial<PineContext>, string, Record<string, unknown>?]>([
    ['blank name', () => ({ name: '  ', script: '' }), {}, 'name'],
    ['41-character name', () => ({ name: 'x'.repeat(41) }), {}, 'name'],
    ['blank script', () => ({ script: ' \n', pairs: '' }), {}, 'script'],
    ['script above 500 KB', () => ({ script: 'x'.repeat(500 * 1024 + 1) }), { reply: null }, 'scriptSize', { max: 500 }],
    ['no reply yet', () => ({ pairs: '' }), { reply: null }, 'compiling'],
    ['reply failed', () => ({ pairs: '' }), { reply: { ...reply, ok: false } }, 'compile'],
    ['every trigger on Ignore', () => ({ triggers: { 'alert#0': 'ignore' }, pairs: '' }), {}, 'triggersNone'],
    ['a trigger the script no longer has', () => ({ triggers: { 'alert#9': 'buy' } }), {}, 'triggersNone'],
    ['no pair', () => ({ pairs: ' , ; ' }), {}, 'symbolsMin'],
    ['eleven pairs', () => ({ pairs: Array.from({ length: 11 }, (_, i) => `P${i}USDT`).join(' ') }), {}, 'symbolsMax', { max: 10 }],
    ['bare USDT', () => ({ pairs: 'BTCUSDT, USDT' }), {}, 'symbol'],
    ['not a USDT pair', () => ({ pairs: 'BTCBUSD' }), {}, 'symbol'],
    ['warm-up 299', () => ({ warmup: '299' }), {}, 'warmup', { min: 300, max: 5000 }],
    ['warm-up not whole', () => ({ warmup: '400.5' }), {}, 'warmup'],
    ['budget 0', () => ({ budget: '0' }), {}, 'budget'],
    ['size 4.99', () => ({ size: '4.99' }), {}, 'size', { min: 5 }],
    ['positions 21', () => ({ positions: '21' }), {}, 'positions'],
    ['leverage above the level', () => ({ leverage: '21' }), {}, 'leverage', { max: 20 }],
    ['leverage without a level', () => ({ leverage: '0' }), { levelMaxLeverage: null }, 'leverage', { max: 1 }],
    ['entries 201', () => ({ opens: '201' }), {}, 'opens', { max: 200 }],
    ['stop 51', () => ({ stop: '51' }), {}, 'stop', { min: 0.1, max: 50 }],
    ['take profit 0.05', () => ({ target: '0.05' }), {}, 'target', { min: 0.1, max: 1000 }],
    ['stop off without an input', () => ({ stop: '0' }), {}, 'stopRequired'],
    ['take profit off without an input', () => ({ target: '0' }), {}, 'targetRequired'],
    ['Live with the stop read from an input only', () => ({ stop: '0', stopInput: 'Stop %' }), { live: true }, 'liveStop'],
    ['stale 14', () => ({ stale: '14' }), {}, 'stale', { min: 15, max: 300 }],
    ['guard 0', () => ({ guard: '0' }), {}, 'guard', { max: 10 }],
    ['guard 10.01', () => ({ guard: '10.01' }), {}, 'guard'],
  ])('%s', (_, patch, c, key, values) => {
    const f = good();
    const r = validatePineForm({ ...f, ...patch(f) }, ctx(c));
    expect(r?.key).toBe(`botsPine.error.${key}`);
    if (values) expect(r?.values).toEqual(values);
  });

  it('passes a complete form, also Live with a stop and a level of 125x', () => {
    expect(validatePineForm(good(), ctx())).toBeNull();
    expect(validatePineForm({ ...good(), leverage: '125' }, ctx({ live: true, levelMaxLeverage: 125 }))).toBeNull();
    expect(validatePineForm({ ...good(), stop: '0', stopInput: 'Stop %', target: '0', targetInput: 'Length' }, ctx())).toBeNull();
  });
});

describe('pineForm', () => {
  it.each<[string, BotConfigLike | null, string, string]>([
    ['no saved bot', null, '2', '4'],
    ['saved stop null (off)', botConfig({ kind: 'pine', pine: pineSettings({ stopPct: null, takeProfitPct: null }) }), '0', '0'],
    ['stop off, target saved', botConfig({ kind: 'pine', pine: pineSettings({ stopPct: null, takeProfitPct: 7.5 }) }), '0', '7.5'],
    ['no Pine section', botConfig({ kind: 'pine', pine: null }), '2', '4'],
  ])('%s', (_, saved, stop, target) => {
    const f = pineForm(saved, L);
    expect([f.stop, f.target]).toEqual([stop, target]);
  });

  it('reads the saved settings, the defaults elsewhere', () => {
    const f = pineForm(botConfig({ kind: 'pine', maxPositions: 5, leverage: 2, pine: pineSettings({ name: 'Mine', symbols: ['BTCUSDT', 'ETHUSDT'], triggers: { a: 'sell' }, inputs: { '0': 20 } }) }), L);
    expect(f).toMatchObject({ name: 'Mine', pairs: 'BTCUSDT, ETHUSDT', triggers: { a: 'sell' }, inputs: { '0': '20' }, positions: '5', leverage: '2' });
    expect(pineForm(null, L)).toMatchObject({ name: 'Pine', timeframe: '1h', warmup: '1000', budget: '100', size: '50', opens: '20', stale: '60', guard: '0.5' });
  });
});

describe('buildPineConfig', () => {
  const base = botConfig({ kind: 'pine', pine: pineSettings({ scriptHash: 'old' }) });

  it('saves only inputs that differ from their defaults, and only mapped triggers the script has', () => {
    const f = { ...good(), inputs: { '0': '14', '1': '2', '2': true, '9': 3 }, triggers: { 'alert#0': 'buy', 'shape#1': 'ignore', 'alert#7': 'close' } } as PineForm;
    const c = buildPineConfig(f, base, reply, L);
    const pine = c.pine as Record<string, unknown>;
    expect(pine.inputs).toEqual({ '1': 2 });
    expect(pine.triggers).toEqual({ 'alert#0': 'buy' });
    expect(pine.scriptHash).toBe(reply.hash);
  });

  it('keeps every entry and the saved hash without a compiled reply', () => {
    const f = { ...good(), inputs: { '0': 14 }, triggers: { 'alert#7': 'close' } } as PineForm;
    const pine = buildPineConfig(f, base, null, L).pine as Record<string, unknown>;
    expect(pine.inputs).toEqual({ '0': 14 });
    expect(pine.triggers).toEqual({ 'alert#7': 'close' });
    expect(pine.scriptHash).toBe('old');
  });

  it('writes capital, pairs, exits off as null and blank inputs as null', () => {
    const f = { ...good(), pairs: 'btcusdt; ethusdt btcusdt', budget: '100', positions: '3', stop: '0', target: '3', stopInput: ' Stop % ', targetInput: ' ' };
    const c = buildPineConfig(f, base, reply, L);
    expect(c).toMatchObject({ kind: 'pine', exchangeId: 'binance', symbols: ['BTCUSDT', 'ETHUSDT'], sizing: 'fixed', capital: 33.33, maxPositions: 3, leverage: 3 });
    expect(c.pine).toMatchObject({ stopPct: null, takeProfitPct: 3, stopInput: 'Stop %', targetInput: null, warmupBars: 1000, staleS: 60, priceGuardPct: 0.5, name: 'Pine' });
  });
});

describe('triggerLabel', () => {
  it.each<[{ id: string; title?: string }, unknown]>([
    [{ id: 'alert#0', title: 'Long entry' }, 'Long entry'],
    [{ id: 'alert#0', title: '  ' }, { key: 'botsPine.trigger.alertN', values: { n: 1 } }],
    [{ id: 'shape#4' }, { key: 'botsPine.trigger.shapeN', values: { n: 5 } }],
    [{ id: 'alert#x' }, { key: 'botsPine.trigger.alertN', values: { n: 0 } }],
    [{ id: 'shape' }, { key: 'botsPine.trigger.shapeN', values: { n: 0 } }],
  ])('%j', (t, want) => {
    expect(triggerLabel(t)).toEqual(want);
  });
});

describe('inputs', () => {
  const inputs = pineInputs([
    ...reply.inputs,
    { id: 5, kind: 'color', title: 'c', defval: '#ff0000' },
    { id: 6, kind: 'source', title: 's', defval: 'close' },
    { id: 7, kind: 'string', title: 'm', defval: 'a', options: ['a', 'b'] },
    { id: 8, kind: 'float', title: 'f', defval: 1, options: [1, 2.5] },
  ]);
  const byId = (id: number) => inputs.find((i) => i.id === id)!;

  it('takes only well-formed entries', () => {
    expect(inputs.map((i) => i.id)).toEqual([0, 1, 2, 5, 6, 7, 8]);
  });

  it.each<[number, unknown, string | null]>([
    [0, '', 'number'],
    [0, '14.5', 'integer'],
    [0, '0', 'min'],
    [0, '201', 'max'],
    [0, '200', null],
    [1, '1.25', null],
    [2, 'yes', 'bool'],
    [5, '#12345', 'color'],
    [5, '#11223344', null],
    [6, 'hl2', null],
    [6, 'median', 'options'],
    [7, 3, 'text'],
    [7, 'c', 'options'],
    [8, '2.5', null],
    [8, '3', 'options'],
  ])('input %i = %j', (id, v, err) => {
    expect(inputError(byId(id), v, L)?.key ?? null).toBe(err && `botsPine.inputError.${err}`);
  });
});

describe('pair minimums', () => {
  it('names the pairs above the size, largest minimum first', () => {
    const mins = { BTCUSDT: 100, ETHUSDT: 20, SOLUSDT: 5.0000000005, XRPUSDT: 6 };
    expect(pairsBelowMinimum(mins, ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT'], 5)).toEqual({ pairs: ['BTCUSDT', 'ETHUSDT', 'XRPUSDT'], min: 100 });
    expect(pairsBelowMinimum(mins, ['SOLUSDT'], 5)).toBeNull();
    expect(parsePairs('btcusdt; ethusdt btcusdt')).toEqual(['BTCUSDT', 'ETHUSDT']);
  });

  it('budget floor: size 50 at 3x is 16.67, all three positions 50', () => {
    expect(budgetFloor(50, 3, 3, 20)).toEqual({ min: 16.67, full: 50, leverage: 3 });
    expect(budgetFloor(50, 30, 1, 20)).toEqual({ min: 2.5, full: 2.5, leverage: 20 });
    expect(budgetFloor(4, 3, 3, 20)).toBeNull();
  });
});

describe('pineOutcomeText', () => {
  const tr = new Translator({ en: en as never });
  const texts = {
    exists: (k: string) => tr.exists(k),
    t: (k: string, v?: Record<string, string | number>) => tr.t(k, v as Record<string, string>),
    errorText: (s: string) => errorText(tr, s),
  };
  it.each([
    ['pineBelowSymbolMinimum|BTCUSDT|100|50|50', 'Not executed · BTCUSDT needs at least 100\u00a0USDT per order; this entry was 50\u00a0USDT (size per entry 50\u00a0USDT)'],
    ['pineFlipOpenRefused|pinePositionsFull|3', `${en.errors.pineFlipOpenRefused} · ${en.errors.pinePositionsFull.replace('{{detail}}', '3')}`],
    ['pineFlipCloseFailed|pineSymbolHeldBy|strategy', `${en.errors.pineFlipCloseFailed} · Not opened · this pair is held by the DCA / Grid bot (one real position per pair)`],
    ['pineSymbolHeldBy|tradingview', `Not opened · this pair is held by the ${en.bots.kind.tradingview} bot (one real position per pair)`],
    ['pineHalted|3', 'New entries stopped after 3 failed runs in a row'],
    ['liveOrderFailed|-2019', 'Real order failed (-2019)'],
    ['somethingNew', 'somethingNew'],
  ])('%s', (raw, want) => {
    expect(pineOutcomeText(texts, raw)).toBe(want);
  });

  it('a pending order chains the outcome behind it', () => {
    expect(pineOutcomeText(texts, 'livePending|opened')).toBe('Order outcome unknown · being looked up, never sent again · Opened');
    expect(pineOutcomeText(texts, 'livePending|pineFlipCloseFailed|x')).toBe(`Order outcome unknown · being looked up, never sent again · ${en.errors.pineFlipCloseFailed} · x`);
    expect(pineOutcomeText(texts, 'flipped')).toBe('Reversed · closed, then opened');
  });
});
