// One DCA or grid bot: facts, state, its tabs (overview, cycles, orders, fills, real vs paper, settings, log) read
// every 10 s.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice, formatSigned, formatSignedPercent, toneOf } from '../i18n/format';
import { Button, FactList, Panel, StatusPill, type Fact } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { Tabs } from '../components/Tabs';
import { navigate, useQueryParam } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { call } from '../lib/shell';
import type { Reply } from '../lib/shell';
import * as cmd from '../lib/commands';
import type { OrderRow } from '../lib/contract';
import type { StrategyBot, StrategyDetail, StrategyStats } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';
import { KpiGrid, KpiTile } from '../widgets/widgets';
import { StrategyBudgetPanel } from '../bots/StrategyBudgetPanel';
import { useStrategyActions } from '../bots/StrategyTable';
import { strategyErrorText } from '../bots/strategyErrors';
import { codeText, presetIdName, type StrategyPreset } from './presets';
import { EquityChart, type EquityPoint } from './EquityChart';
import { StrategyForm, type PreviewState } from './StrategyForm';
import { StrategySummary } from './Summary';
import { usePresets } from './PresetWidgets';
import { StrategyLiveCard } from './StrategyLiveCard';
import { RealVsPaper } from './RealVsPaper';

const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
const numOrNull = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);
const TABS = ['overview', 'cycles', 'orders', 'fills', 'real', 'settings', 'log'] as const;
type Tab = (typeof TABS)[number];
/** The open tab's own read, by tab. */
type TabData =
  | { tab: 'overview'; data: Reply<'strategy_equity'> }
  | { tab: 'cycles'; data: Reply<'strategy_cycles'> }
  | { tab: 'orders'; data: Reply<'strategy_orders'> }
  | { tab: 'fills'; data: Reply<'strategy_fills'> }
  | { tab: Exclude<Tab, 'overview' | 'cycles' | 'orders' | 'fills'>; data: null };

async function readTab(tab: Tab, id: string): Promise<TabData> {
  if (tab === 'overview') return { tab, data: await call('strategy_equity', { id, fromMs: null }) };
  if (tab === 'cycles') return { tab, data: await call('strategy_cycles', { id, limit: 500 }) };
  if (tab === 'orders') return { tab, data: await call('strategy_orders', { id }) };
  if (tab === 'fills') return { tab, data: await call('strategy_fills', { id, limit: 500 }) };
  return { tab, data: null };
}

/** The strategy state label of a bot row. */
export function stateLabel(b: StrategyBot, t: (k: string, v?: Record<string, string | number>) => string, exists: (k: string) => boolean): string {
  if (b.runState === 'dead')
    return b.deadReason ? t('strategy.state.deadReason', { reason: codeText(`strategy.exit.${b.deadReason}`, t, exists) }) : t('strategy.state.dead');
  if (b.runState === 'paused' && typeof b.pauseReason === 'string' && b.pauseReason)
    return t('strategy.state.pausedReason', { reason: codeText(`strategy.notes.${b.pauseReason}`, t, exists) });
  if (b.openCycle && !b.acceptingNewCycles) return t('strategy.state.closingOnly');
  return exists(`strategy.state.${b.runState}`) ? t(`strategy.state.${b.runState}`) : String(b.runState ?? '');
}

function statusOf(b: StrategyBot): string {
  if (b.runState === 'dead') return 'dead';
  if (b.openCycle && !b.acceptingNewCycles && b.runState !== 'paused') return 'closingOnly';
  return b.runState === 'inCycle' ? 'running' : b.runState === 'armed' ? 'armed' : b.runState === 'paused' ? 'paused' : 'stopped';
}

