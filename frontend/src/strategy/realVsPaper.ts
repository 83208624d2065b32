// Pure parts of the "Real vs paper" tab: the summary tiles' texts and tones and the order kind's label.
import { formatNumber, formatSigned, type Tone } from '../i18n/format';
import type { LiveReportSummary } from '../lib/commands';

const DASH = '—';
const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** Slippage in basis points, signed with one decimal; a dash when nothing was matched. */
export const bpsText = (bps: number | null | undefined, locale: string): string =>
  finite(bps) ? `${formatSigned(bps, locale, 1)} bps` : DASH;

/** Positive slippage is a cost, so it reads as a loss. */
export function slippageTone(bps: number | null | undefined): Tone {
  if (!finite(bps)) return 'flat';
  const r = Math.round(bps * 10) / 10;
  return r > 0 ? 'down' : r < 0 ? 'up' : 'flat';
}

/** Whole seconds; a dash when nothing was matched. */
export const delayText = (s: number | null | undefined, locale: string): string =>
  finite(s) ? `${formatNumber(Math.round(s), locale, { maximumFractionDigits: 0 })} s` : DASH;

/** "matched / all" of the real fills. */
export const matchedText = (s: Pick<LiveReportSummary, 'matched' | 'unmatched'>): string =>
  `${s.matched} / ${s.matched + s.unmatched}`;

/** The estimated fees as the cost they are: negated, two decimals. */
export const feesText = (fees: number, locale: string): string => `${formatSigned(-fees, locale, 2)}\u00a0USDT`;

/** The label key of a real fill's kind; an unknown kind shows as it is. */
export function kindKey(kind: string): string | null {
  return kind === 'open' || kind === 'reduce' || kind === 'close' || kind === 'external' ? `strategy.realVsPaper.kind.${kind}` : null;
}
