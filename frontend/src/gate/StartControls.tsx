import { useEffect, useRef, useState } from 'react';
import { menuEntry } from '../i18n/languages';
import { menuLanguages, setLanguage, useI18n } from '../i18n';
import { Icon } from '../components/Icon';
import { themeModes, useTheme, type ThemeMode } from '../theme/ThemeProvider';

const modeIcon: Record<ThemeMode, string> = { light: 'sun', dark: 'moon', contrast: 'contrast', system: 'system' };
export { modeIcon };

export function ThemeSwitch() {
  const { t } = useI18n();
  const { mode, setMode } = useTheme();
  return (
    <div className="vq-theme" role="group" aria-label={t('theme.toggle')} data-mode={mode}>
      <span className="vq-theme__pill" aria-hidden="true" style={{ transform: `translateX(${themeModes.indexOf(mode) * 100}%)` }} />
      {themeModes.map((m) => (
        <button
          key={m}
          type="button"
          className={`vq-theme__seg${m === mode ? ' is-active' : ''}`}
          aria-label={t(`theme.${m}`)}
          title={t(`theme.${m}`)}
          aria-pressed={m === mode}
          onClick={() => setMode(m)}
        >
          <span className="vq-theme__icon">
            <Icon name={modeIcon[m]} size={14} />
          </span>
        </button>
      ))}
    </div>
  );
}

export function LanguageMenu() {
  const { t, resolved } = useI18n();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const current = menuEntry(resolved);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => !root.current?.contains(e.target as Node) && setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('pointerdown', onDown);
    document.addEventListener('keydown', onKey);
    root.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.focus();
    return () => {
      document.removeEventListener('pointerdown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  return (
    <div className="vq-lang" ref={root}>
      <button
        type="button"
        className="vq-lang__trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={t('lang.label')}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="guide" size={14} />
        <span className="vq-lang__current">{current.endonym}</span>
        <span className="vq-lang__chev">
          <Icon name="chevron" size={12} />
        </span>
      </button>
      {open && (
        <ul className="vq-lang__menu" role="listbox" aria-label={t('lang.label')}>
          {menuLanguages.map((l) => (
            <li
              key={l.code}
              role="option"
              tabIndex={-1}
              lang={l.code}
              aria-selected={l.code === current.code}
              className={`vq-lang__item${l.code === current.code ? ' is-active' : ''}`}
              onClick={() => {
                setLanguage(l.code);
                setOpen(false);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  setLanguage(l.code);
                  setOpen(false);
                }
              }}
            >
              {l.endonym}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
