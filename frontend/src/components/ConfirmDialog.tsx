import { useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n';
import { Button } from './controls';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  body?: ReactNode;
  word?: string;
  confirmLabel: ReactNode;
  busy?: boolean;
  live?: boolean;
  danger?: boolean;
  alternative?: { label: ReactNode; action: () => void };
  onConfirm: (typed: string) => void;
  onCancel: () => void;
}

/** The typed word must match exactly after trimming, letter case included. */
export function wordMatches(typed: string, word: string | undefined): boolean {
  return word === undefined || typed.trim() === word;
}

let openDialogs = 0;
export const dialogOpen = () => openDialogs > 0;
/** Counts another modal as open while it is shown, so the page's shortcuts stay off; answers the release. */
export function holdDialog(): () => void {
  openDialogs += 1;
  return () => {
    openDialogs -= 1;
  };
}

const focusables = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>('input, button:not([disabled])')].filter((el) => el.tabIndex >= 0);

export function ConfirmDialog(p: ConfirmDialogProps) {
  const { t } = useI18n();
  const [typed, setTyped] = useState('');
  const box = useRef<HTMLFormElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const titleId = useId();

  useEffect(() => {
    if (!p.open) return;
    openDialogs += 1;
    const back = document.activeElement as HTMLElement | null;
    setTyped('');
    queueMicrotask(() => (field.current ?? confirm.current)?.focus());
    return () => {
      openDialogs -= 1;
      back?.focus?.();
    };
  }, [p.open]);

  if (!p.open) return null;
  const enabled = !p.busy && wordMatches(typed, p.word);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (enabled) p.onConfirm(typed.trim());
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      p.onCancel();
    } else if (e.key === 'Tab' && box.current) {
      const els = focusables(box.current);
      if (els.length === 0) return;
      const i = els.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (i <= 0 ? els.length - 1 : i - 1) : i === els.length - 1 ? 0 : i + 1;
      e.preventDefault();
      els[next].focus();
    }
  };

  return createPortal(
    <div className="vq-dialog" onKeyDown={onKey}>
      <button type="button" className="vq-dialog__scrim" aria-label={t('states.cancel')} tabIndex={-1} onClick={p.onCancel} />
      <form
        ref={box}
        className="vq-dialog__box"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        {...(p.live ? { 'data-live': '' } : {})}
        onSubmit={submit}
      >
        <h2 id={titleId} className="vq-dialog__title">
          {p.title}
        </h2>
        {p.body && <div className="vq-dialog__body">{p.body}</div>}
        {p.word !== undefined && (
          <label className="vq-dialog__label">
            {t('states.typeToConfirm', { word: p.word })}
            <input
              ref={field}
              className="vq-dialog__input mono"
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              autoComplete="off"
              spellCheck={false}
            />
          </label>
        )}
        <div className="vq-dialog__actions">
          <Button variant="secondary" size="sm" onClick={p.onCancel}>
            {t('states.cancel')}
          </Button>
          {p.alternative && (
            <Button variant="secondary" size="sm" disabled={p.busy} onClick={p.alternative.action}>
              {p.alternative.label}
            </Button>
          )}
          <button
            ref={confirm}
            type="submit"
            className={`vq-btn vq-btn--sm vq-btn--${p.danger ? 'danger' : 'primary'} vq-dialog__confirm`}
            disabled={!enabled}
            aria-busy={p.busy || undefined}
          >
            {p.confirmLabel}
          </button>
        </div>
      </form>
    </div>,
    document.body,
  );
}
