// What the presets pages show, as texts and tones, apart from React so the rules can be tested.
import { DASH, formatFixed, formatNumber, formatPercent, formatSignedPercent, formatUnit, toneOf } from '../i18n/format';
import {
  codeText, formatDay, formatMonth, isRanked, orderPresets, pickProvenPreset, presetEvidence, presetKind, presetName, presetStatus,
  testSplit, universeText, type PresetsStatus, type StrategyPreset,
} from '../strategy/presets';

type T = (key: string, values?: Record<string, string | number>) => string;
export interface Tr {
  t: T;
  exists: (key: string) => boolean;
  locale: string;
}

export interface Shown {
  text: string;
  tone?: string;
}

export type PresetType = 'dca' | 'grid';

/** Only "dca" and "grid" filter; anything else shows every preset. */
export const readTypeFilter = (v: string | null): PresetType | null => (v === 'dca' || v === 'grid' ? v : null);

export function presetRows(presets: StrategyPreset[] | null, type: PresetType | null): StrategyPreset[] {
  if (!presets) return [];
  return orderPresets(presets).filter((p) => type === null || presetKind(p) === type);
}

export const typeCounts = (presets: StrategyPreset[] | null): Record<PresetType, number> => ({
  dca: (presets ?? []).filter((p) => presetKind(p) === 'dca').length,
  grid: (presets ?? []).filter((p) => presetKind(p) === 'grid').length,
});

const maxDigits = (x: number, n: number, locale: string) => formatNumber(x, locale, { maximumFractionDigits: n });

/** The ghost track's dates: `t0` as a UTC day, `updatedAt` with its local time. */
export function ghostDates(g: PresetsStatus, locale: string): { since: string; updated: string } {
  const since = new Date(g.t0);
  const updated = new Date(g.updatedAt);
  return {
    since: Number.isNaN(since.getTime()) ? g.t0 : new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', timeZone: 'UTC' }).format(since),
    updated: Number.isNaN(updated.getTime())
      ? g.updatedAt
      : new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }).format(updated),
  };
}

const ghostDays = (g: PresetsStatus) => Math.floor(g.days);

/** The muted line under the tiles; null before the reply. */
export function ghostLine(g: PresetsStatus | null, failed: boolean, tr: Tr): string | null {
  if (failed) return tr.t('strategy.preset.live.unavailable');
  if (!g) return null;
  const { since, updated } = ghostDates(g, tr.locale);
  return isRanked(g)
    ? tr.t('strategy.preset.live.lineReady', { since, days: formatUnit(tr.locale, 'day', ghostDays(g)), updated })
    : tr.t('strategy.preset.live.line', { since, days: ghostDays(g), min: g.minDaysForRanking, updated });
}

/** A preset's ghost column: its return once ranked, the day count before, "—" without a row. */
export function ghostCell(g: PresetsStatus | null, id: string, tr: Tr): Shown & { muted?: boolean } {
  const row = g?.templates?.find((x) => x.id === id);
  if (!g || !row) return { text: DASH };
  if (!isRanked(g)) return { text: tr.t('strategy.preset.live.collectingShort', { days: ghostDays(g), min: formatUnit(tr.locale, 'day', g.minDaysForRanking) }), muted: true };
  const tone = toneOf(row.returnPct);
  return { text: formatSignedPercent(row.returnPct, tr.locale), tone: tone === 'flat' ? undefined : tone };
}

export interface Tile {
  value: string;
  tone?: string;
  note?: string;
}

export function summaryTiles(rows: StrategyPreset[], g: PresetsStatus | null, failed: boolean, tr: Tr): Record<'passed' | 'review' | 'failed' | 'ghost', Tile> {
  const n = (s: string) => rows.filter((p) => presetStatus(p) === s).length;
  const passed = n('passed');
  const failedN = n('failed');
  const reads = rows.map((p) => p.history?.recheck?.nextRead).filter((x): x is string => typeof x === 'string').sort();
  let ghost: Tile = { value: DASH };
  if (failed) ghost = { value: DASH, note: tr.t('strategy.preset.summary.ghostOff') };
  else if (g) {
    const d = ghostDates(g, tr.locale);
    ghost = {
      value: isRanked(g)
        ? tr.t('strategy.preset.summary.ghostDays', { days: formatUnit(tr.locale, 'day', ghostDays(g)) })
        : tr.t('strategy.preset.summary.ghostDay', { days: ghostDays(g), min: g.minDaysForRanking }),
      note: tr.t('strategy.preset.summary.ghostNote', d),
    };
  }
  return {
    passed: { value: String(passed), tone: passed > 0 ? 'up' : undefined, note: tr.t('strategy.preset.summary.passedNote') },
    review: { value: String(n('review')), note: reads.length ? tr.t('strategy.preset.summary.reviewNote', { date: formatDay(reads[0], tr.locale) }) : undefined },
    failed: { value: String(failedN), tone: failedN > 0 ? 'down' : undefined, note: tr.t('strategy.preset.summary.failedNote') },
    ghost,
  };
}

