// Reading the briefing payload for the page: every member may be missing or of another type, so each reader
// answers a safe default (a missing list is empty, an unknown status is "unknown").
import type { ChipTone } from '../components/controls';
import { languages, resolvedLanguage } from '../i18n/languages';

export type Json = Record<string, unknown>;

export const obj = (v: unknown): Json => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Json) : {});
export const has = (v: unknown): boolean => typeof v === 'object' && v !== null && !Array.isArray(v);
export const list = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(has).map(obj) : []);
export const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
export const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
export const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
export const pick = (v: unknown, ...path: string[]): unknown => path.reduce<unknown>((o, k) => obj(o)[k], v);

const knownStatuses = new Set(['ok', 'measuring', 'not_started', 'unavailable', 'withdrawn']);

/** The status a leaf is shown with: a chart read whose direction calls were withdrawn is "withdrawn". */
export function leafStatus(leaf: unknown): string {
  const l = obj(leaf);
  if (l.reason_code === 'chart_direction_withdrawn') return 'withdrawn';
  return typeof l.status === 'string' ? l.status : '';
}

export function statusChip(status: string): { key: string; tone: ChipTone } {
  const key = `byt.status.${knownStatuses.has(status) ? status : 'unknown'}`;
  const tone: ChipTone =
    status === 'ok' ? 'success' : status === 'measuring' ? 'accent' : status === 'not_started' || status === 'withdrawn' ? 'neutral' : 'warn';
  return { key, tone };
}

/** Whether a leaf's reason line is shown at all. */
export function showsReasonLine(leaf: unknown): boolean {
  const l = obj(leaf);
  return !(l.status === 'ok' && !text(l.reason) && !text(l.reason_code));
}

export type ChartState = 'notOk' | 'noRecord' | 'noCall' | 'shown';

export function chartState(read: unknown): ChartState {
  const r = obj(read);
  if (r.status !== 'ok') return 'notOk';
  if (!has(r.hit_record_24h) || !has(r.bar)) return 'noRecord';
  if (!text(r.call)) return 'noCall';
  return 'shown';
}

/** Proven preset ids: the payload's list, else the lab templates that claim it. */
export function provenIds(presets: unknown): string[] {
  const p = obj(presets);
  if (Array.isArray(p.proven_ids)) return strings(p.proven_ids);
  return list(pick(p, 'lab', 'templates'))
    .filter((t) => t.claim === 'proven')
    .map((t) => text(t.preset_id))
    .filter((x): x is string => x !== undefined);
}

export function provenTopN(presets: unknown): number | undefined {
  const p = obj(presets);
  const n = num(p.proven_top_n);
  if (n !== undefined) return n;
  const first = list(pick(p, 'lab', 'templates')).find((t) => t.claim === 'proven');
  const u = obj(first?.universe);
  return u.rule === 'topUsdtPerpsByQuoteVolume' ? num(u.top_n) : undefined;
}

/** The farm ranking, shown only when it is allowed, gives no reasons and ranks something. */
export function rankingShown(ranking: unknown): boolean {
  const r = obj(ranking);
  return r.status === 'allowed' && list(r.ranked).length > 0 && (!Array.isArray(r.reasons) || r.reasons.length === 0);
}

/** How a news line is shown in `lang`: its translation when one exists for another language, else English. */
export function newsLine(line: unknown, lang: string): { withheld: boolean; text: string; lang: string; original?: string } {
  const l = obj(line);
  const english = typeof l.text === 'string' ? l.text : '';
  if (english === '') return { withheld: true, text: '', lang: 'en' };
  const source = text(l.source_lang) ?? 'en';
  const translated = obj(l.translations)[lang];
  if (lang !== 'en' && lang !== source && typeof translated === 'string' && translated.trim() !== '')
    return { withheld: false, text: translated, lang, original: english };
  return { withheld: false, text: english, lang: 'en' };
}

export type ListingTime = { kind: 'cancelled' } | { kind: 'time'; at: string; postponed: boolean } | { kind: 'none' };

export function listingTime(row: unknown): ListingTime {
  const r = obj(row);
  if (text(r.cancelled_at)) return { kind: 'cancelled' };
  const at = text(r.listing_time);
  return at ? { kind: 'time', at, postponed: r.postponed === true } : { kind: 'none' };
}

/** Negative means among the train, valid and test figures of the majors caveat. */
export function losingSplits(caveat: unknown): number {
  const c = obj(caveat);
  return [c.train_mean_pct, c.valid_mean_pct, c.test_mean_pct].filter((x) => (num(x) ?? 0) < 0).length;
}

/** Whether the disclosure list is the one this version knows. */
export function knownDisclosure(payload: unknown): boolean {
  const p = obj(payload);
  if (p.disclosure_code === 'byt_disclosure_v1') return true;
  return p.disclosure_code === undefined && typeof p.disclosure === 'string' && p.disclosure.startsWith('Measured history and third-party reporting');
}

/** The path of a template's new-bot form with its preset chosen. */
export function templatePath(kind: unknown, presetId: unknown): string | null {
  if (kind !== 'dca' && kind !== 'grid') return null;
  const id = text(presetId);
  return id ? `/bots/${kind}/new?preset=${encodeURIComponent(id)}` : null;
}

/**
 * The language the briefing is asked in and its news lines are shown in: the first of the current language's
 * lookup chain that the application offers (pt-PT asks for pt-BR), whether or not its texts are bundled yet.
 */
export function briefingLanguage(current: string): string {
  return resolvedLanguage(current, (c) => languages.some((l) => l.code === c));
}
