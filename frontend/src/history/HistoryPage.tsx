// Closed trades with statistics, the running P&L chart, daily bars, breakdowns and streaks; every figure follows the filters.
import { useEffect, useMemo, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatFixed, formatNumber, formatPercent, formatUsdt, formatSigned, formatSignedPercent, toneOf } from '../i18n/format';
import { Button, FactList, Panel } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { navigate, useLocation } from '../router/router';
import { useDesk, sortTrades } from '../desk/DeskProvider';
import { useNow } from '../desk/modules';
import { FilterGroup, KpiGrid, KpiTile, SearchFilter, Section } from '../widgets/widgets';
import { call } from '../lib/shell';
import * as cmd from '../lib/commands';
import type { StrategyPnl, Trade } from '../lib/commands';
import { kindLabelKey } from '../bots/model';
import { TradesTable } from './TradesTable';
import { MoneyTile } from '../dashboard/DashboardPage';
import { Chip } from '../components/controls';
import { SegmentedControl } from '../widgets/fields';
import { Link } from '../router/Link';
import { DataTable, type Column } from '../widgets/DataTable';
import { barHeight, breakdown, chartRange, dailyBars, pnlOf, rangeStart, runningPoints, streaks, tradeStats, type Group } from './stats';

const LIMIT = 10_000;
const list = (q: URLSearchParams, k: string) => (q.get(k) ?? '').split(',').filter(Boolean);

/** trades_list {limit 10000} at mount and 10 s after each answer; a failure keeps the last list. */
function useTradeList(): Trade[] | null {
  const [trades, setTrades] = useState<Trade[] | null>(null);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () =>
      cmd.trades_list(LIMIT).then(
        (ts) => live && setTrades(sortTrades(ts)),
        () => {},
      ).finally(() => {
        if (live) timer = setTimeout(read, 10_000);
      });
    void read();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  return trades;
}

function RunningChart({ trades }: { trades: Trade[] }) {
  const { t, locale } = useI18n();
  const pts = runningPoints(trades);
  if (pts.length < 2) return <p className="vq-muted">{t('history.chart.needs')}</p>;
  const { lo, hi, span } = chartRange(pts.map((p) => p.value));
  const W = 600, H = 160;
  const x = (i: number) => (i / (pts.length - 1)) * W;
  const y = (v: number) => H - ((v - lo) / span) * H;
  const line = pts.map((p, i) => `${i ? 'L' : 'M'}${x(i).toFixed(1)},${y(p.value).toFixed(1)}`).join('');
  const zero = y(0);
  const last = pts[pts.length - 1].value;
  return (
    <figure className="vq-pnlchart__plot">
      <svg className="vq-pnlchart__svg" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" role="img" aria-label={t('history.chart.label', { value: formatSigned(last, locale, 2) })}>
        <path className="vq-pnlchart__area" data-tone={last >= 0 ? 'up' : 'down'} d={`${line}L${W},${zero.toFixed(1)}L0,${zero.toFixed(1)}Z`} />
        <line className="vq-pnlchart__zero" x1={0} x2={W} y1={zero} y2={zero} />
        <path className="vq-pnlchart__line" data-tone={last >= 0 ? 'up' : 'down'} d={line} fill="none" vectorEffect="non-scaling-stroke" />
      </svg>
      <div className="vq-pnlchart__axis tabular">
        <span>{formatSigned(hi, locale, 2)}</span>
        <span>{formatSigned(lo, locale, 2)}</span>
      </div>
    </figure>
  );
}

