// Field widgets of the settings forms: one frame, numbers in the interface locale, a segmented choice.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { Tooltip } from '../components/Tooltip';
import { formatLocaleNumber, parseLocaleNumber } from '../lib/numbers';
import { kpiColumns, segmentMove } from './layout';

export function FieldFrame({ label, id, hint, error, action, children }: { label: ReactNode; id: string; hint?: ReactNode; error?: ReactNode; action?: ReactNode; children: ReactNode }) {
  return (
    <div className="vq-field">
      <label className="vq-field__label" htmlFor={id}>
        {label}
      </label>
      {children}
      {error ? (
        <div className="vq-field__error" role="alert">
          {error}
          {action}
        </div>
      ) : (
        hint && <div className="vq-field__hint">{hint}</div>
      )}
    </div>
  );
}

interface TextNumberProps {
  label: ReactNode;
  value: string;
  onChange: (text: string) => void;
  unit?: string;
  placeholder?: string;
  disabled?: boolean;
  hint?: ReactNode;
  error?: ReactNode;
  integer?: boolean;
}

export function NumberTextField(p: TextNumberProps) {
  const id = useId();
  return (
    <FieldFrame label={p.label} id={id} hint={p.hint} error={p.error}>
      <div className="vq-sfield" data-invalid={p.error ? '' : undefined}>
        <input
          id={id}
          className="vq-field__input"
          inputMode={p.integer ? 'numeric' : 'decimal'}
          value={p.value}
          placeholder={p.placeholder}
          disabled={p.disabled}
          aria-invalid={p.error ? true : undefined}
          onChange={(e) => p.onChange(e.target.value)}
        />
        {p.unit && <span className="vq-sfield__unit">{p.unit}</span>}
      </div>
    </FieldFrame>
  );
}

interface NumberProps {
  label: ReactNode;
  value: number | null;
  onChange: (n: number) => void;
  onValidity?: (valid: boolean) => void;
  integer?: boolean;
  max?: number;
  unit?: string;
  hint?: ReactNode;
  invalidText: string;
  emptyText?: string;
  disabled?: boolean;
}

/** The verdict of a checked number field on a typed text. */
export function checkNumber(text: string, locale: string, integer: boolean, max?: number): number | null {
  const n = parseLocaleNumber(text, locale);
  if (!Number.isFinite(n) || n < 0 || (integer && !Number.isInteger(n)) || (max !== undefined && n > max)) return null;
  return n;
}

export function NumberField(p: NumberProps) {
  const { locale } = useI18n();
  const id = useId();
  const [text, setText] = useState(() => formatLocaleNumber(p.value, locale));
  const [error, setError] = useState<string | null>(null);
  const report = useRef(p.onValidity);
  report.current = p.onValidity;

  useEffect(() => {
    if (p.value === null || !Number.isFinite(p.value)) return;
    if (parseLocaleNumber(text, locale) !== p.value) {
      setText(formatLocaleNumber(p.value, locale));
      setError(null);
      report.current?.(true);
    }
    // only an outside change of the value rewrites the text
  }, [p.value]);
  useEffect(() => () => report.current?.(true), []);

  const change = (t: string) => {
    setText(t);
    const n = checkNumber(t, locale, Boolean(p.integer), p.max);
    if (n === null) {
      setError(t.trim() === '' && p.emptyText ? p.emptyText : p.invalidText);
      report.current?.(false);
    } else {
      setError(null);
      report.current?.(true);
      p.onChange(n);
    }
  };
  return (
    <FieldFrame label={p.label} id={id} hint={p.hint} error={error}>
      <div className="vq-sfield" data-invalid={error ? '' : undefined}>
        <input id={id} className="vq-field__input" inputMode={p.integer ? 'numeric' : 'decimal'} value={text} disabled={p.disabled} aria-invalid={error ? true : undefined} onChange={(e) => change(e.target.value)} />
        {p.unit && <span className="vq-sfield__unit">{p.unit}</span>}
      </div>
    </FieldFrame>
  );
}

export interface SegOption {
  value: string;
  label: ReactNode;
  sub?: ReactNode;
  dot?: string;
  disabled?: boolean;
  reason?: string;
}

