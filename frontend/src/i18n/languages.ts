// Language list, lookup chains and start-up detection.

export interface Language {
  code: string;
  endonym: string;
  locale: string;
}

export const languages: readonly Language[] = [
  { code: 'en', endonym: 'English', locale: 'en-US' },
  { code: 'tr', endonym: 'Türkçe', locale: 'tr-TR' },
  { code: 'hi', endonym: 'हिन्दी', locale: 'hi-IN' },
  { code: 'vi', endonym: 'Tiếng Việt', locale: 'vi-VN' },
  { code: 'id', endonym: 'Bahasa Indonesia', locale: 'id-ID' },
  { code: 'ru', endonym: 'Русский', locale: 'ru-RU' },
  { code: 'pt-BR', endonym: 'Português (Brasil)', locale: 'pt-BR' },
  { code: 'es', endonym: 'Español', locale: 'es-ES' },
];

const supportedCodes = new Set([...languages.map((l) => l.code), 'pt']);

/** "pt-br" → "pt-BR": language part lower case, a two-letter region upper case. */
export function canonical(code: string): string {
  const parts = code.trim().split('-');
  if (parts.length === 1) return parts[0].toLowerCase();
  return parts
    .map((p, i) => (i === 0 ? p.toLowerCase() : p.length === 2 ? p.toUpperCase() : p))
    .join('-');
}

function languagePart(code: string): string {
  const i = code.indexOf('-');
  return i < 0 ? code : code.slice(0, i);
}

export function isSupported(code: string): boolean {
  const c = canonical(code);
  return supportedCodes.has(c) || supportedCodes.has(languagePart(c));
}

function fallbackChain(code: string): string[] {
  return languagePart(code) === 'pt' ? ['pt-BR', 'en'] : ['en'];
}

/** The code, its language part, then its fallbacks; no repeats, no unsupported codes. */
export function lookupChain(code: string): string[] {
  const c = canonical(code);
  const out: string[] = [];
  const add = (x: string) => {
    if (!out.includes(x) && (supportedCodes.has(x) || x === c) && isSupported(x)) out.push(x);
  };
  add(c);
  if (c.includes('-')) add(languagePart(c));
  for (const f of fallbackChain(c)) add(f);
  return out;
}

/** First code of the chain that has a table; always one of the eight. */
export function resolvedLanguage(code: string, hasTable: (c: string) => boolean): string {
  for (const c of lookupChain(code)) if (hasTable(c)) return c;
  return 'en';
}

export function localeFor(code: string): string {
  return languages.find((l) => l.code === code)?.locale ?? 'en-US';
}

/** Two passes over the stored choice and the system's languages. */
export function detectLanguage(stored: string | null, system: readonly string[]): string {
  const candidates = [...(stored ? [stored] : []), ...system].filter((c) => c && c.trim() !== '');
  for (const c of candidates) if (isSupported(c)) return canonical(c);
  for (const c of candidates) {
    const part = languagePart(canonical(c));
    if (supportedCodes.has(part)) return part;
    const found = languages.find((l) => l.code.startsWith(part + '-'));
    if (found) return found.code;
  }
  return 'en';
}

/** The menu's current entry for a resolved language. */
export function menuEntry(resolved: string): Language {
  return (
    languages.find((l) => l.code === resolved) ??
    languages.find((l) => resolved.startsWith(l.code)) ??
    languages[0]
  );
}
