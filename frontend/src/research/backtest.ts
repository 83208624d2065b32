// The backtest page's state and rules apart from React: the run windows, the run token, the one run in flight
// (kept at module level so it survives leaving the page) and the report's figures.
import type { StrategyConfig } from '../strategy/config';
import type { Args, Reply } from '../lib/shell';

export const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

export const WINDOW_CHOICES = ['30d', '90d', '180d', '1y', '2y', 'custom'] as const;
export type WindowChoice = (typeof WINDOW_CHOICES)[number];
const WINDOW_DAYS: Record<Exclude<WindowChoice, 'custom'>, number> = { '30d': 30, '90d': 90, '180d': 180, '1y': 365, '2y': 730 };

export const INTERVALS = ['15m', '1h', '4h', '1d'] as const;
export type Interval = (typeof INTERVALS)[number];

export interface RunWindow {
  startMs: number;
  endMs: number;
}

const dayStart = (day: string): number => (/^\d{4}-\d{2}-\d{2}$/.test(day) ? Date.parse(`${day}T00:00:00Z`) : Number.NaN);

/** A fixed choice ends now; a custom one runs from the From day's midnight (UTC) to the end of the To day, never past now. */
export function runWindow(choice: WindowChoice, now: number, from = '', to = ''): RunWindow {
  if (choice !== 'custom') return { startMs: now - WINDOW_DAYS[choice] * DAY_MS, endMs: now };
  return { startMs: dayStart(from), endMs: Math.min(now, dayStart(to) + DAY_MS) };
}

export const windowValid = (w: RunWindow): boolean => Number.isFinite(w.startMs) && Number.isFinite(w.endMs) && w.endMs > w.startMs;

/** The UTC day of a time, as a date input writes it. */
export const utcDay = (ms: number): string => new Date(ms).toISOString().slice(0, 10);

export function utcDate(ms: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' }).format(new Date(ms));
}

export function utcDateTime(ms: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, {
    year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', timeZone: 'UTC',
  }).format(new Date(ms));
}

export function localDateTime(ms: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
}

/** The window's first day and the day of its last millisecond. */
export const windowText = (w: RunWindow, locale: string): string => `${utcDate(w.startMs, locale)} – ${utcDate(w.endMs - 1, locale)}`;

/** "rt-" and a random UUID; where the web view has no generator, the time in base 36 and ten random characters. */
export function makeRunToken(
  uuid: (() => string) | null = globalThis.crypto?.randomUUID?.bind(globalThis.crypto) ?? null,
  now = Date.now(),
  random = Math.random,
): string {
  if (uuid) return `rt-${uuid()}`;
  let tail = '';
  for (let i = 0; i < 10; i++) tail += Math.floor(random() * 36).toString(36);
  return `rt-${now.toString(36)}-${tail}`;
}

/** The longest time under water as a text key and its values. */
export function underwaterText(ms: number): { key: string; values?: Record<string, number> } {
  if (!(ms > 0)) return { key: 'backtest.duration.none' };
  if (ms >= DAY_MS) {
    let d = Math.floor(ms / DAY_MS);
    let h = Math.round((ms % DAY_MS) / HOUR_MS);
    // a remainder that rounds up to a whole day is the next day, not "24 h"
    if (h === 24) {
      d += 1;
      h = 0;
    }
    return { key: 'backtest.duration.dh', values: { d, h } };
  }
  return { key: 'backtest.duration.h', values: { h: Math.max(1, Math.round(ms / HOUR_MS)) } };
}

// ---- the run in flight -------------------------------------------------------------------------------------

export interface RunProgress {
  runToken: string;
  done: number;
  total: number;
}

export interface RunState {
  flight: { token: string; progress: RunProgress | null } | null;
  /** The last run's error string as the back end sent it, or null. */
  error: string | null;
  /** Raised at the end of every run. */
  finished: number;
}

/** Progress repaints at most this often: a long fetch sends an event per chunk. */
export const PROGRESS_REPAINT_MS = 200;

export function createRunStore(timer: { set: (f: () => void, ms: number) => unknown; clear: (h: unknown) => void } = {
  set: (f, ms) => setTimeout(f, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
}) {
  let state: RunState = { flight: null, error: null, finished: 0 };
  let shown = state;
  let pending: unknown = null;
  const listeners = new Set<() => void>();
  const publish = () => {
    if (pending !== null) timer.clear(pending);
    pending = null;
    shown = state;
    for (const l of listeners) l();
  };
  return {
    /** What the page shows: progress lags by up to PROGRESS_REPAINT_MS. */
    get: (): RunState => shown,
    subscribe(l: () => void): () => void {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    /** Starts a flight with this token; false while another one flies. */
    begin(token: string): boolean {
      if (state.flight) return false;
      state = { ...state, flight: { token, progress: null }, error: null };
      publish();
      return true;
    },
    /** Takes a progress event when it carries the flight's token. */
    progress(p: unknown): boolean {
      const f = state.flight;
      const e = p as Partial<RunProgress> | null;
      if (!f || !e || e.runToken !== f.token || typeof e.done !== 'number' || typeof e.total !== 'number') return false;
      state = { ...state, flight: { token: f.token, progress: { runToken: f.token, done: e.done, total: e.total } } };
      if (pending === null) pending = timer.set(publish, PROGRESS_REPAINT_MS);
      return true;
    },
    end(error: string | null): void {
      state = { flight: null, error, finished: state.finished + 1 };
      publish();
    },
  };
}

export type RunStore = ReturnType<typeof createRunStore>;
export const runStore = createRunStore();

/** How many backtest pages are on screen: the report opens only while one is. */
export const pageMounts = { count: 0 };

export interface RunDeps {
  listen: (handler: (payload: unknown) => void) => Promise<() => void>;
  run: (args: Args<'backtest_run'>) => Promise<{ id: string }>;
  token?: () => string;
}

const errorString = (e: unknown, fallback: string): string => {
  if (typeof e === 'string' && e.trim() !== '') return e;
  const m = typeof e === 'object' && e !== null ? (e as { message?: unknown }).message : undefined;
  return typeof m === 'string' && m !== '' ? m : fallback;
};

/** One run: nothing when a run already flies; the reply's id on success, null otherwise. */
export async function startRun(store: RunStore, deps: RunDeps, config: StrategyConfig, interval: string, w: RunWindow): Promise<string | null> {
  const token = (deps.token ?? makeRunToken)();
  if (!store.begin(token)) return null;
  let off: (() => void) | null = null;
  try {
    off = await deps.listen((p) => store.progress(p));
    const reply = await deps.run({ config, symbol: config.symbol, market: config.market, interval, startMs: w.startMs, endMs: w.endMs, runToken: token });
    store.end(null);
    return reply.id;
  } catch (e) {
    store.end(errorString(e, 'historyNetwork'));
    return null;
  } finally {
    off?.();
  }
}

// ---- the stored runs ---------------------------------------------------------------------------------------

export type RunSummary = Reply<'backtest_list'>[number];
export type StoredRun = Reply<'backtest_get'>;
export type BacktestCycle = StoredRun['result']['cycles'][number];

/** The cycles table: newest first. */
export const cyclesNewestFirst = (cycles: BacktestCycle[]): BacktestCycle[] => [...cycles].sort((a, b) => b.seq - a.seq);

/** The truncation aside's total: every closed cycle and the one open at the end. */
export const cyclesTotal = (r: StoredRun['result']): number => r.closedCycles + (r.openAtEnd ? 1 : 0);
