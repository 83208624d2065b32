// The start page: where every bot stands, what is open, what closed, how much of the daily stop is used.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatAge, formatFixed, formatLatency, formatPercent, formatSigned, formatSignedPercent, formatUsdt, toneOf } from '../i18n/format';
import { Button, Chip, EmptyState, FactList, Panel } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { navigate } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { KpiGrid, KpiTile, Meter, Section } from '../widgets/widgets';
import { AlertsList } from '../shell/AlertsPanel';
import { useAlertList } from '../shell/alertList';
import { streamStatusKey } from '../shell/alerts';
import { useNotifyPrefs, visibleAlerts } from '../settings/notifyPrefs';
import { allRows, kindLabelKey, marksOf, rangeBar, type BotRow } from '../bots/model';
import { StrategyTable, strategyRunning, useLiveSet, useStrategyActions } from '../bots/StrategyTable';
import { ModeBadge, pnlColumns, RowStatus, useRowPnl } from '../bots/BotWidgets';
import { BotRowActions } from '../bots/BotRowActions';
import { DataTable, type Column } from '../widgets/DataTable';
import { RangeBar } from '../widgets/widgets';
import { reducedMotionQuery, useMedia } from '../theme/media';
import { readFlag, storageKeys, writeFlag } from '../lib/storage';
import { call } from '../lib/shell';
import type { Account } from '../lib/commands';
import { TradesTable } from '../history/TradesTable';
import { checklistSteps, dailyLossUsed, dashboardPositions, easeOutAt, openPnl, winRate } from './model';

const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);

/** A money figure that counts from its last value over 0.5 s, ease-out; at once under reduced motion. */
function useCounted(target: number | null): number | null {
  const reduced = useMedia(reducedMotionQuery);
  const [shown, setShown] = useState(target);
  const from = useRef(target);
  useEffect(() => {
    if (target === null || reduced || from.current === null) {
      from.current = target;
      setShown(target);
      return;
    }
    const start = performance.now();
    const a = from.current;
    let frame = 0;
    const step = (now: number) => {
      const v = easeOutAt(a, target, now - start);
      from.current = v;
      setShown(v);
      if (v !== target) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target, reduced]);
  return shown;
}

export function MoneyTile({ label, value, note }: { label: string; value: number | null | undefined; note?: string }) {
  const { locale } = useI18n();
  const shown = useCounted(value ?? null);
  return (
    <KpiTile
      label={label}
      value={value === undefined ? null : shown === null ? DASH : `${formatSigned(shown, locale, 2)}\u00a0USDT`}
      tone={value === null || value === undefined ? undefined : toneOf(value)}
      note={note}
    />
  );
}

function Checklist({ loaded }: { loaded: boolean }) {
  const { t } = useI18n();
  const d = useDesk();
  const [dismissed, setDismissed] = useState(() => readFlag(storageKeys.setupDismissed));
  const [open, setOpen] = useState(true);
  const steps = checklistSteps(d.desk.status, d.strategy.bots, d.feed.health.connected);
  const done = steps.filter((s) => s.done).length;
  const all = done === steps.length;
  const noBot = loaded && !steps.find((s) => s.id === 'configured')?.done;
  if (dismissed && !noBot) return null;
  return (
    <section className="vq-checklist">
      <button type="button" className="vq-checklist__bar" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="vq-checklist__chevron" aria-hidden="true">{open ? '▾' : '▸'}</span>
        <span className="vq-checklist__title">{all ? t('checklist.allSet') : t('checklist.title')}</span>
        <span className="vq-checklist__progress">{t('checklist.progress', { done, total: steps.length })}</span>
      </button>
      {open && (
        <div className="vq-checklist__body">
          <ol className="vq-checklist__steps">
            {steps.map((s) => (
              <li key={s.id} className="vq-checklist__step" data-done={s.done || undefined}>
                <span className="vq-checklist__mark" aria-hidden="true">{s.done ? '✓' : '○'}</span>
                {!s.done && s.link ? (
                  <span>
                    <Link to={s.link} className="vq-checklist__link">{t(`checklist.steps.${s.id}`)}</Link>
                    <span className="vq-checklist__hint">
                      {s.id === 'stream' && t('checklist.hints.stream')}
                      {s.id === 'configured' && t('checklist.hints.configured', { name: 'DCA Long Classic' })}
                      {s.id === 'running' && done >= 2 && t('checklist.hints.running')}
                    </span>
                  </span>
                ) : (
                  <span className="vq-checklist__label">{t(`checklist.steps.${s.id}`)}</span>
                )}
              </li>
            ))}
          </ol>
          {d.desk.loaded && <p className="vq-checklist__note">{t('checklist.liveNote')}</p>}
          {all && (
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                writeFlag(storageKeys.setupDismissed, true);
                setDismissed(true);
              }}
            >
              {t('checklist.hide')}
            </Button>
          )}
        </div>
      )}
    </section>
  );
}

