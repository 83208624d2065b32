// Which alert categories the bell and the dashboard show: read once at start, kept in memory, written on each change.
import { useSyncExternalStore } from 'react';
import { categories, mergePrefs, type Alert, type NotifyPrefs } from '../shell/alerts';
import { storageKeys, writeStorage } from '../lib/storage';

export interface NotifyState {
  prefs: NotifyPrefs;
  /** Storage could not be read or written: the switches still work until a reload. */
  blocked: boolean;
}

function probeRead(): { raw: string | null; ok: boolean } {
  try {
    if (!globalThis.localStorage) return { raw: null, ok: false };
    return { raw: globalThis.localStorage.getItem(storageKeys.notify), ok: true };
  } catch {
    return { raw: null, ok: false };
  }
}

function parse(raw: string | null): unknown {
  if (raw === null) return {};
  try {
    return JSON.parse(raw);
  } catch {
    return {};
  }
}

let state: NotifyState | null = null;
const listeners = new Set<() => void>();

function load(): NotifyState {
  if (!state) {
    const { raw, ok } = probeRead();
    state = { prefs: mergePrefs(parse(raw)), blocked: !ok };
  }
  return state;
}

function commit(prefs: NotifyPrefs): void {
  const written = writeStorage(storageKeys.notify, JSON.stringify(prefs));
  state = { prefs, blocked: load().blocked || !written };
  for (const l of listeners) l();
}

export const notifyStore = {
  get: load,
  subscribe(l: () => void): () => void {
    listeners.add(l);
    return () => listeners.delete(l);
  },
  set(category: string, on: boolean): void {
    commit({ ...load().prefs, [category]: on });
  },
  showAll(): void {
    commit(Object.fromEntries(categories.map((c) => [c, true])));
  },
  /** Forgets the in-memory copy; the next read goes to storage again. */
  reset(): void {
    state = null;
  },
};

export function useNotifyPrefs(): NotifyState {
  return useSyncExternalStore(notifyStore.subscribe, notifyStore.get);
}

export const shownCount = (prefs: NotifyPrefs) => categories.filter((c) => prefs[c] !== false).length;
export const visibleAlerts = (alerts: Alert[], prefs: NotifyPrefs) => alerts.filter((a) => prefs[a.category] !== false);
