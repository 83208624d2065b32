// Pure rules of the Telegram card: the derived link states, the status chip and the poll period.
import type { TelegramCategory, TelegramPrefs, TelegramStatus } from '../lib/commands';

export type OwnState = 'none' | 'noChat' | 'waiting' | 'linked';
export type OfficialState = 'signedOut' | 'unavailable' | 'blocked' | 'linked' | 'waiting' | 'none';

export const telegramCategories: readonly TelegramCategory[] = ['killSwitch', 'botError', 'stopLoss', 'dealClosed'];

export function ownState(s: TelegramStatus): OwnState {
  if (!s.tokenSet) return 'none';
  if (s.linked) return 'linked';
  return s.linking ? 'waiting' : 'noChat';
}

export function officialState(s: TelegramStatus): OfficialState {
  const o = s.official;
  if (!o.signedIn) return 'signedOut';
  if (!o.available || o.unavailable) return 'unavailable';
  if (o.blocked) return 'blocked';
  if (o.linked) return 'linked';
  return o.linking ? 'waiting' : 'none';
}

/** The card's chip: a status tone of the shared pill and the text's key. */
export function telegramChip(s: TelegramStatus): { tone: string; key: string } {
  if (s.mode === 'own') {
    const state = ownState(s);
    const tone = { none: 'notConfigured', noChat: 'needsSetup', waiting: 'connecting', linked: 'connected' }[state];
    return { tone, key: `settings.telegram.state.${state}` };
  }
  const state = officialState(s);
  const tone = {
    signedOut: 'paused', unavailable: 'down', blocked: 'disconnected', linked: 'connected', waiting: 'connecting', none: 'needsSetup',
  }[state];
  return { tone, key: `settings.telegram.officialState.${state}` };
}

/** Milliseconds between status reads, or null for none (the own bot without a token). */
export function telegramPollMs(s: TelegramStatus): number | null {
  if (s.mode === 'own') {
    const state = ownState(s);
    if (state === 'none') return null;
    return state === 'waiting' ? 2_000 : 15_000;
  }
  return officialState(s) === 'waiting' ? 3_000 : 15_000;
}

/** The whole current preferences with one switch laid over them. */
export function prefsWith(prefs: TelegramPrefs, change: { enabled?: boolean; commandsEnabled?: boolean; category?: [TelegramCategory, boolean] }): TelegramPrefs {
  const next: TelegramPrefs = { ...prefs, categories: { ...prefs.categories } };
  if (change.enabled !== undefined) next.enabled = change.enabled;
  if (change.commandsEnabled !== undefined) next.commandsEnabled = change.commandsEnabled;
  if (change.category) next.categories[change.category[0]] = change.category[1];
  return next;
}

/** The text of the unreadable-settings banner, or null when the saved settings were read. */
export function unreadableBanner(s: TelegramStatus): { key: string; values?: { key: string } } | null {
  const kept = s.settingsUnreadable;
  if (kept === undefined || kept === null) return null;
  return kept === '' ? { key: 'liveMode.telegramUnreadable.notKept' } : { key: 'liveMode.telegramUnreadable.kept', values: { key: kept } };
}

/** "@name" for a bot user name that may come with or without its "@". */
export const atName = (name: string | null | undefined): string | null =>
  name ? (name.startsWith('@') ? name : `@${name}`) : null;
