// Command and event layer over the shell's bridge.
import * as bridge from './bridge';

export type { Unlisten } from './bridge';

export const NO_BROWSER_FALLBACK = 'No browser fallback in this build. Run the desktop application.';

export function inShell(): boolean {
  return bridge.shellGlobal() !== undefined;
}

/** Resolves with the reply; rejects with the back end's error string as it came. */
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return bridge.invoke(command, args) as Promise<T>;
}

/** Outside the shell: an unsubscribe that does nothing, and the handler is never called. */
export function listen<P>(event: string, handler: (payload: P) => void): Promise<bridge.Unlisten> {
  if (!inShell()) return Promise.resolve(() => {});
  return bridge.listen(event, (p) => handler(p as P));
}

/** The wrapper body: the bridge in the shell, the fixed rejection outside it. */
export function call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!inShell()) return Promise.reject(NO_BROWSER_FALLBACK);
  return invoke<T>(command, args);
}

/** Subscribes for as long as the returned cleanup is not called; safe in effects. */
export function subscribe<P>(event: string, handler: (payload: P) => void): () => void {
  let off: (() => void) | null = null;
  let gone = false;
  void listen<P>(event, handler).then((u) => {
    if (gone) u();
    else off = u;
  });
  return () => {
    gone = true;
    off?.();
  };
}
