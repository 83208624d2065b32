import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { errorText } from '../lib/errors';
import { outcomeFalls, tvOutcomeText, type OutcomeTexts } from './outcome';

const tx: OutcomeTexts = {
  t: (k, v) => translator.t(k, v),
  exists: (k) => translator.exists(k),
  errorText: (s) => errorText(translator, s),
};
const text = (k: string, v?: Record<string, string>) => translator.t(k, v);

describe('tvOutcomeText', () => {
  it.each([
    ['opened', 'Opened'],
    ['tvPriceMoved|0.8%', "Not executed · price moved 0.8% from the alert's price"],
    ['tvBelowSymbolMinimum|ETHUSDT|20.5|10|50', 'Not executed · ETHUSDT needs at least 20.5\u00a0USDT per order; this alert asked for 10\u00a0USDT (max size 50\u00a0USDT)'],
    ['tvSymbolHeldBy|strategy', 'Not opened · this pair is held by the DCA / Grid bot (one real position per pair)'],
    ['tvCloseNotOwn|futures', 'Not closed · this pair is held by the Futures bot, not the TradingView bot'],
    ['stopPassed', text('positions.newTrade.refusal.stopPassed')],
    ['belowExchangeMinimum|5', 'Order under the exchange minimum (5\u00a0USDT)'],
    ['vaultLocked', text('errors.vaultLocked')],
    ['someNewCode|x', 'someNewCode|x'],
  ])('%s', (outcome, expected) => {
    expect(tvOutcomeText(outcome, tx)).toBe(expected);
  });

  it('reads a chained detail as an outcome of its own', () => {
    expect(tvOutcomeText('livePending|tvFlipCloseFailed', tx)).toBe(
      'Order outcome unknown · being looked up, never sent again · Reversal stopped · the close did not complete, nothing opened',
    );
    expect(tvOutcomeText('tvFlipOpenRefused|tvPositionsFull|3', tx)).toBe(
      "Reversal: closed, the new position was refused · The bot's position cap is full (3)",
    );
    expect(tvOutcomeText('livePending', tx)).toBe('Order outcome unknown · being looked up, never sent again');
  });

  it('marks all but the successful outcomes as falling', () => {
    expect(['received', 'opened', 'closed', 'flipped', 'tvTestOnly'].map(outcomeFalls)).toEqual([false, false, false, false, false]);
    expect(outcomeFalls('tvExpired')).toBe(true);
    expect(outcomeFalls('livePending|opened')).toBe(true);
  });
});
