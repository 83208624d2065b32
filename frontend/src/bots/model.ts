// The bot row model and the figures derived from the bot status that several pages show.
import type { BotConfigIn, BotConfigLike, BotKind, BotStatus, OpenPosition, RecentSkip, StrategyBot } from '../lib/commands';

export type { BotKind } from '../lib/commands';
export const signalKinds: BotKind[] = ['futures', 'spot', 'pump'];
export type RowState = 'running' | 'stopped' | 'stoppedByKillSwitch' | 'notConfigured';
export type StartBlock = 'killSwitch' | 'notConfigured' | 'tradingBlocked' | 'liveArm' | 'capitalAboveCap';

export interface BotRow {
  id: string;
  kind: BotKind;
  name: string | null;
  type: 'signal' | 'tradingview' | 'pine';
  market: 'spot' | 'futures';
  config: BotConfigLike | null;
  running: boolean;
  state: RowState;
  live: boolean;
  armed: boolean;
  exchangeId: string | null;
  symbols: string[];
  maxPositions: number | null;
  openPositions: number;
  capital: number | null;
  maxSizeUsdt: number | null;
  capitalAboveCap: boolean;
  startBlockKey: StartBlock | null;
  untested: boolean;
}

const runningFlag: Record<BotKind, keyof BotStatus> = {
  futures: 'futuresRunning', spot: 'spotRunning', pump: 'pumpRunning', tradingview: 'tradingviewRunning', pine: 'pineRunning',
};

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
// The TradingView settings travel as "tv", the Pine settings as "pine".
const section = (c: BotConfigLike, kind: BotKind): Record<string, unknown> =>
  ((c[kind === 'tradingview' ? 'tv' : 'pine'] as Record<string, unknown> | undefined) ?? {}) as Record<string, unknown>;

export const isLiveConfig = (c: BotConfigLike | BotConfigIn | null | undefined): boolean => !!c && (c.mode === 'live' || c.live === true);

export function buildBotRow(status: BotStatus, kind: BotKind, cap: number | null | undefined): BotRow {
  const config = (status[kind] as BotConfigLike | null | undefined) ?? null;
  const running = status[runningFlag[kind]] === true;
  const tvOrPine = kind === 'tradingview' || kind === 'pine';
  const sec = config && tvOrPine ? section(config, kind) : null;
  const rawName = sec && typeof sec.name === 'string' ? sec.name.trim() : '';
  const capital = !config ? null : tvOrPine ? num(sec?.budgetUsdt) : num(config.capital);
  const live = isLiveConfig(config);
  const armed = config?.live === true;
  const capitalAboveCap = !!config && typeof cap === 'number' && cap > 0 && (num(config.capital) ?? 0) > cap;
  const state: RowState = running ? 'running' : config ? (status.killSwitchTripped ? 'stoppedByKillSwitch' : 'stopped') : 'notConfigured';
  let startBlockKey: StartBlock | null = null;
  if (status.killSwitchTripped) startBlockKey = 'killSwitch';
  else if (!config) startBlockKey = 'notConfigured';
  else if (status.tradingBlocked) startBlockKey = 'tradingBlocked';
  else if (config.mode === 'live' && !armed) startBlockKey = 'liveArm';
  else if (capitalAboveCap) startBlockKey = 'capitalAboveCap';
  return {
    id: tvOrPine ? kind : `signal-${kind}`,
    kind,
    name: tvOrPine && rawName !== '' ? rawName : null,
    type: tvOrPine ? (kind as 'tradingview' | 'pine') : 'signal',
    market: kind === 'spot' ? 'spot' : 'futures',
    config,
    running,
    state,
    live,
    armed,
    exchangeId: config && typeof config.exchangeId === 'string' ? config.exchangeId : null,
    symbols: config && Array.isArray(config.symbols) ? (config.symbols as string[]) : [],
    maxPositions: config ? num(config.maxPositions) : null,
    openPositions: status.openPositions.filter((p) => p.botKind === kind).length,
    capital,
    maxSizeUsdt: sec ? num(sec.maxSizeUsdt) : null,
    capitalAboveCap,
    startBlockKey,
    untested: kind === 'pump',
  };
}

export const signalRows = (s: BotStatus, cap: number | null | undefined): BotRow[] => signalKinds.map((k) => buildBotRow(s, k, cap));

export function allRows(s: BotStatus, cap: number | null | undefined): BotRow[] {
  const rows = signalRows(s, cap);
  for (const k of ['tradingview', 'pine'] as const) if (s[k]) rows.push(buildBotRow(s, k, cap));
  return rows;
}

export const kindLabelKey = (kind: string) => `bots.kind.${kind}`;
export const startBlockTextKey = (b: StartBlock) => `botsList.blocked.${b}`;
export const rowStateKey = (s: RowState) => `botState.${s}`;