export function StrategyBotView({ bot }: { bot: StrategyBot }) {
  const i18n = useI18n();
  const { t, locale, exists } = i18n;
  const d = useDesk();
  const [tabParam, setTab] = useQueryParam('tab');
  const [errParam, setErr] = useQueryParam('err');
  const kind = bot.kind === 'grid' ? 'grid' : 'dca';
  const actions = useStrategyActions((a) => {
    if (a === 'archive') navigate(`/bots/${kind}`);
  });
  const live = actions.live.has(bot.id);
  const view = actions.view(bot.id);
  const showReal = live || num(view?.fills) > 0;
  const tabs = TABS.filter((x) => x !== 'real' || showReal);
  const tab: Tab = (tabs as readonly string[]).includes(tabParam ?? '') ? (tabParam as Tab) : 'overview';
  const [detail, setDetail] = useState<StrategyDetail | null>(null);
  const [stats, setStats] = useState<StrategyStats | null>(null);
  const [tabData, setTabData] = useState<TabData | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [summary, setSummary] = useState<PreviewState | null>(null);
  const { presets } = usePresets();
  const tick = useRef(0);

  // Detail and statistics with the open tab's data, every 10 s and at once on a tab change.
  useEffect(() => {
    let on = true;
    const read = async () => {
      const mine = ++tick.current;
      try {
        const [dt, st] = await Promise.all([cmd.strategy_detail(bot.id), cmd.strategy_stats(bot.id)]);
        const data = await readTab(tab, bot.id);
        if (!on || mine !== tick.current) return;
        setDetail(dt);
        setStats(st);
        setTabData(data);
        setLoadError(null);
      } catch (e) {
        if (on && mine === tick.current) setLoadError(strategyErrorText(i18n, e, 'storeReadFailed'));
      }
    };
    void read();
    const timer = setInterval(() => void read(), 10_000);
    return () => {
      on = false;
      clearInterval(timer);
    };
  }, [bot.id, tab]);
  useEffect(() => {
    setSaved(false);
  }, [tab]);

  const config = detail?.config ?? null;
  const presetShown = typeof bot.presetId === 'string' && bot.presetId ? presetIdName(bot.presetId, t, exists) : '—';
  const dead = bot.runState === 'dead';
  const accepting = bot.acceptingNewCycles === true;
  const neverStarted = !accepting && num(bot.cyclesDone) === 0 && !bot.openCycle;
  const money = (x: unknown) => `${formatNumber(num(x), locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}\u00a0USDT`;
  const time = (ms: unknown) => (typeof ms === 'number' && ms > 0 ? new Date(ms).toLocaleString(locale) : '—');

  const primary = !dead && !accepting ? (
    <Button disabled={actions.busyId === bot.id} busy={actions.running(bot, 'start')} onClick={() => actions.request(bot, 'start')}>
      {t(neverStarted ? 'strategy.actions.startFirst' : 'strategy.actions.start')}
    </Button>
  ) : undefined;
  // pausing and closing stay inline: they are what a user looks for on a running bot
  const pinned = (!dead && accepting) || Boolean(bot.openCycle) ? (
    <>
      {!dead && accepting && (
        <Button variant="secondary" disabled={actions.busyId === bot.id} busy={actions.running(bot, 'stop')} onClick={() => actions.request(bot, 'stop')}>
          {t('strategy.actions.stop')}
        </Button>
      )}
      {Boolean(bot.openCycle) && (
        <Button variant="secondary" disabled={actions.busyId === bot.id} busy={actions.running(bot, 'close')} onClick={() => actions.request(bot, 'close')}>
          {t('strategy.actions.close')}
        </Button>
      )}
    </>
  ) : undefined;
  const secondary = (
    <>
      <Button variant="secondary" onClick={() => navigate(`/bots/${kind}/new?from=${encodeURIComponent(bot.id)}`)}>
        {t('strategy.actions.clone')}
      </Button>
      <Button variant="danger" disabled={actions.busyId === bot.id || live} busy={actions.running(bot, 'archive')} onClick={() => actions.request(bot, 'archive')}>
        {t('strategy.actions.archive')}
      </Button>
    </>
  );

  const marketText = t(bot.market === 'spot' ? 'strategy.field.spot' : 'strategy.field.futures');
  const facts: Fact[] = [
    { label: t('strategy.detail.type'), value: kind === 'dca' ? 'DCA' : 'Grid' },
    { label: t('strategy.field.market'), value: marketText },
    { label: t('strategy.detail.symbol'), value: String(bot.symbol ?? '') },
    { label: t('strategy.preview.side'), value: t(`strategy.side.${bot.side ?? 'long'}`) },
    ...(bot.market === 'futures' ? [{ label: t('strategy.field.leverage'), value: `${num(bot.leverage)}x` }] : []),
    { label: t('strategy.field.budget'), value: money(bot.budget) },
    { label: t('strategy.field.priceSource'), value: 'Binance' },
    { label: t('strategy.detail.preset'), value: presetShown },
    {
      label: t('strategy.field.portfolioBreakerBare'),
      value: config ? t(config.portfolioBreaker ? 'strategy.preset.on' : 'strategy.preset.off') : '—',
    },
    { label: t('strategy.detail.created'), value: time(bot.createdAt) },
    { label: t('strategy.detail.markPrice'), value: numOrNull(bot.markPrice) !== null ? formatPrice(num(bot.markPrice), locale) : t('strategy.detail.noMark') },
    { label: t('strategy.detail.markTime'), value: time(bot.markTs) },
  ];

  const lastNote = bot.lastNote;
  const held = typeof bot.heldBy === 'string' && bot.heldBy ? codeText(`strategy.notes.${bot.heldBy}`, t, exists) : null;
  const open = bot.openCycle;
  const stateCard = (
    <Panel title={t('botDetail.stateTitle')} aside={<StatusPill status={statusOf(bot)} text={stateLabel(bot, t, exists)} />}>
      <FactList
        facts={[
          { label: t('strategy.detail.newCycles'), value: accepting ? t('strategy.detail.allowed') : (held ?? t('strategy.detail.held')) },
          { label: t('strategy.detail.openCycle'), value: open ? `#${num(open.seq)}` : '—' },
          { label: t('strategy.detail.lastNote'), value: lastNote && typeof lastNote.key === 'string' ? codeText(`strategy.notes.${lastNote.key}`, t, exists) : '—' },
        ]}
      />
      {actions.errors[bot.id] && (
        <p className="vq-error" role="alert">
          {actions.errors[bot.id]}
        </p>
      )}
    </Panel>
  );
  const right =
    tab === 'settings' && detail && !live ? (
      <StrategySummary state={summary} />
    ) : (
      <>
        {stateCard}
        <StrategyLiveCard bot={bot} config={config} view={view} />
        <StrategyBudgetPanel />
      </>
    );
  const left = (
    <Panel title={t('botDetail.facts')}>
      <FactList facts={facts} />
    </Panel>
  );

  const shown = tabData?.tab === tab ? tabData : null;
  let body: ReactNode;
  if (tab === 'overview') body = <Overview bot={bot} stats={stats} equity={shown?.tab === 'overview' ? shown.data : undefined} />;
  else if (tab === 'cycles') body = <CyclesTable rows={shown?.tab === 'cycles' ? shown.data : undefined} kind={kind} />;
  else if (tab === 'orders') body = <OrdersTable rows={shown?.tab === 'orders' ? shown.data : undefined} />;
  else if (tab === 'fills') body = <FillsTable rows={shown?.tab === 'fills' ? shown.data : undefined} />;
  else if (tab === 'real') body = <RealVsPaper botId={bot.id} />;
  else if (tab === 'settings')
    body = live ? (
      <div className="vq-banner" data-tone="warn">
        <span>{t('strategy.live.editLocked')}</span>
      </div>
    ) : !config ? (
      <p className="vq-muted">{t('workspace.loading')}</p>
    ) : (
      <>
        {saved && <p className="vq-muted" role="status">{t('strategy.form.saved')}</p>}
        <StrategyForm
          key={JSON.stringify(config)}
          kind={kind}
          initial={config}
          bot={bot}
          preset={presets?.find((p: StrategyPreset) => p.id === config.presetId) ?? null}
          presets={presets}
          onPreview={setSummary}
          onDirty={(dirty) => {
            if (dirty) setSaved(false);
          }}
          onCancel={() => setTab(null)}
          onSubmit={async (c) => {
            try {
              await cmd.strategy_update(bot.id, c);
            } catch (e) {
              return typeof e === 'string' ? e : strategyErrorText(i18n, e, 'botUnknown');
            }
            await d.strategy.refresh().catch(() => {});
            setDetail(await cmd.strategy_detail(bot.id).catch(() => detail));
            setSaved(true);
            return null;
          }}
        />
      </>
    );
  else body = <LogTable botId={bot.id} />;

  return (
    <PageShell
      title={bot.name}
      crumbs={[
        { label: t('nav.groups.bots'), path: '/bots' },
        { label: t(kind === 'dca' ? 'nav.dcaBots' : 'nav.gridBots'), path: `/bots/${kind}` },
      ]}
      primary={primary}
      pinned={pinned}
      secondary={secondary}
      left={left}
      right={right}
    >
      {live && <p className="vq-muted">{t('strategy.live.editLocked')}</p>}
      {errParam && (
        <div className="vq-banner" data-tone="danger" role="alert">
          <span>{strategyErrorText(i18n, errParam, errParam)}</span>
          <Button variant="ghost" size="sm" onClick={() => setErr(null)}>
            {t('strategy.detail.dismiss')}
          </Button>
        </div>
      )}
      {(loadError ?? d.strategy.loadError) && (
        <div className="vq-banner" data-tone="danger" role="alert">
          <span>{loadError ?? d.strategy.loadError}</span>
        </div>
      )}
      {dead && (
        <div className="vq-banner" data-tone="danger">
          <span>{stateLabel(bot, t, exists)}</span>
        </div>
      )}
      <Tabs
        label={t('botDetail.tabsLabel')}
        tabs={tabs.map((id) => ({ id, label: t(`strategy.tabs.${id}`) }))}
        selected={tab}
        onSelect={(id) => setTab(id === 'overview' ? null : id)}
      >
        {body}
      </Tabs>
      {actions.dialog}
    </PageShell>
  );
}

