import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useI18n } from '../i18n';
import { formatClock } from '../i18n/format';
import { Link } from '../router/Link';
import { IconButton } from '../components/controls';
import { alertTarget, showMultiplier, type Alert } from './alerts';

const noneFresh = new Set<string>();

/** The rows of the current alerts, as the drawer and the dashboard show them. */
export function AlertsList({ alerts, fresh = noneFresh, onNavigate }: { alerts: Alert[]; fresh?: Set<string>; onNavigate?: () => void }) {
  const { t, locale } = useI18n();
  return (
    <div className="vq-alerts__list">
      {alerts.length === 0 && <p className="vq-alerts__empty">{t('alerts.none')}</p>}
      {alerts.map((a) => {
        const target = alertTarget(a);
        const body = (
          <>
            <span className="vq-alerts__cat">
              {t(`alerts.category.${a.category}`)}
              {fresh.has(a.key) && <span className="vq-alerts__new">{t('alerts.new')}</span>}
            </span>
            <span className="vq-alerts__text">
              {a.title}
              {showMultiplier(a) && <span className="vq-alerts__count">{` ×${a.count}`}</span>}
              {a.detail && <span className="vq-alerts__detail">{a.detail}</span>}
            </span>
            <span className="vq-alerts__meta">
              {a.at !== undefined && <span>{formatClock(a.at, locale)}</span>}
              {target && <span className="vq-alerts__go">{`${t(target.labelKey)} ›`}</span>}
            </span>
          </>
        );
        return target ? (
          <Link key={a.key} to={target.path} className="vq-alerts__row" data-severity={a.severity} onClick={onNavigate}>
            {body}
          </Link>
        ) : (
          <div key={a.key} className="vq-alerts__row" data-severity={a.severity}>
            {body}
          </div>
        );
      })}
    </div>
  );
}

export function AlertsPanel({ open, alerts, fresh, onClose }: { open: boolean; alerts: Alert[]; fresh: Set<string>; onClose: () => void }) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  // A closing drawer stays until its slide ends (a timer covers reduced motion, where no animation runs).
  const [shown, setShown] = useState(open);
  useEffect(() => {
    if (open) {
      setShown(true);
      return;
    }
    const id = setTimeout(() => setShown(false), 500);
    return () => clearTimeout(id);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const back = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>('button')?.focus();
    return () => back?.focus?.();
  }, [open]);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
    } else if (e.key === 'Tab' && box.current) {
      const els = [...box.current.querySelectorAll<HTMLElement>('a, button')];
      const i = els.indexOf(document.activeElement as HTMLElement);
      const n = e.shiftKey ? (i <= 0 ? els.length - 1 : i - 1) : i === els.length - 1 ? 0 : i + 1;
      e.preventDefault();
      els[n]?.focus();
    }
  };

  const ordered = [...alerts.filter((a) => fresh.has(a.key)), ...alerts.filter((a) => !fresh.has(a.key))];

  return (
    <div className="vq-alerts" {...(open ? { 'data-open': '' } : shown ? { 'data-closing': '' } : {})} aria-hidden={!open}>
      {(open || shown) && (
        <>
          <button type="button" className="vq-alerts__scrim" aria-label={t('alerts.close')} tabIndex={-1} onClick={onClose} />
          <div className="vq-alerts__box" role="dialog" aria-modal="true" aria-label={t('alerts.title')} ref={box} onKeyDown={onKey} onAnimationEnd={() => !open && setShown(false)}>
            <div className="vq-alerts__head">
              <h2 className="vq-section-title">{t('alerts.title')}</h2>
              <IconButton label={t('alerts.close')} icon="close" onClick={onClose} />
            </div>
            <AlertsList alerts={ordered} fresh={fresh} onNavigate={onClose} />
            <Link to="/settings?tab=notifications" className="vq-alerts__prefs vq-link" onClick={onClose}>
              {t('alerts.preferences')}
            </Link>
          </div>
        </>
      )}
    </div>
  );
}