/** Reads the exchange account at mount and 15 s after each answer; a failure keeps the last figures. */
function AccountPanel({ exchangeId }: { exchangeId: string }) {
  const { t, locale, errorMessage } = useI18n();
  const [acct, setAcct] = useState<{ data: Account; at: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () =>
      call('exchange_account', { exchangeId }).then(
        (data) => {
          if (!live) return;
          setAcct({ data, at: Date.now() });
          setError(null);
          timer = setTimeout(read, 15_000);
        },
        (e) => {
          if (!live) return;
          setError(errorMessage(e, t('dashboard.account.failed')));
          timer = setTimeout(read, 15_000);
        },
      );
    void read();
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exchangeId]);
  const title = t('dashboard.account.title');
  return (
    <Panel title={title} tone="live" aside={<Link to="/positions?tab=exchange" className="vq-link">{t('dashboard.account.exchange')}</Link>}>
      <div className="vq-acctpanel">
        {acct ? (
          <FactList
            facts={[
              { label: t('dashboard.account.wallet'), value: formatUsdt(num(acct.data.totalWalletBalance), locale) },
              { label: t('dashboard.account.positions'), value: String(acct.data.positions?.length ?? 0) },
              { label: t('dashboard.account.asOf'), value: new Date(acct.at).toLocaleTimeString(locale) },
            ]}
          />
        ) : (
          !error && <p className="vq-muted">{t('dashboard.loading')}</p>
        )}
        {error && <p className="vq-acctpanel__error vq-error">{error}</p>}
      </div>
    </Panel>
  );
}

/** The stream's last signal and latency rows and its error line; also on the signal bots page. */
export function StreamRows() {
  const { t, locale, errorText } = useI18n();
  const stream = useDesk().feed.health;
  return (
    <>
      <FactList
        facts={[
          { label: t('signalBots.stream.lastSignal'), value: stream.lastSignalSecs != null ? formatAge(stream.lastSignalSecs, locale) : t('signalBots.stream.waiting') },
          ...(stream.latencyMs != null ? [{ label: t('signalBots.stream.latency'), value: formatLatency(stream.latencyMs, locale) }] : []),
        ]}
      />
      {(stream.phase === 'retrying' || stream.phase === 'down') && stream.lastError && <p className="vq-error">{errorText(stream.lastError)}</p>}
    </>
  );
}

/** The signal stream's state with a reconnect while it is not connected; also on the signals page. */
export function StreamPanel() {
  const { t } = useI18n();
  const d = useDesk();
  return (
    <Panel title={t('dashboard.stream.title')}>
      <Chip tone={d.feed.health.connected ? 'success' : 'warn'}>{t(streamStatusKey(d.feed.health))}</Chip>
      <StreamRows />
      {d.feed.loaded && !d.feed.health.connected && (
        <button type="button" className="vq-link" onClick={() => void d.feed.reconnect()}>{t('dashboard.stream.reconnect')}</button>
      )}
    </Panel>
  );
}

/** Realized today against the daily stop's limit (balance × effective %). */
export function useDailyStop() {
  const d = useDesk();
  const risk = d.risk.state;
  const stats = (d.pnl.stats ?? null) as { todayPnlQuote?: number } | null;
  const balance = num(risk?.balance);
  const pct = num(risk?.effectiveDailyLossPct);
  const limit = balance !== null && pct !== null ? (balance * pct) / 100 : null;
  const today = stats ? (num(stats.todayPnlQuote) ?? 0) : null;
  return { balance, pct, limit, today, used: dailyLossUsed(today, limit) };
}

