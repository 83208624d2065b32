// A bot's equity against its budget, drawn on a 100 × 100 view stretched to its box, with its low and high value
// beside it and its first and last time below, so that a small move filling the box reads at its true size.
import { formatNumber } from '../i18n/format';
import { useI18n } from '../i18n';

export interface EquityPoint {
  ts: number;
  equity: number;
}

const f3 = (x: number) => x.toFixed(3);

/** The line's points and the budget's height, in view units; null below two points. */
export function equityGeometry(points: EquityPoint[], budget: number): { line: string; baseY: number } | null {
  if (points.length < 2) return null;
  const values = points.map((p) => p.equity);
  const lo = Math.min(budget, ...values);
  const span = Math.max(budget, ...values) - lo || 1;
  const t0 = points[0].ts;
  const dt = points[points.length - 1].ts - t0 || 1;
  const y = (v: number) => 100 - ((v - lo) / span) * 100;
  return {
    line: points.map((p) => `${f3(((p.ts - t0) / dt) * 100)},${f3(y(p.equity))}`).join(' '),
    baseY: Number(f3(y(budget))),
  };
}

export interface EquityAxis {
  high: string;
  low: string;
  first: string;
  last: string;
}

/** The labels of the drawn range: its top and bottom value in the currency, its first and last time. */
export function equityAxis(points: EquityPoint[], budget: number, locale: string, currency: string): EquityAxis | null {
  if (points.length < 2) return null;
  const values = points.map((p) => p.equity);
  const money = (x: number) => `${formatNumber(x, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })} ${currency}`;
  const t0 = new Date(points[0].ts);
  const t1 = new Date(points[points.length - 1].ts);
  const opts: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };
  if (t0.getFullYear() !== t1.getFullYear()) opts.year = 'numeric';
  const when = new Intl.DateTimeFormat(locale, opts);
  return {
    high: money(Math.max(budget, ...values)),
    low: money(Math.min(budget, ...values)),
    first: when.format(t0),
    last: when.format(t1),
  };
}

export function EquityChart({ points, budget, label, currency = 'USDT' }: { points: EquityPoint[]; budget: number; label: string; currency?: string }) {
  const { locale } = useI18n();
  const g = equityGeometry(points, budget);
  const axis = equityAxis(points, budget, locale, currency);
  if (!g || !axis) return null;
  return (
    <figure className="vq-pnlchart__plot vq-equity__figure">
      <svg className="vq-equity" viewBox="0 0 100 100" preserveAspectRatio="none" role="img" aria-label={label}>
        <line className="vq-equity__base" x1="0" x2="100" y1={g.baseY} y2={g.baseY} />
        <polyline className="vq-equity__line" points={g.line} />
      </svg>
      <div className="vq-pnlchart__axis tabular" data-axis="value">
        <span>{axis.high}</span>
        <span>{axis.low}</span>
      </div>
      <div className="vq-pnlchart__dates vq-muted" data-axis="time">
        <span>{axis.first}</span>
        <span>{axis.last}</span>
      </div>
    </figure>
  );
}
