// The workspace record: every page reads the live state from here instead of polling on its own.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as cmd from '../lib/commands';
import type {
  BotConfigIn, BotKind, BotStatus, StrategyNote, Credential, Endpoints, RiskLevel, ExchangeEntry, HealthSnapshot, RiskState, RiskViewSnapshot, StrategyBot,
  StrategyPnl, StrategyRisk, StreamHealth, Trade, WatchStatus,
} from '../lib/commands';
import { errorMessage } from '../lib/errors';
import { translator } from '../i18n';
import type { SessionStore, VaultStore } from '../gate/stores';
import { chainedPoll, intervalPoll } from './poll';
import { catalog, foreignFill, loadCatalog, startForeignFill, useStore } from './modules';

export const emptyBotStatus: BotStatus = {
  liveTradingEnabled: false, binanceIsProduction: false,
  futures: null, spot: null, pump: null, tradingview: null, pine: null,
  futuresRunning: false, spotRunning: false, pumpRunning: false, tradingviewRunning: false, pineRunning: false,
  tradingviewPilotLeft: 0, pinePilotLeft: 0, pilotLeft: 0,
  openPositions: [], recentSkips: [], killSwitchTripped: false, btcRegime: 'unknown',
  liveVenues: [], venueSandbox: false, marks: [], atStop: [], liveUnreadable: [], tradingBlocked: null, vaultResetLiveAt: 0, engineTicks: 0,
};

export const idleStream: StreamHealth = { connected: false, phase: 'idle', notLiveSecs: null, lastSignalSecs: null, latencyMs: null, lastError: null };

export const exchangeOrder = ['binance', 'bybit', 'okx', 'bitget', 'gate', 'bingx', 'woo', 'deribit'] as const;

/** A trade as shown: recalculated values in place of the booked ones, which it keeps. */
export type ShownTrade = Trade & { booked?: Pick<Trade, 'exit' | 'exitReason' | 'closedAt' | 'pnlPct'> };

/** A trade with a recalculation shows the recalculated values and keeps the booked ones. */
export function applyRecalc(trade: Trade): ShownTrade {
  const r = trade.recalc;
  if (!r) return trade;
  return {
    ...trade,
    booked: { exit: trade.exit, exitReason: trade.exitReason, closedAt: trade.closedAt, pnlPct: trade.pnlPct },
    exit: r.exit,
    exitReason: r.exitReason,
    closedAt: r.closedAt,
    pnlPct: r.pnlPct,
    pnlQuote: r.pnlQuote,
    pnlUsdt: r.pnlQuote,
    pnlPctOfCapital: r.pnlPct,
    unleveredNetPct: r.unleveredNetPct ?? trade.unleveredNetPct,
  };
}

export function sortTrades(trades: Trade[]): ShownTrade[] {
  return trades.map(applyRecalc).sort((a, b) => (b.closedAt ?? 0) - (a.closedAt ?? 0));
}

export interface Desk {
  membership: SessionStore;
  vault: VaultStore;
  risk: {
    state: RiskState | null;
    busy: boolean;
    error: string | null;
    retry: () => void;
    setLevel: (l: RiskLevel) => Promise<void>;
    /** Runs one risk setter: busy meanwhile, its reply replaces the settings; false after a failure. */
    apply: (run: () => Promise<RiskState>) => Promise<boolean>;
  };
  desk: {
    status: BotStatus;
    loaded: boolean;
    busy: boolean;
    error: string | null;
    refresh: () => Promise<void>;
    configureAndStart: (config: BotConfigIn) => Promise<void>;
    stop: (kind: BotKind) => Promise<void>;
    closePosition: (signalId: string, kind: BotKind) => Promise<string | null>;
    /** Takes a fresh bot status that a command replied with. */
    apply: (s: BotStatus) => void;
  };
  pnl: { stats: unknown; byBot: unknown; split: boolean; scope: 'simulated' | 'real'; setScope: (s: 'simulated' | 'real') => void; trades: Trade[] };
  strategy: { bots: StrategyBot[]; risk: StrategyRisk | null; notes: StrategyNote[]; pnl: StrategyPnl | null; loadError: string | null; refresh: () => Promise<void> };
  riskView: { snapshot: RiskViewSnapshot | null; loading: boolean; error: string | null; refresh: () => Promise<void> };
  catalog: { exchanges: ExchangeEntry[] | null; error: string | null; retry: () => void };
  health: HealthSnapshot | null;
  feed: { signals: unknown[]; health: StreamHealth; loaded: boolean; updatedAt: number | null; reconnect: () => Promise<void> };
  endpoints: Endpoints | null;
  version: string | null;
  keyedExchanges: ExchangeEntry[] | null;
  accountExchanges: string[];
  accountExchange: string | null;
  foreignFill: WatchStatus | null;
}