/** The daily stop: tripped or not, realized today against the limit; also on the risk page. */
export function DailyStopPanel() {
  const { t, locale } = useI18n();
  const s = useDesk().desk.status;
  const { pct, limit, today, used } = useDailyStop();
  return (
    <Panel title={t('dashboard.daily.title')} tone={s.killSwitchTripped ? 'danger' : undefined}>
      <Chip tone={s.killSwitchTripped ? 'danger' : 'success'}>{t(s.killSwitchTripped ? 'dashboard.daily.tripped' : 'dashboard.daily.ok')}</Chip>
      <FactList
        facts={[
          { label: t('dashboard.daily.today'), value: today === null ? DASH : formatSigned(today, locale, 2), tone: today === null ? undefined : toneOf(today) },
          {
            label: t('dashboard.daily.limit'),
            value: limit === null ? DASH : `−${formatUsdt(limit, locale)} (${formatPercent(pct, locale, 1)})`,
          },
        ]}
      />
      <Meter fraction={used ?? 0} label={t('dashboard.daily.meter')} />
      <p className="vq-muted">{t(s.killSwitchTripped ? 'dashboard.daily.unlocks' : 'dashboard.daily.counts')}</p>
    </Panel>
  );
}

/** The BTC regime gate's state and what it does to entries; also on the risk page. */
export function RegimePanel() {
  const { t } = useI18n();
  const s = useDesk().desk.status;
  return (
    <Panel title={t('dashboard.regime.title')}>
      <Chip tone={s.btcRegime === 'normal' ? 'success' : s.btcRegime === 'break' ? 'danger' : 'warn'}>{t(`statusbar.regime.${s.btcRegime}`)}</Chip>
      <p className="vq-muted">{t(`dashboard.regime.${s.btcRegime}`)}</p>
    </Panel>
  );
}

