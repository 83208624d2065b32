import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { budgetFigures, strategyErrorText } from './strategyErrors';

describe('strategy error texts', () => {
  it('reads the budget cap pieces, a detail, a default code and an unknown code', () => {
    expect(strategyErrorText(translator, 'budgetCapReached|500|120.5|1000', 'botUnknown')).toBe(
      'Over the DCA/Grid budget cap: 120.5\u00a0USDT free of 1000\u00a0USDT. Raise the simulated balance or the risk level on Risk & safety.',
    );
    expect(strategyErrorText(translator, null, 'botUnknown')).toBe(translator.t('strategy.errors.botUnknown'));
    expect(strategyErrorText(translator, { message: 'someNewCode|x' }, 'botUnknown')).toBe('someNewCode|x');
  });
});

describe('budget and breaker figures', () => {
  it('free under the cap, the drop from the peak and the meter', () => {
    const f = budgetFigures({ balance: 1000, budgetCapPct: 50, reservedBudget: 600, breakerBudget: 400, portfolioDdPct: 10, peakPnlQuote: 30, pnlQuote: -20 });
    expect(f).toEqual({ capAmount: 500, free: 0, breakerAmount: 40, drop: 50, meter: 1 });
    expect(budgetFigures({ balance: 1000, budgetCapPct: 50, reservedBudget: 0, breakerBudget: 0, portfolioDdPct: 0, peakPnlQuote: 0, pnlQuote: 0 }).meter).toBeNull();
  });
});
