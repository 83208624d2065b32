import { DocPage, type DocSet } from './DocPage';

const files = import.meta.glob<string>('./docs/guide.*.md', { query: '?raw', import: 'default', eager: true });
const docs: DocSet = {
  texts: Object.fromEntries(Object.entries(files).map(([path, text]) => [path.replace(/^.*guide\.(.*)\.md$/, '$1'), text])),
};

export default function GuidePage() {
  return <DocPage route="guide" titleKey="nav.guide" docs={docs} />;
}
