// Numbers typed into form fields and shown back in them, in the separators of the interface locale.

export interface Separators {
  group: string;
  decimal: string;
}

const sepCache = new Map<string, Separators>();

/** The group mark is what the locale puts in one million; the decimal mark is "." after a "," group, else ",". */
export function separators(locale: string): Separators {
  let s = sepCache.get(locale);
  if (!s) {
    let group = ',';
    try {
      const m = new Intl.NumberFormat(locale, { useGrouping: true }).format(1_000_000).match(/[^0-9]/);
      if (m) group = m[0];
    } catch {
      // an unknown locale keeps the "," default
    }
    s = { group, decimal: group === ',' ? '.' : ',' };
    sepCache.set(locale, s);
  }
  return s;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function regroup(intPart: string, locale: string): string {
  const negative = intPart.startsWith('-');
  const digits = intPart.replace(/^-/, '');
  const n = Number(digits);
  if (!Number.isFinite(n)) return '';
  const out = new Intl.NumberFormat(locale, { useGrouping: true, maximumFractionDigits: 0 }).format(n).replace(/\s/g, '');
  return (negative ? '-' : '') + out;
}

/** Reads a typed number: the locale's grouped form first, then plain digits with one "." or "," as decimal mark. */
export function parseLocaleNumber(text: string, locale: string): number {
  const s = text.trim().replace(/\s+/g, '');
  if (s === '') return NaN;
  const { group, decimal } = separators(locale);
  const g = escape(group);
  const d = escape(decimal);
  const grouped = new RegExp(`^-?[1-9]\\d{0,2}(?:${g}\\d{3})+(?:${d}\\d*)?$`);
  if (group.trim() !== '' && s.includes(group)) {
    const intPart = s.split(decimal)[0];
    const ungrouped = intPart.split(group).join('');
    if (grouped.test(s) || (/^-?\d+$/.test(ungrouped) && regroup(ungrouped, locale) === intPart)) {
      return Number(s.split(group).join('').replace(decimal, '.'));
    }
  }
  if (/^(?:\d+[.,]?\d*|[.,]\d+)$/.test(s)) return Number(s.replace(',', '.'));
  return NaN;
}

/** Plain decimal digits of a finite number, exponent notation expanded. */
export function plainDecimal(x: number): string {
  const s = String(x);
  const m = s.match(/^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/);
  if (!m) return s;
  const [, sign, lead, frac = '', expText] = m;
  const exp = Number(expText);
  const digits = lead + frac;
  if (exp < 0) return `${sign}0.${'0'.repeat(-exp - 1)}${digits}`;
  const point = 1 + exp;
  return point >= digits.length ? sign + digits + '0'.repeat(point - digits.length) : `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

/** A number as a field shows it: shortest plain form, no grouping, the locale's decimal mark. */
export function formatLocaleNumber(x: number | null | undefined, locale: string): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return '';
  const plain = plainDecimal(x);
  return separators(locale).decimal === ',' ? plain.replace('.', ',') : plain;
}

/** A field's text lowered to `max` when it reads as a number above it; any other text stays as typed. */
export function capNumberText(text: string, max: number, locale: string): string {
  const n = parseLocaleNumber(text, locale);
  return Number.isFinite(n) && n > max ? formatLocaleNumber(max, locale) : text;
}