function Overview({ bot, stats, equity }: { bot: StrategyBot; stats: StrategyStats | null; equity: Reply<'strategy_equity'> | undefined }) {
  const { t, locale, exists } = useI18n();
  const budget = num(bot.budget);
  const totalPct = budget > 0 ? ((num(bot.equity) - budget) / budget) * 100 : 0;
  const open = bot.openCycle;
  const sp = (x: unknown, n = 2) => formatSignedPercent(num(x), locale, n);
  const su = (x: unknown) => `${formatSigned(num(x), locale, 2)}\u00a0USDT`;
  const one = (x: unknown) => `${formatNumber(num(x) * (num(x) <= 1 ? 100 : 1), locale, { maximumFractionDigits: 1 })}%`;
  // A sample without a figure is left out of the line rather than drawn at NaN.
  const points = equity?.flatMap((p): EquityPoint[] => (p.equity === null ? [] : [{ ts: p.ts, equity: p.equity }])) ?? null;
  const exits = stats?.exits ?? {};
  const cycles = num(stats?.cycles);
  return (
    <>
      <KpiGrid count={6} min={150}>
        <KpiTile label={t('strategy.col.totalPnl')} value={sp(totalPct)} tone={toneOf(totalPct)} note={su(num(bot.equity) - budget)} />
        <KpiTile label={t('strategy.col.realized')} value={sp(bot.realizedPct)} tone={toneOf(num(bot.realizedPct))} note={su(bot.realizedQuote)} />
        <KpiTile label={t('strategy.detail.floating')} value={sp(bot.mtmPct)} tone={toneOf(num(bot.mtmPct))} note={open ? su(open.unrealizedQuote) : t('strategy.detail.noOpenCycle')} />
        <KpiTile label={t('strategy.col.drawdown')} value={sp(bot.drawdownPct)} note={t('strategy.detail.maxDrawdown', { value: sp(bot.maxDrawdownPct) })} />
        <KpiTile label={t('strategy.col.cycles')} value={String(num(bot.cyclesDone))} />
        <KpiTile label={t('strategy.detail.utilisation')} value={one(bot.utilisationInPosition)} note={t('strategy.detail.committed', { value: one(bot.utilisationCommitted) })} />
      </KpiGrid>
      <Panel title={t('strategy.detail.equity')}>
        {points === null ? (
          <p className="vq-muted">{t('workspace.loading')}</p>
        ) : points.length < 2 ? (
          <p className="vq-muted">{t('strategy.detail.noEquity')}</p>
        ) : (
          <>
            <EquityChart points={points} budget={budget} label={t('strategy.detail.equity')} />
            <p className="vq-muted">
              {`${new Date(points[0].ts).toLocaleString(locale)} – ${new Date(points[points.length - 1].ts).toLocaleString(locale)}`}
              {' · '}
              {t('strategy.detail.equityBase', { value: formatNumber(budget, locale, { maximumFractionDigits: 2 }) })}
            </p>
          </>
        )}
      </Panel>
      {open && (
        <Panel title={t('strategy.detail.openCycleTitle', { seq: num(open.seq) })}>
          <FactList
            facts={[
              { label: t('strategy.detail.opened'), value: new Date(num(open.openedAt)).toLocaleString(locale) },
              { label: t('strategy.detail.anchor'), value: formatPrice(num(open.anchorPrice), locale) },
              { label: t('strategy.preview.avgEntry'), value: formatPrice(numOrNull(open.avgEntry), locale) },
              { label: t('strategy.detail.position'), value: formatNumber(num(open.signedQty), locale, { maximumSignificantDigits: 6, signDisplay: 'exceptZero' }) },
              { label: t('strategy.detail.notional'), value: su(open.notional).replace(/^\+/, '') },
              { label: t('strategy.detail.margin'), value: `${formatNumber(num(open.margin), locale, { maximumFractionDigits: 2 })}\u00a0USDT` },
              { label: t('strategy.detail.reserved'), value: `${formatNumber(num(open.reserved), locale, { maximumFractionDigits: 2 })}\u00a0USDT` },
              { label: t('strategy.detail.unrealized'), value: su(open.unrealizedQuote), tone: toneOf(num(open.unrealizedQuote)) },
              { label: t('strategy.detail.fees'), value: `${formatNumber(num(open.feesQuote), locale, { maximumFractionDigits: 4 })}\u00a0USDT` },
              {
                label: t('strategy.detail.funding'),
                value: `${formatNumber(num(open.fundingQuote), locale, { maximumFractionDigits: 4 })}\u00a0USDT${open.fundingUnknown ? ` · ${t('strategy.detail.fundingUnknown')}` : ''}`,
                tone: open.fundingUnknown ? 'warn' : undefined,
              },
              ...(num(open.soFilled) > 0 ? [{ label: t('strategy.detail.soFilled'), value: String(num(open.soFilled)) }] : []),
              ...(num(open.gridClosingFills) > 0 ? [{ label: t('strategy.detail.closingFills'), value: String(num(open.gridClosingFills)) }] : []),
              open.liqPrice == null
                ? { label: t('strategy.preview.liqPrice'), value: t('strategy.preview.noLiqAt', { leverage: num(bot.leverage) }) }
                : { label: t('strategy.preview.liqPrice'), value: formatPrice(num(open.liqPrice), locale), tone: 'warn' },
              { label: t('strategy.detail.maxAdverse'), value: sp(open.maxAdversePct) },
              ...(open.outOfRange ? [{ label: t('strategy.detail.state'), value: t('strategy.detail.outOfRange'), tone: 'warn' }] : []),
            ]}
          />
        </Panel>
      )}
      <Panel title={t('strategy.detail.stats')} aside={<span className="vq-muted">{t('strategy.detail.statsN', { n: cycles })}</span>}>
        {cycles === 0 ? (
          <p className="vq-muted">{t('strategy.detail.noClosedCycles')}</p>
        ) : (
          <FactList
            facts={[
              { label: t('strategy.stats.winRate'), value: `${formatNumber(num(stats?.winRate) * (num(stats?.winRate) <= 1 ? 100 : 1), locale, { maximumFractionDigits: 1 })}%` },
              { label: t('strategy.stats.meanCycle'), value: sp(stats?.meanCycleReturnPct) },
              { label: t('strategy.stats.medianCycle'), value: sp(stats?.medianCycleReturnPct) },
              { label: t('strategy.stats.perDay'), value: sp(stats?.returnPerDayOfCapitalPct, 3) },
              { label: t('strategy.stats.fees'), value: `${formatNumber(num(stats?.feesPctOfBudget), locale, { maximumFractionDigits: 3 })}%` },
              { label: t('strategy.stats.funding'), value: `${formatNumber(num(stats?.fundingPctOfBudget), locale, { maximumFractionDigits: 3 })}%` },
              ...(stats?.safetyOrdersFilledMean != null ? [{ label: t('strategy.stats.soMean'), value: formatNumber(num(stats.safetyOrdersFilledMean), locale, { maximumFractionDigits: 2 }) }] : []),
              ...(stats?.gridClosingFillsPerCycle != null ? [{ label: t('strategy.stats.closingFills'), value: formatNumber(num(stats.gridClosingFillsPerCycle), locale, { maximumFractionDigits: 2 }) }] : []),
              ...Object.entries(exits).map(([reason, count]) => ({
                label: t('strategy.stats.exit', { reason: codeText(`strategy.exit.${reason}`, t, exists) }),
                value: String(count),
              })),
            ]}
          />
        )}
      </Panel>
    </>
  );
}

