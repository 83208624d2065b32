// The page of one document (the guide or the FAQ): contents on the left, the blocks in the middle, and for the
// FAQ its screenshots with a lightbox.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n';
import { keepFigures } from '../i18n/format';
import { PageShell } from '../components/PageShell';
import { holdDialog } from '../components/ConfirmDialog';
import { Link } from '../router/Link';
import { useLocation } from '../router/router';
import { docLanguage, parseInline, readDoc, type Block, type Inline } from './doc';
import './guide.css';

export interface DocSet {
  /** Document text per language. */
  texts: Record<string, string>;
  /** Picture addresses per language and name; none for the guide, which draws no pictures. */
  shots?: Record<string, Record<string, string>>;
}

/** Document texts by language, from files named "<page>.<language>.md". */
export function byLanguage(files: Record<string, string>): Record<string, string> {
  const texts: Record<string, string> = {};
  for (const [path, text] of Object.entries(files)) {
    const m = /\/[a-z]+\.([A-Za-z-]+)\.md$/.exec(path);
    if (m) texts[m[1]] = text;
  }
  return texts;
}

/** A code name may wrap only after one of its underscores, never inside a part of it. */
function codeBreaks(text: string): ReactNode {
  const parts = text.split(/(?<=_)/);
  return parts.length === 1 ? text : parts.map((p, k) => (k === 0 ? p : [<wbr key={k} />, p]));
}

function InlineText({ text }: { text: string }) {
  return <>{parseInline(text).map(inlineNode)}</>;
}

function inlineNode(n: Inline, i: number): ReactNode {
  switch (n.kind) {
    case 'text':
      return keepFigures(n.text);
    case 'code':
      return <code key={i}>{codeBreaks(n.text)}</code>;
    case 'bold':
      return <strong key={i}>{n.children.map(inlineNode)}</strong>;
    case 'link':
      return (
        <Link key={i} to={n.to} className="vq-link">
          {n.children.map(inlineNode)}
        </Link>
      );
  }
}

interface Zoomed {
  src: string;
  caption: string;
  from: HTMLElement;
}

function Lightbox({ shot, onClose }: { shot: Zoomed; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const release = holdDialog();
    box.current?.focus();
    return release;
  }, []);
  // Taken here, before the shell's own Escape handling, so one press closes only the lightbox.
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
    }
  };
  return createPortal(
    <div
      className="vq-guide__lightbox"
      role="dialog"
      aria-modal="true"
      aria-label={shot.caption}
      tabIndex={-1}
      ref={box}
      onClick={onClose}
      onKeyDown={onKey}
    >
      <figure>
        <img src={shot.src} alt="" />
        <figcaption>{shot.caption}</figcaption>
      </figure>
    </div>,
    document.body,
  );
}

function BlockView({ b, shots, onZoom }: { b: Block; shots: Record<string, string> | null; onZoom: (z: Zoomed) => void }) {
  switch (b.kind) {
    case 'heading':
      if (b.level === 1) return null;
      return b.level === 2 ? (
        <h2 className="vq-guide__h2" id={b.slug} data-slug={b.slug}>
          <InlineText text={b.text} />
        </h2>
      ) : (
        <h3 className="vq-guide__h3" id={b.slug} data-slug={b.slug}>
          <InlineText text={b.text} />
        </h3>
      );
    case 'picture': {
      const src = shots?.[b.name];
      if (!src) return null;
      const open = (e: MouseEvent<HTMLButtonElement>) => onZoom({ src, caption: b.caption, from: e.currentTarget });
      return (
        <figure className="vq-guide__shot">
          <button type="button" className="vq-guide__zoom" aria-label={b.caption} onClick={open}>
            <img src={src} alt="" loading="lazy" width={1440} height={900} />
          </button>
          <figcaption>{b.caption}</figcaption>
        </figure>
      );
    }
    case 'table':
      return (
        <div className="vq-guide__tablewrap">
          <table className="vq-guide__table">
            <thead>
              <tr>
                {b.head.map((c, i) => (
                  <th key={i} scope="col">
                    <InlineText text={c} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((r, i) => (
                <tr key={i}>
                  {r.map((c, j) => (
                    <td key={j}>
                      <InlineText text={c} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'note':
      return (
        <p className="vq-guide__note">
          <InlineText text={b.text} />
        </p>
      );
    case 'list': {
      const items = b.items.map((it, i) => (
        <li key={i}>
          <InlineText text={it} />
        </li>
      ));
      return b.ordered ? <ol className="vq-guide__list">{items}</ol> : <ul className="vq-guide__list">{items}</ul>;
    }
    case 'paragraph':
      return (
        <p>
          <InlineText text={b.text} />
        </p>
      );
  }
}

function scrollToSlug(root: HTMLElement | null, slug: string): void {
  // Compared as text: the address's value never becomes part of a selector.
  const el = [...(root?.querySelectorAll<HTMLElement>('[data-slug]') ?? [])].find((h) => h.dataset.slug === slug);
  el?.scrollIntoView({ block: 'start' });
}

export function DocPage({ route, titleKey, docs, wide }: { route: 'guide' | 'faq'; titleKey: string; docs: DocSet; wide?: boolean }) {
  const { t, resolved } = useI18n();
  const loc = useLocation();
  const s = loc.route.query.get('s') ?? '';
  const article = useRef<HTMLElement>(null);
  const [zoomed, setZoomed] = useState<Zoomed | null>(null);

  const { lang, own } = docLanguage(resolved, Object.keys(docs.texts));
  const doc = useMemo(() => readDoc(docs.texts[lang] ?? ''), [docs, lang]);
  const shots = docs.shots ? (docs.shots[lang] ?? null) : null;
  // Built once per document: opening the lightbox or moving to another section leaves the blocks as they are.
  const body = useMemo(() => doc.blocks.map((b, i) => <BlockView key={i} b={b} shots={shots} onZoom={setZoomed} />), [doc, shots]);

  useEffect(() => {
    if (s) scrollToSlug(article.current, s);
  }, [s, doc]);

  const closeZoom = () => {
    const from = zoomed?.from;
    setZoomed(null);
    from?.focus();
  };

  const contents = (
    <nav className="vq-guide__toc" aria-label={t('guide.contents')}>
      <h2 className="vq-guide__toctitle">{t('guide.contents')}</h2>
      <ol>
        {doc.sections.map((sec) => (
          <li key={sec.slug}>
            <Link
              to={`/${route}?s=${encodeURIComponent(sec.slug)}`}
              aria-current={sec.slug === s ? 'location' : undefined}
              onClick={(e) => {
                // The address already names it: scroll again, as a fresh click would.
                if (sec.slug === s) {
                  e.preventDefault();
                  scrollToSlug(article.current, sec.slug);
                }
              }}
            >
              <InlineText text={sec.text} />
            </Link>
          </li>
        ))}
      </ol>
      {!own && <p className="vq-muted">{t('guide.englishOnly')}</p>}
    </nav>
  );

  return (
    <PageShell
      title={doc.title ?? t(titleKey)}
      crumbs={[{ label: t('nav.groups.research') }]}
      left={contents}
      leftLabel={t('guide.contents')}
    >
      <article ref={article} className={wide ? 'vq-guide vq-guide--wide' : 'vq-guide'} lang={lang}>
        {body}
      </article>
      {zoomed && <Lightbox shot={zoomed} onClose={closeZoom} />}
    </PageShell>
  );
}
