// The application's translator: all tables in memory from the start.
import { useCallback, useSyncExternalStore } from 'react';
import { Translator, changeLanguage, chooseStartLanguage, type Tree, type Values } from './core';
import { languages, type Language } from './languages';
import { errorMessage, errorText } from '../lib/errors';

// A language is one file here, "<code>.json"; every table is bundled into the script.
const files = import.meta.glob<Tree>('./*.json', { eager: true, import: 'default' });

export const tables: Record<string, Tree> = Object.fromEntries(
  Object.entries(files).map(([path, tree]) => [path.replace(/^\.\/(.*)\.json$/, '$1'), tree]),
);

/** The language menu offers the languages that have a table. */
export const menuLanguages: readonly Language[] = languages.filter((l) => l.code in tables);

export const translator = new Translator(tables);

export function initLanguage(): void {
  chooseStartLanguage(translator, typeof navigator === 'undefined' ? {} : navigator);
  markDocument();
}

export function setLanguage(code: string): void {
  changeLanguage(translator, code);
}

export type TFunction = (key: string, values?: Values) => string;

export interface I18n {
  t: TFunction;
  exists: (key: string) => boolean;
  language: string;
  resolved: string;
  locale: string;
  errorText: (s: string) => string;
  errorMessage: (rejection: unknown, fallback: string) => string;
}

let version = 0;
// The document's language follows the texts it shows, so that a screen reader reads them by their own rules.
const markDocument = () => {
  if (typeof document !== 'undefined') document.documentElement.lang = translator.resolved;
};
translator.subscribe(() => {
  version += 1;
  markDocument();
});

/** Re-renders the caller on every language change. */
export function useI18n(): I18n {
  const v = useSyncExternalStore(
    (l) => translator.subscribe(l),
    () => version,
  );
  const t = useCallback<TFunction>((key, values) => translator.t(key, values), [v]);
  return {
    t,
    exists: (key) => translator.exists(key),
    language: translator.language,
    resolved: translator.resolved,
    locale: translator.locale,
    errorText: (s) => errorText(translator, s),
    errorMessage: (r, f) => errorMessage(translator, r, f),
  };
}
