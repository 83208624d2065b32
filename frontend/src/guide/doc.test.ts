import { describe, expect, it } from 'vitest';
import { docLanguage, parseDoc, parseInline, readDoc, slugify } from './doc';

describe('document blocks', () => {
  it('reads each kind of block, with any line end', () => {
    const text = [
      '# Title',
      '',
      '## First part {#start}',
      'One line',
      'and the next.',
      '',
      '![A caption](shot:dashboard)',
      '> A note',
      '> on two lines.',
      '- one',
      '* two',
      '1. first',
      '12. second',
      '### Sub part',
      '| A | B |',
      '|---|:--|',
      '| 1 | 2 |',
      '|3|4',
    ].join('\r\n');
    expect(parseDoc(text)).toEqual([
      { kind: 'heading', level: 1, text: 'Title', slug: 'title' },
      { kind: 'heading', level: 2, text: 'First part', slug: 'start' },
      { kind: 'paragraph', text: 'One line and the next.' },
      { kind: 'picture', name: 'dashboard', caption: 'A caption' },
      { kind: 'note', text: 'A note on two lines.' },
      { kind: 'list', ordered: false, items: ['one', 'two'] },
      { kind: 'list', ordered: true, items: ['first', 'second'] },
      { kind: 'heading', level: 3, text: 'Sub part', slug: 'sub-part' },
      { kind: 'table', head: ['A', 'B'], rows: [['1', '2'], ['3', '4']] },
    ]);
    expect(parseDoc('a\rb\n\nc')).toEqual([
      { kind: 'paragraph', text: 'a b' },
      { kind: 'paragraph', text: 'c' },
    ]);
  });

  it('keeps lines that only look like blocks as text', () => {
    const cases: [string, unknown][] = [
      ['1.5 million\n2.no blank', [{ kind: 'paragraph', text: '1.5 million 2.no blank' }]],
      ['Text\n1.5 more', [{ kind: 'paragraph', text: 'Text 1.5 more' }]],
      ['#no blank', [{ kind: 'paragraph', text: '#no blank' }]],
      ['#### four', [{ kind: 'paragraph', text: '#### four' }]],
      ['-dash', [{ kind: 'paragraph', text: '-dash' }]],
      ['![x](https://example.org/a.png)', [{ kind: 'paragraph', text: '![x](https://example.org/a.png)' }]],
      ['<b>bold</b>', [{ kind: 'paragraph', text: '<b>bold</b>' }]],
    ];
    for (const [text, blocks] of cases) expect(parseDoc(text), text).toEqual(blocks);
  });

  it('keeps a second table line that is no separator as the first row', () => {
    expect(parseDoc('| A | B |\n| 1 | 2 |')).toEqual([{ kind: 'table', head: ['A', 'B'], rows: [['1', '2']] }]);
    expect(parseDoc('| A |\n| - |')).toEqual([{ kind: 'table', head: ['A'], rows: [['-']] }]);
    expect(parseDoc('| A |\n:--\nafter')).toEqual([
      { kind: 'table', head: ['A'], rows: [] },
      { kind: 'paragraph', text: 'after' },
    ]);
  });

  it('ends a paragraph at the next block', () => {
    expect(parseDoc('Intro\n- item\nmore')).toEqual([
      { kind: 'paragraph', text: 'Intro' },
      { kind: 'list', ordered: false, items: ['item'] },
      { kind: 'paragraph', text: 'more' },
    ]);
  });

  it('gives headings with the same text the same slug, and lists only the h2 as sections', () => {
    const doc = readDoc('# Guide\n## A {#a}\n### Risk\n## B\n### Risk');
    expect(doc.title).toBe('Guide');
    expect(doc.sections).toEqual([
      { slug: 'a', text: 'A' },
      { slug: 'b', text: 'B' },
    ]);
    const h3 = doc.blocks.filter((b) => b.kind === 'heading' && b.level === 3);
    expect(h3.map((b) => (b.kind === 'heading' ? b.slug : ''))).toEqual(['risk', 'risk']);
    expect(readDoc('Text only').title).toBeNull();
  });
});

describe('inline marks', () => {
  it('reads bold, code and in-application links, and nothing else', () => {
    expect(parseInline('a **b `c`** [Go](#/guide?s=real-money) `x`')).toEqual([
      { kind: 'text', text: 'a ' },
      { kind: 'bold', children: [{ kind: 'text', text: 'b ' }, { kind: 'code', text: 'c' }] },
      { kind: 'text', text: ' ' },
      { kind: 'link', to: '/guide?s=real-money', children: [{ kind: 'text', text: 'Go' }] },
      { kind: 'text', text: ' ' },
      { kind: 'code', text: 'x' },
    ]);
  });

  it('shows the label alone for a link outside the application', () => {
    for (const target of ['https://example.org', 'javascript:alert', '/guide', '#guide', '//x']) {
      expect(parseInline(`see [here](${target}) now`), target).toEqual([
        { kind: 'text', text: 'see ' },
        { kind: 'text', text: 'here' },
        { kind: 'text', text: ' now' },
      ]);
    }
  });

  it('keeps unclosed marks as written', () => {
    expect(parseInline('2 ** 3 and `x')).toEqual([{ kind: 'text', text: '2 ** 3 and `x' }]);
    expect(parseInline('[not a link] (#/x)')).toEqual([{ kind: 'text', text: '[not a link] (#/x)' }]);
  });
});

describe('slugs', () => {
  it('lower-cases by Turkish rules and drops marks', () => {
    const cases: [string, string][] = [
      ['Gerçek para', 'gercek-para'],
      ['IŞIK ve İzmir', 'isik-ve-izmir'],
      ['ılık İnce ığdır', 'ilik-ince-igdir'],
      ['Çok şık, öğün: ÜÇ', 'cok-sik-ogun-uc'],
      ['Kâr â î û', 'kar-a-i-u'],
      ['Café crème – naïve', 'cafe-creme-naive'],
      ['  Start in 5 minutes!  ', 'start-in-5-minutes'],
      ['Positions & orders', 'positions-orders'],
      ['---', ''],
    ];
    for (const [text, slug] of cases) expect(slugify(text), text).toBe(slug);
  });
});

describe('document language', () => {
  it('takes the resolved language up to its first "-", else English with the note', () => {
    const have = ['en', 'tr'];
    expect(docLanguage('tr', have)).toEqual({ lang: 'tr', own: true });
    expect(docLanguage('en', have)).toEqual({ lang: 'en', own: true });
    expect(docLanguage('pt-BR', have)).toEqual({ lang: 'en', own: false });
    expect(docLanguage('ru', have)).toEqual({ lang: 'en', own: false });
  });
});
