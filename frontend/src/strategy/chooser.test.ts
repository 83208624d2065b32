import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { botsText, firstProven, presetCounts, venuesPending } from './chooser';
import { preset } from './fixtures';

const t = (k: string, v?: Record<string, string | number>) => translator.t(k, v);

describe('new-bot chooser', () => {
  it('names the venues still waiting', () => {
    expect(venuesPending(['binance'])).toEqual(['Bybit', 'OKX']);
    expect(venuesPending(['binance', 'bybit', 'okx'])).toEqual([]);
    expect(venuesPending(['okx'])).toEqual(['Bybit']);
  });
  it('counts proven and experimental templates per type; only a passed safe preset opens from the DCA card', () => {
    const list = [preset('dca_long_classic', { verdict: 'failed' }), preset('dca_long_safe'), preset('dca_long_quick'), preset('grid_neutral', {}, 'grid')];
    expect(presetCounts(list, 'dca')).toEqual({ proven: 1, experimental: 2 });
    expect(presetCounts(list, 'grid')).toEqual({ proven: 0, experimental: 1 });
    expect(firstProven(list, 'dca')?.id).toBe('dca_long_safe');
    expect(firstProven(list, 'grid')).toBeUndefined();
  });
  it('shows the bots of a type', () => {
    expect(botsText({ total: 0, running: 0, live: 0 }, t)).toBe('None yet');
    expect(botsText({ total: 3, running: 1, live: 0 }, t)).toBe('3 · running 1');
    expect(botsText({ total: 3, running: 1, live: 2 }, t)).toBe('3 · running 1 · 2 LIVE');
  });
});
