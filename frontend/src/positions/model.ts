// What the positions page derives: filters, totals, the new-trade request and the refusal texts.
import type { BotStatus, OpenCycleView, OpenPosition, StrategyBot } from '../lib/commands';
import type { Args } from '../lib/shell';
import { splitError } from '../lib/errors';
import type { Mark } from '../bots/model';

const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);

export const paperKinds = ['futures', 'spot', 'pump', 'tradingview', 'pine'] as const;

export interface PositionFilters {
  q: string;
  kind: string[];
  side: string[];
}

export function filtersOf(q: URLSearchParams): PositionFilters {
  const list = (k: string) => (q.get(k) ?? '').split(',').filter(Boolean);
  return { q: q.get('q') ?? '', kind: list('kind'), side: list('side') };
}

export const sideOf = (p: Pick<OpenPosition, 'direction'> | Pick<StrategyBot, 'side'>): 'long' | 'short' =>
  ('direction' in p ? p.direction : p.side) === 'short' ? 'short' : 'long';

export function positionPasses(p: OpenPosition, f: PositionFilters): boolean {
  return (
    (f.kind.length === 0 || f.kind.includes(p.botKind)) &&
    (f.side.length === 0 || f.side.includes(sideOf(p))) &&
    String(p.symbol ?? '').toLowerCase().includes(f.q.toLowerCase())
  );
}

export type Cycle = OpenCycleView;
export const cycleOf = (b: StrategyBot): Cycle | null => b.openCycle ?? null;

/** A cycle has no bot kind among the signal kinds: any chosen kind hides it. */
export function cyclePasses(b: StrategyBot, f: PositionFilters): boolean {
  const side = sideOf(b);
  const text = f.q.toLowerCase();
  return (
    f.kind.length === 0 &&
    (f.side.length === 0 || f.side.includes(side)) &&
    (String(b.symbol ?? '').toLowerCase().includes(text) || String(b.name ?? '').toLowerCase().includes(text))
  );
}

export interface Totals {
  open: number;
  priced: number;
  positionsPnl: number | null;
  cyclesPnl: number;
  totalPnl: number | null;
  notional: number;
  capital: number;
  exposurePct: number | null;
}

export function positionTotals(positions: OpenPosition[], cycles: StrategyBot[], markOf: (p: OpenPosition) => Mark | undefined, balance: number | null): Totals {
  let priced = 0;
  let pnl = 0;
  let notional = 0;
  let capital = 0;
  for (const p of positions) {
    const m = markOf(p);
    if (m) {
      priced++;
      pnl += m.pnlUsdt;
    }
    const n = num(p.notionalUsdt) ?? 0;
    if (n > 0) notional += n;
    capital += num(p.capital) ?? 0;
  }
  const cyclesPnl = cycles.reduce((s, b) => s + (num(cycleOf(b)?.unrealizedQuote) ?? 0), 0);
  const positionsPnl = positions.length === 0 ? 0 : priced === 0 ? null : pnl;
  return {
    open: positions.length,
    priced,
    positionsPnl,
    cyclesPnl,
    totalPnl: priced < positions.length ? null : (positionsPnl ?? 0) + cyclesPnl,
    notional,
    capital,
    exposurePct: balance !== null && balance > 0 ? (capital / balance) * 100 : null,
  };
}

export interface TradeForm {
  mode: 'paper' | 'live';
  kind: 'futures' | 'spot';
  symbol: string;
  direction: 'long' | 'short';
  sizing: 'bot' | 'usdt';
  notional: string;
  takeProfit: string;
  stopLoss: string;
}

/** The first of futures, spot whose bot is configured on paper; futures when neither is. */
export function initialKind(status: BotStatus): 'futures' | 'spot' {
  for (const k of ['futures', 'spot'] as const) {
    const c = status[k];
    if (c && c.mode !== 'live') return k;
  }
  return 'futures';
}

/** Keeps the form's rules: live means futures; spot is long only. */
export function normaliseForm(f: TradeForm): TradeForm {
  const kind = f.mode === 'live' ? 'futures' : f.kind;
  return { ...f, kind, direction: kind === 'spot' ? 'long' : f.direction, symbol: f.symbol.toUpperCase().replace(/[^A-Z0-9]/g, '') };
}

const price = (s: string) => Number(s.trim().replace(',', '.'));

export type RequestResult =
  | { state: 'incomplete' }
  | { state: 'refused'; code: string }
  | { state: 'request'; request: Args<'bot_preview_trade'>['request'] };

export function tradeRequest(f: TradeForm): RequestResult {
  const symbol = f.symbol.trim().toUpperCase();
  if (!symbol || !f.takeProfit.trim() || !f.stopLoss.trim() || (f.sizing === 'usdt' && !f.notional.trim())) return { state: 'incomplete' };
  const takeProfit = price(f.takeProfit);
  const stopLoss = price(f.stopLoss);
  if (!(takeProfit > 0) || !(stopLoss > 0)) return { state: 'refused', code: 'tradeLevelsInvalid' };
  const request: Args<'bot_preview_trade'>['request'] = { kind: f.kind, symbol, direction: f.direction, takeProfit, stopLoss };
  if (f.mode === 'live') request.mode = 'live';
  if (f.sizing === 'usdt') {
    const n = price(f.notional);
    if (!(n > 0)) return { state: 'refused', code: 'tradeSizeInvalid' };
    request.notionalUsdt = n;
  }
  return { state: 'request', request };
}

/** The blocker of a live trade, first failing: trading blocked, futures bot live but not armed, futures bot on paper. */
export function liveTradeBlocker(status: BotStatus): string | null {
  if (status.tradingBlocked) return 'positions.newTrade.blockers.tradingBlocked';
  const c = status.futures;
  if (c?.mode === 'live' && c.live !== true) return 'positions.newTrade.blockers.notArmed';
  if (c?.mode !== 'live') return 'positions.newTrade.blockers.paperBot';
  return null;
}

interface Texts {
  exists(key: string): boolean;
  t(key: string, values?: Record<string, string>): string;
  errorText?: (s: string) => string;
}

/** A refusal as text: the trade's own text, then the take texts, then the skip reasons, then the error text of the string. */
export function refusalText(tr: Texts, raw: string): string {
  const { code, detail } = splitError(raw);
  for (const base of ['positions.newTrade.refusal.', 'signalsPage.take.refusal.', 'bots.skipReasons.']) {
    const key = base + code;
    if (code && tr.exists(key)) return tr.t(key, { detail });
  }
  return tr.errorText ? tr.errorText(raw) : raw;
}

/** The code of a thrown refusal; a value without text counts as a failed store read. */
export function refusalCode(e: unknown): string {
  if (typeof e === 'string' && e.trim() !== '') return e;
  const m = typeof e === 'object' && e !== null ? (e as { message?: unknown }).message : undefined;
  return typeof m === 'string' && m !== '' ? m : 'storeReadFailed';
}

export const CLOSE_FRESH_MS = 60_000;
/** Real closes wait while the last good account read is older than a minute. */
export const closesWait = (lastOkAt: number | null, now: number) => lastOkAt === null || now - lastOkAt > CLOSE_FRESH_MS;
