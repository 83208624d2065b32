import { describe, expect, it } from 'vitest';
import { capNumberText, formatLocaleNumber, parseLocaleNumber } from './numbers';
import { checkNumber } from '../widgets/fields';

describe('parseLocaleNumber', () => {
  it.each([
    ['en-US', '1,234.5', 1234.5],
    ['en-US', '1234,5', 1234.5],
    ['en-US', '1,23', 1.23],
    ['en-US', ' 12 ', 12],
    ['en-US', '.5', 0.5],
    ['en-US', '5.', 5],
    ['en-US', '-1,234', -1234],
    ['ru-RU', '1\u00a0234,5', 1234.5],
    ['ru-RU', '1 234,5', 1234.5],
    ['ru-RU', '0,5', 0.5],
  ])('%s %j → %d', (locale, text, n) => {
    expect(parseLocaleNumber(text, locale)).toBe(n);
  });
  it.each(['12a', '', '  ', '1.2.3', '1,2,3', '--1'])('%j is not a number', (text) => {
    expect(parseLocaleNumber(text, 'en-US')).toBeNaN();
  });
});

describe('formatLocaleNumber', () => {
  it('writes plain decimals in the locale mark', () => {
    expect(formatLocaleNumber(1e-7, 'en-US')).toBe('0.0000001');
    expect(formatLocaleNumber(1.5e21, 'en-US')).toBe('1500000000000000000000');
    expect(formatLocaleNumber(0.5, 'ru-RU')).toBe('0,5');
    expect(formatLocaleNumber(1234.5, 'en-US')).toBe('1234.5');
    expect(formatLocaleNumber(null, 'en-US')).toBe('');
    expect(formatLocaleNumber(NaN, 'en-US')).toBe('');
  });
});

describe('checked number field', () => {
  it('passes only valid values on', () => {
    expect(checkNumber('2.5', 'en-US', true)).toBeNull();
    expect(checkNumber('3', 'en-US', true)).toBe(3);
    expect(checkNumber('-1', 'en-US', false)).toBeNull();
    expect(checkNumber('11', 'en-US', false, 10)).toBeNull();
    expect(checkNumber('0,5', 'ru-RU', false)).toBe(0.5);
  });
});

describe('capNumberText', () => {
  it.each([
    ['3', 2, 'en-US', '2'],
    ['2', 2, 'en-US', '2'],
    ['1', 2, 'en-US', '1'],
    ['2,5', 2, 'ru-RU', '2'],
    ['1,5', 2.5, 'ru-RU', '1,5'],
    ['', 2, 'en-US', ''],
    ['x', 2, 'en-US', 'x'],
  ])('%s under %d in %s reads %s', (text, max, locale, shown) => {
    expect(capNumberText(text, max, locale)).toBe(shown);
  });
});
