import { byLanguage, DocPage, type DocSet } from './DocPage';

const docs: DocSet = {
  texts: byLanguage(import.meta.glob<string>('./docs/guide.*.md', { query: '?raw', import: 'default', eager: true })),
};

export default function GuidePage() {
  return <DocPage route="guide" titleKey="nav.guide" docs={docs} />;
}