function CyclesTable({ rows, kind }: { rows: Reply<'strategy_cycles'> | undefined; kind: 'dca' | 'grid' }) {
  const { t, locale, exists } = useI18n();
  const when = (ms: unknown) => (typeof ms === 'number' ? new Date(ms).toLocaleString(locale) : t('strategy.detail.open'));
  const cols: Column<Reply<'strategy_cycles'>[number]>[] = [
    { id: 'seq', header: '#', keep: true, cell: (r) => String(num(r.seq)) },
    { id: 'opened', header: t('strategy.detail.opened'), priority: 2, cell: (r) => when(r.openedAt) },
    { id: 'closed', header: t('strategy.detail.closed'), cell: (r) => when(r.closedAt) },
    { id: 'exit', header: t('strategy.detail.exitReason'), cell: (r) => (typeof r.exitReason === 'string' ? codeText(`strategy.exit.${r.exitReason}`, t, exists) : '—') },
    { id: 'anchor', header: t('strategy.detail.anchor'), priority: 3, numeric: true, cell: (r) => formatPrice(numOrNull(r.anchorPrice), locale) },
    { id: 'avg', header: t('strategy.preview.avgEntry'), priority: 2, numeric: true, cell: (r) => formatPrice(numOrNull(r.avgEntry), locale) },
    {
      id: 'fills', header: t(kind === 'dca' ? 'strategy.detail.soFilled' : 'strategy.detail.closingFills'), priority: 3, numeric: true,
      cell: (r) => String(num(kind === 'dca' ? r.soFilled : r.gridClosingFills)),
    },
    { id: 'fees', header: t('strategy.detail.fees'), priority: 3, numeric: true, cell: (r) => formatNumber(num(r.feesQuote), locale, { maximumFractionDigits: 4 }) },
    {
      id: 'funding', header: t('strategy.detail.funding'), priority: 3, numeric: true,
      cell: (r) => (r.fundingUnknown ? <span className="vq-muted" title={t('strategy.detail.fundingUnknown')}>*</span> : formatNumber(num(r.fundingQuote), locale, { maximumFractionDigits: 4 })),
    },
    { id: 'adverse', header: t('strategy.detail.maxAdverse'), priority: 3, numeric: true, cell: (r) => formatSignedPercent(num(r.maxAdversePct), locale, 2) },
    { id: 'pct', header: t('strategy.detail.pnlPct'), numeric: true, cell: (r) => formatSignedPercent(num(r.pnlPctBudget), locale, 3), tone: (r) => toneOf(num(r.pnlPctBudget)) },
    {
      id: 'usdt', header: t('strategy.detail.pnlUsdt'), priority: 2, numeric: true,
      cell: (r) => (typeof r.closedAt === 'number' ? formatSigned(num(r.realizedQuote) - num(r.feesQuote) - num(r.fundingQuote), locale, 2) : '—'),
    },
  ];
  return <DataTable label={t('strategy.tabs.cycles')} columns={cols} rows={rows ?? []} rowKey={(r) => String(r.seq)} loading={rows === undefined} empty={t('strategy.detail.noCycles')} />;
}

