import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import type { BotStatus, Credential } from '../lib/commands';
import { dcaConfig, gridConfig, preset } from './fixtures';
import { loadStart, readQuery, strategyBlockers, liveVenue } from './newStrategy';

const t = (k: string, v?: Record<string, string | number>) => translator.t(k, v);
const errText = (e: unknown) => String(e);

const btc = preset('dca_long_btc', { universe: { rule: 'btcOnly', topN: 1, rankFrom: 1, volumeWindowDays: 30, reselect: 'monthly', exclude: [] }, config: dcaConfig({ name: 'BTC' }) });
const classic = preset('dca_long_classic', { config: dcaConfig({ name: 'Classic', symbol: 'ETHUSDT' }) });
const deps = (over = {}) => ({
  presets: async () => [btc, classic],
  detail: async () => ({ config: dcaConfig({ name: 'y'.repeat(40), presetId: 'gone' }) }),
  defaults: async () => dcaConfig({ name: '' }),
  botCount: 3,
  ...over,
});
const q = (s: string) => readQuery(new URLSearchParams(s));

describe('new strategy load paths', () => {
  it.each([
    ['preset=dca_long_btc&symbol=eth-usdt', 'Preset dca_long_btc was tested on BTCUSDT only and does not open with ETHUSDT'],
    ['preset=nope', 'Preset nope not found'],
  ])('%s is an error page', async (query, error) => {
    expect(await loadStart('dca', q(query), deps(), t, errText)).toEqual({ ok: false, error });
  });

  it('a preset of the other kind and a failed preset read are errors', async () => {
    expect(await loadStart('grid', q('preset=dca_long_classic'), deps(), t, errText)).toMatchObject({ ok: false, error: 'Preset dca_long_classic is for another bot type' });
    const failing = deps({ presets: async () => Promise.reject('storeReadFailed') });
    expect(await loadStart('dca', q('preset=dca_long_classic'), failing, t, errText)).toEqual({ ok: false, error: 'storeReadFailed' });
  });

  it('takes the preset with its id and the asked pair', async () => {
    const r = await loadStart('dca', q('preset=dca_long_classic&symbol=SOLUSDT'), deps(), t, errText);
    expect(r.ok && [r.config.symbol, r.config.presetId, r.preset?.id]).toEqual(['SOLUSDT', 'dca_long_classic', 'dca_long_classic']);
    const b = await loadStart('dca', q('preset=dca_long_btc'), deps(), t, errText);
    expect(b.ok && b.config.symbol).toBe('BTCUSDT');
  });

  it('a copy keeps 40 characters and drops a link to an unknown preset; the default is numbered', async () => {
    const c = await loadStart('dca', q('from=dca-1'), deps(), t, errText);
    expect(c.ok && [c.config.name.length, c.config.presetId]).toEqual([40, null]);
    expect(await loadStart('grid', q('from=dca-1'), deps(), t, errText)).toMatchObject({ ok: false });
    const d = await loadStart('dca', q(''), deps(), t, errText);
    expect(d.ok && d.config.name).toBe('DCA BTCUSDT #4');
  });
});

describe('live blockers', () => {
  const status = { liveVenues: ['binance'] } as unknown as BotStatus;
  const key = { exchangeId: 'binance', permission: 'tradeOnly' } as Credential;
  const name = (id: string) => (id === 'binance' ? 'Binance' : id);
  it('lists what real money still needs, in order', () => {
    expect(strategyBlockers(dcaConfig({ market: 'spot' }), { ...status, tradingBlocked: 'x' }, [], 'binance', name).map((b) => b.key)).toEqual([
      'liveMode.blockers.futuresOnly', 'liveMode.blockers.tradingBlocked', 'strategy.live.req.stop',
    ]);
    expect(strategyBlockers(dcaConfig(), status, [], 'binance', name).map((b) => b.key)).toEqual(['liveMode.blockers.key', 'strategy.live.req.stop']);
    const stopped = dcaConfig({ maxDrawdownPct: 20 });
    expect(strategyBlockers(stopped, status, [key], liveVenue(status, [key]), name)).toEqual([]);
    // removing the stop brings the blocker back, so a live choice falls back to paper
    expect(strategyBlockers({ ...stopped, maxDrawdownPct: null }, status, [key], 'binance', name).map((b) => b.key)).toEqual(['strategy.live.req.stop']);
    expect(strategyBlockers(gridConfig({ params: { ...(gridConfig().params as object), stopOutPct: 3 } as never }), status, [key], 'binance', name)).toEqual([]);
  });
});
