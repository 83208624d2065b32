// Pure rules of the dashboard: the getting-started steps and the tile figures.
import type { BotStatus, OpenPosition, StrategyBot } from '../lib/commands';
import { markKey, type Mark } from '../bots/model';

export interface Step {
  id: 'signedIn' | 'stream' | 'configured' | 'running';
  done: boolean;
  link?: string;
}

const presetLink = '/bots/dca/new?preset=dca_long_classic';
const tradingKinds = ['futures', 'spot', 'pump'] as const;

export function checklistSteps(s: BotStatus, strategies: StrategyBot[], streamConnected: boolean): Step[] {
  const configured = tradingKinds.filter((k) => s[k]);
  const running = configured.some((k) => s[`${k}Running`] === true);
  const stratRunning = strategies.some((b) => (b.acceptingNewCycles === true && b.runState !== 'dead') || Boolean(b.openCycle));
  const kinds = new Set(strategies.map((b) => b.kind));
  let runLink: string;
  if (configured.length > 0 && strategies.length > 0) runLink = '/bots';
  else if (configured.length > 0) runLink = '/bots/signal';
  else if (kinds.size === 1) runLink = `/bots/${[...kinds][0]}`;
  else if (kinds.size > 1) runLink = '/bots';
  else runLink = presetLink;
  const steps: Step[] = [{ id: 'signedIn', done: true }];
  if (configured.length > 0) steps.push({ id: 'stream', done: streamConnected, link: '/signals' });
  steps.push({ id: 'configured', done: configured.length > 0 || strategies.length > 0, link: presetLink });
  steps.push({ id: 'running', done: running || stratRunning, link: runLink });
  return steps;
}

export interface WinRate {
  value: number | null;
  n: number;
  muted: boolean;
}

/** Wins over decided trades, one decimal; under 30 decided trades the tile is muted. */
export function winRate(wins: number, losses: number): WinRate {
  const n = wins + losses;
  return { value: n > 0 ? Math.round((wins / n) * 1000) / 10 : null, n, muted: n < 30 };
}

/** Share of the daily stop used, 0..1: realized losses today over the limit. */
export function dailyLossUsed(today: number | null, limit: number | null): number | null {
  if (today === null || limit === null || !(limit > 0)) return null;
  return today < 0 ? Math.min(1, -today / limit) : 0;
}

export interface OpenPnl {
  value: number | null;
  priced: number;
  open: number;
  signal: number;
  strategy: number;
}

/** The paper positions' marks plus the paper cycles; unknown while a paper position has no mark. */
export function openPnl(positions: OpenPosition[], marks: Map<string, Mark>, cycles: number[]): OpenPnl {
  const paper = positions.filter((p) => !p.live);
  const priced = paper.map((p) => marks.get(markKey(p.botKind, p.signalId))).filter((m): m is Mark => m !== undefined);
  const signal = priced.reduce((a, m) => a + m.pnlUsdt, 0);
  const strategy = cycles.reduce((a, x) => a + x, 0);
  const known = priced.length === paper.length;
  return { value: paper.length + cycles.length === 0 || !known ? null : signal + strategy, priced: priced.length, open: paper.length, signal, strategy };
}

/** Paper positions for the dashboard: worst mark first, unpriced last, at most eight. */
export function dashboardPositions(positions: OpenPosition[], marks: Map<string, Mark>): { rows: OpenPosition[]; more: number } {
  const paper = positions.filter((p) => !p.live);
  const pnl = (p: OpenPosition) => marks.get(markKey(p.botKind, p.signalId))?.pnlUsdt;
  const sorted = [...paper].sort((a, b) => {
    const x = pnl(a);
    const y = pnl(b);
    if (x === undefined) return y === undefined ? 0 : 1;
    if (y === undefined) return -1;
    return x - y;
  });
  return { rows: sorted.slice(0, 8), more: Math.max(0, sorted.length - 8) };
}

/** The value a counting tile shows at time t of a 0.5 s ease-out run from `from` to `to`. */
export function easeOutAt(from: number, to: number, elapsedMs: number, durationMs = 500): number {
  if (elapsedMs >= durationMs) return to;
  const x = Math.max(0, elapsedMs) / durationMs;
  return from + (to - from) * (1 - (1 - x) ** 3);
}
