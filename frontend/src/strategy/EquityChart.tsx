// A bot's equity against its budget, drawn on a 100 × 100 view stretched to its box.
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

export function EquityChart({ points, budget, label }: { points: EquityPoint[]; budget: number; label: string }) {
  const g = equityGeometry(points, budget);
  if (!g) return null;
  return (
    <svg className="vq-equity" viewBox="0 0 100 100" preserveAspectRatio="none" role="img" aria-label={label}>
      <line className="vq-equity__base" x1="0" x2="100" y1={g.baseY} y2={g.baseY} />
      <polyline className="vq-equity__line" points={g.line} />
    </svg>
  );
}