const testFigures = (p: StrategyPreset, tr: Tr) => {
  const s = testSplit(p);
  return s ? { mean: formatSignedPercent(s.meanPerBotMonthPct, tr.locale), pos: s.monthsPositive, months: s.months } : null;
};

/** The recommendation banner's sentences, or null when no row is proven. */
export function recommendation(rows: StrategyPreset[], tr: Tr): { pick: StrategyPreset; title: string; lines: string[]; use: string } | null {
  const pick = pickProvenPreset(rows);
  if (!pick) return null;
  const name = presetName(pick, tr.t, tr.exists);
  const lines: string[] = [];
  const f = testFigures(pick, tr);
  if (f) lines.push(tr.t('strategy.preset.evidence.pickBody', { ...f, dd: formatSignedPercent(pick.history.testWorstBotDrawdownPct, tr.locale, 1) }));
  if (pick.wideUniverse)
    lines.push(tr.t('strategy.preset.evidence.pickWide', { n: pick.wideUniverse.topN, dd: formatSignedPercent(pick.wideUniverse.worstBotDrawdownPct, tr.locale, 1) }));
  const others = rows.filter((p) => p !== pick && presetEvidence(p) === 'proven');
  if (others.length) {
    const names = others
      .map((p) => {
        const o = testFigures(p, tr);
        const n = presetName(p, tr.t, tr.exists);
        return o ? tr.t('strategy.preset.evidence.pickAlsoItem', { name: n, ...o }) : n;
      })
      .join('; ');
    lines.push(tr.t('strategy.preset.evidence.pickAlso', { names }));
  } else lines.push(tr.t('strategy.preset.evidence.pickOthers'));
  return {
    pick,
    title: tr.t('strategy.preset.evidence.pickTitle', { name, universe: universeText(pick.universe, tr.t, tr.exists) }),
    lines,
    use: tr.t('strategy.preset.evidence.pickUse', { name }),
  };
}

/** The small line under a preset's name: its situation and, with a minimum budget, the whole USDT above it. */
export function nameNote(p: StrategyPreset, tr: Tr): string {
  const situation = codeText(`strategy.preset.situation.${p.situation}`, tr.t, tr.exists);
  if (p.minBudget == null) return situation;
  const amount = formatNumber(Math.ceil(p.minBudget - 1e-9), tr.locale, { maximumFractionDigits: 0 });
  return `${situation} · ${tr.t('strategy.preset.minBudgetShort', { amount })}`;
}

export function testMeanCell(p: StrategyPreset, tr: Tr): Shown {
  const s = testSplit(p);
  if (!s) return { text: DASH };
  const tone = toneOf(s.meanPerBotMonthPct);
  return { text: formatSignedPercent(s.meanPerBotMonthPct, tr.locale), tone: tone === 'flat' ? undefined : tone };
}

export function ci95Cell(p: StrategyPreset, tr: Tr): string {
  const s = testSplit(p);
  return s ? `${maxDigits(s.ci95LowPct, 2, tr.locale)} – ${formatPercent(s.ci95HighPct, tr.locale)}` : DASH;
}

export function monthsCell(p: StrategyPreset): string {
  const s = testSplit(p);
  return s ? `${s.monthsPositive}/${s.months}` : DASH;
}

/** The checks column: the failed reasons, else what passed. */
export function checksText(p: StrategyPreset, tr: Tr): string[] {
  if (p.failReasons.length) return p.failReasons.map((r) => codeText(`strategy.preset.reason.${r}`, tr.t, tr.exists));
  const r = p.history?.recheck;
  return [r ? tr.t('strategy.preset.checksToWindow', { date: formatDay(r.testWindowEnd, tr.locale) }) : tr.t('strategy.preset.allChecksPassed')];
}

