// Command and event layer over the shell's bridge. Commands are typed by the back end's own declarations
// (./contract, generated): a wrong argument or a member the reply does not have fails the type check.
import * as bridge from './bridge';
import type { Commands } from './contract';

export type { Unlisten } from './bridge';

export type Command = keyof Commands;
export type Args<K extends Command> = Commands[K]['args'];
export type Reply<K extends Command> = Commands[K]['reply'];
/** The argument object, left out when every argument may be. */
export type ArgList<K extends Command> = Record<string, never> extends Args<K> ? [args?: Args<K>] : [args: Args<K>];

export const NO_BROWSER_FALLBACK = 'No browser fallback in this build. Run the desktop application.';

export function inShell(): boolean {
  return bridge.shellGlobal() !== undefined;
}

/** Resolves with the reply; rejects with the back end's error string as it came. */
export function invoke<K extends Command>(command: K, ...args: ArgList<K>): Promise<Reply<K>> {
  return bridge.invoke(command, args[0] as Record<string, unknown> | undefined) as Promise<Reply<K>>;
}

/** Outside the shell: an unsubscribe that does nothing, and the handler is never called. */
export function listen<P>(event: string, handler: (payload: P) => void): Promise<bridge.Unlisten> {
  if (!inShell()) return Promise.resolve(() => {});
  return bridge.listen(event, (p) => handler(p as P));
}

/** The wrapper body: the bridge in the shell, the fixed rejection outside it. */
export function call<K extends Command>(command: K, ...args: ArgList<K>): Promise<Reply<K>> {
  if (!inShell()) return Promise.reject(NO_BROWSER_FALLBACK);
  return invoke(command, ...args);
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
