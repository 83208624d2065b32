import { byLanguage, DocPage, type DocSet } from './DocPage';

const files = import.meta.glob<string>('./docs/faq.*.md', { query: '?raw', import: 'default', eager: true });
const pictures = import.meta.glob<string>('./shots/*/*.webp', { query: '?url', import: 'default', eager: true });

const shots: Record<string, Record<string, string>> = {};
for (const [path, url] of Object.entries(pictures)) {
  const m = /\/shots\/([^/]+)\/([^/]+)\.webp$/.exec(path);
  if (m) (shots[m[1]] ??= {})[m[2]] = url;
}

const docs: DocSet = { texts: byLanguage(files), shots };

export default function FaqPage() {
  return <DocPage route="faq" titleKey="nav.faq" docs={docs} wide />;
}