interface SegProps {
  label: string;
  options: SegOption[];
  value: string;
  onChange: (v: string) => void;
  size?: 'sm' | 'md';
  fill?: boolean;
  wrap?: boolean;
  disabled?: boolean;
  id?: string;
}

export function SegmentedControl(p: SegProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [cols, setCols] = useState<number | null>(null);
  const enabled = p.options.map((o) => !o.disabled && !p.disabled);
  const sel = p.options.findIndex((o, i) => o.value === p.value && enabled[i]);
  const tabIdx = sel >= 0 ? sel : enabled.indexOf(true);

  useLayoutEffect(() => {
    const el = ref.current;
    if (p.wrap === false || !el || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      const opts = [...el.querySelectorAll<HTMLElement>('.vq-segctl__opt')];
      const widest = Math.max(0, ...opts.map((o) => o.scrollWidth));
      const gap = parseFloat(getComputedStyle(el).columnGap) || 2;
      const total = opts.reduce((s, o) => s + o.scrollWidth, 0) + gap * Math.max(0, opts.length - 1);
      if (total <= el.clientWidth) return setCols(null);
      const c = kpiColumns(el.clientWidth, opts.length, widest, gap);
      setCols(c >= opts.length ? null : c);
    };
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [p.wrap, p.options.length]);

  const onKey = (e: React.KeyboardEvent, i: number) => {
    const next = segmentMove(enabled, i, e.key);
    if (next === null) return;
    e.preventDefault();
    p.onChange(p.options[next].value);
    ref.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  };
  return (
    <div
      ref={ref}
      id={p.id}
      role="radiogroup"
      aria-label={p.label}
      className="vq-segctl"
      data-size={p.size ?? 'md'}
      data-fill={p.fill ? '' : undefined}
      data-wrapped={cols ? '' : undefined}
      style={cols ? { display: 'grid', gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))` } : undefined}
    >
      {p.options.map((o, i) => {
        const btn = (
          <button
            key={o.value}
            type="button"
            role="radio"
            className="vq-segctl__opt"
            aria-checked={o.value === p.value}
            aria-disabled={!enabled[i] || undefined}
            data-selected={o.value === p.value ? '' : undefined}
            tabIndex={i === tabIdx ? 0 : -1}
            onClick={() => enabled[i] && p.onChange(o.value)}
            onKeyDown={(e) => onKey(e, i)}
          >
            {o.dot && <span className="vq-segctl__dot" style={{ background: o.dot }} aria-hidden="true" />}
            <span className="vq-segctl__label">{o.label}</span>
            {o.sub !== undefined && <span className="vq-segctl__sub">{o.sub}</span>}
          </button>
        );
        return o.disabled && o.reason ? (
          <Tooltip key={o.value} content={o.reason}>
            {btn}
          </Tooltip>
        ) : (
          btn
        );
      })}
    </div>
  );
}

export function SegmentedField(p: SegProps & { hint?: ReactNode; error?: ReactNode }) {
  const id = useId();
  return (
    <FieldFrame label={p.label} id={id} hint={p.hint} error={p.error}>
      <SegmentedControl {...p} id={id} fill wrap />
    </FieldFrame>
  );
}

export function CheckField({ label, checked, onChange, hint, error, disabled }: { label: ReactNode; checked: boolean; onChange: (v: boolean) => void; hint?: ReactNode; error?: ReactNode; disabled?: boolean }) {
  return (
    <div className="vq-field vq-field--check">
      <label className="vq-check">
        <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
        {label}
      </label>
      {error ? <div className="vq-field__error" role="alert">{error}</div> : hint && <div className="vq-field__hint">{hint}</div>}
    </div>
  );
}

export function ReadOnlyField({ label, value, hint }: { label: ReactNode; value: ReactNode; hint?: ReactNode }) {
  return (
    <div className="vq-field">
      <span className="vq-field__label">{label}</span>
      <output className="vq-field__readonly tabular">{value}</output>
      {hint && <div className="vq-field__hint">{hint}</div>}
    </div>
  );
}
