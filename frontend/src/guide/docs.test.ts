import { describe, expect, it } from 'vitest';
import { readDoc, type Block } from './doc';

const docs = import.meta.glob<string>('./docs/*.md', { query: '?raw', import: 'default', eager: true });
const shotFiles = Object.keys(import.meta.glob('./shots/*/*.webp'));
const text = (name: string) => docs[`./docs/${name}`] ?? '';
const shotSet = (lang: string) =>
  shotFiles.flatMap((f) => (f.startsWith(`./shots/${lang}/`) ? [f.slice(`./shots/${lang}/`.length, -'.webp'.length)] : [])).sort();
const pictures = (blocks: Block[]) => blocks.flatMap((b) => (b.kind === 'picture' ? [b.name] : []));

// The FAQ's pictures: the 26 its documents use and the DCA settings form.
const faqShots = [
  'dashboard', 'bots', 'signal-bots', 'settings', 'bot-detail', 'dca', 'dca-detail', 'grid', 'grid-detail', 'bot-new',
  'dca-new', 'signals', 'presets', 'preset', 'backtest', 'backtest-report', 'guide', 'positions', 'positions-exchange',
  'history', 'risk', 'settings-page', 'accounts', 'settings-devices', 'settings-about', 'account',
];

describe('the guide and FAQ documents', () => {
  for (const page of ['guide', 'faq']) {
    it(`${page}: English and Turkish have the same sections under the same slugs`, () => {
      const en = readDoc(text(`${page}.en.md`));
      const tr = readDoc(text(`${page}.tr.md`));
      expect(en.title).toBeTruthy();
      expect(tr.title).toBeTruthy();
      expect(en.sections.length).toBeGreaterThan(10);
      expect(tr.sections.map((s) => s.slug)).toEqual(en.sections.map((s) => s.slug));
      expect(new Set(en.sections.map((s) => s.slug)).size).toBe(en.sections.length);
      expect(pictures(tr.blocks)).toEqual(pictures(en.blocks));
    });
  }

  it('the guide draws no pictures; the FAQ uses each of its pictures once, in both languages', () => {
    expect(pictures(readDoc(text('guide.en.md')).blocks)).toEqual([]);
    for (const lang of ['en', 'tr']) {
      const used = pictures(readDoc(text(`faq.${lang}.md`)).blocks);
      expect([...used].sort()).toEqual([...faqShots].sort());
      expect(shotSet(lang)).toEqual([...faqShots, 'dca-settings'].sort());
    }
  });

  it('links only to routes of the application', () => {
    for (const name of ['guide.en.md', 'guide.tr.md', 'faq.en.md', 'faq.tr.md']) {
      const targets = [...text(name).matchAll(/\]\(([^)\s]*)\)/g)].map((m) => m[1]).filter((t) => !t.startsWith('shot:'));
      expect(targets.filter((t) => !/^#\/[a-z]/.test(t)), name).toEqual([]);
    }
  });
});
