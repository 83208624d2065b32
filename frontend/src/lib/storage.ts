// Guarded local storage: only display preferences, all under "velmora-" keys.
// Storage that throws leaves the defaults in force and drops the write.

export const storageKeys = {
  theme: 'velmora-theme',
  lang: 'velmora-lang',
  notify: 'velmora-notify',
  updateDismissed: 'velmora-update-dismissed',
  navGroups: 'velmora-nav-groups',
  navCollapsed: 'velmora-nav-collapsed',
  navPinned: 'velmora-nav-pinned',
  botsSort: 'velmora-bots-sort',
  setupDismissed: 'velmora-setup-dismissed',
} as const;

export function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Answers false when the write did not happen. */
export function writeStorage(key: string, value: string): boolean {
  try {
    if (!globalThis.localStorage) return false;
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // blocked storage: nothing to remove
  }
}

export function readFlag(key: string): boolean {
  return readStorage(key) === '1';
}

export function writeFlag(key: string, on: boolean): void {
  writeStorage(key, on ? '1' : '0');
}

export function readJson<T>(key: string, fallback: T): T {
  const raw = readStorage(key);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return fallback;
  }
}
