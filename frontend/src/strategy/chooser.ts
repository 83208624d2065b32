// The new-bot chooser's counts and texts, apart from the page so they can be tested.
import { orderPresets, presetEvidence, presetKind, type StrategyPreset } from './presets';

export const LATER_VENUES: readonly [string, string][] = [
  ['bybit', 'Bybit'],
  ['okx', 'OKX'],
];

/** The names of the venues still waiting for their test-network run, in order. */
export function venuesPending(liveVenues: string[]): string[] {
  return LATER_VENUES.filter(([id]) => !liveVenues.includes(id)).map(([, name]) => name);
}

export function presetCounts(presets: StrategyPreset[], kind: 'dca' | 'grid'): { proven: number; experimental: number } {
  const own = presets.filter((p) => presetKind(p) === kind);
  const proven = own.filter((p) => presetEvidence(p) === 'proven').length;
  return { proven, experimental: own.length - proven };
}

export function firstProven(presets: StrategyPreset[], kind: 'dca' | 'grid'): StrategyPreset | undefined {
  return orderPresets(presets).find((p) => presetKind(p) === kind && presetEvidence(p) === 'proven');
}

export interface BotCount {
  total: number;
  running: number;
  live: number;
}

/** "None yet", or the total with the running and live counts. */
export function botsText(c: BotCount, t: (k: string, v?: Record<string, string | number>) => string): string {
  if (c.total === 0) return t('botCreate.yoursNone');
  const base = t('botCreate.yoursValue', { total: c.total, running: c.running });
  return c.live > 0 ? `${base} · ${t('botCreate.yoursLive', { n: c.live })}` : base;
}
