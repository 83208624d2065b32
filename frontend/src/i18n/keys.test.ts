import { describe, expect, it } from 'vitest';
import { flatten, type Tree } from './core';
import en from './en.json';

const namespaces = Object.keys(en).join('|');
const keyPattern = new RegExp(`['"]((?:${namespaces})\\.[A-Za-z0-9_.]*[A-Za-z0-9_])['"]`, 'g');
const files = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

describe('keys used by the code', () => {
  it('all have an English text', () => {
    const flat = flatten(en as Tree);
    const used: string[] = [];
    const missing: string[] = [];
    for (const [file, text] of Object.entries(files)) {
      for (const m of text.matchAll(keyPattern)) {
        used.push(m[1]);
        if (!flat.has(m[1])) missing.push(`${file}: ${m[1]}`);
      }
    }
    expect(used.length).toBeGreaterThan(100);
    expect(missing).toEqual([]);
  });
});
