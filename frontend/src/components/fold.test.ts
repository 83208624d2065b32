import { describe, expect, it } from 'vitest';
import { allowedLevels, chooseFoldLevel } from './fold';

const base = { title: 200, summary: 0, secondary: 150, primary: 100, more: 30, gap: 8 };

describe('fold level', () => {
  it.each([
    [1000, 0],
    [200 + 158 + 108, 0],
    [200 + 158 + 108 - 1, 1],
    [200 + 38 + 108, 1],
    [200 + 38 + 108 - 1, 2],
    [10, 2],
  ])('available %d gives level %d', (available, level) => {
    expect(chooseFoldLevel({ ...base, available })).toBe(level);
  });
  it('folds secondary actions before the primary one', () => {
    expect(chooseFoldLevel({ ...base, available: 400 })).toBe(1);
  });
  it('without a primary action the last level is 1', () => {
    expect(allowedLevels(true, false)).toEqual([0, 1]);
    expect(chooseFoldLevel({ ...base, primary: 0, available: 10 })).toBe(1);
  });
  it('counts the summary button', () => {
    expect(chooseFoldLevel({ ...base, summary: 32, available: 200 + 158 + 108 })).toBe(1);
  });
  it('counts pinned actions at every level', () => {
    expect(chooseFoldLevel({ ...base, pinned: 92, available: 200 + 158 + 108 + 100 })).toBe(0);
    expect(chooseFoldLevel({ ...base, pinned: 92, available: 200 + 158 + 108 + 99 })).toBe(1);
    expect(chooseFoldLevel({ ...base, pinned: 92, available: 200 + 38 + 108 + 99 })).toBe(2);
  });
});
