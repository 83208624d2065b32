import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';

export interface TabDef {
  id: string;
  label: ReactNode;
  tone?: string;
}

export function Tabs({ tabs, selected, onSelect, label, children }: {
  tabs: TabDef[];
  selected: string;
  onSelect: (id: string) => void;
  label: string;
  children?: ReactNode;
}) {
  const refs = useRef(new Map<string, HTMLButtonElement>());
  const index = Math.max(0, tabs.findIndex((t) => t.id === selected));

  useEffect(() => {
    const onDoc = (e: globalThis.KeyboardEvent) => {
      if (!e.ctrlKey || !e.shiftKey || (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft')) return;
      e.preventDefault();
      const step = e.key === 'ArrowRight' ? 1 : -1;
      onSelect(tabs[(index + step + tabs.length) % tabs.length].id);
    };
    document.addEventListener('keydown', onDoc);
    return () => document.removeEventListener('keydown', onDoc);
  }, [tabs, index, onSelect]);

  const go = (i: number) => {
    const tab = tabs[(i + tabs.length) % tabs.length];
    onSelect(tab.id);
    refs.current.get(tab.id)?.focus();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey && e.shiftKey) return;
    if (e.key === 'ArrowRight') go(index + 1);
    else if (e.key === 'ArrowLeft') go(index - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(tabs.length - 1);
    else return;
    e.preventDefault();
  };

  return (
    <div className="vq-tabs">
      <div className="vq-tabs__list" role="tablist" aria-label={label} onKeyDown={onKey}>
        {tabs.map((tab) => (
          <button
            key={tab.id}
            ref={(el) => {
              if (el) refs.current.set(tab.id, el);
            }}
            type="button"
            role="tab"
            className="vq-tabs__tab"
            data-tone={tab.tone}
            aria-selected={tab.id === selected}
            tabIndex={tab.id === selected ? 0 : -1}
            onClick={() => onSelect(tab.id)}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <div className="vq-tabs__panel" role="tabpanel">
        {children}
      </div>
    </div>
  );
}
