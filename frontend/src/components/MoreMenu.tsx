import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { IconButton } from './controls';

export function MoreMenu({ label, children }: { label?: string; children: ReactNode }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const pop = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    pop.current?.querySelector<HTMLElement>('button:not([disabled]), a, [tabindex="0"]')?.focus();
    const onDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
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
        }
      }}
    >
      <IconButton label={label ?? t('nav.more')} icon="more" aria-expanded={open} onClick={() => setOpen((o) => !o)} />
      {open && (
        <div
          className="vq-more__pop"
          ref={pop}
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
