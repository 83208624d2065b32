import { describe, expect, it } from 'vitest';
import { fitToLevel } from './levelFit';
import { marginPerPosition } from '../tv/form';

describe('fitToLevel', () => {
  it.each([
    // leverage, budget, positions, level cap, capital cap, locale → leverage, budget
    ['3', '100', '3', 2, 20, 'en-US', '2', '60'],
    ['2', '50', '3', 2, 20, 'en-US', '2', '50'],
    ['3', '100', '3', 5, 40, 'en-US', '3', '100'],
    ['3', '100', '3', 2, 0.5, 'en-US', '2', '1.5'],
    ['3', '100', '3', 2, 19.7, 'ru-RU', '2', '57'],
    ['3', '100', '3', 2, 0.55, 'ru-RU', '2', '1,65'],
    ['3', '100', '', 2, 20, 'en-US', '2', '100'],
    ['x', '100', '3', 2, null, 'en-US', 'x', '100'],
    ['3', '100', '3', null, null, 'en-US', '3', '100'],
  ])('%s x, %s over %s positions, caps %s x and %s', (leverage, budget, positions, lev, cap, locale, levShown, budgetShown) => {
    expect(fitToLevel({ leverage, budget, positions }, lev, cap, locale)).toEqual({ leverage: levShown, budget: budgetShown });
  });
  it('gives a capital per position within the cap', () => {
    for (const cap of [20, 19.99, 7.3, 0.37, 123.45])
      for (const positions of [1, 3, 7, 20]) {
        const { budget } = fitToLevel({ leverage: '1', budget: '100000', positions: String(positions) }, 2, cap, 'en-US');
        expect(marginPerPosition(Number(budget), positions)).toBeLessThanOrEqual(cap);
      }
  });
});
