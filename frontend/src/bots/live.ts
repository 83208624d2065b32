// Real-money rules of a bot kind: what live trading still needs and whether a start asks for "LIVE".
import type { BotConfigIn, BotConfigLike, BotKind, BotStatus, Credential, OpenPosition } from '../lib/commands';
import { exchangeOrder } from '../desk/DeskProvider';
import { isLiveConfig } from './model';

export const futuresKinds: readonly BotKind[] = ['futures', 'tradingview', 'pine'];

/** A configuration as read back, or as the form is about to save it. */
type AnyConfig = BotConfigLike | BotConfigIn;

export interface Blocker {
  key: string;
  values?: Record<string, string>;
}

export const savedExchange = (c: BotConfigLike | null | undefined): string => (c && c.exchangeId !== '' ? c.exchangeId : 'binance');

export function pilotLeft(status: BotStatus, kind: BotKind): number {
  return kind === 'tradingview' ? status.tradingviewPilotLeft : kind === 'pine' ? status.pinePilotLeft : status.pilotLeft;
}

/** Live blockers of a kind, in the order they are shown. */
export function liveBlockers(status: BotStatus, kind: BotKind, credentials: Credential[], exchangeName: (id: string) => string): Blocker[] {
  const config = status[kind];
  const ex = savedExchange(config);
  const futures = futuresKinds.includes(kind);
  const out: Blocker[] = [];
  if (!futures || !(exchangeOrder as readonly string[]).includes(ex)) out.push({ key: 'liveMode.blockers.futuresOnly' });
  if (status.tradingBlocked) out.push({ key: 'liveMode.blockers.tradingBlocked' });
  if (futures && !status.liveVenues.includes(ex)) out.push({ key: 'liveMode.blockers.stop', values: { exchange: exchangeName(ex) } });
  if (futures && !credentials.some((c) => c.exchangeId === ex && c.permission === 'tradeOnly'))
    out.push({ key: 'liveMode.blockers.key', values: { exchange: exchangeName(ex) } });
  if (status.openPositions.some((p) => p.botKind === kind && p.live !== true)) out.push({ key: 'liveMode.blockers.paperPositions' });
  return out;
}

/** JSON text with the keys of every object sorted, so equal settings compare equal. */
export function canonicalJson(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(canonicalJson).join(',')}]`;
  if (v && typeof v === 'object')
    return `{${Object.keys(v as object)
      .sort()
      .filter((k) => (v as Record<string, unknown>)[k] !== undefined)
      .map((k) => `${JSON.stringify(k)}:${canonicalJson((v as Record<string, unknown>)[k])}`)
      .join(',')}}`;
  return JSON.stringify(v) ?? 'null';
}

const pineKeys = ['script', 'triggers', 'inputs', 'timeframe', 'symbols', 'stopPct', 'takeProfitPct', 'stopInput', 'targetInput', 'budgetUsdt', 'maxSizeUsdt'] as const;

function pineSettings(c: AnyConfig): unknown {
  const p = c.pine;
  if (!p) return undefined;
  return Object.fromEntries(pineKeys.map((k) => [k, p[k]]));
}

/** Whether the form's configuration changes what arming agreed to. */
export function sizingChanged(saved: AnyConfig, next: AnyConfig): boolean {
  for (const k of ['capital', 'leverage', 'maxPositions', 'exchangeId'] as const) if (saved[k] !== next[k]) return true;
  if (saved.tv?.budgetUsdt !== next.tv?.budgetUsdt || saved.tv?.maxSizeUsdt !== next.tv?.maxSizeUsdt) return true;
  const a = pineSettings(saved);
  const b = pineSettings(next);
  if (a === undefined && b === undefined) return false;
  if (a === undefined || b === undefined) return true;
  return canonicalJson(a) !== canonicalJson(b);
}

export type StartAction = 'start' | 'toPaper' | 'confirmLive';

export function startAction(saved: BotConfigLike | null, chosen: 'paper' | 'live', next: AnyConfig | null): StartAction {
  const savedLive = isLiveConfig(saved);
  if (chosen === 'paper') return savedLive ? 'toPaper' : 'start';
  if (!savedLive || saved?.live !== true || !next || !saved) return 'confirmLive';
  return sizingChanged(saved, next) ? 'confirmLive' : 'start';
}

/** Real positions opened at or before the vault reset get no order on the way back to paper. */
export function heldAfterReset(p: OpenPosition, vaultResetLiveAt: number): boolean {
  return p.live && vaultResetLiveAt > 0 && p.openedAt <= vaultResetLiveAt;
}
