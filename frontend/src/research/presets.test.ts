import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { preset, recheck } from '../strategy/fixtures';
import type { GhostTemplate, PresetsStatus } from '../strategy/presets';
import { ghostCell, ghostLine, hasOneBotColumn, nameNote, presetRows, readTypeFilter, recommendation, settingsFacts, summaryTiles } from './presetsView';

const tr = { t: (k: string, v?: Record<string, string | number>) => translator.t(k, v), exists: (k: string) => translator.exists(k), locale: 'en' };
const ghostRow = (p: Pick<GhostTemplate, 'id' | 'returnPct' | 'bots' | 'cycles' | 'openCycles' | 'worstDdPct' | 'medianDdPct'>): GhostTemplate => ({
  ...p, winRateCycles: null, history: [], symbols: [], universeMonth: null,
});
const ghost = (days: number, templates: GhostTemplate[] = [ghostRow({ id: 'dca_long_classic', returnPct: 1.5, bots: 5, cycles: 9, openCycles: 2, worstDdPct: -3, medianDdPct: -1 })]): PresetsStatus => ({
  t0: '2026-11-01T00:00:00Z', updatedAt: '2026-11-13T09:00:00Z', dataEnd: '2026-11-13T00:00:00Z', days, minDaysForRanking: 30, templates,
});
const list = [preset('dca_long_quick', { verdict: 'failed', failReasons: ['negativeSplit'] }), preset('dca_long_safe'), preset('dca_long_classic'), preset('grid_neutral', {}, 'grid')];

describe('presets list', () => {
  it.each([
    ['swing', null, 4],
    ['dca', 'dca', 3],
    ['grid', 'grid', 1],
    [null, null, 4],
  ])('type=%s filters to %s', (q, type, n) => {
    expect(readTypeFilter(q)).toBe(type);
    expect(presetRows(list, readTypeFilter(q))).toHaveLength(n);
  });

  it('recommends DCA Long Classic with DCA Long Safe under "Also proven"', () => {
    const r = recommendation(presetRows(list, null), tr)!;
    expect(r.pick.id).toBe('dca_long_classic');
    expect(r.title).toBe('Recommended: DCA Long Classic on Top 5\u00a0USDT perpetuals by 30-day quote volume.');
    expect(r.lines[0]).toBe('TEST +1.50% per bot-month, 5/6 months positive, worst bot −9.0%.');
    expect(r.lines[1]).toBe('Also proven: DCA Long Safe, TEST +1.50% per bot-month, 5/6 months positive. Every other template is experimental.');
  });

  it('a kind without presets: no banner, no rows, the ghost line stands in', () => {
    const rows = presetRows([preset('dca_long_classic')], 'grid');
    expect(rows).toEqual([]);
    expect(recommendation(rows, tr)).toBeNull();
    expect(ghostLine(null, false, tr)).toBeNull();
    expect(ghostLine(null, true, tr)).toBe(tr.t('strategy.preset.live.unavailable'));
    expect(tr.t('strategy.preset.noneOf.grid')).toBe('No grid preset passed the checks');
  });

  it('ghost track before and after the ranking day', () => {
    const early = ghost(12.7);
    expect(ghostCell(early, 'dca_long_classic', tr)).toEqual({ text: '12/30 days', muted: true });
    expect(summaryTiles([], early, false, tr).ghost.value).toBe('Day 12 / 30');
    expect(ghostLine(early, false, tr)).toMatch(/· day 12 of 30, not ranked yet ·/);
    const ranked = ghost(30);
    expect(ghostCell(ranked, 'dca_long_classic', tr)).toEqual({ text: '+1.50%', tone: 'up' });
    expect(ghostCell(ghost(30, [{ ...ranked.templates[0], returnPct: -2 }]), 'dca_long_classic', tr)).toEqual({ text: '−2.00%', tone: 'down' });
    expect(summaryTiles([], ranked, false, tr).ghost.value).toBe('30 days');
    // no template of that id, no reply, a failed reply
    expect(ghostCell(ranked, 'grid_short', tr).text).toBe('—');
    expect(ghostCell(null, 'dca_long_classic', tr).text).toBe('—');
    expect(summaryTiles([], null, true, tr).ghost).toEqual({ value: '—', note: tr.t('strategy.preset.summary.ghostOff') });
  });

  it('counts the tiles and takes the earliest re-read', () => {
    const rows = [...list, preset('dca_long_btc', { history: { splits: [], testWorstBotDrawdownPct: 0, recheck: recheck('2026-12-09') } }), preset('dca_long_stop', { history: { splits: [], testWorstBotDrawdownPct: 0, recheck: recheck('2026-12-01') } })];
    const tiles = summaryTiles(rows, null, false, tr);
    expect([tiles.passed.value, tiles.review.value, tiles.failed.value]).toEqual(['3', '2', '1']);
    expect(tiles.passed.tone).toBe('up');
    expect(tiles.failed.tone).toBe('down');
    expect(tiles.review.note).toBe('Next read Dec 1');
  });
});

describe('preset detail', () => {
  it('a minimum budget of 12.01 shows from 13\u00a0USDT in the list and 12.01\u00a0USDT in the facts', () => {
    const p = preset('dca_long_classic', { minBudget: 12.01 });
    expect(nameNote(p, tr)).toBe('Rising or choppy market, top 5 coins · from 13\u00a0USDT');
    expect(nameNote(preset('dca_long_classic', { minBudget: 12 }), tr)).toMatch(/from 12\u00a0USDT$/);
    expect(settingsFacts({ ...p, config: dcaTemplate() }, tr).find((f) => f.label === 'Minimum budget')?.value).toBe('12.01\u00a0USDT');
  });

  it('no stop loss and no drawdown stop are "None" in the warn tone', () => {
    const facts = settingsFacts({ ...preset('dca_long_classic'), config: dcaTemplate() }, tr);
    expect(facts.find((f) => f.label === 'Stop loss')).toEqual({ label: 'Stop loss', value: 'None', tone: 'warn' });
    expect(facts.find((f) => f.label === 'Bot drawdown stop')?.tone).toBe('warn');
    expect(facts.find((f) => f.label === 'Order sizing')?.value).toBe('Scaled to budget 1 / 1');
  });

  it('the one-bot column only when a split has the figure', () => {
    expect(hasOneBotColumn(preset('dca_long_classic'))).toBe(false);
    const s = preset('dca_long_classic').history.splits[0];
    expect(hasOneBotColumn(preset('dca_long_classic', { history: { splits: [{ ...s, oneBotReturnPerDayPct: 0.012 }], testWorstBotDrawdownPct: -9 } }))).toBe(true);
  });
});

function dcaTemplate() {
  return {
    name: 'DCA Long Classic', exchangeId: 'binance', market: 'futures', symbol: '', side: 'long', budget: 1000, leverage: 1,
    start: { type: 'immediately' }, restart: { cooldownMin: 0, maxCycles: null, afterStop: false, afterLiquidation: false, priceBand: null, endAtMs: null },
    maxDrawdownPct: null, pauseOnBtcBreak: true, portfolioBreaker: true,
    params: { kind: 'dca', baseWeight: 1, safetyWeight: null, maxSo: 5, soStepPct: 1.5, stepScale: 1.2, volumeScale: 1.5, tpPct: 1.5, trailingPct: null, slPct: null, maxDurationMin: null },
    presetId: null,
  } as never;
}
