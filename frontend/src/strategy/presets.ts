// Built-in strategy templates: what the research says about each, and the texts the pages show for them.
import type {
  PresetHistory, PresetRankingRow, PresetRecheck, PresetSplit, PresetsStatus, PresetUniverse, StrategyPreset, WideUniverse,
} from '../lib/contract';

export type { PresetHistory, PresetRecheck, PresetSplit, PresetsStatus, PresetUniverse, StrategyPreset, WideUniverse };
export type GhostTemplate = PresetRankingRow;

type T = (key: string, values?: Record<string, string | number>) => string;
type Exists = (key: string) => boolean;

export const PROVEN_IDS = ['dca_long_classic', 'dca_long_safe'] as const;

export const presetKind = (p: StrategyPreset): 'dca' | 'grid' => (p.config.params.kind === 'grid' ? 'grid' : 'dca');

export function presetStatus(p: StrategyPreset): 'passed' | 'review' | 'failed' {
  if (p.verdict !== 'presetReady') return 'failed';
  return p.history?.recheck ? 'review' : 'passed';
}

export function presetEvidence(p: StrategyPreset): 'proven' | 'experimental' {
  return (PROVEN_IDS as readonly string[]).includes(p.id) && p.verdict === 'presetReady' ? 'proven' : 'experimental';
}

/** Proven first, in the order of the proven list; the rest keep their order. */
export function orderPresets(presets: StrategyPreset[]): StrategyPreset[] {
  const rank = (p: StrategyPreset) => (presetEvidence(p) === 'proven' ? (PROVEN_IDS as readonly string[]).indexOf(p.id) : PROVEN_IDS.length);
  return presets
    .map((p, i) => ({ p, i }))
    .sort((a, b) => rank(a.p) - rank(b.p) || a.i - b.i)
    .map((x) => x.p);
}

export function pickProvenPreset(presets: StrategyPreset[], kind?: 'dca' | 'grid'): StrategyPreset | undefined {
  return orderPresets(presets).find((p) => presetEvidence(p) === 'proven' && (kind === undefined || presetKind(p) === kind));
}

export const testSplit = (p: StrategyPreset): PresetSplit | undefined => p.history?.splits?.find((s) => s.split === 'test');

export const isRanked = (g: Pick<PresetsStatus, 'days' | 'minDaysForRanking'>): boolean => g.days >= g.minDaysForRanking;

export function presetName(p: StrategyPreset, t: T, exists: Exists): string {
  const key = `strategy.preset.names.${p.id}`;
  return exists(key) ? t(key) : p.config.name;
}

/** A preset known only by its id (a bot's or a run's record): its name when the tables know it, else the id. */
export function presetIdName(id: string, t: T, exists: Exists): string {
  const key = `strategy.preset.names.${id}`;
  return exists(key) ? t(key) : id;
}

export function universeText(u: PresetUniverse, t: T, exists: Exists): string {
  const key = `strategy.preset.universe.${u.rule}${u.rankFrom > 1 ? 'Ranked' : ''}`;
  return exists(key) ? t(key, { n: u.topN, from: u.rankFrom, days: u.volumeWindowDays }) : u.rule;
}

/** The text of a key ending in a code, else the code as it stands. */
export const codeText = (key: string, t: T, exists: Exists): string => (exists(key) ? t(key) : key.slice(key.lastIndexOf('.') + 1));

export function formatDay(text: string, locale: string): string {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return text;
  const d = new Date(`${text}T00:00:00Z`);
  if (Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', timeZone: 'UTC' }).format(d);
}

export function formatMonth(text: string, locale: string): string {
  if (!/^\d{4}-\d{2}$/.test(text)) return text;
  const d = new Date(`${text}-01T00:00:00Z`);
  if (Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat(locale, { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(d);
}

/** The presets a signal can open: btcOnly only on BTCUSDT; DCA on the signal's side; a grid on its side, or neutral
 * for a long signal. Proven first. */
export function presetsForSignal(presets: StrategyPreset[], kind: 'dca' | 'grid', symbol: string, direction: 'long' | 'short'): StrategyPreset[] {
  return orderPresets(presets).filter((p) => {
    if (presetKind(p) !== kind) return false;
    if (p.universe.rule === 'btcOnly' && symbol !== 'BTCUSDT') return false;
    const side = p.config.side;
    return side === direction || (kind === 'grid' && direction === 'long' && side === 'neutral');
  });
}