export function DashboardPage() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const prefs = useNotifyPrefs().prefs;
  const alerts = visibleAlerts(useAlertList(), prefs);
  const stats = (d.pnl.stats ?? null) as { todayPnlQuote?: number; netPnlQuote?: number; wins?: number; losses?: number; totalTrades?: number } | null;
  const totals = (d.strategy.pnl?.totals ?? null) as { todayQuote?: number; netQuote?: number; cycles?: number } | null;
  const totalsCount = !d.pnl.split || d.pnl.scope === 'simulated';
  const marks = marksOf(s);
  const { balance, used } = useDailyStop();
  const known = d.desk.loaded && d.strategy.loadError === null;
  const paperCycles = d.strategy.bots.filter((b) => b.openCycle && typeof (b.openCycle as { unrealizedQuote?: unknown }).unrealizedQuote === 'number').map((b) => (b.openCycle as { unrealizedQuote: number }).unrealizedQuote);
  const open = openPnl(s.openPositions, marks, paperCycles);
  const cycles = totalsCount ? (num(totals?.cycles) ?? 0) : 0;
  const hasResult = stats !== null && ((stats.totalTrades ?? 0) > 0 || cycles > 0);
  const scopeText = d.pnl.split ? t(d.pnl.scope === 'real' ? 'dashboard.scope.real' : 'dashboard.scope.paper') : t('states.paper');
  const sum = (a: unknown, b: unknown) => (num(a) ?? 0) + (totalsCount ? (num(b) ?? 0) : 0);
  const capital = s.openPositions.reduce((a, p) => a + (num(p.capital) ?? 0), 0);
  const wr = winRate(stats?.wins ?? 0, stats?.losses ?? 0);
  const { rows: positions, more } = dashboardPositions(s.openPositions, marks);
  const trades = d.pnl.trades.slice(0, 10);
  const anySignalRunning = s.futuresRunning || s.spotRunning || s.pumpRunning;
  const accountExchange = d.accountExchange;
  const liveSet = useLiveSet();
  const actions = useStrategyActions();
  const pnlOf = useRowPnl();

  const tiles = (
    <KpiGrid count={6}>
      <MoneyTile
        label={t('dashboard.tiles.openPnl')}
        value={!known ? undefined : open.value}
        note={
          !known
            ? undefined
            : open.open + paperCycles.length === 0
              ? t('dashboard.tiles.nothingOpen')
              : open.value === null
                ? t('dashboard.tiles.priced', { priced: open.priced, open: open.open })
                : t('dashboard.tiles.split', { signal: formatSigned(open.signal, locale, 2), strategy: formatSigned(open.strategy, locale, 2) })
        }
      />
      <MoneyTile
        label={t('dashboard.tiles.today')}
        value={stats === null ? undefined : hasResult ? sum(stats.todayPnlQuote, totals?.todayQuote) : null}
        note={stats === null ? undefined : !hasResult ? t('dashboard.tiles.noTrades') : t('dashboard.tiles.afterFees', { scope: scopeText })}
      />
      <MoneyTile
        label={t('dashboard.tiles.net')}
        value={stats === null ? undefined : hasResult ? sum(stats.netPnlQuote, totals?.netQuote) : null}
        note={stats === null ? undefined : t('dashboard.tiles.trades', { count: stats.totalTrades ?? 0 })}
      />
      <KpiTile
        label={t('dashboard.tiles.dailyUsed')}
        value={used === null ? DASH : `${Math.round(used * 100)}%`}
        note={used === null ? undefined : <Meter fraction={used} label={t('dashboard.daily.meter')} />}
      />
      <KpiTile
        label={t('dashboard.tiles.capital')}
        value={d.desk.loaded ? formatUsdt(capital, locale, 0) : null}
        note={balance ? t('dashboard.tiles.ofBalance', { pct: formatFixed((capital / balance) * 100, locale, 1) }) : undefined}
      />
      <KpiTile
        label={t('dashboard.tiles.winRate')}
        value={stats === null ? null : formatPercent(wr.value, locale, 1)}
        tone={wr.muted ? 'muted' : undefined}
        note={stats === null || wr.n === 0 ? undefined : wr.muted ? t('states.tooFew', { n: wr.n }) : `n=${wr.n}`}
      />
    </KpiGrid>
  );

  const rows = d.desk.loaded ? allRows(s, null).filter((r) => r.config) : [];
  const runningPaper = rows.filter((r) => r.running && !r.live).length + d.strategy.bots.filter((b) => strategyRunning(b) && !liveSet.live.has(b.id)).length;
  const liveRows = rows.filter((r) => r.live);
  const runningLive = liveRows.filter((r) => r.running).length + d.strategy.bots.filter((b) => strategyRunning(b) && liveSet.live.has(b.id)).length;
  const liveDanger = liveRows.length > 0 || d.strategy.bots.some((b) => strategyRunning(b) && liveSet.live.has(b.id));
  const counted = (list: { running: boolean }[]) => t('dashboard.bots.running', { running: list.filter((x) => x.running).length, total: list.length });
  const strat = (kind: string) => {
    const bs = d.strategy.bots.filter((b) => b.kind === kind);
    return d.strategy.loadError !== null && bs.length === 0 ? DASH : counted(bs.map((b) => ({ running: strategyRunning(b) })));
  };
  const botLinks: [string, string, string][] = [['/bots/signal', t('nav.signalBots'), counted(rows.filter((r) => r.type === 'signal'))]];
  for (const r of rows.filter((x) => x.type !== 'signal')) botLinks.push([`/bots/${r.kind}`, t(kindLabelKey(r.kind)), counted([r])]);
  botLinks.push(['/bots/dca', t('nav.dcaBots'), strat('dca')], ['/bots/grid', t('nav.gridBots'), strat('grid')]);

  const record = (r: BotRow) => {
    const st = Array.isArray(d.pnl.byBot) ? (d.pnl.byBot as { botKind: string; stats: { wins: number; losses: number; totalTrades: number } }[]).find((e) => e.botKind === r.kind)?.stats : undefined;
    if (!st || st.totalTrades === 0) return t('dashboard.performance.noClosed');
    const decided = st.wins + st.losses;
    return t('dashboard.performance.record', { wins: st.wins, losses: st.losses, rate: decided ? `${Math.round((st.wins / decided) * 100)}%` : DASH });
  };
  const performanceColumns: Column<BotRow>[] = [
    { id: 'name', header: t('table.name'), keep: true, cell: (r) => <span className="vq-toolbar"><Link to={`/bots/${r.id}`} className="vq-link">{r.name ?? t(kindLabelKey(r.kind))}</Link><ModeBadge row={r} /></span> },
    { id: 'type', header: t('table.type'), priority: 2, cell: (r) => t(`botsList.type.${r.type}`) },
    { id: 'state', header: t('table.state'), cell: (r) => <RowStatus row={r} /> },
    { id: 'open', header: t('table.openPositions'), numeric: true, priority: 2, cell: (r) => String(r.openPositions) },
    ...pnlColumns<BotRow>(pnlOf, t, locale),
    { id: 'record', header: t('dashboard.performance.recordCol'), tip: t('dashboard.performance.recordTip'), priority: 3, cell: record },
  ];

  const left = (
    <>
      <Panel title={t('dashboard.scope.title')}>
        <FactList
          facts={[
            { label: t('dashboard.scope.paperRunning'), value: String(runningPaper) },
            { label: t('dashboard.scope.liveRunning'), value: String(runningLive), tone: liveDanger ? 'danger' : undefined },
          ]}
        />
      </Panel>
      <Panel title={t('dashboard.bots.title')}>
        <dl className="vq-facts vq-dashbots">
          {botLinks.map(([to, label, value]) => (
            <div className="vq-facts__row" key={to}>
              <dt><Link to={to} className="vq-link">{label}</Link></dt>
              <dd className="tabular">{value}</dd>
            </div>
          ))}
        </dl>
      </Panel>
      <RegimePanel />
      <StreamPanel />
    </>
  );

  const right = (
    <>
      <Panel title={t('dashboard.alerts', { count: alerts.length })}>
        <AlertsList alerts={alerts} />
      </Panel>
      <DailyStopPanel />
      {accountExchange && <AccountPanel exchangeId={accountExchange} />}
    </>
  );

  return (
    <PageShell
      title={t('nav.dashboard')}
      primary={<Button size="sm" onClick={() => navigate('/bots/new')}>{t('dashboard.newBot')}</Button>}
      left={left}
      right={right}
    >
      <div className="vq-setcol">
        <Checklist loaded={d.desk.loaded} />
        {tiles}
        {d.desk.loaded && d.feed.loaded && !d.feed.health.connected && anySignalRunning && (
          <div className="vq-banner" data-tone="warn" role="status">{t('dashboard.streamDown')}</div>
        )}
        <Section title={t('dashboard.performance.title')} count={rows.length + d.strategy.bots.length} aside={<Link to="/bots" className="vq-link">{t('nav.allBots')}</Link>}>
          {d.desk.loaded && rows.length + d.strategy.bots.length === 0 ? (
            <EmptyState title={t('dashboard.performance.none')} actions={<Button size="sm" onClick={() => navigate('/bots/new')}>{t('dashboard.newBot')}</Button>} />
          ) : (
            <>
              <DataTable
                label={t('dashboard.performance.title')}
                loading={!d.desk.loaded}
                columns={performanceColumns}
                rows={rows}
                rowKey={(r) => r.id}
                actions={(r) => <BotRowActions row={r} />}
              />
              {d.strategy.bots.length > 0 && <StrategyTable bots={d.strategy.bots} showType actions={actions} />}
            </>
          )}
        </Section>
        {positions.length > 0 && (
          <Section
            title={t('dashboard.positions.title')}
            count={s.openPositions.filter((p) => !p.live).length}
            aside={<Link to="/positions" className="vq-link">{more > 0 ? t('dashboard.positions.more', { count: more }) : t('nav.positions')}</Link>}
          >
            <div className="vq-table-wrap">
              <table className="vq-table vq-table--compact">
                <thead>
                  <tr>
                    <th scope="col">{t('dashboard.positions.bot')}</th>
                    <th scope="col">{t('dashboard.positions.symbol')}</th>
                    <th scope="col">{t('dashboard.positions.pnl')}</th>
                    <th scope="col">{t('dashboard.positions.range')}</th>
                  </tr>
                </thead>
                <tbody>
                  {positions.map((p) => {
                    const m = marks.get(`${p.botKind}\u0000${p.signalId}`);
                    const short = p.direction === 'short';
                    const bar = rangeBar(short ? 'short' : 'long', num(p.sl) ?? 0, num(p.tp) ?? 0, num(p.entry) ?? 0, m?.price);
                    return (
                      <tr key={`${p.botKind}/${p.signalId}`}>
                        <td>{t(kindLabelKey(p.botKind))}</td>
                        <td>{short ? '▼' : '▲'} {String(p.symbol ?? '')}</td>
                        <td className="tabular" data-tone={m ? toneOf(m.pnlUsdt) : undefined}>
                          {m ? `${formatSigned(m.pnlUsdt, locale, 2)} · ${formatSignedPercent(m.pnlPct, locale)}` : t('dashboard.positions.waiting')}
                        </td>
                        <td>{bar ? <RangeBar {...bar} label={t('dashboard.positions.rangeLabel', { pct: Math.round(bar.to * 100) })} /> : null}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          </Section>
        )}
        <Section title={t('dashboard.trades.title')} count={trades.length} aside={<Link to="/history" className="vq-link">{t('nav.history')}</Link>}>
          <TradesTable trades={trades} />
        </Section>
      </div>
      {actions.dialog}
    </PageShell>
  );
}