function DailyBars({ trades }: { trades: Trade[] }) {
  const { t, locale } = useI18n();
  const { days, total } = dailyBars(trades);
  if (days.length === 0) return null;
  const largest = Math.max(...days.map((d) => Math.abs(d.net)));
  const W = days.length * 10, H = 100;
  const day = (ms: number) => new Date(ms).toLocaleDateString(locale, { day: 'numeric', month: 'short', timeZone: 'UTC' });
  return (
    <figure className="vq-pnlchart__bars">
      <figcaption className="vq-muted">{total > 120 ? t('history.chart.dailyLast', { count: 120 }) : t('history.chart.daily')}</figcaption>
      <svg className="vq-pnlchart__svg vq-pnlchart__plot--bars" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" role="img" aria-label={t('history.chart.dailyLabel', { count: days.length })}>
        <line className="vq-pnlchart__zero" x1={0} x2={W} y1={H / 2} y2={H / 2} />
        {days.map((d, i) => {
          const h = barHeight(d.net, largest) * H;
          if (h === 0) return null;
          return (
            <rect key={d.start} className="vq-pnlchart__bar" data-tone={d.net > 0 ? 'up' : 'down'} x={i * 10 + 1} width={8} y={d.net > 0 ? H / 2 - h : H / 2} height={h}>
              <title>{`${day(d.start)} · ${formatSigned(d.net, locale, 2)} · ${t('history.chart.trades', { count: d.trades })}`}</title>
            </rect>
          );
        })}
      </svg>
      <div className="vq-pnlchart__dates vq-muted">
        <span>{day(days[0].start)}</span>
        <span>{day(days[days.length - 1].start)}</span>
      </div>
    </figure>
  );
}

function GroupTable({ title, groups }: { title: string; groups: Group[] }) {
  const { t, locale } = useI18n();
  // the shared table folds Record and Average into the row's details when the table is narrow (two side by side)
  const columns: Column<Group>[] = [
    { id: 'name', header: t('history.col.name'), keep: true, cell: (g) => g.name },
    { id: 'trades', header: t('history.col.trades'), numeric: true, cell: (g) => formatNumber(g.trades, locale) },
    {
      id: 'record',
      header: t('history.col.record'),
      tip: t('history.col.recordTip'),
      numeric: true,
      priority: 2,
      cell: (g) => (g.wins + g.losses === 0 ? DASH : `${formatNumber(g.wins, locale)}/${formatNumber(g.losses, locale)} · ${formatPercent((g.wins / (g.wins + g.losses)) * 100, locale, 0)}`),
    },
    { id: 'net', header: t('history.col.net'), numeric: true, keep: true, cell: (g) => formatSigned(g.net, locale, 2), tone: (g) => toneOf(g.net) },
    { id: 'average', header: t('history.col.average'), tip: t('history.col.avgTip'), numeric: true, priority: 2, cell: (g) => formatSignedPercent(g.avgPct, locale) },
  ];
  return (
    <Section title={title} count={groups.length} level={3}>
      <DataTable label={title} columns={columns} rows={groups} rowKey={(g) => g.name} compact />
    </Section>
  );
}

type CycleRow = StrategyPnl['recent'][number];

