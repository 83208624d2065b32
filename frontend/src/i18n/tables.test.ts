import { describe, expect, it } from 'vitest';
import { flatten } from './core';
import { tables } from './index';
import inventoryText from './inventory.txt?raw';
import extrasText from './inventory-extras.txt?raw';

const flat = Object.fromEntries(Object.entries(tables).map(([code, tree]) => [code, flatten(tree)]));
const english = flat.en;
const translated = Object.entries(flat).filter(([code]) => code !== 'en');
const everyTable = Object.entries(flat);

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{\{\s*([\w.]+)\s*\}\}/g)].map((m) => m[1]))].sort();
// Words a user types or reads as written in every language.
const keptWords = ['LIVE', 'CLOSE', 'RESET', 'UPDATE', 'DELETE', 'USDT', 'Velmora', 'Ostrel'];
const hasWord = (text: string, w: string) => new RegExp(`(^|[^\\p{L}\\p{N}])${w}($|[^\\p{L}\\p{N}])`, 'u').test(text);
const lines = (text: string) => text.split('\n').filter((l) => l.trim() !== '' && !l.startsWith('#'));
const inventory = lines(inventoryText);
// The extras file lists English keys outside the inventory, and ("- key") inventory keys whose path an
// existing text or group already holds.
const extras = lines(extrasText).filter((l) => !l.startsWith('- '));
const unplaceable = lines(extrasText).filter((l) => l.startsWith('- ')).map((l) => l.slice(2));

describe('translation tables', () => {
  it('are loaded from every file, English among them', () => {
    expect(english.size).toBeGreaterThan(3000);
    expect(Object.keys(tables).every((c) => /^[a-z]{2}(-[A-Z]{2})?$/.test(c))).toBe(true);
  });

  it.each(translated)('%s has exactly the English keys', (_code, table) => {
    expect([...table.keys()].filter((k) => !english.has(k))).toEqual([]);
    expect([...english.keys()].filter((k) => !table.has(k))).toEqual([]);
  });

  it.each(translated)('%s keeps the placeholders and the fixed words of every text', (_code, table) => {
    const problems: string[] = [];
    for (const [key, en] of english) {
      const text = table.get(key);
      if (text === undefined) continue;
      if (placeholders(en).join() !== placeholders(text).join()) problems.push(`${key}: placeholders`);
      for (const w of keptWords) if (hasWord(en, w) && !hasWord(text, w)) problems.push(`${key}: ${w}`);
    }
    expect(problems).toEqual([]);
  });

  it.each(everyTable)('%s holds only plain, non-empty texts', (_code, table) => {
    const bad = [...table].filter(([, text]) => text.trim() === '' || /[\n\r<>]/.test(text)).map(([k]) => k);
    expect(bad).toEqual([]);
    expect(table.get('app.name')).toBe('Velmora');
  });
});

describe('English table', () => {
  it('is the key inventory plus the listed extras', () => {
    expect(inventory).toHaveLength(3595);
    expect(inventory.filter((k) => k.startsWith('errors.'))).toHaveLength(263);
    const expected = new Set([...inventory, ...extras]);
    expect(expected.size).toBe(inventory.length + extras.length);
    expect([...english.keys()].filter((k) => !expected.has(k))).toEqual([]);
    expect([...expected].filter((k) => !english.has(k))).toEqual(unplaceable);
  });

  it('names the Linux components, not the Windows ones', () => {
    // This build has no tray icon either: a text promising one would mislead.
    const windowsOnly = (text: string) => /\bWindows\b/.test(text) || /webview2/i.test(text) || /\btray\b/i.test(text);
    expect([...english].filter(([, text]) => windowsOnly(text)).map(([k]) => k)).toEqual([]);
  });
});