export interface FactRow {
  label: string;
  value: string;
  tone?: string;
}

const onOff = (b: boolean, tr: Tr) => tr.t(b ? 'strategy.preset.on' : 'strategy.preset.off');

export function settingsFacts(p: StrategyPreset, tr: Tr): FactRow[] {
  const c = p.config;
  const num = (x: number) => maxDigits(x, 2, tr.locale);
  const pct = (x: number) => `${num(x)}%`;
  const none = (warn: boolean) => ({ value: tr.t('strategy.preset.none'), tone: warn ? 'warn' : undefined });
  const out: FactRow[] = [
    { label: tr.t('table.type'), value: tr.t(`botsList.type.${presetKind(p)}`) },
    { label: tr.t('table.market'), value: tr.t(`filters.market.${c.market}`) },
    { label: tr.t('table.side'), value: tr.t(`strategy.side.${c.side}`) },
    { label: tr.t('table.leverage'), value: `${c.leverage}x` },
    {
      label: tr.t('strategy.preview.minBudget'),
      value: p.minBudget == null ? DASH : `${formatNumber(p.minBudget, tr.locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}\u00a0USDT`,
    },
  ];
  const params = c.params as unknown as Record<string, unknown>;
  const n = (k: string) => params[k] as number;
  if (params.kind === 'grid') {
    out.push(
      { label: tr.t('strategy.field.nGrids'), value: String(params.nGrids) },
      { label: tr.t('strategy.field.spacing'), value: codeText(`strategy.spacing.${String(params.spacing)}`, tr.t, tr.exists) },
      { label: tr.t('strategy.field.stopOutPct'), ...(params.stopOutPct == null ? none(false) : { value: pct(n('stopOutPct')) }) },
    );
  } else {
    out.push(
      {
        label: tr.t('strategy.field.sizing'),
        value:
          params.baseWeight == null
            ? tr.t('strategy.sizing.fixed')
            : `${tr.t('strategy.sizing.weights')} ${num(n('baseWeight'))} / ${num(params.safetyWeight == null ? 1 : n('safetyWeight'))}`,
      },
      { label: tr.t('strategy.field.maxSo'), value: String(params.maxSo) },
      { label: tr.t('strategy.field.soStep'), value: pct(n('soStepPct')) },
      { label: tr.t('strategy.field.stepScale'), value: num(n('stepScale')) },
      { label: tr.t('strategy.field.volumeScale'), value: num(n('volumeScale')) },
      { label: tr.t('strategy.field.tp'), value: pct(n('tpPct')) },
      { label: tr.t('strategy.field.sl'), ...(params.slPct == null ? none(true) : { value: pct(n('slPct')) }) },
    );
  }
  out.push(
    { label: tr.t('strategy.field.ddStop'), ...(c.maxDrawdownPct == null ? none(true) : { value: pct(c.maxDrawdownPct) }) },
    { label: tr.t('strategy.field.btcGate'), value: onOff(c.pauseOnBtcBreak, tr) },
    { label: tr.t('strategy.field.portfolioBreakerBare'), value: onOff(c.portfolioBreaker, tr) },
  );
  return out;
}

export const hasOneBotColumn = (p: StrategyPreset): boolean => (p.history?.splits ?? []).some((s) => s.oneBotReturnPerDayPct != null);

/** The verdict banner: tone and sentence (a failed preset lists its reasons beside it). */
export function verdictBanner(p: StrategyPreset, tr: Tr): { tone: 'danger' | 'warn' | 'info'; text: string } {
  if (p.verdict !== 'presetReady') return { tone: 'danger', text: tr.t('strategy.preset.failedBanner') };
  const r = p.history?.recheck;
  if (!r) return { tone: 'info', text: tr.t('strategy.preset.passedBanner') };
  return {
    tone: 'warn',
    text: tr.t('strategy.preset.recheckBanner', {
      windowEnd: formatDay(r.testWindowEnd, tr.locale),
      month: formatMonth(r.partialMonth, tr.locale),
      days: r.partialMonthDays,
      mean: formatFixed(r.partialMonthMeanPct, tr.locale, 2),
      nextRead: formatDay(r.nextRead, tr.locale),
    }),
  };
}
