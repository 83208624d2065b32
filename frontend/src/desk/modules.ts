// Stores that live for the page's life, across a lock and an unlock.
import { useEffect, useSyncExternalStore } from 'react';
import * as cmd from '../lib/commands';
import type { ExchangeEntry, LiveView, UpdateCheck, UpdateInfo, WatchStatus } from '../lib/commands';
import { readStorage, storageKeys, writeStorage } from '../lib/storage';
import { subscribe } from '../lib/shell';
import { errorMessage } from '../lib/errors';
import { translator } from '../i18n';
import { intervalPoll, Store } from './poll';

export function useStore<T>(s: Store<T>): T {
  return useSyncExternalStore(s.subscribe, s.get);
}

// Live-strategy views, polled every 5 s from the shell.
export const liveViews = new Store<LiveView[]>([]);
export const isLiveView = (v: LiveView) => v.enabled === true || (v.realQty ?? 0) !== 0;
export function refreshLiveViews(): Promise<void> {
  return cmd.strategy_live_status().then(liveViews.set, () => {});
}
export function startLiveViews(): () => void {
  return intervalPoll(refreshLiveViews, 5000);
}

// Foreign-fill status: one read, then every 15 s only when the build can trade live.
export const foreignFill = new Store<WatchStatus | null>(null);
let foreignFillStarted = false;
export function startForeignFill(): void {
  if (foreignFillStarted) return;
  foreignFillStarted = true;
  cmd.foreign_fill_status().then(
    (s) => {
      foreignFill.set(s);
      if (s.liveBuild) intervalPoll(() => cmd.foreign_fill_status().then(foreignFill.set), 15_000, undefined, false);
    },
    () => {
      foreignFillStarted = false;
    },
  );
}
export const foreignFillAck = () => cmd.foreign_fill_ack().then(foreignFill.set);
export const foreignFillSwitch = (on: boolean) => cmd.foreign_fill_set_enabled(on).then(foreignFill.set);

// Exchange catalogue: one shared read; a failure is forgotten so the next use reads again.
export const catalog = new Store<{ exchanges: ExchangeEntry[] | null; error: string | null }>({ exchanges: null, error: null });
let catalogRead: Promise<void> | null = null;
export function loadCatalog(): Promise<void> {
  catalogRead ??= cmd.exchange_list().then(
    (exchanges) => catalog.set({ exchanges, error: null }),
    () => {
      catalogRead = null;
      catalog.set({ exchanges: catalog.get().exchanges, error: translator.t('common.exchangeListFailed') });
    },
  );
  return catalogRead;
}

// The clock that pages subscribe to.
export function useNow(periodMs = 30_000): number {
  const store = clockStore(periodMs);
  return useSyncExternalStore(store.subscribe, store.get);
}
const clocks = new Map<number, Store<number>>();
function clockStore(period: number): Store<number> {
  let s = clocks.get(period);
  if (!s) {
    const store = new Store(Date.now());
    let users = 0;
    let id: ReturnType<typeof setInterval> | undefined;
    const sub = store.subscribe;
    store.subscribe = (l) => {
      if (users++ === 0) {
        store.set(Date.now());
        id = setInterval(() => store.set(Date.now()), period);
      }
      const off = sub(l);
      return () => {
        off();
        if (--users === 0) clearInterval(id);
      };
    };
    clocks.set(period, store);
    s = store;
  }
  return s;
}

// Update state.
export type UpdateStatus = 'idle' | 'checking' | 'upToDate' | 'available' | 'off' | 'error' | 'installing';
export interface UpdateState {
  status: UpdateStatus;
  current: string | null;
  available: UpdateInfo | null;
  progress: { downloaded: number; total: number | null } | null;
  error: string | null;
  checkedAt: number | null;
  dismissed: string | null;
}
export const updateState = new Store<UpdateState>({
  status: 'idle',
  current: null,
  available: null,
  progress: null,
  error: null,
  checkedAt: null,
  dismissed: readStorage(storageKeys.updateDismissed),
});
const patch = (p: Partial<UpdateState>) => updateState.set({ ...updateState.get(), ...p });

export async function checkUpdate(): Promise<void> {
  const s = updateState.get();
  if (s.status === 'checking' || s.status === 'installing') return;
  patch({ status: 'checking', error: null });
  try {
    const r: UpdateCheck = await cmd.app_check_update();
    patch({
      status: r.off ? 'off' : r.available ? 'available' : 'upToDate',
      current: r.current ?? null,
      available: r.available ?? null,
      checkedAt: Date.now(),
    });
  } catch (e) {
    patch({ status: 'error', error: errorMessage(translator, e, 'updateCheckFailed'), checkedAt: Date.now() });
  }
}

export async function installUpdate(): Promise<void> {
  if (updateState.get().status !== 'available') return;
  patch({ status: 'installing', progress: { downloaded: 0, total: null }, error: null });
  const off = subscribe<{ downloaded: number; total: number | null }>('app:update-progress', (p) => patch({ progress: p }));
  try {
    await cmd.app_install_update('UPDATE');
  } catch (e) {
    patch({ status: 'available', error: errorMessage(translator, e, 'updateInstallFailed'), progress: null });
  } finally {
    off();
  }
}

export function dismissUpdate(version: string): void {
  writeStorage(storageKeys.updateDismissed, version);
  patch({ dismissed: version });
}

/** First check 15 s after the shell shows, then every 6 h from that moment. */
export function useUpdateChecks(): void {
  useEffect(() => {
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void checkUpdate();
      every = setInterval(() => void checkUpdate(), 21_600_000);
    }, 15_000);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);
}

/** The auto-lock stamp behind the "Vault auto-locked" alert; never cleared. */
export const autoLockStamp = new Store<number | null>(null);