function OrdersTable({ rows }: { rows: OrderRow[] | undefined }) {
  const { t, locale, exists } = useI18n();
  const role = ({ order }: OrderRow) => {
    const k = order.role.role;
    const n = 'index' in order.role ? order.role.index : '';
    return exists(`strategy.role.${k}`) ? t(`strategy.role.${k}`, { n }) : k;
  };
  const cols: Column<OrderRow>[] = [
    { id: 'seq', header: '#', cell: (r) => String(r.seq) },
    { id: 'role', header: t('strategy.detail.role'), keep: true, cell: role },
    { id: 'side', header: t('strategy.preview.side'), cell: (r) => codeText(`strategy.orderSide.${r.order.side}`, t, exists) },
    { id: 'kind', header: t('strategy.detail.orderType'), priority: 2, cell: (r) => codeText(`strategy.orderType.${r.order.kind}`, t, exists) },
    { id: 'price', header: t('strategy.preview.price'), numeric: true, cell: (r) => formatPrice(numOrNull(r.order.price), locale) },
    { id: 'qty', header: t('strategy.detail.qty'), priority: 2, numeric: true, cell: (r) => formatNumber(num(r.order.qty), locale, { maximumSignificantDigits: 6 }) },
    {
      id: 'state', header: t('strategy.detail.orderState'),
      cell: (r) => <StatusPill status={r.order.state === 'open' ? 'armed' : r.order.state === 'filled' ? 'ok' : 'stopped'} text={codeText(`strategy.orderState.${r.order.state}`, t, exists)} />,
    },
    { id: 'updated', header: t('strategy.detail.updated'), priority: 3, cell: (r) => (r.updatedAt > 0 ? new Date(r.updatedAt).toLocaleTimeString(locale) : '—') },
  ];
  return <DataTable label={t('strategy.tabs.orders')} columns={cols} rows={rows ?? []} rowKey={(r) => r.order.clientId} loading={rows === undefined} empty={t('botDetail.noOrders')} />;
}

