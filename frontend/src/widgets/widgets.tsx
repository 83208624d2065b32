// Small shared widgets of the list pages: key figures, meter, filters, search, titled sections, range bar.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { Tooltip } from '../components/Tooltip';
import { kpiColumns, meterTone } from './layout';

export function useWidth<T extends HTMLElement>(): [React.RefObject<T | null>, number | null] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setWidth(Math.round(el.clientWidth)));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return [ref, width];
}

export function KpiGrid({ children, count, min = 160 }: { children: ReactNode; count: number; min?: number }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const cols = kpiColumns(width, count, min);
  return (
    <div ref={ref} className="vq-kpigrid" style={{ gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))` }}>
      {children}
    </div>
  );
}

export function KpiTile({ label, value, tone, note, error }: { label: ReactNode; value: ReactNode | null; tone?: string; note?: ReactNode; error?: string }) {
  return (
    <div className="vq-kpi">
      <div className="vq-kpi__label">
        {label}
        {error && (
          <span className="vq-kpi__warn" title={error} aria-label={error}>
            !
          </span>
        )}
      </div>
      {value === null ? <span className="vq-kpi__skeleton vq-skeleton" /> : <div className="vq-kpi__value tabular" data-tone={tone}>{value}</div>}
      {note && <div className="vq-kpi__note">{note}</div>}
    </div>
  );
}

/** Work done of a known total as a bar, with its text beside it. */
export function ProgressBar({ done, total, text }: { done: number; total: number; text: string }) {
  const fraction = total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
  return (
    <div className="vq-progress">
      <div className="vq-progress__track" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={Math.min(done, total)} aria-label={text}>
        <div className="vq-progress__fill" style={{ transform: `scaleX(${fraction})` }} />
      </div>
      <span className="vq-progress__text tabular">{text}</span>
    </div>
  );
}

export function Meter({ fraction, label }: { fraction: number; label?: string }) {
  const { value, tone } = meterTone(fraction);
  return (
    <svg
      className="vq-meter"
      data-tone={tone}
      viewBox="0 0 100 4"
      preserveAspectRatio="none"
      role="meter"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(value * 100)}
      aria-label={label}
    >
      <rect className="vq-meter__track" width={100} height={4} rx={2} />
      <rect className="vq-meter__fill" width={100} height={4} rx={2} style={{ transform: `scaleX(${value})` }} />
    </svg>
  );
}

export interface FilterOption {
  value: string;
  label: ReactNode;
  count?: number;
}

export function FilterGroup({ label, options, selected, onChange, single }: { label: ReactNode; options: FilterOption[]; selected: string[]; onChange: (v: string[]) => void; single?: boolean }) {
  const { t } = useI18n();
  const toggle = (v: string) => {
    if (single) onChange(selected.includes(v) ? [] : [v]);
    else onChange(selected.includes(v) ? selected.filter((x) => x !== v) : [...selected, v]);
  };
  return (
    <div className="vq-filter" role="group" aria-label={typeof label === 'string' ? label : undefined}>
      <div className="vq-filter__head">
        <span className="vq-filter__label">{label}</span>
        {selected.length > 0 && (
          <button type="button" className="vq-filter__clear" onClick={() => onChange([])}>
            {t('filters.clear')}
          </button>
        )}
      </div>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className="vq-filter__opt"
          data-kind={single ? 'radio' : 'check'}
          aria-pressed={selected.includes(o.value)}
          data-empty={o.count === 0 ? '' : undefined}
          onClick={() => toggle(o.value)}
        >
          <span className="vq-filter__mark" aria-hidden="true" />
          <span className="vq-filter__text">{o.label}</span>
          {o.count !== undefined && <span className="vq-filter__count">{o.count}</span>}
        </button>
      ))}
    </div>
  );
}

export function SearchFilter({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  const { t } = useI18n();
  return (
    <Tooltip content={t('filters.searchShortcut')}>
      <label className="vq-filter__search">
        <span className="vq-filter__label">{label}</span>
        <input
          type="search"
          data-page-search=""
          placeholder={t('filters.searchPlaceholder')}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && value !== '') {
              e.preventDefault();
              e.stopPropagation();
              onChange('');
            }
          }}
        />
        {value === '' && <kbd className="vq-filter__kbd" aria-hidden="true">/</kbd>}
      </label>
    </Tooltip>
  );
}

export function Section({ title, count, aside, level = 2, children, id }: { title: ReactNode; count?: ReactNode; aside?: ReactNode; level?: 2 | 3; children?: ReactNode; id?: string }) {
  const H = level === 2 ? 'h2' : 'h3';
  return (
    <section className="vq-section" id={id}>
      <div className="vq-section__head">
        <H className="vq-section__title">
          {title}
          {count !== undefined && count !== null && <span className="vq-section__count"> {count}</span>}
        </H>
        {aside && <div className="vq-section__aside">{aside}</div>}
      </div>
      {children}
    </section>
  );
}

/** The stop-to-target bar, drawn by the page: the tick is the entry, the dot the price. */
export function RangeBar({ from, to, tone, label }: { from: number; to: number; tone: 'up' | 'down'; label: string }) {
  const x = (f: number) => 3 + f * 74;
  const lo = Math.min(from, to);
  const hi = Math.max(from, to);
  return (
    <svg className="vq-range" data-tone={tone} viewBox="0 0 80 12" width={80} height={12} role="img" aria-label={label}>
      <line className="vq-range__track" x1={3} y1={6} x2={77} y2={6} />
      <line className="vq-range__end vq-range__end--down" x1={0} y1={6} x2={3} y2={6} />
      <line className="vq-range__end vq-range__end--up" x1={77} y1={6} x2={80} y2={6} />
      <rect className="vq-range__fill" x={x(lo)} y={4} width={Math.max(0, x(hi) - x(lo))} height={4} />
      <line className="vq-range__tick" x1={x(from)} y1={1} x2={x(from)} y2={11} />
      <circle className="vq-range__dot" cx={x(to)} cy={6} r={4} />
    </svg>
  );
}

/** Re-renders every period (mark staleness, horizon times). */
export function useTick(periodMs: number): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(id);
  }, [periodMs]);
  return now;
}
