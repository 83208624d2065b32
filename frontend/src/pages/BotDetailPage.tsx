// One bot's page: the id decides the view; signal bots here, strategy bots in their own view.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatPrice, formatSigned, formatSignedUsdt, formatUsdt, toneOf } from '../i18n/format';
import { Button, EmptyState, FactList, Panel, UntestedChip } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { Tabs } from '../components/Tabs';
import { navigate, useLocation } from '../router/router';
import { exchangeName, useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import type { OpenPosition, Trade } from '../lib/commands';
import { DataTable } from '../widgets/DataTable';
import { KpiGrid, KpiTile } from '../widgets/widgets';
import { BotPositionsTable, SymbolCell } from '../bots/BotPositionsTable';
import { RowStatus } from '../bots/BotWidgets';
import { BotRowActions } from '../bots/BotRowActions';
import { SignalBotForm } from '../bots/SignalBotForm';
import { useLiveControl } from '../bots/LiveMode';
import { botPnl, buildBotRow, kindLabelKey, marksOf, minimumOrderNote, pnlTotal, startBlockTextKey } from '../bots/model';
import { EXCHANGE_MINIMUM_USDT } from '../bots/signalForm';
import { SkipsTable } from './SignalBotsPage';
import { StrategyBotView } from '../strategy/StrategyBotView';

const signalIds = ['signal-futures', 'signal-spot', 'signal-pump'];
const strategyId = /^sb_[a-z2-7]{12}$/;

/** Which view an id asks for. */
export function botIdKind(id: string): 'signal' | 'strategy' | 'none' {
  return signalIds.includes(id) ? 'signal' : strategyId.test(id) ? 'strategy' : 'none';
}

function NotFound({ id }: { id: string }) {
  const { t } = useI18n();
  return (
    <PageShell title={t('botDetail.notFound')} crumbs={[{ label: t('nav.groups.bots'), path: '/bots' }]} single>
      <EmptyState title={t('botDetail.notFound')} detail={id} actions={<Button variant="secondary" size="sm" onClick={() => navigate('/bots')}>{t('nav.allBots')}</Button>} />
    </PageShell>
  );
}

export function BotDetailPage() {
  const { t, errorText } = useI18n();
  const d = useDesk();
  const { route } = useLocation();
  const id = route.params.botId ?? '';
  const kind = botIdKind(id);
  if (kind === 'signal') return <SignalBotView kind={id.slice(7) as 'futures' | 'spot' | 'pump'} />;
  if (kind === 'strategy') {
    const bot = d.strategy.bots.find((b) => b.id === id);
    if (bot) return <StrategyBotView bot={bot} />;
    // the strategy list is not read yet, or its first read failed
    if (d.strategy.risk === null)
      return (
        <PageShell title={t('page.botDetail')} crumbs={[{ label: t('nav.groups.bots'), path: '/bots' }]} single>
          {d.strategy.loadError === null ? (
            <p className="vq-muted">{t('workspace.loading')}</p>
          ) : (
            <EmptyState tone="error" title={t('page.botDetail')} detail={errorText(d.strategy.loadError)} />
          )}
        </PageShell>
      );
  }
  return <NotFound id={id} />;
}

const tabs = ['overview', 'deals', 'orders', 'settings', 'log'] as const;

function SignalBotView({ kind }: { kind: 'futures' | 'spot' | 'pump' }) {
  const { t, locale, exists, errorMessage } = useI18n();
  const d = useDesk();
  const { route, from } = useLocation();
  const live = useLiveControl('futures');
  const [exported, setExported] = useState<string | null>(null);
  const s = d.desk.status;
  const cap = d.risk.state?.maxCapitalQuote ?? null;
  const tabParam = route.query.get('tab');
  const tab = (tabs as readonly string[]).includes(tabParam ?? '') ? (tabParam as (typeof tabs)[number]) : 'overview';
  const setTab = (x: string) => navigate(x === 'overview' ? route.path : `${route.path}?tab=${x}`, true);
  const title = t(kindLabelKey(kind));
  const crumbs = [{ label: t('nav.groups.bots'), path: '/bots' }, from?.split('?')[0] === '/bots' ? { label: t('nav.allBots'), path: '/bots' } : { label: t('nav.signalBots'), path: '/bots/signal' }];
  if (!d.desk.loaded)
    return (
      <PageShell title={title} crumbs={crumbs} single>
        <p className="vq-muted">{t('workspace.loading')}</p>
      </PageShell>
    );

  const row = buildBotRow(s, kind, cap);
  const positions = s.openPositions.filter((p) => p.botKind === kind);
  const trades = d.pnl.trades.filter((tr) => tr.botKind === kind);
  const pnl = botPnl(s.openPositions, marksOf(s), kind, d.pnl.byBot);
  const total = pnlTotal(pnl);
  const record = Array.isArray(d.pnl.byBot) ? (d.pnl.byBot as { botKind: string; stats: { wins: number; losses: number; totalTrades: number } }[]).find((e) => e.botKind === kind)?.stats : undefined;
  const limits = d.risk.state?.limits;
  const config = row.config;
  const leverage = typeof config?.leverage === 'number' ? `${config.leverage}x` : DASH;
  const mode = row.live ? (row.armed ? t('states.live') : `${t('states.live')} · ${t('liveMode.signal.needsLive')}`) : t('states.paper');
  const usdt = (x: number | null) => (x === null ? DASH : formatSignedUsdt(x, locale));
  const decided = (record?.wins ?? 0) + (record?.losses ?? 0);

  const left = (
    <Panel title={t('botDetail.facts')} aside={row.untested ? <UntestedChip tip={t('bots.pumpNote')} /> : undefined}>
      <FactList
        facts={[
          { label: t('table.type'), value: t('botsList.type.signal') },
          { label: t('table.market'), value: t(`filters.market.${row.market}`) },
          { label: t('table.exchange'), value: row.exchangeId ? exchangeName(d.catalog.exchanges, row.exchangeId) : DASH },
          { label: t('table.pairs'), value: !config ? DASH : row.symbols.length === 0 ? t('botsList.allPairs') : row.symbols.join(', ') },
          { label: t('table.mode'), value: mode, tone: row.live && !row.armed ? 'danger' : undefined },
          { label: t('table.leverage'), value: leverage },
          { label: t('table.capital'), value: row.capital === null ? DASH : formatUsdt(row.capital, locale) },
          { label: t('table.maxPositions'), value: row.maxPositions === null ? DASH : String(row.maxPositions) },
        ]}
      />
    </Panel>
  );
  const right = (
    <Panel title={t('botDetail.stateTitle')} aside={<RowStatus row={row} />}>
      <FactList
        facts={[
          { label: t('table.openPositions'), value: String(positions.length) },
          { label: t('botDetail.killSwitch'), value: s.killSwitchTripped ? t('botDetail.tripped') : t('botDetail.ok'), tone: s.killSwitchTripped ? 'danger' : undefined },
          { label: t('signalBots.regime.title'), value: t(`signalBots.regime.${s.btcRegime}`) },
        ]}
      />
      {d.desk.error && <p className="vq-error" role="alert">{d.desk.error}</p>}
    </Panel>
  );

  const exportCsv = () =>
    cmd.trades_export_csv().then(
      (path) => setExported(t('pnl.exportedTo', { path })),
      (e) => setExported(errorMessage(e, t('pnl.exportFailed'))),
    );
  const orders = positions.flatMap((p) => [
    { p, leg: 'tp' as const, price: p.tp },
    { p, leg: 'sl' as const, price: p.sl },
  ]);
  const minNote = minimumOrderNote(s.recentSkips);

  return (
    <PageShell title={title} crumbs={crumbs} actions={<BotRowActions row={row} />} left={left} right={right}>
      <Tabs
        label={t('botDetail.tabsLabel')}
        selected={tab}
        onSelect={setTab}
        tabs={tabs.map((x) => ({ id: x, label: t(`botDetail.tabs.${x}`) }))}
      >
        {tab === 'overview' && (
          <div className="vq-botpage">
            <KpiGrid count={4} min={150}>
              <KpiTile label={t('pnl.col.openPnl')} value={pnl.open === 0 ? DASH : usdt(pnl.openPnl)} tone={pnl.openPnl === null || pnl.open === 0 ? 'muted' : toneOf(pnl.openPnl)} note={t('botsSummary.positions', { count: pnl.open })} />
              <KpiTile label={t('pnl.col.realized')} value={pnl.realized === null ? null : usdt(pnl.realized)} tone={toneOf(pnl.realized)} note={t('botsSummary.realizedNote')} />
              <KpiTile label={t('pnl.col.total')} value={usdt(total)} tone={total === null ? 'muted' : toneOf(total)} note={t('botsSummary.totalNote')} />
              <KpiTile
                label={t('botDetail.record')}
                value={record && record.totalTrades > 0 ? t('botDetail.recordValue', { wins: record.wins, losses: record.losses }) : DASH}
                note={
                  record && decided > 0
                    ? t('botDetail.recordNote', { rate: Math.round((record.wins / decided) * 100), trades: record.totalTrades })
                    : t('botDetail.tradesN', { count: record?.totalTrades ?? 0 })
                }
              />
            </KpiGrid>
            <BotPositionsTable positions={positions} closable empty={t('bots.noPositions')} />
          </div>
        )}
        {tab === 'deals' && (
          <div className="vq-botpage">
            <div className="vq-toolbar">
              <span className="vq-muted">{t('botDetail.loadedWindow', { count: d.pnl.trades.length })}</span>
              <span className="vq-toolbar__spacer" />
              {exported && <span className="vq-muted">{exported}</span>}
              <Button variant="secondary" size="sm" onClick={() => void exportCsv()}>{t('pnl.exportCsv')}</Button>
            </div>
            <DataTable<Trade>
              label={t('botDetail.tabs.deals')}
              compact
              rows={trades}
              rowKey={(tr) => String(tr.id ?? `${tr.signalId}:${tr.closedAt}`)}
              empty={t('botDetail.noTrades')}
              columns={[
                { id: 'closed', header: t('table.closedAt'), cell: (tr) => (tr.closedAt ? new Intl.DateTimeFormat(locale, { dateStyle: 'short', timeStyle: 'short' }).format(tr.closedAt) : DASH) },
                { id: 'symbol', header: t('table.symbol'), keep: true, cell: (tr) => <SymbolCell p={{ ...(tr as object), botKind: kind, signalId: String(tr.signalId ?? '') } as OpenPosition} held={false} /> },
                { id: 'side', header: t('table.side'), priority: 2, cell: (tr) => t(tr.direction === 'short' ? 'signalDesk.direction.short' : 'signalDesk.direction.long') },
                { id: 'entry', header: t('table.entry'), numeric: true, priority: 3, cell: (tr) => formatPrice(tr.entry as number, locale) },
                { id: 'exit', header: t('table.exit'), numeric: true, priority: 3, cell: (tr) => formatPrice(tr.exit, locale) },
                { id: 'pnlPct', header: t('table.pnlPct'), numeric: true, cell: (tr) => formatSigned(tr.pnlPct, locale, 2), tone: (tr) => toneOf(tr.pnlPct) },
                { id: 'pnlUsdt', header: t('table.pnlUsdt'), numeric: true, cell: (tr) => formatSigned((tr.pnlUsdt ?? tr.pnlQuote) as number, locale, 2), tone: (tr) => toneOf((tr.pnlUsdt ?? tr.pnlQuote) as number) },
                { id: 'exitReason', header: t('table.exitReason'), priority: 2, cell: (tr) => (exists(`pnl.exit.${tr.exitReason}`) ? t(`pnl.exit.${tr.exitReason}`) : String(tr.exitReason ?? DASH)) },
              ]}
            />
          </div>
        )}
        {tab === 'orders' && (
          <DataTable
            label={t('botDetail.tabs.orders')}
            compact
            rows={orders}
            rowKey={(o) => `${o.p.signalId}:${o.leg}`}
            empty={t('botDetail.noOrders')}
            columns={[
              { id: 'symbol', header: t('table.symbol'), keep: true, cell: (o) => <SymbolCell p={o.p} held={false} /> },
              { id: 'order', header: t('table.orderType'), cell: (o) => t(`botDetail.orderLeg.${o.leg}`) },
              { id: 'side', header: t('table.side'), cell: (o) => t(o.p.direction === 'short' ? 'botDetail.closeShort' : 'botDetail.closeLong') },
              { id: 'price', header: t('table.price'), numeric: true, cell: (o) => formatPrice(typeof o.price === 'number' ? o.price : null, locale) },
            ]}
          />
        )}
        {tab === 'settings' &&
          (d.catalog.exchanges && limits ? (
            <>
              <SignalBotForm
                kind={kind}
                saved={config}
                running={row.running}
                busy={d.desk.busy}
                disabled={s.killSwitchTripped}
                exchangeLocked={row.live || positions.some((p) => p.live === true)}
                startBlockText={row.startBlockKey ? t(startBlockTextKey(row.startBlockKey)) : null}
                maxLeverage={kind === 'spot' ? 1 : limits.maxLeverage}
                cap={cap}
                levelMaxPositions={limits.maxConcurrentPositions}
                exchanges={d.catalog.exchanges}
                live={live}
                onStart={(c) => d.desk.configureAndStart(c)}
                onStop={() => d.desk.stop(kind)}
              />
              {live.dialog}
            </>
          ) : (
            <p className={d.catalog.error ? 'vq-error' : 'vq-muted'}>{d.catalog.error ?? t('workspace.loading')}</p>
          ))}
        {tab === 'log' && (
          <div className="vq-botpage">
            {minNote && (
              <div className="vq-banner" data-tone="warn">
                {t('bots.minimumOrder.line', { ...minNote, min: EXCHANGE_MINIMUM_USDT })} {t('bots.minimumOrder.fix')}
              </div>
            )}
            <p className="vq-muted">{t('botDetail.logScope')}</p>
            <SkipsTable skips={s.recentSkips} label={t('botDetail.tabs.log')} />
          </div>
        )}
      </Tabs>
    </PageShell>
  );
}

