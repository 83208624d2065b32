// Alerts derived afresh from the workspace state.
import type { BotStatus, RiskState, RiskViewSnapshot, StrategyBot, StrategyPnl, StrategyRisk, StreamHealth, Trade, WatchStatus } from '../lib/commands';


export type Severity = 'danger' | 'warn' | 'info';
export const categories = ['killSwitch', 'botError', 'budget', 'stopLoss', 'dealClosed', 'vaultAutoLock', 'streamDown', 'regime', 'portfolioRisk'] as const;
export type Category = (typeof categories)[number];

export interface Alert {
  key: string;
  category: Category;
  severity: Severity;
  title: string;
  detail?: string;
  count?: number;
  at?: number;
}

export interface AlertInputs {
  loaded: boolean;
  status: BotStatus;
  risk: RiskState | null;
  foreignFill: WatchStatus | null;
  strategyRisk: StrategyRisk | null;
  deskError: string | null;
  feedLoaded: boolean;
  stream: StreamHealth;
  /** Only the checks of each book are read. */
  riskView: Record<'paper' | 'real', Pick<RiskViewSnapshot['paper'], 'checks'>> | null;
  trades: Trade[];
  strategyPnl: StrategyPnl | null;
  strategies: StrategyBot[];
  autoLockStamp: number | null;
  now: number;
}

export interface Texts {
  t: (key: string, values?: Record<string, string | number>) => string;
  exists: (key: string) => boolean;
  errorText: (s: string) => string;
}

export function streamStatusKey(h: StreamHealth): string {
  switch (h.phase) {
    case 'live': return 'statusbar.streamConnected';
    case 'connecting': return 'statusbar.connecting';
    case 'retrying': return 'statusbar.streamReconnecting';
    case 'down': return 'statusbar.streamDown';
    default: return 'statusbar.streamIdle';
  }
}

export type DotTone = 'success' | 'warn' | 'danger' | 'muted';

export function streamTone(h: StreamHealth, loaded: boolean): DotTone {
  if (!loaded) return 'muted';
  if (h.phase === 'live') return 'success';
  if (h.phase === 'down') return 'danger';
  if (h.phase === 'retrying') return (h.notLiveSecs ?? 0) > 60 ? 'danger' : 'warn';
  if (h.phase === 'connecting') return 'warn';
  return 'muted';
}

export function streamAlertSeverity(h: StreamHealth): Severity | null {
  if (h.phase === 'down') return 'danger';
  if ((h.phase === 'retrying' || h.phase === 'connecting') && (h.notLiveSecs ?? 0) > 60) return h.phase === 'retrying' ? 'danger' : 'warn';
  return null;
}

export function streamErrorHint(h: StreamHealth, errorText: (s: string) => string): string | undefined {
  return (h.phase === 'retrying' || h.phase === 'down') && h.lastError ? errorText(h.lastError) : undefined;
}

const liveFailureNames = new Set([
  'untrackedExchangePosition', 'liveKeyReplacedFlat', 'liveKeyReplacedHeld', 'liveKeyResetUntracked', 'storeWriteFailed',
  'storeReadFailed', 'restoreRowUnreadable', 'restoreLiveBlocked', 'restoreConfigInvalid',
]);
export function isLiveFailure(reason: string): boolean {
  return (
    liveFailureNames.has(reason) ||
    (reason.startsWith('live') && /(Failed|Unprotected|Unconfirmed|Mismatch|Unavailable)$/.test(reason))
  );
}
const budgetReasons = new Set(['capitalCap', 'maxPositions', 'botMaxPositions']);
const cycleStopReasons = new Set(['sl', 'liq', 'stop', 'ddstop', 'portfolioDd', 'dailyStop']);

