// The guide and FAQ documents: a small line-based format read into blocks. Elements are made from this grammar
// only; every text stays text, so a document can never bring markup into the page.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; children: Inline[] }
  | { kind: 'code'; text: string }
  | { kind: 'link'; to: string; children: Inline[] };

export type Block =
  | { kind: 'heading'; level: 1 | 2 | 3; text: string; slug: string }
  | { kind: 'picture'; name: string; caption: string }
  | { kind: 'table'; head: string[]; rows: string[][] }
  | { kind: 'note'; text: string }
  | { kind: 'list'; ordered: boolean; items: string[] }
  | { kind: 'paragraph'; text: string };

const letters: Record<string, string> = { ç: 'c', ğ: 'g', ı: 'i', ö: 'o', ş: 's', ü: 'u', â: 'a', î: 'i', û: 'u' };

/** A heading's slug: Turkish lower case, the Turkish letters to Latin ones, marks dropped, other runs to "-". */
export function slugify(text: string): string {
  return text
    .toLocaleLowerCase('tr')
    .replace(/[çğıöşüâîû]/g, (c) => letters[c])
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

const headingLine = /^(#{1,3}) (.*)$/;
const explicitSlug = /^(.*?)\s+\{#([^\s{}]+)\}$/;
const pictureLine = /^!\[([^\]]*)\]\(shot:([^()\s]+)\)$/;
const separatorLine = /^\|?\s*:?-{2,}/;
const bulletLine = /^[-*] /;
const numberedLine = /^\d+\. /;

/** The cells of a table line: the outer "|" at both ends dropped, each part trimmed. */
function cells(line: string): string[] {
  let s = line;
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

function startsBlock(line: string): boolean {
  return (
    line === '' ||
    headingLine.test(line) ||
    pictureLine.test(line) ||
    line.startsWith('|') ||
    line.startsWith('>') ||
    bulletLine.test(line) ||
    numberedLine.test(line)
  );
}

export function parseDoc(text: string): Block[] {
  const lines = text.split(/\r\n|\r|\n/).map((l) => l.trim());
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line === '') {
      i += 1;
      continue;
    }
    const h = headingLine.exec(line);
    if (h) {
      const own = explicitSlug.exec(h[2]);
      const text = (own ? own[1] : h[2]).trim();
      blocks.push({ kind: 'heading', level: h[1].length as 1 | 2 | 3, text, slug: own ? own[2] : slugify(text) });
      i += 1;
      continue;
    }
    const p = pictureLine.exec(line);
    if (p) {
      blocks.push({ kind: 'picture', caption: p[1].trim(), name: p[2] });
      i += 1;
      continue;
    }
    if (line.startsWith('|')) {
      const head = cells(line);
      i += 1;
      if (i < lines.length && separatorLine.test(lines[i])) i += 1;
      const rows: string[][] = [];
      while (i < lines.length && lines[i].startsWith('|')) rows.push(cells(lines[i++]));
      blocks.push({ kind: 'table', head, rows });
      continue;
    }
    if (line.startsWith('>')) {
      const parts: string[] = [];
      while (i < lines.length && lines[i].startsWith('>')) parts.push(lines[i++].slice(1).replace(/^ /, ''));
      blocks.push({ kind: 'note', text: parts.join(' ') });
      continue;
    }
    const ordered = numberedLine.test(line);
    if (ordered || bulletLine.test(line)) {
      const marker = ordered ? numberedLine : bulletLine;
      const items: string[] = [];
      while (i < lines.length && marker.test(lines[i])) items.push(lines[i++].replace(marker, '').trim());
      blocks.push({ kind: 'list', ordered, items });
      continue;
    }
    const parts: string[] = [];
    while (i < lines.length && (parts.length === 0 || !startsBlock(lines[i]))) parts.push(lines[i++]);
    blocks.push({ kind: 'paragraph', text: parts.join(' ') });
  }
  return blocks;
}

const linkMark = /^\[([^\]]*)\]\(([^()\s]*)\)/;

/** Bold, code and links; "**" or "`" without its closing mark stays as written. */
export function parseInline(text: string, inBold = false): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  const flush = () => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    if (!inBold && rest.startsWith('**')) {
      const end = text.indexOf('**', i + 2);
      if (end > i + 2) {
        flush();
        out.push({ kind: 'bold', children: parseInline(text.slice(i + 2, end), true) });
        i = end + 2;
        continue;
      }
    }
    if (rest.startsWith('`')) {
      const end = text.indexOf('`', i + 1);
      if (end > i + 1) {
        flush();
        out.push({ kind: 'code', text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    if (rest.startsWith('[')) {
      const m = linkMark.exec(rest);
      if (m) {
        flush();
        if (m[2].startsWith('#/')) out.push({ kind: 'link', to: m[2].slice(1), children: parseInline(m[1], true) });
        else out.push({ kind: 'text', text: m[1] });
        i += m[0].length;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return out;
}

export interface Doc {
  title: string | null;
  blocks: Block[];
  sections: { slug: string; text: string }[];
}

export function readDoc(text: string): Doc {
  const blocks = parseDoc(text);
  const first = blocks.find((b) => b.kind === 'heading' && b.level === 1);
  return {
    title: first && first.kind === 'heading' ? first.text : null,
    blocks,
    sections: blocks.flatMap((b) => (b.kind === 'heading' && b.level === 2 ? [{ slug: b.slug, text: b.text }] : [])),
  };
}

/** The document's language: the resolved language up to its first "-" when a document exists for it. */
export function docLanguage(resolved: string, available: readonly string[]): { lang: string; own: boolean } {
  const i = resolved.indexOf('-');
  const base = i < 0 ? resolved : resolved.slice(0, i);
  return available.includes(base) ? { lang: base, own: true } : { lang: 'en', own: base === 'en' };
}