function FillsTable({ rows }: { rows: Reply<'strategy_fills'> | undefined }) {
  const { t, locale, exists } = useI18n();
  const cols: Column<Reply<'strategy_fills'>[number]>[] = [
    { id: 'ts', header: t('strategy.detail.time'), keep: true, cell: (r) => new Date(num(r.ts)).toLocaleString(locale) },
    { id: 'seq', header: '#', priority: 3, cell: (r) => String(num(r.seq)) },
    { id: 'kind', header: t('strategy.detail.fillKind'), cell: (r) => codeText(`strategy.fillKind.${String(r.kind ?? 'fill')}`, t, exists) },
    { id: 'side', header: t('strategy.preview.side'), priority: 2, cell: (r) => (r.kind === 'funding' ? '—' : t(num(r.qty) >= 0 ? 'strategy.orderSide.buy' : 'strategy.orderSide.sell')) },
    { id: 'price', header: t('strategy.preview.price'), numeric: true, cell: (r) => formatPrice(numOrNull(r.price), locale) },
    { id: 'qty', header: t('strategy.detail.qty'), priority: 2, numeric: true, cell: (r) => formatNumber(Math.abs(num(r.qty)), locale, { maximumSignificantDigits: 6 }) },
    { id: 'liq', header: t('strategy.detail.liquidity'), priority: 3, cell: (r) => (r.liquidity ? codeText(`strategy.liquidity.${String(r.liquidity)}`, t, exists) : '—') },
    { id: 'fee', header: t('strategy.detail.fees'), priority: 3, numeric: true, cell: (r) => formatNumber(num(r.feeQuote), locale, { maximumFractionDigits: 4 }) },
    { id: 'real', header: t('strategy.detail.realized'), numeric: true, cell: (r) => formatSigned(num(r.realizedQuote), locale, 2), tone: (r) => toneOf(num(r.realizedQuote)) },
  ];
  return <DataTable label={t('strategy.tabs.fills')} columns={cols} rows={rows ?? []} rowKey={(r) => `${num(r.seq)}-${num(r.ts)}-${String(r.clientId ?? '')}-${num(r.qty)}`} loading={rows === undefined} empty={t('strategy.detail.noFills')} />;
}

function LogTable({ botId }: { botId: string }) {
  const { t, locale, exists } = useI18n();
  const d = useDesk();
  const rows = d.strategy.notes.filter((n) => n.botId === botId || n.botId === '' || n.botId == null).slice().reverse();
  const cols: Column<(typeof rows)[number]>[] = [
    { id: 'time', header: t('strategy.detail.time'), keep: true, cell: (r) => new Date(num(r.atMs)).toLocaleString(locale) },
    { id: 'symbol', header: t('strategy.detail.symbol'), cell: (r) => String(r.symbol ?? '—') },
    { id: 'reason', header: t('strategy.detail.reason'), wrap: true, cell: (r) => codeText(`strategy.notes.${String(r.key)}`, t, exists) },
  ];
  return <DataTable label={t('strategy.tabs.log')} columns={cols} rows={rows} rowKey={(r) => `${num(r.atMs)}-${String(r.key)}-${String(r.botId)}`} empty={t('strategy.detail.noNotes')} />;
}
