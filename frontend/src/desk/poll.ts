// Poll schedules. Chained: the next read starts the period after the last one completed.
// Interval: a timer fires every period, whatever the last read is doing.

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as number),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id as number),
};

/** Starts at once; the returned function stops it. Reads still in flight are dropped by the caller's flag. */
export function chainedPoll(read: () => Promise<unknown>, periodMs: number, timers: Timers = realTimers): () => void {
  let stopped = false;
  let timer: unknown;
  const tick = () => {
    if (stopped) return;
    read()
      .catch(() => {})
      .finally(() => {
        if (!stopped) timer = timers.setTimeout(tick, periodMs);
      });
  };
  tick();
  return () => {
    stopped = true;
    timers.clearTimeout(timer);
  };
}

export function intervalPoll(read: () => Promise<unknown>, periodMs: number, timers: Timers = realTimers, atOnce = true): () => void {
  const run = () => void read().catch(() => {});
  if (atOnce) run();
  const id = timers.setInterval(run, periodMs);
  return () => timers.clearInterval(id);
}

/** A value shared by the whole page, with subscribers. */
export class Store<T> {
  private listeners = new Set<() => void>();
  constructor(private value: T) {}
  get = (): T => this.value;
  set = (v: T): void => {
    this.value = v;
    for (const l of this.listeners) l();
  };
  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
}
