import { describe, expect, it } from 'vitest';
import { applySuggestion } from './GridSuggest';
import { dcaConfig, gridConfig } from './fixtures';

describe('grid suggestion', () => {
  it('applies a relative range, the interval count and geometric spacing, nothing else', () => {
    const g = gridConfig({ params: { ...(gridConfig().params as object), range: { type: 'absolute', lower: 1, upper: 2 }, spacing: 'arith', stopOutPct: 3 } as never });
    const s = { price: 100, lowerPct: 6.5, upperPct: 7.25, nGrids: 24, stepPct: 0.5, netPerGridPct: 0.3, atrHourPct: 0.4, atrDayPct: 3, windowLow: 90, windowHigh: 110 };
    const out = applySuggestion(g, s);
    expect(out.params).toMatchObject({ range: { type: 'relative', lowerPct: 6.5, upperPct: 7.25 }, nGrids: 24, spacing: 'geom', stopOutPct: 3 });
    expect({ ...out, params: null }).toEqual({ ...g, params: null });
    expect(applySuggestion(dcaConfig(), s)).toEqual(dcaConfig());
  });
});
