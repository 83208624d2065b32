import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useI18n } from '../i18n';
import { Icon } from '../components/Icon';
import { Link } from '../router/Link';
import { readJson, storageKeys, writeStorage } from '../lib/storage';
import { useTheme } from '../theme/ThemeProvider';
import { modeIcon } from '../gate/StartControls';
import { badgeSummary, navGroups, railDot, type Badge } from './nav';
import type { NavMode } from '../router/routes';

interface Props {
  mode: NavMode;
  highlighted: string | null;
  badges: Record<string, Badge>;
  email: string | null | undefined;
  onToggle: () => void;
  onChoose: () => void;
  onEscape: () => void;
}

export function Sidebar({ mode, highlighted, badges, email, onToggle, onChoose, onEscape }: Props) {
  const { t } = useI18n();
  const { mode: themeMode, cycle } = useTheme();
  const [folded, setFolded] = useState<Record<string, boolean>>(() => readJson(storageKeys.navGroups, {}));
  const root = useRef<HTMLElement>(null);
  const rail = mode === 'rail';
  const activeGroup = navGroups.find((g) => g.items.some((i) => i.id === highlighted))?.id ?? null;

  useEffect(() => {
    root.current?.querySelector('[aria-current="page"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlighted]);

  const flip = (id: string) => {
    const next = { ...folded, [id]: folded[id] === false };
    setFolded(next);
    writeStorage(storageKeys.navGroups, JSON.stringify(next));
  };

  const onKey = (e: KeyboardEvent) => {
    const entries = [...(root.current?.querySelectorAll<HTMLElement>('[data-entry]') ?? [])];
    const i = entries.indexOf(document.activeElement as HTMLElement);
    const go = (j: number) => {
      e.preventDefault();
      const el = entries[(j + entries.length) % entries.length];
      for (const x of entries) x.tabIndex = -1;
      el.tabIndex = 0;
      el.focus();
    };
    if (e.key === 'ArrowDown') go(i + 1);
    else if (e.key === 'ArrowUp') go(i - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(entries.length - 1);
    else if (e.key === 'Escape') onEscape();
  };

  const entry = (id: string, path: string, label: string, icon: React.ReactNode, extra?: React.ReactNode, cls = 'vq-navitem') => {
    const b = badges[id];
    const tip = rail ? [label, badgeSummary(b)].filter(Boolean).join(' · ') : undefined;
    const dot = rail ? railDot(b) : null;
    return (
      <Link
        key={id}
        to={path}
        className={cls}
        data-entry=""
        tabIndex={id === highlighted ? 0 : -1}
        aria-current={id === highlighted ? 'page' : undefined}
        aria-label={rail ? tip : undefined}
        data-tip={tip}
        onClick={onChoose}
      >
        <span className="vq-navitem__icon">
          {icon}
          {dot && <span className="vq-navitem__raildot" data-tone={dot === 'accent' ? undefined : dot === 'muted' ? 'muted' : dot} />}
        </span>
        {!rail && <span className="vq-navitem__label">{label}</span>}
        {!rail && b && (
          <span className="vq-navitem__badges">
            {b.dots.map((d, k) => (
              <span key={k} className="vq-statusdot" data-tone={d.tone} title={d.label} />
            ))}
            {b.chips.map((c, k) => (
              <span key={k} className="vq-navitem__chip" data-tone={c.tone} title={c.title}>
                {c.text}
              </span>
            ))}
            {(b.count ?? 0) > 0 && (
              <span className="vq-navitem__count" title={b.countLabel}>
                {b.count}
              </span>
            )}
          </span>
        )}
        {extra}
      </Link>
    );
  };

  const initial = (email ?? '').trim().charAt(0).toUpperCase() || '?';

  return (
    <nav className="vq-sidebar" data-mode={mode} aria-label={t('nav.label')} ref={root} onKeyDown={onKey}>
      <div className="vq-sidebar__brand">
        <span className="vq-sidebar__mark" aria-hidden="true">
          <Icon name="signal" size={20} />
        </span>
        {!rail && (
          <>
            <span className="vq-sidebar__name">{t('app.name')}</span>
            <span className="vq-sidebar__beta">{t('app.betaBadge')}</span>
          </>
        )}
      </div>
      <div className="vq-sidebar__scroll">
        {navGroups.map((g, gi) => {
          const open = rail || g.id === activeGroup || folded[g.id] !== false;
          return (
            <div className="vq-sidebar__group" key={g.id}>
              {rail ? (
                gi > 0 && <div className="vq-sidebar__railsep" role="separator" aria-label={t(`nav.groups.${g.id}`)} />
              ) : g.foldable ? (
                <button
                  type="button"
                  className="vq-sidebar__grouphead"
                  data-entry=""
                  tabIndex={-1}
                  aria-expanded={open}
                  aria-disabled={g.id === activeGroup}
                  onClick={() => g.id !== activeGroup && flip(g.id)}
                >
                  {t(`nav.groups.${g.id}`)}
                  <span className="vq-sidebar__chev" data-open={String(open)}>
                    <Icon name="chevron" size={12} />
                  </span>
                </button>
              ) : (
                <div className="vq-sidebar__grouphead">{t(`nav.groups.${g.id}`)}</div>
              )}
              {open && (
                <div className="vq-sidebar__items">
                  {g.items.map((i) => entry(i.id, i.path, t(i.labelKey), <Icon name={i.icon} />))}
                  {g.id === 'bots' &&
                    entry(
                      'botNew',
                      '/bots/new',
                      t('nav.newBot'),
                      <Icon name="plus" />,
                      !rail && <span className="vq-sidebar__kbd">N</span>,
                      'vq-sidebar__new',
                    )}
                </div>
              )}
            </div>
          );
        })}
      </div>
      <div className="vq-sidebar__footer">
        {entry('settings', '/settings', t('nav.settings'), <Icon name="settings" />)}
        {entry('account', '/account', t('nav.account'), <span className="vq-navitem__initial">{initial}</span>)}
        <div className="vq-sidebar__tools">
          <button
            type="button"
            className="vq-sidebar__tool"
            data-entry=""
            tabIndex={-1}
            aria-label={t('nav.themeCycle', { mode: t(`theme.${themeMode}`) })}
            title={t('nav.themeCycle', { mode: t(`theme.${themeMode}`) })}
            onClick={cycle}
          >
            <Icon name={modeIcon[themeMode]} />
          </button>
          {mode !== 'drawer' && (
            <button
              type="button"
              className="vq-sidebar__tool"
              data-entry=""
              tabIndex={-1}
              aria-label={t(rail ? 'nav.expand' : 'nav.collapse')}
              title={`${t(rail ? 'nav.expand' : 'nav.collapse')} (Ctrl+B)`}
              onClick={onToggle}
            >
              <Icon name={rail ? 'expand' : 'collapse'} />
            </button>
          )}
        </div>
      </div>
    </nav>
  );
}
