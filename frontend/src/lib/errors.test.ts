import { describe, expect, it } from 'vitest';
import { Translator } from '../i18n/core';
import en from '../i18n/en.json';
import ru from '../i18n/ru.json';
import { errorMessage, errorText, splitError } from './errors';

const tr = new Translator({ en: en as never, ru: ru as never });

describe('splitError', () => {
  it.each([
    ['vaultLocked', 'vaultLocked', ''],
    ['requestFailed|503', 'requestFailed', '503'],
    ['serverRejected|a|b', 'serverRejected', 'a|b'],
    ['  liveConfirmRequired | LIVE ', 'liveConfirmRequired', 'LIVE'],
    ['|x', '', 'x'],
  ])('%j', (s, code, detail) => {
    expect(splitError(s)).toEqual({ code, detail });
  });
});

describe('errorText', () => {
  it.each([
    ['requestFailed|503', 'Request failed. (503)'],
    ['liveConfirmRequired|LIVE', 'Type LIVE to confirm.'],
    ['storeSchemaNewer|7', 'Local data was written by a newer Velmora (schema 7). Install that version; nothing was changed.'],
    ['vaultLocked', 'The vault is locked. Unlock it first.'],
    ['updateCheckFailed|dns error', 'Could not check for updates. (dns error)'],
    ['pineHalted|3', 'New entries stopped after 3 failed runs in a row'],
    [
      'credentialExchangeTaken|Main',
      'This exchange already has a stored key, "Main". Renew that key with the new one, or remove it first.',
    ],
    ['binanceRefused|-2015 Invalid API-key', 'The exchange refused it: -2015 Invalid API-key'],
    ['closeAllPartial|BTCUSDT, ETHUSDT', 'Close all did not close every position. Still open: BTCUSDT, ETHUSDT. Check the list and close them again, or on the exchange.'],
    ['serverRejected|a|b', 'Ostrel refused the request: a|b'],
    [' vaultLocked ', 'The vault is locked. Unlock it first.'],
    ['noSuchCode|7', 'noSuchCode|7'],
    ['noSuchCode', 'noSuchCode'],
    ['', ''],
    ['|vaultLocked', '|vaultLocked'],
    ['Command strategy_list not found', 'Command strategy_list not found'],
  ])('%j', (s, shown) => {
    expect(errorText(tr, s)).toBe(shown);
  });

  describe('in Russian', () => {
    const russian = (code: string) => (ru as { errors: Record<string, string> }).errors[code];
    it.each([
      ['pineHalted|3', 'Новые входы остановлены после 3 неудачных запусков подряд'],
      ['credentialExchangeTaken|Main', russian('credentialExchangeTaken').replace('{{detail}}', 'Main')],
      ['serverRejected|a|b', russian('serverRejected').replace('{{detail}}', 'a|b')],
      [' vaultLocked ', russian('vaultLocked')],
      ['updateCheckFailed|dns error', `${russian('updateCheckFailed')} (dns error)`],
      ['noSuchCode|7', 'noSuchCode|7'],
    ])('%j', (s, shown) => {
      tr.setLanguage('ru');
      try {
        expect(errorText(tr, s)).toBe(shown);
      } finally {
        tr.setLanguage('en');
      }
    });
  });
});

describe('errorMessage', () => {
  it.each([
    ['vaultLocked', 'The vault is locked. Unlock it first.'],
    [new Error('requestFailed|500'), 'Request failed. (500)'],
    [{ message: 'vaultLocked' }, 'The vault is locked. Unlock it first.'],
    // an unknown command is an ordinary failure with the dispatcher's text
    [new Error('Command market_trend not found'), 'Command market_trend not found'],
    ['   ', 'fallback'],
    [new Error(''), 'fallback'],
    [42, 'fallback'],
    [null, 'fallback'],
    [undefined, 'fallback'],
  ])('%j', (r, shown) => {
    expect(errorMessage(tr, r, 'fallback')).toBe(shown);
  });
});

describe('the errors namespace', () => {
  it('holds every code once, none empty', () => {
    const codes = Object.keys((en as { errors: Record<string, string> }).errors);
    expect(codes).toHaveLength(265);
    for (const c of codes) expect(tr.t(`errors.${c}`)).not.toBe('');
  });
});