/** Closed DCA and grid cycles: the totals' tiles and the recent cycles under the symbol and range filters. */
function CyclesSection({ q, from }: { q: string; from: number | null }) {
  const { t, locale } = useI18n();
  const d = useDesk();
  const title = t('history.cycles.title');
  const pnl = d.strategy.pnl;
  const totals = (pnl?.totals ?? {}) as { cycles?: number; netQuote?: number; todayQuote?: number };
  const rows = (pnl?.recent ?? []).filter(
    (c) => (!q || String(c.symbol ?? '').toLowerCase().includes(q.toLowerCase())) && (from === null || (c.closedAt ?? 0) >= from),
  );
  const count = typeof totals.cycles === 'number' ? totals.cycles : 0;
  const columns: Column<CycleRow>[] = [
    { id: 'closed', header: t('table.closedAt'), cell: (c) => (c.closedAt ? new Date(c.closedAt).toLocaleString(locale) : DASH) },
    {
      id: 'bot', header: t('table.bot'), keep: true,
      cell: (c) => (c.archived ? <span className="vq-toolbar">{c.botName ?? c.botId}<Chip>{t('history.cycles.deleted')}</Chip></span> : <Link to={`/bots/${encodeURIComponent(c.botId)}`}>{c.botName ?? c.botId}</Link>),
    },
    { id: 'type', header: t('table.type'), priority: 2, cell: (c) => (c.kind === 'grid' ? 'Grid' : 'DCA') },
    { id: 'symbol', header: t('table.symbol'), cell: (c) => String(c.symbol ?? '') },
    { id: 'side', header: t('table.side'), priority: 3, cell: (c) => t(c.side === 'short' ? 'history.short' : 'history.long') },
    { id: 'exit', header: t('table.exitReason'), priority: 2, cell: (c) => (c.exitReason ? t(`strategy.exit.${c.exitReason}`, { defaultValue: c.exitReason }) : DASH) },
    { id: 'pnl', header: t('table.pnlUsdt'), numeric: true, keep: true, cell: (c) => formatSigned(c.pnlQuote ?? 0, locale, 2), tone: (c) => toneOf(c.pnlQuote ?? 0) },
  ];
  return (
    <Section title={title} count={count}>
      {count > 0 && (
        <KpiGrid count={3}>
          <MoneyTile label={t('history.tiles.net')} value={typeof totals.netQuote === 'number' ? totals.netQuote : null} note={t('history.cycles.netNote')} />
          <MoneyTile label={t('history.cycles.today')} value={typeof totals.todayQuote === 'number' ? totals.todayQuote : null} />
          <KpiTile label={t('history.cycles.count')} value={String(count)} />
        </KpiGrid>
      )}
      <DataTable label={title} compact columns={columns} rows={rows} rowKey={(c) => `${c.botId}:${c.seq}`} empty={t('history.cycles.empty')} />
    </Section>
  );
}

