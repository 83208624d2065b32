// Translation lookup: flat keys over nested tables, plain {{name}} interpolation.
import { detectLanguage, localeFor, lookupChain, resolvedLanguage } from './languages';
import { readStorage, writeStorage } from '../lib/storage';
import { formatNumber, keepFigures } from './format';

export interface Tree {
  [key: string]: string | Tree;
}

export type Values = Record<string, string | number | null | undefined> & { defaultValue?: string };

export class Translator {
  private readonly flat = new Map<string, Map<string, string>>();
  private current = 'en';
  private readonly listeners = new Set<() => void>();

  constructor(tables: Record<string, Tree>) {
    for (const [code, tree] of Object.entries(tables)) this.flat.set(code, flatten(tree));
  }

  get language(): string {
    return this.current;
  }

  get resolved(): string {
    return resolvedLanguage(this.current, (c) => this.flat.has(c));
  }

  get locale(): string {
    return localeFor(this.resolved);
  }

  setLanguage(code: string): void {
    this.current = code;
    for (const l of this.listeners) l();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private lookup(key: string): string | undefined {
    for (const code of lookupChain(this.current)) {
      const text = this.flat.get(code)?.get(key);
      if (text !== undefined) return text;
    }
    return undefined;
  }

  exists(key: string): boolean {
    return this.lookup(key) !== undefined;
  }

  t(key: string, values?: Values): string {
    const text = this.lookup(key) ?? values?.defaultValue ?? key;
    return keepFigures(interpolate(text, values, this.locale));
  }

  /** Keys of one table, for the parity checks. */
  keys(code: string): string[] {
    return [...(this.flat.get(code)?.keys() ?? [])];
  }
}

export function flatten(tree: Tree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else flatten(v, key, out);
  }
  return out;
}

/**
 * Values go in as they are: every text is rendered as plain text, never as markup. With a locale, a number goes in
 * in that locale's number format (its marks, its grouping, the true minus sign), so that a count or an amount a
 * caller passes unformatted still reads in the reader's locale.
 */
export function interpolate(text: string, values?: Values, locale?: string): string {
  if (!values) return text;
  return text.replace(/\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g, (whole, name: string) => {
    if (name === 'defaultValue') return whole;
    const v = values[name];
    if (typeof v === 'number' && locale) return Number.isFinite(v) ? formatNumber(v, locale, { maximumFractionDigits: 8 }) : String(v);
    return v === undefined || v === null ? whole : String(v);
  });
}

export const LANG_KEY = 'velmora-lang';

/** Start-up choice: stored code first, then the web view's languages; the result is stored. */
export function chooseStartLanguage(tr: Translator, nav: { languages?: readonly string[]; language?: string }): void {
  const system = [...(nav.languages ?? []), ...(nav.language ? [nav.language] : [])];
  const code = detectLanguage(readStorage(LANG_KEY), system);
  tr.setLanguage(code);
  writeStorage(LANG_KEY, code);
}

export function changeLanguage(tr: Translator, code: string): void {
  tr.setLanguage(code);
  writeStorage(LANG_KEY, code);
}