const DeskContext = createContext<Desk | null>(null);

export function useDesk(): Desk {
  const d = useContext(DeskContext);
  if (!d) throw new Error('useDesk outside DeskProvider');
  return d;
}

const fail = (e: unknown, key: string) => errorMessage(translator, e, translator.t(key));

export function DeskProvider({ membership, vault, children }: { membership: SessionStore; vault: VaultStore; children: ReactNode }) {
  const alive = useRef(true);
  const keep = <T,>(set: (v: T) => void) => (v: T) => {
    if (alive.current) set(v);
  };

  const [status, setStatus] = useState<BotStatus>(emptyBotStatus);
  const [loaded, setLoaded] = useState(false);
  const [deskBusy, setDeskBusy] = useState(false);
  const [deskError, setDeskError] = useState<string | null>(null);
  const [riskState, setRiskState] = useState<RiskState | null>(null);
  const [riskBusy, setRiskBusy] = useState(false);
  const [riskError, setRiskError] = useState<string | null>(null);
  const [health, setHealth] = useState<HealthSnapshot | null>(null);
  const [signals, setSignals] = useState<unknown[]>([]);
  const [stream, setStream] = useState<StreamHealth>(idleStream);
  const [feedLoaded, setFeedLoaded] = useState(false);
  const [updatedAt, setUpdatedAt] = useState<number | null>(null);
  const [endpoints, setEndpoints] = useState<Endpoints | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [stats, setStats] = useState<unknown>(null);
  const [byBot, setByBot] = useState<unknown>(null);
  const [trades, setTrades] = useState<Trade[]>([]);
  const [scope, setScope] = useState<'simulated' | 'real'>('simulated');
  const [strat, setStrat] = useState<{ bots: StrategyBot[]; risk: StrategyRisk | null; notes: StrategyNote[]; pnl: StrategyPnl | null }>({ bots: [], risk: null, notes: [], pnl: null });
  const [stratError, setStratError] = useState<string | null>(null);
  const [rv, setRv] = useState<RiskViewSnapshot | null>(null);
  const [rvLoading, setRvLoading] = useState(false);
  const [rvError, setRvError] = useState<string | null>(null);
  const cat = useStore(catalog);
  const ff = useStore(foreignFill);

  const readStatus = useCallback(() => cmd.bot_status().then(keep((s: BotStatus) => { setStatus(s); setLoaded(true); })), []);
  const loadRisk = useCallback(() => {
    cmd.risk_get().then(keep(setRiskState), keep(() => setRiskError(translator.t('risk.loadFailed'))));
  }, []);
  const readStrategy = useCallback(
    () =>
      Promise.all([cmd.strategy_list(), cmd.strategy_risk_get(), cmd.strategy_notes(), cmd.strategy_pnl(200)]).then(
        keep(([bots, risk, notes, pnl]: [StrategyBot[], StrategyRisk, StrategyNote[], StrategyPnl]) => {
          setStrat({ bots: [...bots].sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0)), risk, notes, pnl });
          setStratError(null);
        }),
        keep((e: unknown) => setStratError(errorMessage(translator, e, 'storeReadFailed'))),
      ),
    [],
  );
  const readRiskView = useCallback((refresh: boolean) => {
    setRvLoading(true);
    return cmd
      .riskview_get(refresh)
      .then(keep((s: RiskViewSnapshot) => { setRv(s); setRvError(null); }), keep((e: unknown) => setRvError(errorMessage(translator, e, 'riskviewFailed'))))
      .finally(() => alive.current && setRvLoading(false));
  }, []);

  useEffect(() => {
    alive.current = true;
    const stops: (() => void)[] = [];
    stops.push(chainedPoll(readStatus, 3000));
    stops.push(chainedPoll(() => cmd.get_health_snapshot().then(keep(setHealth)), 4000));
    loadRisk();
    cmd.get_endpoints().then(keep(setEndpoints), () => {});
    cmd.app_version().then(keep(setVersion), () => {});
    void loadCatalog();
    startForeignFill();
    stops.push(intervalPoll(readStrategy, 4000));
    stops.push(intervalPoll(() => readRiskView(false), 60_000));
    let feedStop: (() => void) | null = null;
    cmd
      .signal_connect()
      .catch(() => {})
      .finally(() => {
        if (!alive.current) return;
        feedStop = chainedPoll(
          () =>
            Promise.all([cmd.signal_recent(), cmd.signal_health()]).then(
              keep(([s, h]: [unknown[], StreamHealth]) => {
                setSignals(s);
                setStream(h);
                setFeedLoaded(true);
                setUpdatedAt(Date.now());
              }),
              (e) => console.warn('signal feed read failed', e),
            ),
          3000,
        );
      });
    return () => {
      alive.current = false;
      for (const s of stops) s();
      feedStop?.();
    };
  }, [readStatus, loadRisk, readStrategy, readRiskView]);

  // pnl: the statistics wait for the desk status; a scope or live-flag change restarts the poll.
  const split = status.liveTradingEnabled;
  useEffect(() => {
    setStats(null);
    setByBot(null);
    const live = split ? scope === 'real' : undefined;
    return chainedPoll(() => {
      const reads: Promise<unknown>[] = [cmd.trades_list(50).then(keep((t: Trade[]) => setTrades(sortTrades(t))), () => {})];
      if (loaded) {
        reads.push(cmd.trades_stats(live).then(keep(setStats), () => {}));
        reads.push(cmd.trades_stats_by_bot(live).then(keep(setByBot), () => {}));
      }
      return Promise.all(reads);
    }, 5000);
  }, [split, scope, loaded]);

  const configureAndStart = useCallback(async (config: BotConfigIn) => {
    setDeskBusy(true);
    setDeskError(null);
    try {
      await cmd.bot_configure(config);
      keep(setStatus)(await cmd.bot_start(config.kind));
    } catch (e) {
      keep(setDeskError)(fail(e, 'bots.actionFailed'));
    } finally {
      keep(setDeskBusy)(false);
    }
  }, []);
  const stop = useCallback(async (kind: BotKind) => {
    setDeskBusy(true);
    setDeskError(null);
    try {
      keep(setStatus)(await cmd.bot_stop(kind));
    } catch (e) {
      keep(setDeskError)(fail(e, 'bots.actionFailed'));
    } finally {
      keep(setDeskBusy)(false);
    }
  }, []);
  const closePosition = useCallback(async (signalId: string, kind: BotKind) => {
    try {
      await cmd.bot_close_position(signalId, kind);
      return null;
    } catch (e) {
      void readStatus().catch(() => {});
      return fail(e, 'positions.closeFailed');
    }
  }, [readStatus]);

  const applyRisk = useCallback(async (run: () => Promise<RiskState>) => {
    setRiskBusy(true);
    setRiskError(null);
    try {
      keep(setRiskState)(await run());
      return true;
    } catch (e) {
      keep(setRiskError)(fail(e, 'risk.saveFailed'));
      return false;
    } finally {
      keep(setRiskBusy)(false);
    }
  }, []);

  const credentials: Credential[] = vault.credentials;
  const keyed = useMemo(() => new Set(credentials.map((c) => c.exchangeId)), [credentials]);
  const accountExchanges = useMemo(() => exchangeOrder.filter((id) => keyed.has(id)), [keyed]);
  const keyedExchanges = cat.exchanges ? cat.exchanges.filter((e) => keyed.has(e.id)) : null;

  const value: Desk = {
    membership,
    vault,
    risk: {
      state: riskState,
      busy: riskBusy,
      error: riskError,
      retry: () => { setRiskError(null); loadRisk(); },
      setLevel: async (level) => {
        await applyRisk(() => cmd.risk_set_level(level));
      },
      apply: applyRisk,
    },
    desk: { status, loaded, busy: deskBusy, error: deskError, refresh: readStatus, configureAndStart, stop, closePosition, apply: keep(setStatus) },
    pnl: { stats, byBot, split, scope, setScope, trades },
    strategy: { ...strat, loadError: stratError, refresh: readStrategy },
    riskView: { snapshot: rv, loading: rvLoading, error: rvError, refresh: () => readRiskView(true) },
    catalog: { exchanges: cat.exchanges, error: cat.error, retry: () => void loadCatalog() },
    health,
    feed: {
      signals,
      health: stream,
      loaded: feedLoaded,
      updatedAt,
      reconnect: async () => {
        await cmd.signal_connect();
        keep(setStream)(await cmd.signal_health());
      },
    },
    endpoints,
    version,
    keyedExchanges,
    accountExchanges,
    accountExchange: accountExchanges[0] ?? null,
    foreignFill: ff,
  };

  return <DeskContext.Provider value={value}>{children}</DeskContext.Provider>;
}

/** Display name of an exchange identifier. */
export function exchangeName(exchanges: ExchangeEntry[] | null, id: string): string {
  return exchanges?.find((e) => e.id === id)?.name ?? id;
}

export function verifiedForLive(status: BotStatus, id: string): boolean {
  return (status.liveVenues ?? ['binance']).includes(id);
}

export function orderTargetSentence(id: string, name: string, binanceIsProduction: boolean, venueSandbox: boolean): string {
  if (id === 'binance') return translator.t(binanceIsProduction ? 'bots.live.targetProduction' : 'bots.live.targetTestnet');
  return translator.t(venueSandbox ? 'bots.live.targetVenueSandbox' : 'bots.live.targetVenue', { exchange: name });
}