export function HistoryPage() {
  const { t, locale, errorMessage } = useI18n();
  const d = useDesk();
  const { route } = useLocation();
  const now = useNow(30_000);
  const all = useTradeList();
  const [exported, setExported] = useState<{ ok: boolean; text: string } | null>(null);
  const q = route.query;
  const f = { q: q.get('q') ?? '', kind: list(q, 'kind'), side: list(q, 'side'), exit: list(q, 'exit'), range: q.get('range') ?? '' };
  const setQuery = (patch: Partial<typeof f>) => {
    const next = { ...f, ...patch };
    const p = new URLSearchParams();
    if (next.q) p.set('q', next.q);
    for (const k of ['kind', 'side', 'exit'] as const) if (next[k].length) p.set(k, next[k].join(','));
    if (next.range) p.set('range', next.range);
    const s = p.toString();
    navigate(s ? `/history?${s}` : '/history', true);
  };
  const scoped = useMemo(
    () => (all ?? []).filter((tr) => !d.pnl.split || (tr.live === true) === (d.pnl.scope === 'real')),
    [all, d.pnl.split, d.pnl.scope],
  );
  const from = rangeStart(f.range, now);
  const shown = scoped.filter(
    (tr) =>
      (!f.q || String(tr.symbol ?? '').toLowerCase().includes(f.q.toLowerCase())) &&
      (!f.kind.length || f.kind.includes(String(tr.botKind))) &&
      (!f.side.length || f.side.includes(tr.direction === 'short' ? 'short' : 'long')) &&
      (!f.exit.length || f.exit.includes(String(tr.exitReason))) &&
      (from === null || (tr.closedAt ?? 0) >= from),
  );
  const stats = tradeStats(shown, now);
  const run = streaks(shown);
  const anyFilter = f.q !== '' || f.kind.length + f.side.length + f.exit.length > 0 || f.range !== '';
  const counts = (key: (tr: Trade) => string) => {
    const m = new Map<string, number>();
    for (const tr of scoped) m.set(key(tr), (m.get(key(tr)) ?? 0) + 1);
    return [...m.entries()].sort((a, b) => b[1] - a[1]);
  };
  // grouped by the stored key, then named: one text look-up per group, not per trade
  const named = (groups: Group[], text: (key: string) => string) => groups.map((g) => ({ ...g, name: text(g.name) }));
  const exitText = (r: string) => t(`pnl.exit.${r}`, { defaultValue: r });
  const kindText = (k: string) => t(kindLabelKey(k), { defaultValue: k });
  const exportVia = (command: 'trades_export_csv' | 'skips_export_csv') =>
    call(command).then(
      (path) => setExported({ ok: true, text: t('pnl.exportedTo', { path }) }),
      (e) => setExported({ ok: false, text: errorMessage(e, t('pnl.exportFailed')) }),
    );
  const money = (x: number) => `${formatSigned(x, locale, 2)}\u00a0USDT`;
  const dateOf = (ms: number | undefined) => (ms ? new Date(ms).toLocaleString(locale) : DASH);
  const longs = shown.filter((tr) => tr.direction !== 'short').length;
  const first = shown.length ? Math.min(...shown.map((tr) => tr.closedAt ?? 0)) : null;
  const last = shown.length ? Math.max(...shown.map((tr) => tr.closedAt ?? 0)) : null;
  const short = (ms: number) => new Date(ms).toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });

  const left = (
    <div className="vq-setcol">
      <SearchFilter label={t('history.filter.symbol')} value={f.q} onChange={(v) => setQuery({ q: v })} />
      <FilterGroup
        label={t('history.filter.range')}
        single
        options={[
          { value: 'today', label: t('history.filter.today') },
          { value: '7d', label: '7d' },
          { value: '30d', label: '30d' },
          { value: '90d', label: '90d' },
        ]}
        selected={f.range ? [f.range] : []}
        onChange={(v) => setQuery({ range: v[0] ?? '' })}
      />
      <FilterGroup label={t('history.filter.bot')} options={counts((tr) => String(tr.botKind)).map(([k, c]) => ({ value: k, label: kindText(k), count: c }))} selected={f.kind} onChange={(v) => setQuery({ kind: v })} />
      <FilterGroup
        label={t('history.filter.direction')}
        options={[
          { value: 'long', label: t('history.long') },
          { value: 'short', label: t('history.short') },
        ]}
        selected={f.side}
        onChange={(v) => setQuery({ side: v })}
      />
      {scoped.length > 0 && (
        <FilterGroup label={t('history.filter.exit')} options={counts((tr) => String(tr.exitReason)).map(([k, c]) => ({ value: k, label: exitText(k), count: c }))} selected={f.exit} onChange={(v) => setQuery({ exit: v })} />
      )}
      {anyFilter && <Button variant="ghost" size="sm" onClick={() => navigate('/history', true)}>{t('states.clearFilters')}</Button>}
    </div>
  );

  const right = (
    <>
      <Panel title={t('history.selection.title')}>
        <FactList
          facts={[
            { label: t('history.selection.trades'), value: all === null ? DASH : t('history.selection.of', { shown: shown.length, total: scoped.length }) },
            { label: t('history.selection.period'), value: first !== null && last !== null ? `${short(first)} – ${short(last)}` : DASH },
            { label: t('history.selection.longShort'), value: `${longs} / ${shown.length - longs}` },
            { label: t('history.selection.gainsLosses'), value: `${shown.filter((tr) => pnlOf(tr) > 0).length} / ${shown.filter((tr) => pnlOf(tr) < 0).length}` },
          ]}
        />
      </Panel>
      <Panel title={t('history.streaks.title')}>
        <FactList
          facts={[
            {
              label: t('history.streaks.now'),
              value: run.current ? t(run.current.kind === 'gain' ? 'history.streaks.gains' : 'history.streaks.losses', { count: run.current.count }) : DASH,
              tone: run.current ? (run.current.kind === 'gain' ? 'up' : 'down') : undefined,
            },
            { label: t('history.streaks.longestGain'), value: run.longestGain || DASH },
            { label: t('history.streaks.longestLoss'), value: run.longestLoss || DASH },
          ]}
        />
        <p className="vq-muted">{t('history.streaks.note')}</p>
      </Panel>
      {all?.length === LIMIT && <p className="vq-muted">{t('history.latest', { count: LIMIT })}</p>}
    </>
  );

  return (
    <PageShell
      title={t('nav.history')}
      crumbs={[{ label: t('nav.groups.portfolio') }]}
      secondary={
        <>
          <Button variant="secondary" size="sm" onClick={() => void exportVia('trades_export_csv')}>{t('pnl.exportCsv')}</Button>
          <Button variant="secondary" size="sm" onClick={() => void exportVia('skips_export_csv')}>{t('history.exportSkips')}</Button>
        </>
      }
      left={left}
      leftLabel={t('history.filtersLabel')}
      right={right}
    >
      <div className="vq-setcol vq-pnl">
        {exported && <p className={exported.ok ? 'vq-muted' : 'vq-error'} role="status">{exported.text}</p>}
        {anyFilter && <p className="vq-muted">{t('history.showing', { shown: shown.length, total: scoped.length })}</p>}
        {d.pnl.split && (
          <div className="vq-toolbar">
            <span className="vq-muted">{t('history.scope.label')}</span>
            <SegmentedControl
              label={t('history.scope.label')}
              size="sm"
              options={[
                { value: 'simulated', label: t('states.paper') },
                { value: 'real', label: t(d.desk.status.binanceIsProduction ? 'history.scope.real' : 'history.scope.testnet'), dot: 'var(--mode-live)' },
              ]}
              value={d.pnl.scope}
              onChange={(v) => d.pnl.setScope(v as 'simulated' | 'real')}
            />
          </div>
        )}
        {all !== null && (
          <KpiGrid count={8}>
            <MoneyTile label={t('history.tiles.net')} value={stats.net} />
            <KpiTile
              label={t('history.tiles.winRate')}
              value={stats.wins + stats.losses ? t('history.tiles.winRateValue', { pct: formatFixed((stats.wins / (stats.wins + stats.losses)) * 100, locale, 1), n: stats.wins + stats.losses }) : DASH}
            />
            <KpiTile label={t('history.tiles.profitFactor')} value={stats.profitFactor === null ? DASH : formatFixed(stats.profitFactor, locale, 2)} />
            <KpiTile label={t('history.tiles.drawdown')} value={stats.maxDrawdown >= 0.005 ? `−${formatUsdt(stats.maxDrawdown, locale)}` : formatUsdt(0, locale)} />
            <KpiTile label={t('history.tiles.trades')} value={String(stats.count)} />
            <KpiTile label={t('history.tiles.average')} value={stats.count ? money(stats.avg) : DASH} note={stats.count ? formatSignedPercent(stats.avgPct, locale) : undefined} />
            <KpiTile label={t('history.tiles.best')} value={stats.best ? money(pnlOf(stats.best)) : DASH} note={stats.best ? `${String(stats.best.symbol ?? '')} · ${dateOf(stats.best.closedAt)}` : undefined} />
            <KpiTile label={t('history.tiles.worst')} value={stats.worst ? money(pnlOf(stats.worst)) : DASH} note={stats.worst ? `${String(stats.worst.symbol ?? '')} · ${dateOf(stats.worst.closedAt)}` : undefined} />
          </KpiGrid>
        )}
        {shown.length > 0 && (
          <>
            <Section title={t('history.chart.title')}>
              <div className="vq-pnlchart">
                <RunningChart trades={shown} />
                <DailyBars trades={shown} />
              </div>
            </Section>
            <div className="vq-cols-2">
              <GroupTable title={t('history.byBot')} groups={named(breakdown(shown, (tr) => String(tr.botKind)), kindText)} />
              <GroupTable title={t('history.byExit')} groups={named(breakdown(shown, (tr) => String(tr.exitReason)), exitText)} />
            </div>
            <GroupTable title={t('history.bySymbol')} groups={breakdown(shown, (tr) => String(tr.symbol ?? '')).slice(0, 8)} />
          </>
        )}
        <Section title={t('history.trades')} count={shown.length}>
          <TradesTable trades={shown} />
        </Section>
        {(!d.pnl.split || d.pnl.scope === 'simulated') && <CyclesSection q={f.q} from={from} />}
      </div>
    </PageShell>
  );
}
