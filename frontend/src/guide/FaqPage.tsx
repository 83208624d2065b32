import { DocPage, type DocSet } from './DocPage';

const files = import.meta.glob<string>('./docs/faq.*.md', { query: '?raw', import: 'default', eager: true });
const pictures = import.meta.glob<string>('./shots/*/*.webp', { query: '?url', import: 'default', eager: true });

const shots: Record<string, Record<string, string>> = {};
for (const [path, url] of Object.entries(pictures)) {
  const m = /\/shots\/([^/]+)\/([^/]+)\.webp$/.exec(path);
  if (m) (shots[m[1]] ??= {})[m[2]] = url;
}

const docs: DocSet = {
  texts: Object.fromEntries(
    Object.entries(files)
      .map(([path, text]) => [/faq\.([^.]+)\.md$/.exec(path)?.[1], text] as const)
      .filter((e): e is readonly [string, string] => Boolean(e[0])),
  ),
  shots,
};

export default function FaqPage() {
  return <DocPage route="faq" titleKey="nav.faq" docs={docs} wide />;
}
