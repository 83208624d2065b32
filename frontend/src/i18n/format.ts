// Number, amount, price, duration and time formats by locale. "—" marks a missing value.

export const DASH = '—';
/** Between a number and its unit: a no-break space, so that a line never wraps between them. */
export const UNIT_SPACE = '\u00a0';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/**
 * A figure's sign and percent marks stay on the line of its number in either order ("−%2" in Turkish, "%−20",
 * "−2%"): where two of them meet before the digits, a word joiner goes between them. A mark next to a digit needs
 * none, a line never breaks there.
 */
export function keepFigures(text: string): string {
  return text.replace(/([+\-−±%])(?=[+\-−±%]\d)/g, '$1\u2060');
}

/** The locale's number format with the true minus sign (U+2212) in place of a hyphen-minus. */
function intl(locale: string, options: Intl.NumberFormatOptions | undefined, x: number): string {
  return new Intl.NumberFormat(locale, options).format(x).replace(/-/g, '−');
}

export function formatNumber(x: number | null | undefined, locale: string, options?: Intl.NumberFormatOptions): string {
  if (!finite(x)) return DASH;
  return intl(locale, options, x);
}

/** Halves round upward; negative zero becomes 0. */
export function roundTo(x: number, n: number): number {
  const f = 10 ** n;
  const r = Math.floor(x * f + 0.5) / f;
  return r === 0 ? 0 : r;
}

export type Tone = 'up' | 'down' | 'flat';

export function toneOf(x: number | null | undefined, n = 2): Tone {
  if (!finite(x)) return 'flat';
  const r = roundTo(x, n);
  return r > 0 ? 'up' : r < 0 ? 'down' : 'flat';
}

export function formatSigned(x: number | null | undefined, locale: string, n: number): string {
  if (!finite(x)) return DASH;
  const r = roundTo(x, n);
  const body = new Intl.NumberFormat(locale, { minimumFractionDigits: n, maximumFractionDigits: n }).format(Math.abs(r));
  if (r > 0) return `+${body}`;
  if (r < 0) return `−${body}`;
  return body;
}

export function formatSignedPercent(x: number | null | undefined, locale: string, n = 2): string {
  const s = formatSigned(x, locale, n);
  return s === DASH ? s : `${s}%`;
}

function fixed(x: number, locale: string, n: number): string {
  return intl(locale, { minimumFractionDigits: n, maximumFractionDigits: n }, roundTo(x, n));
}

/** A number with exactly n decimals in the locale's marks (a ratio, a factor, a share). */
export function formatFixed(x: number | null | undefined, locale: string, n = 2): string {
  return finite(x) ? fixed(x, locale, n) : DASH;
}

export function formatPercent(x: number | null | undefined, locale: string, n = 2): string {
  return finite(x) ? `${fixed(x, locale, n)}%` : DASH;
}

export function formatUsdt(x: number | null | undefined, locale: string, n = 2): string {
  return finite(x) ? `${fixed(x, locale, n)}${UNIT_SPACE}USDT` : DASH;
}

export function formatSignedUsdt(x: number | null | undefined, locale: string, n = 2): string {
  const s = formatSigned(x, locale, n);
  return s === DASH ? s : `${s}${UNIT_SPACE}USDT`;
}

export function formatValue(
  x: number | null | undefined,
  locale: string,
  digits = 2,
  unit: 'usdt' | 'percent' | 'none' = 'usdt',
): { text: string; tone: Tone } {
  if (!finite(x)) return { text: DASH, tone: 'flat' };
  const suffix = unit === 'usdt' ? `${UNIT_SPACE}USDT` : unit === 'percent' ? '%' : '';
  return { text: formatSigned(x, locale, digits) + suffix, tone: toneOf(x, digits) };
}

export function priceDigits(x: number | null | undefined, extra = 4): number {
  if (!finite(x) || x === 0) return 2;
  const a = Math.abs(x);
  if (a >= 1000) return 0;
  if (a >= 1) return 2;
  const d = Math.floor(-Math.log10(a)) + extra;
  return Math.min(16, Math.max(4, d));
}

export function formatPrice(x: number | null | undefined, locale: string): string {
  if (!finite(x)) return DASH;
  const n = priceDigits(x);
  return intl(locale, { minimumFractionDigits: n, maximumFractionDigits: n }, x);
}

export type Unit = 'second' | 'minute' | 'hour' | 'day' | 'millisecond';

export function formatUnit(locale: string, unit: Unit, x: number, maxFractionDigits = 0): string {
  return intl(locale, { style: 'unit', unit, unitDisplay: 'short', maximumFractionDigits: maxFractionDigits }, x);
}

export function formatMinutes(ms: number | null | undefined, locale?: string): string {
  const total = finite(ms) && ms > 0 ? Math.floor(ms / 60000) : 0;
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (locale) {
    return h === 0 ? formatUnit(locale, 'minute', m) : `${formatUnit(locale, 'hour', h)} ${formatUnit(locale, 'minute', m)}`;
  }
  return h === 0 ? `${m}m` : `${h}h${m}m`;
}

export function formatAge(seconds: number | null | undefined, locale: string): string {
  const s = finite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  if (s < 60) return formatUnit(locale, 'second', s);
  if (s < 3600) return formatUnit(locale, 'minute', Math.floor(s / 60));
  if (s < 86400) return formatUnit(locale, 'hour', Math.floor(s / 3600));
  return formatUnit(locale, 'day', Math.floor(s / 86400));
}

export function formatLatency(ms: number | null | undefined, locale: string): string {
  if (!finite(ms)) return DASH;
  if (ms >= 1000) return formatUnit(locale, 'second', Math.round(ms / 100) / 10, 1);
  return formatUnit(locale, 'millisecond', Math.round(ms));
}

export function formatWhen(time: number | null | undefined, locale: string, now: number): string {
  if (!finite(time)) return DASH;
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return DASH;
  const n = new Date(now);
  const sameDay = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  if (sameDay) return new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(d);
  const opts: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };
  if (d.getFullYear() !== n.getFullYear()) opts.year = 'numeric';
  return new Intl.DateTimeFormat(locale, opts).format(d);
}

/** Hours and minutes of a time, for alert rows. */
export function formatClock(time: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(new Date(time));
}
