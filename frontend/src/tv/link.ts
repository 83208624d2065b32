// The TradingView link status as the settings tab reads it, and the coupling of its two switches.
import type { TvLinkStatus } from '../lib/commands';

export type LinkState = 'signedOut' | 'unknown' | 'active' | 'none';

export function linkState(s: TvLinkStatus): LinkState {
  if (!s.signedIn) return 'signedOut';
  if (!s.server) return 'unknown';
  return s.server.active ? 'active' : 'none';
}

/** Execute needs reading; reading off stops executing. */
export function nextPrefs(prefs: { receive: boolean; execute: boolean }, which: 'receive' | 'execute', on: boolean) {
  if (which === 'execute') return { receive: on ? true : prefs.receive, execute: on };
  return { receive: on, execute: on ? prefs.execute : false };
}