// P&L per bot

export interface Mark {
  signalId: string;
  botKind: string;
  price: number;
  atMs: number;
  pnlPct: number;
  pnlUsdt: number;
}

export interface BotPnl {
  open: number;
  openPnl: number | null;
  realized: number | null;
}

export const markKey = (kind: string, signalId: string) => `${kind}\u0000${signalId}`;

export function marksOf(status: BotStatus): Map<string, Mark> {
  const m = new Map<string, Mark>();
  for (const x of (status.marks as Mark[] | undefined) ?? []) m.set(markKey(x.botKind, x.signalId), x);
  return m;
}

/** Realized P&L of one kind from the trades_stats_by_bot reply; null while that reply has not loaded. */
export function realizedOf(byBot: unknown, kind: string): number | null {
  if (!Array.isArray(byBot)) return null;
  const entry = (byBot as { botKind?: string; stats?: { netPnlQuote?: number } }[]).find((e) => e.botKind === kind);
  return num(entry?.stats?.netPnlQuote) ?? 0;
}

export function botPnl(positions: OpenPosition[], marks: Map<string, Mark>, kind: string, byBot: unknown): BotPnl {
  const mine = positions.filter((p) => p.botKind === kind);
  let openPnl: number | null = 0;
  for (const p of mine) {
    const mark = marks.get(markKey(kind, p.signalId));
    if (!mark || openPnl === null) openPnl = null;
    else openPnl += mark.pnlUsdt;
  }
  return { open: mine.length, openPnl, realized: realizedOf(byBot, kind) };
}

export function strategyPnl(b: StrategyBot): BotPnl {
  const cycle = b.openCycle as { unrealizedQuote?: number } | null | undefined;
  return { open: cycle ? 1 : 0, openPnl: cycle ? (num(cycle.unrealizedQuote) ?? 0) : 0, realized: num(b.realizedQuote) ?? 0 };
}

export function pnlTotal(p: BotPnl): number | null {
  if (p.realized === null || (p.open > 0 && p.openPnl === null)) return null;
  return p.realized + (p.open > 0 ? (p.openPnl as number) : 0);
}

export function sumPnl(parts: BotPnl[]): BotPnl {
  const out: BotPnl = { open: 0, openPnl: 0, realized: 0 };
  for (const p of parts) {
    out.open += p.open;
    if (p.open > 0) out.openPnl = out.openPnl === null || p.openPnl === null ? null : out.openPnl + p.openPnl;
    out.realized = out.realized === null || p.realized === null ? null : out.realized + p.realized;
  }
  return out;
}

// Signal bots page figures

export interface SkipGroup {
  reason: string;
  count: number;
  newest: RecentSkip;
}

/** Skips grouped by reason: largest group first, then the group with the newest skip. */
export function skipSummary(skips: RecentSkip[]): SkipGroup[] {
  const groups = new Map<string, SkipGroup>();
  for (const s of skips) {
    const g = groups.get(s.reason);
    if (!g) groups.set(s.reason, { reason: s.reason, count: 1, newest: s });
    else {
      g.count += 1;
      if (s.atMs > g.newest.atMs) g.newest = s;
    }
  }
  return [...groups.values()].sort((a, b) => b.count - a.count || b.newest.atMs - a.newest.atMs);
}

export function minimumOrderNote(skips: RecentSkip[]): { count: number; order: string; symbol: string } | null {
  const below = skips.filter((s) => s.reason === 'belowExchangeMinimum');
  if (below.length === 0) return null;
  const newest = below.reduce((a, b) => (b.atMs > a.atMs ? b : a));
  return { count: below.length, order: newest.detail ?? '', symbol: newest.symbol ?? '' };
}

export const SKIP_ROWS = 8;

/** The shown skips and the count text: "8 / 12" when more exist. */
export function skipWindow<T>(skips: T[]): { shown: T[]; count: string } {
  const shown = skips.slice(0, SKIP_ROWS);
  return { shown, count: skips.length > SKIP_ROWS ? `${SKIP_ROWS} / ${skips.length}` : String(skips.length) };
}

/** Places of the entry and the price between stop (0) and target (1); null when there is no bar. */
export function rangeBar(
  direction: string,
  sl: number,
  tp: number,
  entry: number,
  price: number | null | undefined,
): { from: number; to: number; tone: 'up' | 'down' } | null {
  const short = direction === 'short';
  const span = short ? sl - tp : tp - sl;
  if (!(span > 0) || price === null || price === undefined || !Number.isFinite(price)) return null;
  const place = (x: number) => Math.min(1, Math.max(0, short ? (sl - x) / span : (x - sl) / span));
  const from = place(entry);
  const to = place(price);
  return { from, to, tone: to >= from ? 'up' : 'down' };
}
