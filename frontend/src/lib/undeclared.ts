// What the pages read of the replies the back end still writes by hand: the command map types those
// replies `unknown` until their records are declared there, and then each of these gives way to the
// generated type. Nothing else belongs here.
import type { AlertResult } from './contract';

export interface Endpoints {
  apiBase?: string;
  binanceIsProduction?: boolean;
  binanceFuturesBase?: string;
  [k: string]: unknown;
}

export interface AppInfo {
  version: string;
  os: string;
  liveBuild: boolean;
  dataDir: string | null;
  [k: string]: unknown;
}

// TradingView link and bot
export interface TvServer {
  active: boolean;
  createdAt?: number | null;
  lastReceivedAt?: number | null;
  received24h?: number;
  pending?: number;
  lastSeenAt?: number | null;
}

export interface TvLinkStatus {
  signedIn: boolean;
  server: TvServer | null;
  serverError?: string | null;
  prefs: { receive: boolean; execute: boolean };
  online: boolean;
  transport?: 'stream' | 'poll' | null;
  streamError?: string | null;
  lastPollAt?: number | null;
  lastError?: string | null;
  pending: number;
  notice?: { notifyOffline: boolean; offlineAfterS: number; telegram?: string } | null;
  noticeTouched: boolean;
  results: AlertResult[];
}

export interface TvSymbolMinimum {
  symbol: string;
  status: 'ok' | 'invalid' | 'unavailable';
  price: number | null;
  minQty: number | null;
  minNotional: number | null;
  minUsdt: number | null;
}
