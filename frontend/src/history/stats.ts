// Statistics, streaks, breakdowns and chart geometry of the history page, over trades in any order.
import type { Trade } from '../lib/commands';

const DAY = 86_400_000;
const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
export const pnlOf = (t: Trade) => n(t.pnlQuote ?? t.pnlUsdt);
const closed = (t: Trade) => n(t.closedAt);
// Three figures read the same list oldest first: it is sorted once per list.
const sortedOnce = new WeakMap<Trade[], Trade[]>();
const ascending = (ts: Trade[]): Trade[] => {
  let asc = sortedOnce.get(ts);
  if (!asc) {
    asc = [...ts].sort((a, b) => closed(a) - closed(b));
    sortedOnce.set(ts, asc);
  }
  return asc;
};

export function utcMidnight(now: number): number {
  return Math.floor(now / DAY) * DAY;
}

/** The earliest close time a range lets through: "7d" is today and the six UTC days before. */
export function rangeStart(range: string, now: number): number | null {
  const days = range === 'today' ? 1 : range === '7d' ? 7 : range === '30d' ? 30 : range === '90d' ? 90 : 0;
  return days ? utcMidnight(now) - (days - 1) * DAY : null;
}

export interface Stats {
  count: number;
  net: number;
  avg: number;
  avgPct: number;
  today: number;
  wins: number;
  losses: number;
  profitFactor: number | null;
  maxDrawdown: number;
  best: Trade | null;
  worst: Trade | null;
}

export function tradeStats(trades: Trade[], now: number): Stats {
  const asc = ascending(trades);
  const midnight = utcMidnight(now);
  let net = 0, pctSum = 0, today = 0, wins = 0, losses = 0, gain = 0, loss = 0, peak = 0, dd = 0;
  let best: Trade | null = null;
  let worst: Trade | null = null;
  for (const t of asc) {
    const p = pnlOf(t);
    net += p;
    pctSum += n(t.pnlPct);
    if (closed(t) >= midnight) today += p;
    if (t.exitReason === 'tp') wins += 1;
    else if (t.exitReason === 'sl') losses += 1;
    if (p >= 0) gain += p;
    else loss += -p;
    peak = Math.max(peak, net);
    dd = Math.max(dd, peak - net);
    if (!best || p > pnlOf(best)) best = t;
    if (!worst || p < pnlOf(worst)) worst = t;
  }
  const count = asc.length;
  return {
    count, net, today, wins, losses, best, worst,
    avg: count ? net / count : 0,
    avgPct: count ? pctSum / count : 0,
    profitFactor: gain > 0 && loss > 0 ? gain / loss : null,
    maxDrawdown: dd,
  };
}

export interface Streaks {
  current: { kind: 'gain' | 'loss'; count: number } | null;
  longestGain: number;
  longestLoss: number;
}

/** Runs of gains and losses in close order; a flat trade ends a run. */
export function streaks(trades: Trade[]): Streaks {
  let kind: 'gain' | 'loss' | null = null;
  let run = 0, longestGain = 0, longestLoss = 0;
  for (const t of ascending(trades)) {
    const p = pnlOf(t);
    const k = p > 0 ? 'gain' : p < 0 ? 'loss' : null;
    run = k !== null && k === kind ? run + 1 : k === null ? 0 : 1;
    kind = k;
    if (k === 'gain') longestGain = Math.max(longestGain, run);
    if (k === 'loss') longestLoss = Math.max(longestLoss, run);
  }
  return { current: kind && run > 0 ? { kind, count: run } : null, longestGain, longestLoss };
}

export interface Group {
  name: string;
  trades: number;
  wins: number;
  losses: number;
  net: number;
  avgPct: number;
}

/** Groups ordered by |net| descending, then by trade count. */
export function breakdown(trades: Trade[], key: (t: Trade) => string): Group[] {
  const m = new Map<string, Group & { pctSum: number }>();
  for (const t of trades) {
    const k = key(t);
    const g = m.get(k) ?? { name: k, trades: 0, wins: 0, losses: 0, net: 0, avgPct: 0, pctSum: 0 };
    g.trades += 1;
    if (t.exitReason === 'tp') g.wins += 1;
    if (t.exitReason === 'sl') g.losses += 1;
    g.net += pnlOf(t);
    g.pctSum += n(t.pnlPct);
    m.set(k, g);
  }
  return [...m.values()]
    .map(({ pctSum, ...g }) => ({ ...g, avgPct: pctSum / g.trades }))
    .sort((a, b) => Math.abs(b.net) - Math.abs(a.net) || b.trades - a.trades);
}

export interface Day {
  start: number;
  net: number;
  trades: number;
}

/** One entry per UTC day from the first to the last trade day, empty days included; the last 120. */
export function dailyBars(trades: Trade[], limit = 120): { days: Day[]; total: number } {
  if (trades.length === 0) return { days: [], total: 0 };
  const byDay = new Map<number, Day>();
  let first = Infinity, last = -Infinity;
  for (const t of trades) {
    const d = utcMidnight(closed(t));
    first = Math.min(first, d);
    last = Math.max(last, d);
    const e = byDay.get(d) ?? { start: d, net: 0, trades: 0 };
    e.net += pnlOf(t);
    e.trades += 1;
    byDay.set(d, e);
  }
  const total = Math.round((last - first) / DAY) + 1;
  const from = Math.max(first, last - (limit - 1) * DAY);
  const days: Day[] = [];
  for (let d = from; d <= last; d += DAY) days.push(byDay.get(d) ?? { start: d, net: 0, trades: 0 });
  return { days, total };
}

/** A bar's height as a share of the plot: at least 4 %, at most 50 %, none for a flat day. */
export function barHeight(net: number, largest: number): number {
  if (net === 0 || !(largest > 0)) return 0;
  return Math.max(0.04, (Math.abs(net) / largest) * 0.5);
}

/** The running net after each trade, from (first close, 0). */
export function runningPoints(trades: Trade[]): { at: number; value: number }[] {
  const asc = ascending(trades);
  if (asc.length === 0) return [];
  const pts = [{ at: closed(asc[0]), value: 0 }];
  let net = 0;
  for (const t of asc) {
    net += pnlOf(t);
    pts.push({ at: closed(t), value: net });
  }
  return pts;
}

/** The vertical range of the running chart: always holds zero; a flat range counts as 1. */
export function chartRange(values: number[]): { lo: number; hi: number; span: number } {
  const lo = Math.min(0, ...values);
  const hi = Math.max(0, ...values);
  return { lo, hi, span: hi - lo || 1 };
}
