import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n';
import { Link } from '../router/Link';
import { useLocation } from '../router/router';
import { IconButton } from './controls';
import { chooseFoldLevel } from './fold';
import { MoreMenu } from './MoreMenu';

export interface HeaderSlots {
  heading: HTMLElement | null;
  actions: HTMLElement | null;
}

export const HeaderSlotsContext = createContext<HeaderSlots>({ heading: null, actions: null });

export interface Crumb {
  label: ReactNode;
  path?: string;
}

interface Props {
  title: string;
  crumbs?: Crumb[];
  primary?: ReactNode;
  secondary?: ReactNode;
  actions?: ReactNode;
  /** Actions that never fold into "More" (stopping a running bot stays where the user looks). */
  pinned?: ReactNode;
  left?: ReactNode;
  leftLabel?: string;
  leftOpen?: boolean;
  right?: ReactNode;
  wideLeft?: boolean;
  single?: boolean;
  children?: ReactNode;
}

const scrollPositions = new Map<string, number>();

export function PageShell(p: Props) {
  const { t } = useI18n();
  const slots = useContext(HeaderSlotsContext);
  const loc = useLocation();
  const center = useRef<HTMLDivElement>(null);
  const titleRef = useRef<HTMLHeadingElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const summaryRef = useRef<HTMLDivElement>(null);
  const [leftOpen, setLeftOpen] = useState(Boolean(p.leftOpen));
  const [summaryOpen, setSummaryOpen] = useState(false);
  const [level, setLevel] = useState(0);

  const layout = p.single ? 'single' : p.left && p.right ? 'three' : p.left ? 'left' : p.right ? 'right' : 'center';
  const hasSummary = Boolean(p.right) && !p.single;
  const key = loc.route.path + (loc.route.query.toString() ? `?${loc.route.query}` : '');

  useEffect(() => {
    document.title = `${p.title} - ${t('app.name')}`;
  }, [p.title, t]);

  useLayoutEffect(() => {
    const el = center.current;
    if (!el) return;
    el.scrollTop = loc.kind === 'pop' ? (scrollPositions.get(key) ?? 0) : 0;
    if (loc.kind !== 'initial') titleRef.current?.focus({ preventScroll: true });
    const onScroll = () => scrollPositions.set(key, el.scrollTop);
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => el.removeEventListener('scroll', onScroll);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  useEffect(() => {
    if (!summaryOpen) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setSummaryOpen(false);
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [summaryOpen]);

  useLayoutEffect(() => {
    const m = measure.current;
    if (!m || typeof ResizeObserver === 'undefined') return;
    const width = (sel: string) => (m.querySelector(sel) as HTMLElement | null)?.getBoundingClientRect().width ?? 0;
    const run = () => {
      const gap = parseFloat(getComputedStyle(m).columnGap) || 8;
      const available =
        (slots.heading?.getBoundingClientRect().width ?? 0) + (slots.actions?.getBoundingClientRect().width ?? 0);
      if (available === 0) return;
      // the style sheet shows the summary button only while the pane is folded away
      const summaryShown = summaryRef.current !== null && getComputedStyle(summaryRef.current).display !== 'none';
      setLevel(
        chooseFoldLevel({
          available,
          title: width('[data-part="title"]'),
          summary: summaryShown ? width('[data-part="summary"]') : 0,
          pinned: width('[data-part="pinned"]'),
          secondary: width('[data-part="secondary"]'),
          primary: width('[data-part="primary"]'),
          more: width('[data-part="more"]'),
          gap,
        }),
      );
    };
    run();
    const ro = new ResizeObserver(run);
    for (const el of [m, slots.heading, slots.actions, slots.heading?.parentElement]) if (el) ro.observe(el);
    return () => ro.disconnect();
  }, [slots.heading, slots.actions, hasSummary, p.title]);

  const secondaryGroup = p.secondary || p.actions ? (
    <>
      {p.secondary}
      {p.actions}
    </>
  ) : null;

  const head = (
    <div className="vq-pagehead">
      {p.crumbs && p.crumbs.length > 0 && (
        <nav aria-label={t('nav.breadcrumb')}>
          <ol className="vq-pagehead__crumbs">
            {p.crumbs.map((c, i) => (
              <li key={i}>{c.path ? <Link to={c.path}>{c.label}</Link> : c.label}</li>
            ))}
          </ol>
        </nav>
      )}
      <h1 className="vq-pagehead__title" ref={titleRef} tabIndex={-1}>
        {p.title}
      </h1>
    </div>
  );

  const summaryButton = hasSummary ? (
    <div className="vq-pageactions__summary" ref={summaryRef}>
      <IconButton
        label={t('nav.summaryPanel')}
        icon="panelRight"
        pressed={summaryOpen}
        aria-expanded={summaryOpen}
        onClick={() => setSummaryOpen((o) => !o)}
      />
    </div>
  ) : null;

  const actions = (
    <div className="vq-pageactions" data-layout={layout}>
      {level === 0 && secondaryGroup && <div className="vq-pageactions__group">{secondaryGroup}</div>}
      {level >= 1 && (secondaryGroup || (level === 2 && p.primary)) && (
        <MoreMenu>
          {level === 2 && p.primary}
          {secondaryGroup}
        </MoreMenu>
      )}
      {p.pinned && <div className="vq-pageactions__group">{p.pinned}</div>}
      {level < 2 && p.primary}
      {summaryButton}
      <div className="vq-pageactions__measure" ref={measure} aria-hidden="true" inert>
        <span data-part="title" className="vq-pagehead__title">
          {p.title}
        </span>
        {secondaryGroup && <div data-part="secondary" className="vq-pageactions__group">{secondaryGroup}</div>}
        {p.pinned && <div data-part="pinned" className="vq-pageactions__group">{p.pinned}</div>}
        {p.primary && <div data-part="primary">{p.primary}</div>}
        <div data-part="more" className="vq-iconbtn vq-iconbtn--sm" />
        {hasSummary && <div data-part="summary" className="vq-iconbtn vq-iconbtn--sm" />}
      </div>
    </div>
  );

  const inShellSlots = slots.heading && slots.actions;

  return (
    <div
      className="vq-page"
      data-layout={layout}
      {...(p.wideLeft ? { 'data-wide-left': '' } : {})}
      {...(summaryOpen ? { 'data-summary-open': '' } : {})}
      {...(leftOpen ? { 'data-left-open': '' } : {})}
    >
      {inShellSlots ? (
        <>
          {createPortal(head, slots.heading!)}
          {createPortal(actions, slots.actions!)}
        </>
      ) : (
        <>
          <div className="vq-page__inlinehead">{head}</div>
          <div className="vq-page__inlineactions">{actions}</div>
        </>
      )}
      {p.left && !p.single && (
        <aside className="vq-page__left" aria-label={p.leftLabel ?? t('nav.filters')}>
          <button
            type="button"
            className="vq-page__leftfold"
            aria-expanded={leftOpen}
            onClick={() => setLeftOpen((o) => !o)}
          >
            {p.leftLabel ?? t('nav.filters')}
          </button>
          <div className="vq-page__leftbody">{p.left}</div>
        </aside>
      )}
      <div className="vq-page__center" id="vq-main" ref={center} tabIndex={-1}>
        <div className="vq-page__centerinner">{p.children}</div>
      </div>
      {hasSummary && (
        <>
          {summaryOpen && (
            <button type="button" className="vq-page__scrim" aria-label={t('nav.closeSummary')} onClick={() => setSummaryOpen(false)} />
          )}
          <aside className="vq-page__right" aria-label={t('nav.summary')}>
            {p.right}
          </aside>
        </>
      )}
    </div>
  );
}
