import { describe, expect, it } from 'vitest';
import { Translator, interpolate } from './core';
import { detectLanguage, localeFor, lookupChain, menuEntry, resolvedLanguage } from './languages';

describe('lookupChain', () => {
  it.each([
    ['pt-PT', ['pt-PT', 'pt', 'pt-BR', 'en']],
    ['pt-br', ['pt-BR', 'pt', 'en']],
    ['es-MX', ['es-MX', 'es', 'en']],
    ['tr', ['tr', 'en']],
    ['en', ['en']],
    ['de-DE', ['en']],
  ])('%s', (code, chain) => {
    expect(lookupChain(code)).toEqual(chain);
  });
});

describe('detectLanguage', () => {
  it.each([
    [null, ['pt-PT'], 'pt-PT'],
    [null, ['de-DE'], 'en'],
    ['ru', ['es'], 'ru'],
    ['fr', ['es-MX', 'en'], 'es-MX'],
    [null, [], 'en'],
    [null, ['de', 'tr-TR'], 'tr-TR'],
  ])('stored %s, system %j', (stored, system, chosen) => {
    expect(detectLanguage(stored, system)).toBe(chosen);
  });
});

describe('resolved language and locale', () => {
  const has = (c: string) => ['en', 'pt-BR', 'es', 'ru'].includes(c);
  it.each([
    ['pt-PT', 'pt-BR'],
    ['es-MX', 'es'],
    ['de', 'en'],
    ['tr', 'en'],
  ])('%s resolves to %s', (code, resolved) => {
    expect(resolvedLanguage(code, has)).toBe(resolved);
  });
  it('gives locales', () => {
    expect(localeFor('pt')).toBe('en-US');
    expect(localeFor('pt-BR')).toBe('pt-BR');
    expect(localeFor('ru')).toBe('ru-RU');
    expect(menuEntry('pt-BR').endonym).toBe('Português (Brasil)');
  });
});

describe('Translator', () => {
  const tr = new Translator({
    en: { a: { b: 'English {{x}}' }, only: 'only en' },
    'pt-BR': { a: { b: 'Português {{x}}' } },
  });
  it('walks the chain, then the default, then the key', () => {
    tr.setLanguage('pt-PT');
    expect(tr.t('a.b', { x: 1 })).toBe('Português 1');
    expect(tr.t('only')).toBe('only en');
    expect(tr.t('missing.key', { defaultValue: 'code' })).toBe('code');
    expect(tr.t('missing.key')).toBe('missing.key');
    expect(tr.exists('only')).toBe(true);
    expect(tr.exists('missing.key')).toBe(false);
    expect(tr.resolved).toBe('pt-BR');
    expect(tr.locale).toBe('pt-BR');
  });
  it('does not escape values and keeps unfilled placeholders', () => {
    expect(interpolate('<{{a}}> {{b}}', { a: '<b>&' })).toBe('<<b>&> {{b}}');
    expect(interpolate('{{count}} min', { count: 0 })).toBe('0 min');
  });
  it('puts numbers in with the locale\'s marks, grouping and minus sign', () => {
    expect(interpolate('{{p}} of {{n}}', { p: 0.0039, n: 12500 }, 'ru-RU')).toBe('0,0039 of 12\u00a0500');
    expect(interpolate('{{p}} of {{n}}', { p: 0.0039, n: 1250000 }, 'hi-IN')).toBe('0.0039 of 12,50,000');
    expect(interpolate('stop {{x}}%', { x: -15 }, 'en-US')).toBe('stop −15%');
    expect(interpolate('{{d}} days, {{s}}', { d: 8.5, s: '8.5' }, 'pt-BR')).toBe('8,5 days, 8.5');
    expect(interpolate('{{x}}', { x: Number.NaN }, 'ru-RU')).toBe('NaN');
  });
  it('keeps a figure of the Turkish order on one line, its value put in or written in the text', () => {
    const turkish = new Translator({ en: { stop: 'stop -{{x}}%', move: 'BTC {{m}}%' }, tr: { stop: 'stop −%{{x}}', move: 'BTC %{{m}}' } });
    turkish.setLanguage('tr');
    expect(turkish.t('stop', { x: 2 })).toBe('stop −\u2060%2');
    expect(turkish.t('move', { m: '−20' })).toBe('BTC %\u2060−20');
    turkish.setLanguage('en');
    expect(turkish.t('stop', { x: 2 })).toBe('stop -2%');
  });
});
