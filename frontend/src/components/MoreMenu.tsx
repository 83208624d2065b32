import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { IconButton } from './controls';

const ITEMS = 'button:not([disabled]), a[href], [tabindex="0"]';

/** The entry that a key moves to among n entries from the focused one (-1: none): Up and Down wrap. */
export function menuKeyTarget(key: string, at: number, n: number): number | null {
  if (n === 0) return null;
  if (key === 'ArrowDown') return at < 0 ? 0 : (at + 1) % n;
  if (key === 'ArrowUp') return at < 0 ? n - 1 : (at - 1 + n) % n;
  if (key === 'Home') return 0;
  if (key === 'End') return n - 1;
  return null;
}

export function MoreMenu({ label, children }: { label?: string; children: ReactNode }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<CSSProperties | undefined>(undefined);

  // Placed in the window below its button, so that no scrolling or clipping box around the button (a table's
  // action column) cuts it or moves it away; its entries are the menu's items.
  useLayoutEffect(() => {
    if (!open) return;
    const r = root.current?.querySelector('.vq-iconbtn')?.getBoundingClientRect();
    if (r) setAt({ position: 'fixed', top: r.bottom + 6, right: Math.max(8, window.innerWidth - r.right), left: 'auto' });
    pop.current?.querySelectorAll('button, a[href]').forEach((el) => el.setAttribute('role', 'menuitem'));
  }, [open]);

  useEffect(() => {
    if (!open) return;
    pop.current?.querySelector<HTMLElement>(ITEMS)?.focus();
    const onDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    // a placed menu would stay behind when what holds its button moves
    const onMove = (e: Event) => {
      if (!pop.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onDown);
    document.addEventListener('scroll', onMove, true);
    window.addEventListener('resize', onMove);
    return () => {
      document.removeEventListener('pointerdown', onDown);
      document.removeEventListener('scroll', onMove, true);
      window.removeEventListener('resize', onMove);
    };
  }, [open]);

  return (
    <div
      className="vq-more"
      ref={root}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && open) {
          e.stopPropagation();
          setOpen(false);
          root.current?.querySelector<HTMLElement>('.vq-iconbtn')?.focus();
          return;
        }
        const items = [...(pop.current?.querySelectorAll<HTMLElement>(ITEMS) ?? [])];
        const next = menuKeyTarget(e.key, items.indexOf(document.activeElement as HTMLElement), items.length);
        if (next === null) return;
        e.preventDefault();
        items[next].focus();
      }}
    >
      <IconButton label={label ?? t('nav.more')} icon="more" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)} />
      {open && (
        <div
          className="vq-more__pop"
          ref={pop}
          style={at}
          role="menu"
          onClick={(e) => {
            const el = (e.target as HTMLElement).closest('button, a');
            if (el && !(el as HTMLButtonElement).disabled) setOpen(false);
          }}
        >
          {children}
        </div>
      )}
    </div>
  );
}
