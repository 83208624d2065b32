import { describe, expect, it } from 'vitest';
import { highlightedItem, navMode, parseHash, pathWithQuery, routeTable } from './routes';

describe('route table', () => {
  it('has 27 routes with unique ids', () => {
    expect(routeTable).toHaveLength(27);
    expect(new Set(routeTable.map((r) => r.id)).size).toBe(27);
  });
  it.each([
    ['#/dashboard', 'dashboard', {}],
    ['#/bots/new', 'botNew', {}],
    ['#/bots/abc', 'botDetail', { botId: 'abc' }],
    ['#/bots/dca/', 'dcaBots', {}],
    ['#/bots/dca/new', 'dcaNew', {}],
    ['#/bots/grid/new', 'gridNew', {}],
    ['#/bots/signal-futures?tab=deals', 'botDetail', { botId: 'signal-futures' }],
    ['#/presets/dca%20long', 'presetDetail', { presetId: 'dca long' }],
    ['#/presets/%E0%A4', 'notFound', {}],
    ['#/backtest/r1', 'backtestReport', { runId: 'r1' }],
    ['#/accounts', 'accounts', {}],
    ['#/settings?tab=keys', 'settings', {}],
    ['#/nowhere', 'notFound', {}],
    ['#/bots/a/b', 'notFound', {}],
    ['#/not-found', 'notFound', {}],
    ['', 'notFound', {}],
  ])('%s', (hash, id, params) => {
    const r = parseHash(hash);
    expect(r.id).toBe(id);
    expect(r.params).toEqual(params);
  });
  it('keeps the query and the path', () => {
    const r = parseHash('#/signals/?q=btc&dir=long');
    expect(r.path).toBe('/signals');
    expect(r.query.get('q')).toBe('btc');
  });
  it('builds query strings from non-empty values', () => {
    expect(pathWithQuery('/bots/dca/new', { preset: 'p1', from: '', symbol: null })).toBe('/bots/dca/new?preset=p1');
    expect(pathWithQuery('/x', {})).toBe('/x');
  });
});

describe('highlighted item', () => {
  const kind = (id: string) => ({ s1: 'dca', s2: 'grid' })[id];
  it.each([
    ['#/bots/s1', '/bots', 'bots'],
    ['#/bots/s1', '/bots/dca', 'dcaBots'],
    ['#/bots/s2', null, 'gridBots'],
    ['#/bots/signal-spot', null, 'signalBots'],
    ['#/bots/unknown', null, 'bots'],
    ['#/bots/dca/new', null, 'dcaBots'],
    ['#/presets/x', null, 'presets'],
    ['#/backtest/x', null, 'backtest'],
    ['#/accounts', null, 'settings'],
    ['#/nowhere', null, null],
    ['#/risk', null, 'risk'],
  ])('%s from %s', (hash, from, item) => {
    expect(highlightedItem(parseHash(hash), from, kind)).toBe(item);
  });
});

describe('nav mode', () => {
  it.each([
    [800, false, false, 'drawer'],
    [1000, false, false, 'rail'],
    [1000, true, false, 'expanded'],
    [1400, false, false, 'expanded'],
    [1400, true, true, 'rail'],
    [1279, false, true, 'rail'],
  ])('%d px pinned %s collapsed %s', (w, p, c, mode) => {
    expect(navMode(w, p, c)).toBe(mode);
  });
});
