// Hash router: the location store, navigation with leave guards, and history moves.
import { useCallback, useSyncExternalStore } from 'react';
import { parseHash, type Route } from './routes';

export type NavKind = 'initial' | 'push' | 'pop';

export interface Location {
  route: Route;
  from: string | null;
  kind: NavKind;
}

type Guard = (retry: () => void) => boolean;

const listeners = new Set<() => void>();
const guards = new Set<Guard>();
let current: Location = { route: parseHash('#/dashboard'), from: null, kind: 'initial' };
let lastHash = '';
let started = false;
const loadHash = typeof window === 'undefined' ? '' : window.location.hash;

function publish(kind: NavKind): void {
  const state = (window.history.state ?? {}) as { from?: string };
  current = { route: parseHash(window.location.hash), from: state.from ?? null, kind };
  lastHash = window.location.hash;
  for (const l of listeners) l();
}

const isEmptyHash = (h: string) => h === '' || h === '#' || h === '#/';

function askGuards(retry: () => void): boolean {
  for (const g of guards) if (!g(retry)) return false;
  return true;
}

export function currentPath(): string {
  const h = window.location.hash;
  return h.startsWith('#') ? h.slice(1) : h;
}

export function navigate(path: string, replace = false): boolean {
  const p = path.startsWith('/') ? path : `/${path}`;
  const hash = `#${p}`;
  if (hash === window.location.hash && !replace) return true;
  if (!askGuards(() => navigate(path, replace))) return false;
  const state = { from: currentPath() };
  if (replace) window.history.replaceState(state, '', hash);
  else window.history.pushState(state, '', hash);
  publish('push');
  return true;
}

function onHistoryMove(): void {
  const hash = window.location.hash;
  if (hash === lastHash) return;
  const target = isEmptyHash(hash) ? '/dashboard' : hash.slice(1);
  if (!askGuards(() => navigate(target))) {
    window.history.pushState(window.history.state, '', isEmptyHash(lastHash) ? '#/dashboard' : lastHash);
    return;
  }
  if (isEmptyHash(hash)) window.history.replaceState(window.history.state, '', '#/dashboard');
  publish('pop');
}

/** Once, when the shell first renders. */
export function startRouting(): void {
  if (started) return;
  started = true;
  const h = window.location.hash;
  const hash = !isEmptyHash(h) ? h : !isEmptyHash(loadHash) ? loadHash : '#/dashboard';
  window.history.replaceState(window.history.state, '', hash);
  window.addEventListener('hashchange', onHistoryMove);
  window.addEventListener('popstate', onHistoryMove);
  publish('initial');
}

export function subscribeLocation(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function getLocation(): Location {
  return current;
}

export function useLocation(): Location {
  return useSyncExternalStore(subscribeLocation, getLocation);
}

export function addLeaveGuard(guard: Guard): () => void {
  guards.add(guard);
  return () => guards.delete(guard);
}

/** One query parameter and a setter that replaces it in place (no history entry). */
export function useQueryParam(name: string): [string | null, (value: string | null) => void] {
  const loc = useLocation();
  const value = loc.route.query.get(name);
  const set = useCallback(
    (v: string | null) => {
      const { route } = getLocation();
      const q = new URLSearchParams(route.query);
      if (v === null || v === '') q.delete(name);
      else q.set(name, v);
      const s = q.toString();
      navigate(s ? `${route.path}?${s}` : route.path, true);
    },
    [name],
  );
  return [value, set];
}
