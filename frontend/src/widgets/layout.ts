// Layout arithmetic of the shared widgets, kept apart from the components so it can be tested by numbers.

/** Highest column priority shown at a width: 1 below 640 px, 2 below 900 px, else (or unknown) 3. */
export function visibleLevel(width: number | null): number {
  if (width === null) return 3;
  return width < 640 ? 1 : width < 900 ? 2 : 3;
}

export interface FoldColumn {
  id: string;
  priority?: number;
  keep?: boolean;
  detailOnly?: boolean;
}

/** Columns shown at a width before overflow folding (detail-only columns never are). */
export function levelColumns<C extends FoldColumn>(columns: C[], width: number | null): C[] {
  const level = visibleLevel(width);
  return columns.filter((c) => !c.detailOnly && (c.priority ?? 1) <= level);
}

/** The next column to fold while the table overflows: not the first, not kept; highest priority, then rightmost. */
export function nextFold<C extends FoldColumn>(visible: C[]): C | null {
  let pick: C | null = null;
  let pickIdx = -1;
  visible.forEach((c, i) => {
    if (i === 0 || c.keep) return;
    const p = c.priority ?? 1;
    if (!pick || p > (pick.priority ?? 1) || (p === (pick.priority ?? 1) && i > pickIdx)) {
      pick = c;
      pickIdx = i;
    }
  });
  return pick;
}

/** Columns of a key-figure grid; rows stay even (five tiles four wide → 3 + 2). */
export function kpiColumns(width: number | null, n: number, min = 160, gap = 8): number {
  if (n <= 0) return 1;
  if (width === null) return Math.min(n, 4);
  const perRow = Math.max(1, Math.floor((width + gap) / (min + gap)));
  if (perRow >= n) return n;
  const rows = Math.ceil(n / perRow);
  return Math.ceil(n / rows);
}

export type MeterTone = 'ok' | 'warn' | 'danger';

export function meterTone(fraction: number): { value: number; tone: MeterTone } {
  const value = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  return { value, tone: value >= 0.8 ? 'danger' : value >= 0.5 ? 'warn' : 'ok' };
}

/** Index moves of a segmented control over its enabled options, wrapping around. */
export function segmentMove(enabled: boolean[], current: number, key: string): number | null {
  const idx = enabled.map((e, i) => (e ? i : -1)).filter((i) => i >= 0);
  if (idx.length === 0) return null;
  const at = idx.indexOf(current);
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return idx[(at + 1 + idx.length) % idx.length];
    case 'ArrowLeft':
    case 'ArrowUp':
      return idx[at < 0 ? idx.length - 1 : (at - 1 + idx.length) % idx.length];
    case 'Home':
      return idx[0];
    case 'End':
      return idx[idx.length - 1];
    default:
      return null;
  }
}

/** The rows of a long list to draw at a scroll offset: those in view and a few either side. */
export function rowWindow(count: number, scrollTop: number, rowPx: number, view: number): { from: number; to: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowPx) - 4);
  return { from: Math.min(first, count), to: Math.min(count, first + view + 8) };
}
