import { describe, expect, it } from 'vitest';
import { bpsText, delayText, feesText, kindKey, matchedText, slippageTone } from './realVsPaper';

describe('the real vs paper summary', () => {
  it.each([
    [7.4237, '+7.4 bps', 'down'],
    [-2.04, '−2.0 bps', 'up'],
    [0.04, '0.0 bps', 'flat'],
    [null, '—', 'flat'],
  ] as const)('slippage %s reads %s in the %s tone (a cost is a loss)', (bps, text, tone) => {
    expect(bpsText(bps, 'en')).toBe(text);
    expect(slippageTone(bps)).toBe(tone);
  });

  it('rounds the delay to whole seconds and counts every real fill once', () => {
    expect(delayText(4.6, 'en')).toBe('5 s');
    expect(delayText(null, 'en')).toBe('—');
    expect(matchedText({ matched: 2, unmatched: 1 })).toBe('2 / 3');
    expect(matchedText({ matched: 0, unmatched: 0 })).toBe('0 / 0');
  });

  it('shows the estimated fees as a cost', () => {
    expect(feesText(0.31025, 'en')).toBe('−0.31\u00a0USDT');
    expect(feesText(0, 'en')).toBe('0.00\u00a0USDT');
  });

  it('labels the four fill kinds and leaves an unknown one as it is', () => {
    expect(['open', 'reduce', 'close', 'external'].map(kindKey)).toEqual([
      'strategy.realVsPaper.kind.open',
      'strategy.realVsPaper.kind.reduce',
      'strategy.realVsPaper.kind.close',
      'strategy.realVsPaper.kind.external',
    ]);
    expect(kindKey('funding')).toBeNull();
  });
});
