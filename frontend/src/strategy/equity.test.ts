import { describe, expect, it } from 'vitest';
import { equityGeometry } from './EquityChart';

describe('equity chart', () => {
  it('a flat series at the budget lies on the bottom, with the base line', () => {
    expect(equityGeometry([{ ts: 1, equity: 100 }, { ts: 2, equity: 100 }], 100)).toEqual({ line: '0.000,100.000 100.000,100.000', baseY: 100 });
  });
  it('spans the budget and the equities; one point draws nothing', () => {
    const g = equityGeometry([{ ts: 0, equity: 90 }, { ts: 5, equity: 110 }, { ts: 10, equity: 100 }], 100);
    expect(g).toEqual({ line: '0.000,100.000 50.000,0.000 100.000,50.000', baseY: 50 });
    expect(equityGeometry([{ ts: 0, equity: 90 }], 100)).toBeNull();
    expect(equityGeometry([{ ts: 3, equity: 90 }, { ts: 3, equity: 95 }], 100)?.line).toBe('0.000,100.000 0.000,50.000');
  });
});