export function utcDayStart(now: number): number {
  const d = new Date(now);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

function detailText(tx: Texts, name: string): string {
  const veto = `bots.vetoReason.${name}`;
  return tx.exists(veto) ? tx.t(veto) : tx.errorText(name);
}

export function deriveAlerts(x: AlertInputs, tx: Texts): Alert[] {
  const out: Alert[] = [];
  const { t } = tx;
  const day = utcDayStart(x.now);

  if (x.loaded && x.status.killSwitchTripped) {
    out.push({
      key: 'killSwitch', category: 'killSwitch', severity: 'danger', title: t('alerts.killSwitch'),
      detail: x.risk?.effectiveDailyLossPct !== undefined ? t('alerts.killSwitchDetail', { pct: x.risk.effectiveDailyLossPct }) : undefined,
    });
  }
  const alarms = x.foreignFill?.liveBuild ? x.foreignFill.alarms : [];
  if (alarms.length > 0) {
    out.push({
      key: 'foreignTrades', category: 'killSwitch', severity: 'danger', title: t('alerts.foreignTrades', { count: alarms.length }),
      detail: [...new Set(alarms.map((a) => a.symbol))].join(', '), count: alarms.length, at: alarms[alarms.length - 1].detectedMs,
    });
  }
  if (x.strategyRisk?.tripped) {
    out.push({
      key: 'strategyBreaker', category: 'killSwitch', severity: 'danger', title: t('alerts.strategyBreaker'),
      detail: t('alerts.strategyBreakerDetail', { pct: x.strategyRisk.portfolioDdPct ?? '' }),
    });
  }
  if (x.deskError) out.push({ key: 'deskError', category: 'botError', severity: 'danger', title: t('alerts.botActionFailed'), detail: x.deskError });
  const sev = x.feedLoaded ? streamAlertSeverity(x.stream) : null;
  if (sev) out.push({ key: 'streamDown', category: 'streamDown', severity: sev, title: t('alerts.streamDown'), detail: streamErrorHint(x.stream, tx.errorText) });

  for (const book of ['real', 'paper'] as const) {
    for (const c of x.riskView?.[book]?.checks ?? []) {
      if (c.level !== 'danger') continue;
      out.push({
        key: `portfolioRisk:${book}:${c.key}`, category: 'portfolioRisk', severity: 'danger',
        title: t(`alerts.portfolioRisk.${c.key}`, { value: Math.round(c.value ?? 0), threshold: c.threshold ?? '' }),
        detail: t(`alerts.portfolioRisk.${book}`), at: c.sinceMs ?? undefined,
      });
    }
  }
  if (x.loaded && x.status.btcRegime === 'break') {
    out.push({ key: 'btcBreak', category: 'regime', severity: 'warn', title: t('alerts.btcBreak') });
  }

  const groups = new Map<string, { count: number; latest: (typeof x.status.recentSkips)[number] }>();
  for (const s of x.status.recentSkips ?? []) {
    const g = groups.get(s.reason);
    if (!g) groups.set(s.reason, { count: 1, latest: s });
    else {
      g.count += 1;
      if (s.atMs > g.latest.atMs) g.latest = s;
    }
  }
  const sorted = [...groups.entries()].sort((a, b) => b[1].count - a[1].count || b[1].latest.atMs - a[1].latest.atMs);
  for (const [reason, g] of sorted) {
    const live = isLiveFailure(reason);
    if (!live && !budgetReasons.has(reason)) continue;
    const params: Record<string, string | number> = {};
    const d = g.latest.detail ?? '';
    if (reason === 'vetoClosed' && d.includes('|')) {
      const i = d.indexOf('|');
      params.count = d.slice(0, i);
      params.detail = detailText(tx, d.slice(i + 1));
    } else if (d !== '') {
      params.detail = detailText(tx, d);
    }
    const key = `bots.skipReasons.${reason}`;
    out.push({
      key: `skip:${reason}`, category: live ? 'botError' : 'budget', severity: live ? 'danger' : 'warn',
      title: tx.exists(key) ? t(key, params) : tx.errorText(reason),
      detail: g.latest.symbol ?? undefined, count: g.count, at: g.latest.atMs,
    });
  }

  const today = x.trades.filter((tr) => (tr.closedAt ?? 0) >= day);
  const latest = (xs: { closedAt?: number }[]) => (xs.length ? Math.max(...xs.map((v) => v.closedAt ?? 0)) : undefined);
  const sl = today.filter((tr) => tr.exitReason === 'sl');
  if (sl.length) out.push({ key: 'stopLoss', category: 'stopLoss', severity: 'warn', title: t('alerts.stopLossToday', { count: sl.length }), count: sl.length, at: latest(sl) });
  if (today.length) out.push({ key: 'dealClosed', category: 'dealClosed', severity: 'info', title: t('alerts.closedToday', { count: today.length }), count: today.length, at: latest(today) });

  const cyclesToday = (x.strategyPnl?.recent ?? []).filter((c) => (c.closedAt ?? 0) >= day);
  const stops = cyclesToday.filter((c) => cycleStopReasons.has(c.exitReason ?? ''));
  if (stops.length) {
    out.push({
      key: 'cycleStop', category: 'stopLoss', severity: stops.some((c) => c.exitReason === 'liq') ? 'danger' : 'warn',
      title: t('alerts.cycleStopsToday', { count: stops.length }), count: stops.length, at: latest(stops),
    });
  }
  const todayCycles = x.strategyPnl?.totals?.todayCycles ?? 0;
  if (todayCycles > 0) {
    out.push({ key: 'cycleClosed', category: 'dealClosed', severity: 'info', title: t('alerts.cyclesClosedToday', { count: todayCycles }), count: todayCycles, at: latest(cyclesToday) });
  }
  for (const b of x.strategies) {
    if (b.runState !== 'dead') continue;
    const reason = b.deadReason ?? '';
    const k = `strategy.exit.${reason}`;
    out.push({
      key: `strategyDead:${b.id}`, category: 'botError', severity: 'danger', title: t('alerts.strategyDead', { name: b.name }),
      detail: reason ? (tx.exists(k) ? t(k) : reason) : undefined,
    });
  }
  if (x.autoLockStamp !== null) out.push({ key: 'vaultAutoLock', category: 'vaultAutoLock', severity: 'info', title: t('alerts.vaultAutoLocked'), at: x.autoLockStamp });

  const rank: Record<Severity, number> = { danger: 0, warn: 1, info: 2 };
  return out
    .sort((a, b) => rank[a.severity] - rank[b.severity] || (b.at ?? x.now) - (a.at ?? x.now))
    .slice(0, 20);
}

export const alertIdentity = (a: Alert) => `${a.key}:${a.count ?? 1}`;

export function alertTarget(a: Alert): { path: string; labelKey: string } | null {
  if (a.key.startsWith('strategyDead:') || a.key === 'deskError') return { path: '/bots', labelKey: 'nav.allBots' };
  switch (a.category) {
    case 'killSwitch':
    case 'portfolioRisk': return { path: '/risk', labelKey: 'nav.risk' };
    case 'stopLoss':
    case 'dealClosed': return { path: '/history', labelKey: 'nav.history' };
    case 'streamDown': return { path: '/signals', labelKey: 'nav.signals' };
    case 'budget':
    case 'botError': return { path: '/bots/signal', labelKey: 'nav.signalBots' };
    case 'regime': return { path: '/before-you-trade', labelKey: 'nav.beforeYouTrade' };
    default: return null;
  }
}

export function showMultiplier(a: Alert): boolean {
  return (a.count ?? 0) > 1 && a.category !== 'stopLoss' && a.category !== 'dealClosed';
}

export type NotifyPrefs = Record<string, boolean>;
export function mergePrefs(stored: unknown): NotifyPrefs {
  const base: NotifyPrefs = Object.fromEntries(categories.map((c) => [c, true]));
  if (stored && typeof stored === 'object') for (const [k, v] of Object.entries(stored)) if (typeof v === 'boolean') base[k] = v;
  return base;
}

