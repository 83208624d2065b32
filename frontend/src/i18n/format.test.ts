import { describe, expect, it } from 'vitest';
import {
  formatAge, formatFixed, formatLatency, formatMinutes, formatNumber, formatPercent, formatPrice, formatSigned,
  formatSignedPercent, formatSignedUsdt, formatUsdt, formatValue, formatWhen, keepFigures, priceDigits, roundTo, toneOf,
} from './format';

const L = 'en-US';

describe('numbers', () => {
  it.each([
    [1.125, 2, 1.13],
    [-0.004, 2, 0],
    [2.5, 0, 3],
    [-2.5, 0, -2],
  ])('roundTo(%d, %d)', (x, n, r) => {
    expect(Object.is(roundTo(x, n), r)).toBe(true);
  });
  it('signs', () => {
    expect(formatSigned(0.004, L, 2)).toBe('0.00');
    expect(formatSigned(-1.25, L, 2)).toBe('−1.25');
    expect(formatSignedPercent(1.5, L)).toBe('+1.50%');
    expect(formatSignedUsdt(-3, L)).toBe('−3.00\u00a0USDT');
    expect(formatSigned(NaN, L, 2)).toBe('—');
  });
  it('plain amounts', () => {
    expect(formatPercent(12.345, L)).toBe('12.35%');
    expect(formatUsdt(1234.5, L)).toBe('1,234.50\u00a0USDT');
    expect(formatNumber(Infinity, L)).toBe('—');
    expect(formatUsdt(null, L)).toBe('—');
  });
  it('writes every negative figure with the true minus sign', () => {
    expect(formatPercent(-15, L, 0)).toBe('−15%');
    expect(formatNumber(-1234.5, 'ru-RU')).toBe('−1\u00a0234,5');
    expect(formatUsdt(-2, 'tr-TR')).toBe('−2,00\u00a0USDT');
    expect(formatPrice(-0.5, L)).toBe('−0.5000');
  });
  it('fixed decimals in the locale\'s marks', () => {
    expect(formatFixed(1.125, L, 2)).toBe('1.13');
    expect(formatFixed(12345.25, 'ru-RU', 1)).toBe('12\u00a0345,3');
    expect(formatFixed(0.5, 'pt-BR')).toBe('0,50');
    expect(formatFixed(null, L)).toBe('—');
  });
  it('tones', () => {
    expect(toneOf(0.004)).toBe('flat');
    expect(toneOf(0.005)).toBe('up');
    expect(toneOf(-1)).toBe('down');
    expect(toneOf(undefined)).toBe('flat');
    expect(formatValue(NaN, L)).toEqual({ text: '—', tone: 'flat' });
    expect(formatValue(2, L, 1, 'percent')).toEqual({ text: '+2.0%', tone: 'up' });
  });
});

describe('figures kept whole', () => {
  const WJ = '\u2060';
  it.each([
    ['günlük stop −%2', `günlük stop −${WJ}%2`],
    ['BTC %−20', `BTC %${WJ}−20`],
    ['BTC %+5,5 ve -%1', `BTC %${WJ}+5,5 ve -${WJ}%1`],
    ['stop −2% · +%0,5', `stop −2% · +${WJ}%0,5`],
    ['−%, %−, 5%', '−%, %−, 5%'],
    ['−2,5%', '−2,5%'],
  ])('%s', (text, kept) => {
    expect(keepFigures(text)).toBe(kept);
  });
});

describe('prices', () => {
  it.each([
    [0.000123, 7],
    [0.5, 4],
    [25000, 0],
    [12.3, 2],
    [0, 2],
    [NaN, 2],
    [1e-20, 16],
  ])('priceDigits(%d)', (x, d) => {
    expect(priceDigits(x)).toBe(d);
  });
  it('formats with those digits', () => {
    expect(formatPrice(25000.4, L)).toBe('25,000');
    expect(formatPrice(0.5, L)).toBe('0.5000');
  });
});

describe('durations', () => {
  it('minutes', () => {
    expect(formatMinutes(3_780_000)).toBe('1h3m');
    expect(formatMinutes(0)).toBe('0m');
    expect(formatMinutes(-5)).toBe('0m');
    expect(formatMinutes(3_780_000, L)).toBe('1 hr 3 min');
    expect(formatMinutes(300_000, L)).toBe('5 min');
  });
  it('ages', () => {
    expect(formatAge(59.9, L)).toBe('59 sec');
    expect(formatAge(3600, L)).toBe('1 hr');
    expect(formatAge(-5, L)).toBe('0 sec');
    expect(formatAge(90_000, L)).toBe('1 day');
  });
  it('latencies', () => {
    expect(formatLatency(1234, L)).toBe('1.2 sec');
    expect(formatLatency(999.6, L)).toBe('1,000 ms');
    expect(formatLatency(42, L)).toBe('42 ms');
  });
  it('times', () => {
    const now = new Date(2026, 5, 10, 15, 0).getTime();
    expect(formatWhen(new Date(2026, 5, 10, 9, 5).getTime(), L, now)).toBe('09:05 AM');
    expect(formatWhen(new Date(2025, 0, 2, 9, 5).getTime(), L, now)).toContain('2025');
    expect(formatWhen(NaN, L, now)).toBe('—');
  });
});
