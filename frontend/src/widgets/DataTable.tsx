// The responsive table of the list pages: it folds columns into a details row instead of scrolling sideways.
import { Fragment, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { InfoTip } from '../components/controls';
import { levelColumns, nextFold } from './layout';

export interface Column<R> {
  id: string;
  header: ReactNode;
  tip?: ReactNode;
  numeric?: boolean;
  align?: 'right' | 'center';
  width?: number | string;
  sortable?: boolean;
  priority?: 1 | 2 | 3;
  keep?: boolean;
  detailOnly?: boolean;
  detailLabel?: ReactNode;
  wrap?: boolean;
  cell: (row: R) => ReactNode;
  tone?: (row: R) => string | undefined;
}

export type SortDir = 'asc' | 'desc';
export interface Sort {
  id: string;
  dir: SortDir;
}

interface Props<R> {
  label: string;
  columns: Column<R>[];
  rows: R[];
  rowKey: (row: R) => string;
  actions?: (row: R) => ReactNode;
  empty?: ReactNode;
  loading?: boolean;
  rowNote?: (row: R) => ReactNode;
  rowTone?: (row: R) => string | undefined;
  selected?: (row: R) => boolean;
  onActivate?: (row: R) => void;
  sort?: Sort | null;
  onSort?: (id: string) => void;
  bare?: boolean;
  compact?: boolean;
}

const interactive = 'a, button, input, select, textarea, label, [role="button"]';

export function DataTable<R>(p: Props<R>) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const table = useRef<HTMLTableElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  const [folded, setFolded] = useState<string[]>([]);
  const [stacked, setStacked] = useState(false);
  const [tight, setTight] = useState(false);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const rowRefs = useRef(new Map<string, HTMLTableRowElement>());

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let last: number | null = null;
    const ro = new ResizeObserver(() => {
      const w = Math.round(el.clientWidth);
      if (w === last) return;
      last = w;
      setFolded([]);
      setStacked(false);
      setTight(false);
      setWidth(w);
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const base = levelColumns(p.columns, width);
  const visible = base.filter((c) => !folded.includes(c.id));
  const hidden = p.columns.filter((c) => c.detailOnly || !visible.includes(c));
  const hasDetails = hidden.length > 0;

  // One more column folds after each layout while the table is wider than its box.
  useLayoutEffect(() => {
    const el = box.current;
    const tb = table.current;
    if (!el || !tb || width === null) return;
    if (tb.scrollWidth > el.clientWidth + 1) {
      const next = nextFold(visible);
      if (next) setFolded((f) => [...f, next.id]);
      else if (p.actions && !stacked) setStacked(true);
      else if (!tight) setTight(true);
    }
  });

  const key = p.rowKey;
  const tabKey =
    focusKey && p.rows.some((r) => key(r) === focusKey)
      ? focusKey
      : p.rows.find((r) => p.selected?.(r))
        ? key(p.rows.find((r) => p.selected?.(r)) as R)
        : p.rows[0]
          ? key(p.rows[0])
          : null;

  const focusRow = (i: number) => {
    const r = p.rows[Math.max(0, Math.min(p.rows.length - 1, i))];
    if (!r) return;
    setFocusKey(key(r));
    rowRefs.current.get(key(r))?.focus();
  };
  const onRowKey = (e: KeyboardEvent<HTMLTableRowElement>, row: R, i: number) => {
    if (e.target !== e.currentTarget) return;
    const moves: Record<string, number> = { ArrowDown: i + 1, ArrowUp: i - 1, Home: 0, End: p.rows.length - 1 };
    if (e.key in moves) {
      e.preventDefault();
      focusRow(moves[e.key]);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      p.onActivate?.(row);
    }
  };
  const onRowClick = (e: MouseEvent<HTMLTableRowElement>, row: R) => {
    if ((e.target as Element).closest(interactive)) return;
    p.onActivate?.(row);
  };

  const span = visible.length + (hasDetails ? 1 : 0) + (p.actions ? 1 : 0);
  const headCell = (c: Column<R>) => {
    const sorted = p.sort?.id === c.id ? p.sort.dir : null;
    const ariaSort = c.sortable && p.onSort ? (sorted === 'asc' ? 'ascending' : sorted === 'desc' ? 'descending' : 'none') : undefined;
    return (
      <th key={c.id} scope="col" aria-sort={ariaSort} data-num={c.numeric ? '' : undefined} data-align={c.numeric ? 'right' : c.align} style={c.width ? { width: c.width } : undefined}>
        {c.sortable && p.onSort ? (
          <button type="button" className="vq-dt__sort" onClick={() => p.onSort?.(c.id)}>
            {c.header}
            {sorted && <span aria-hidden="true">{sorted === 'asc' ? ' ▲' : ' ▼'}</span>}
          </button>
        ) : (
          c.header
        )}
        {c.tip && <InfoTip content={c.tip} label={typeof c.header === 'string' ? c.header : c.id} />}
      </th>
    );
  };

  return (
    <div ref={box} className="vq-dt" data-width={width ?? ''} data-bare={p.bare ? '' : undefined} data-compact={p.compact ? '' : undefined} data-stacked={stacked ? '' : undefined} data-tight={tight ? '' : undefined}>
      <table ref={table} aria-label={p.label} aria-busy={p.loading || undefined}>
        <thead>
          <tr>
            {hasDetails && <th className="vq-dt__toggle" aria-label={t('table.details')} />}
            {visible.map(headCell)}
            {p.actions && <th className="vq-dt__actions" aria-label={t('table.actions')} />}
          </tr>
        </thead>
        <tbody>
          {p.loading && p.rows.length === 0 &&
            [0, 1, 2].map((i) => (
              <tr key={`sk${i}`} className="vq-dt__skeleton" aria-hidden="true">
                <td colSpan={span}>
                  <span className="vq-skeleton" />
                </td>
              </tr>
            ))}
          {!p.loading && p.rows.length === 0 && (
            <tr className="vq-dt__emptyrow">
              <td colSpan={span}>{p.empty}</td>
            </tr>
          )}
          {p.rows.map((row, i) => {
            const k = key(row);
            const isOpen = open.has(k);
            const note = p.rowNote?.(row);
            const tone = p.rowTone?.(row);
            return (
              <Fragment key={k}>
                <tr
                  ref={(el) => {
                    if (el) rowRefs.current.set(k, el);
                    else rowRefs.current.delete(k);
                  }}
                  data-selected={p.selected?.(row) ? '' : undefined}
                  data-clickable={p.onActivate ? '' : undefined}
                  data-open={isOpen ? '' : undefined}
                  data-has-note={note ? '' : undefined}
                  data-tone={tone}
                  tabIndex={p.onActivate ? (k === tabKey ? 0 : -1) : undefined}
                  onFocus={p.onActivate ? () => setFocusKey(k) : undefined}
                  onClick={p.onActivate ? (e) => onRowClick(e, row) : undefined}
                  onKeyDown={p.onActivate ? (e) => onRowKey(e, row, i) : undefined}
                >
                  {hasDetails && (
                    <td className="vq-dt__toggle">
                      <button
                        type="button"
                        className="vq-dt__expander"
                        aria-expanded={isOpen}
                        aria-label={isOpen ? t('table.hideDetails') : t('table.showDetails')}
                        onClick={() => setOpen((s) => { const n = new Set(s); if (n.has(k)) n.delete(k); else n.add(k); return n; })}
                      >
                        {isOpen ? '−' : '+'}
                      </button>
                    </td>
                  )}
                  {visible.map((c) => (
                    <td key={c.id} data-num={c.numeric ? '' : undefined} data-align={c.numeric ? 'right' : c.align} data-wrap={c.wrap ? '' : undefined} data-tone={c.tone?.(row)}>
                      {c.cell(row)}
                    </td>
                  ))}
                  {p.actions && (
                    <td className="vq-dt__actions">
                      <div className="vq-toolbar">{p.actions(row)}</div>
                    </td>
                  )}
                </tr>
                {note && (
                  <tr className="vq-dt__note" data-tone={tone}>
                    <td colSpan={span}>{note}</td>
                  </tr>
                )}
                {isOpen && hasDetails && (
                  <tr className="vq-dt__details">
                    <td colSpan={span}>
                      <dl className="vq-dt__detaillist">
                        {hidden.map((c) => (
                          <div key={c.id} className="vq-dt__detail">
                            <dt>{c.detailLabel ?? c.header}</dt>
                            <dd data-tone={c.tone?.(row)}>{c.cell(row)}</dd>
                          </div>
                        ))}
                      </dl>
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
