// Pure parts of a strategy bot's real-money card: where its orders go, what it still needs, which page mends a refusal.
import type { BotStatus, Credential, LiveView } from '../lib/commands';
import { liveVenue } from './newStrategy';

/** The enabled view's venue, else the user's choice, else the first trade-keyed live venue, else Binance. */
export function cardVenue(view: LiveView | undefined, chosen: string | null, status: BotStatus, creds: Credential[]): string {
  if (view?.enabled && typeof view.venue === 'string' && view.venue) return view.venue;
  return chosen ?? liveVenue(status, creds);
}

/** Exchanges holding a trade-only key, each once, in the vault's order. */
export function tradeKeyed(creds: Credential[]): string[] {
  return [...new Set(creds.filter((c) => c.permission === 'tradeOnly').map((c) => c.exchangeId))];
}

/** The base asset of a USD-quoted symbol. */
export const baseOf = (symbol: string): string => symbol.replace(/(USDT|USDC|BUSD|FDUSD)$/, '');

export type FixLink = 'keys' | 'settings' | 'exchange';

/** The page that mends a refusal of a live command, from its code. */
export function fixLink(code: string): FixLink | null {
  if (code === 'liveNeedsVerifiedKey' || code === 'liveNeedsTradeKey') return 'keys';
  if (code === 'liveNeedsStop' || code === 'liveOrderBelowMinNotional') return 'settings';
  if (code === 'liveCloseFirst' || code === 'liveSymbolBusy') return 'exchange';
  return null;
}

/** The code of a rejection ("code|detail…"), else the default. */
export function rejectionCode(e: unknown, fallback: string): string {
  const raw = typeof e === 'string' ? e : typeof e === 'object' && e !== null ? (e as { message?: unknown }).message : undefined;
  const code = typeof raw === 'string' ? raw.split('|')[0].trim() : '';
  return code || fallback;
}

/** A figure from the stored fills, or the unavailable text when the back end could not read them (null). */
export function fillFigure(x: unknown, format: (n: number) => string, unavailable: string): string {
  return typeof x === 'number' && Number.isFinite(x) ? format(x) : unavailable;
}
