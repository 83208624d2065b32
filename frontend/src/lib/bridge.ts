// Binding to the desktop shell's page bridge. This is the only module that names the
// shell's global; it is loaded lazily on the first command or subscription.

export type Unlisten = () => void;

interface ShellGlobal {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): unknown;
  unlisten?(event: string, token: unknown): void;
}

// The shell injects its bridge at document start, top frame only.
export function shellGlobal(): ShellGlobal | undefined {
  return (globalThis as { __velmora?: ShellGlobal }).__velmora;
}

export function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const shell = shellGlobal();
  if (!shell) return Promise.reject(new Error('bridge missing'));
  return args === undefined ? shell.invoke(command) : shell.invoke(command, args);
}

/** Normalises the shell's subscription token (a function, an id or a promise of either). */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const shell = shellGlobal();
  if (!shell) return () => {};
  const token = await shell.listen(event, handler);
  if (typeof token === 'function') return token as Unlisten;
  return () => shell.unlisten?.(event, token);
}
