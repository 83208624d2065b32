// Pure rules of the Exchange keys tab: which warnings a key row shows and when a form may be sent.
import type { Credential, ExchangeEntry } from '../lib/commands';
import type { Args } from '../lib/shell';
import type { KeyType, VenueInfo } from '../lib/contract';

export type KeyInput = Args<'vault_add_credential'>['input'];

export type Venue = VenueInfo;

export const venueOf = (e: ExchangeEntry | undefined): Venue | null => e?.venue ?? null;
export const needsPassphrase = (e: ExchangeEntry | undefined) => venueOf(e)?.orders?.keyFields === 'keySecretPassphrase';
/** Exchanges with an order path, Binance first. */
export function orderExchanges(list: ExchangeEntry[]): ExchangeEntry[] {
  const withOrders = list.filter((e) => venueOf(e)?.orders);
  return [...withOrders.filter((e) => e.id === 'binance'), ...withOrders.filter((e) => e.id !== 'binance')];
}

export type { KeyType };

export interface KeyDraft {
  apiKey: string;
  apiSecret: string;
  passphrase: string;
  keyType: KeyType;
  /** An Ed25519 pair waits in the vault. */
  pairReady: boolean;
}

export function canSendKey(d: KeyDraft, passphraseRequired: boolean, busy: boolean): boolean {
  if (busy || !d.apiKey.trim()) return false;
  if (d.keyType === 'ed25519') return d.pairReady;
  if (!d.apiSecret.trim()) return false;
  return !passphraseRequired || d.passphrase.trim() !== '';
}

/** The add and renew input: trimmed values, no secret for Ed25519, no passphrase when blank. */
export function keyInput(exchangeId: string, label: string, d: KeyDraft): KeyInput {
  const input: KeyInput = {
    exchangeId,
    label,
    apiKey: d.apiKey.trim(),
    apiSecret: d.keyType === 'ed25519' ? '' : d.apiSecret.trim(),
    keyType: d.keyType,
  };
  const pass = d.passphrase.trim();
  if (d.keyType === 'hmac' && pass) input.passphrase = pass;
  return input;
}

export interface RowNotes {
  withdraw: boolean;
  noIp: boolean;
  /** "exchange" or "vault" when the key is older than 90 days. */
  age: 'exchange' | 'vault' | null;
  /** null when the exchange has one key; else whether the app signs with this one. */
  inUse: boolean | null;
  /** The label of the key in use, for the others. */
  usedLabel: string | null;
  canRecheck: boolean;
}

export function rowNotes(c: Credential, all: Credential[]): RowNotes {
  const same = all.filter((x) => x.exchangeId === c.exchangeId);
  const several = same.length > 1;
  return {
    withdraw: c.permission === 'withdrawEnabled',
    noIp: c.safety?.noIpRestriction === true,
    age: c.safety?.rotate ? c.safety.ageFrom : null,
    inUse: several ? c.inUse : null,
    usedLabel: several ? (same.find((x) => x.inUse)?.label ?? null) : null,
    canRecheck: c.exchangeId === 'binance' && c.inUse,
  };
}

export function passwordChangeReady(current: string, next: string, confirm: string, busy: boolean): boolean {
  return !busy && current !== '' && next.length >= 8 && next === confirm;
}
