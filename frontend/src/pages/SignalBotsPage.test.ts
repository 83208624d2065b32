import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { errorText } from '../lib/errors';
import { skipText } from './SignalBotsPage';

const text = (reason: string, detail: string) =>
  skipText((k, v) => translator.t(k, v), (k) => translator.exists(k), (s) => errorText(translator, s), { reason, detail, atMs: 0, symbol: 'SOLUSDT' });

describe('skip texts', () => {
  it('reads a veto count and id, and a plain detail', () => {
    expect(text('vetoClosed', '2|btc_extreme_move_down')).toBe('Closed by veto (2): BTC extreme move down');
    expect(text('belowExchangeMinimum', '3.2')).toBe('Order under the exchange minimum (3.2\u00a0USDT)');
    expect(text('someNewReason', 'x')).toBe('someNewReason: x');
  });
});
