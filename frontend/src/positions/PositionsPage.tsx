// Everything open: paper positions and cycles with their totals, a manual trade, and the real exchange accounts.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber, formatPercent, formatPrice, formatSigned, toneOf } from '../i18n/format';
import { Button, Chip, EmptyState, FactList, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { PageShell } from '../components/PageShell';
import { Tabs } from '../components/Tabs';
import { Link } from '../router/Link';
import { navigate, useLocation } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { isLiveView, liveViews, useStore } from '../desk/modules';
import { DataTable, type Column } from '../widgets/DataTable';
import { FilterGroup, SearchFilter, Section } from '../widgets/widgets';
import { call } from '../lib/shell';
import * as cmd from '../lib/commands';
import type { StrategyBot } from '../lib/commands';
import { BotPositionsTable, useMarks } from '../bots/BotPositionsTable';
import { kindLabelKey } from '../bots/model';
import { strategyState } from '../bots/overview';
import { AccountCard } from './ExchangeAccounts';
import { NewTradeForm, NewTradePreview, useNewTrade } from './NewTrade';
import { cycleOf, cyclePasses, filtersOf, initialKind, paperKinds, positionPasses, positionTotals, sideOf, type PositionFilters } from './model';

const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);

/** Real-money rows the desk cannot manage; shown here and on the risk page. */
export function HeldRowsBanner() {
  const { t } = useI18n();
  const rows = useDesk().desk.status.liveUnreadable ?? [];
  if (rows.length === 0) return null;
  return (
    <div className="vq-banner" data-tone="danger" role="alert">
      <p>
        {t('positions.heldRows', { count: rows.length })} {rows.join(', ')}
      </p>
      <Link to="/positions?tab=exchange" className="vq-link">{t('positions.heldRowsLink')}</Link>
    </div>
  );
}

function CyclesTable({ rows, live }: { rows: StrategyBot[]; live: Set<string> }) {
  const { t, locale } = useI18n();
  const columns: Column<StrategyBot>[] = [
    {
      id: 'bot', header: t('table.bot'), keep: true,
      cell: (b) => (
        <span className="vq-toolbar">
          <Link to={`/bots/${encodeURIComponent(b.id)}`}>{b.name}</Link>
          {live.has(b.id) && <Chip tone="live">{t('states.live')}</Chip>}
        </span>
      ),
    },
    { id: 'type', header: t('positions.cycles.type'), priority: 2, cell: (b) => (b.kind === 'grid' ? 'Grid' : 'DCA') },
    { id: 'symbol', header: t('table.symbol'), cell: (b) => String(b.symbol ?? '') },
    { id: 'side', header: t('table.side'), priority: 2, cell: (b) => t(sideOf(b) === 'short' ? 'history.short' : 'history.long') },
    { id: 'avg', header: t('positions.cycles.avgEntry'), numeric: true, cell: (b) => formatPrice(num(cycleOf(b)?.avgEntry), locale) },
    { id: 'notional', header: t('table.notional'), numeric: true, priority: 3, cell: (b) => formatNumber(num(cycleOf(b)?.notional), locale, { maximumFractionDigits: 2 }) },
    { id: 'unrealized', header: t('positions.cycles.unrealized'), numeric: true, keep: true, cell: (b) => formatSigned(num(cycleOf(b)?.unrealizedQuote), locale, 2), tone: (b) => toneOf(num(cycleOf(b)?.unrealizedQuote)) },
    { id: 'opened', header: t('positions.cycles.opened'), priority: 2, cell: (b) => (num(cycleOf(b)?.openedAt) ? new Date(num(cycleOf(b)?.openedAt)!).toLocaleString(locale) : DASH) },
  ];
  return <DataTable label={t('positions.strategyCycles')} compact columns={columns} rows={rows} rowKey={(b) => b.id} empty={t('positions.noStrategyCycles')} />;
}

/** Stops the signal bots, closes each paper position, then the strategies' cycles; counts and the first error. */
function useCloseAll() {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ closed: number; failed: number; error: string | null } | null>(null);
  const run = async () => {
    const s = d.desk.status;
    setBusy(true);
    setResult(null);
    let closed = 0;
    let failed = 0;
    let first: string | null = null;
    try {
      for (const k of paperKinds) if (s[`${k}Running`] === true) await cmd.bot_stop(k);
      for (const p of s.openPositions.filter((x) => x.live !== true)) {
        try {
          await cmd.bot_close_position(String(p.signalId), p.botKind);
          closed++;
        } catch (e) {
          failed++;
          first ??= `${String(p.symbol ?? '')}: ${errorMessage(e, t('positions.closeFailed'))}`;
        }
      }
      const bots = d.strategy.bots;
      if (bots.some((b) => cycleOf(b) !== null || strategyState(b) === 'running')) {
        const r = await call('strategy_close_all', { reason: 'manual' });
        closed += num(r?.closed) ?? 0;
        failed += num(r?.unpriced) ?? 0;
        await d.strategy.refresh().catch(() => {});
      }
      setResult({ closed, failed, error: first });
    } catch (e) {
      setResult({ closed, failed, error: errorMessage(e, t('positions.closeAllPaper.failed')) });
    }
    await d.desk.refresh().catch(() => {});
    setBusy(false);
  };
  return { busy, result, run };
}

export function PositionsPage() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const { route } = useLocation();
  const s = d.desk.status;
  const q = route.query;
  const exchangeTab = q.get('tab') === 'exchange';
  const f = filtersOf(q);
  const newOpen = !exchangeTab && q.get('new') === '1';
  const views = useStore(liveViews);
  const markOf = useMarks();
  const nt = useNewTrade({ mode: 'paper', kind: initialKind(s), symbol: '', direction: 'long', sizing: 'bot', notional: '', takeProfit: '', stopLoss: '' });
  const closeAll = useCloseAll();
  const [asking, setAsking] = useState(false);

  const setQuery = (patch: Partial<PositionFilters> & { tab?: string; new?: string }) => {
    const next = { ...f, tab: exchangeTab ? 'exchange' : '', new: newOpen ? '1' : '', ...patch };
    const p = new URLSearchParams();
    if (next.tab === 'exchange') p.set('tab', 'exchange');
    if (next.kind.length) p.set('kind', next.kind.join(','));
    if (next.side.length) p.set('side', next.side.join(','));
    if (next.q) p.set('q', next.q);
    if (next.new === '1' && next.tab !== 'exchange') p.set('new', '1');
    const str = p.toString();
    navigate(str ? `/positions?${str}` : '/positions', true);
  };

  const paper = s.openPositions.filter((p) => p.live !== true);
  const live = s.openPositions.filter((p) => p.live === true);
  const shown = paper.filter((p) => positionPasses(p, f));
  const withCycle = d.strategy.bots.filter((b) => cycleOf(b) !== null);
  const cycles = withCycle.filter((b) => cyclePasses(b, f));
  const liveSet = new Set(views.filter(isLiveView).map((v) => v.botId));
  const balance = num(d.risk.state?.balance);
  const totals = positionTotals(shown, cycles, markOf, balance);
  const signalRunning = paperKinds.filter((k) => s[`${k}Running`] === true);
  const strategyRunning = d.strategy.bots.filter((b) => strategyState(b) === 'running');
  const allCount = paper.length + withCycle.length;
  const canCloseAll = !closeAll.busy && (paper.length > 0 || withCycle.length > 0 || signalRunning.length > 0 || strategyRunning.length > 0);
  const anyStrategyLive = d.strategy.bots.some((b) => liveSet.has(b.id));
  const pnl = (x: number | null) => (x === null ? DASH : `${formatSigned(x, locale, 2)}\u00a0USDT`);

  const filters = (
    <div className="vq-setcol">
      <SearchFilter label={t('positions.filter.symbol')} value={f.q} onChange={(v) => setQuery({ q: v })} />
      <FilterGroup
        label={t('positions.filter.bot')}
        options={paperKinds.map((k) => ({ value: k, label: t(kindLabelKey(k)), count: paper.filter((p) => p.botKind === k).length }))}
        selected={f.kind}
        onChange={(v) => setQuery({ kind: v })}
      />
      <FilterGroup
        label={t('positions.filter.direction')}
        options={[
          { value: 'long', label: t('history.long') },
          { value: 'short', label: t('history.short') },
        ]}
        selected={f.side}
        onChange={(v) => setQuery({ side: v })}
      />
    </div>
  );

  const right = exchangeTab ? undefined : (
    <Panel title={t('positions.totals')}>
      <FactList
        facts={[
          { label: t('positions.openPositions'), value: String(totals.open) },
          { label: t('positions.strategyCycles'), value: String(cycles.length) },
          { label: t('positions.openPnlPositions'), value: pnl(totals.positionsPnl), tone: totals.positionsPnl === null ? undefined : toneOf(totals.positionsPnl) },
          { label: t('positions.openPnlCycles'), value: pnl(totals.cyclesPnl), tone: toneOf(totals.cyclesPnl) },
          { label: t('positions.openPnlTotal'), value: pnl(totals.totalPnl), tone: totals.totalPnl === null ? undefined : toneOf(totals.totalPnl) },
          { label: t('positions.notional'), value: formatNumber(totals.notional, locale, { maximumFractionDigits: 0 }) },
          { label: t('positions.capitalInUse'), value: formatNumber(totals.capital, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) },
          { label: t('positions.exposure'), value: totals.exposurePct === null ? DASH : formatPercent(totals.exposurePct, locale, 1) },
        ]}
      />
      {totals.priced < totals.open && <p className="vq-muted">{t('positions.pricedOf', { priced: totals.priced, open: totals.open })}</p>}
      <p className="vq-muted">{t('positions.mark.pnlTip')}</p>
    </Panel>
  );

  const paperTab = !d.desk.loaded ? (
    <DataTable label={t('bots.openPositions')} columns={[]} rows={[]} rowKey={() => ''} loading />
  ) : (
    <>
      <div className="vq-toolbar">
        {!newOpen && <Button variant="secondary" size="sm" onClick={() => setQuery({ new: '1' })}>{t('positions.newTrade.button')}</Button>}
        <Button variant="danger" size="sm" disabled={!canCloseAll} busy={closeAll.busy} onClick={() => setAsking(true)}>
          {t('positions.closeAllPaper.button', { count: allCount })}
        </Button>
        {closeAll.result && (
          <span role="status">
            {t('positions.closeAllPaper.done', { closed: closeAll.result.closed, failed: closeAll.result.failed })}
            {closeAll.result.error && <span className="vq-error"> {closeAll.result.error}</span>}
          </span>
        )}
      </div>
      {newOpen && <NewTradePreview nt={nt} onClose={() => setQuery({ new: '' })} />}
      <Section title={t('positions.openPositions')} count={shown.length}>
        <BotPositionsTable positions={shown} showBot closable />
      </Section>
      <Section title={t('positions.strategyCycles')} count={cycles.length}>
        <CyclesTable rows={cycles} live={liveSet} />
      </Section>
      <ConfirmDialog
        open={asking}
        danger
        word="CLOSE"
        busy={closeAll.busy}
        title={t('positions.closeAllPaper.title')}
        body={
          <>
            <p>{t('positions.closeAllPaper.body', { bots: signalRunning.length, positions: paper.length, cycles: withCycle.length, strategyBots: strategyRunning.length })}</p>
            <p>{t('positions.closeAllPaper.realNote')}</p>
            {anyStrategyLive && <p className="vq-error">{t('positions.closeAllPaper.strategyLiveNote')}</p>}
          </>
        }
        confirmLabel={t('positions.closeAllPaper.confirm')}
        onConfirm={() => void closeAll.run().finally(() => setAsking(false))}
        onCancel={() => setAsking(false)}
      />
    </>
  );

  const exchange = (
    <>
      <Section title={t('positions.liveBotPositions')} count={live.length}>
        <BotPositionsTable positions={live} showBot closable empty={t('positions.noLiveBot')} />
      </Section>
      {d.accountExchanges.length === 0 ? (
        <EmptyState title={t('positions.noKey')} actions={<Link to="/settings?tab=keys" className="vq-link">{t('settings.tabs.keys')}</Link>} />
      ) : (
        <Panel title={t('positions.realZone')} tone="live">
          <div className="vq-setcol">
            {d.accountExchanges.map((id) => (
              <AccountCard key={id} exchangeId={id} />
            ))}
          </div>
        </Panel>
      )}
    </>
  );

  return (
    <PageShell
      title={t('nav.positions')}
      crumbs={[{ label: t('nav.groups.portfolio') }]}
      left={exchangeTab ? undefined : newOpen ? <NewTradeForm nt={nt} /> : filters}
      leftLabel={newOpen ? t('positions.newTrade.title') : t('positions.filtersLabel')}
      leftOpen={newOpen}
      right={right}
    >
      <div className="vq-setcol">
        <HeldRowsBanner />
        <Tabs
          label={t('nav.positions')}
          tabs={[
            { id: 'paper', label: t('positions.tabPaper') },
            { id: 'exchange', label: <span className="vq-toolbar">{t('positions.tabExchange')} <Chip tone="live">{t('states.live')}</Chip></span> },
          ]}
          selected={exchangeTab ? 'exchange' : 'paper'}
          onSelect={(id) => setQuery({ tab: id === 'exchange' ? 'exchange' : '', new: '' })}
        >
          {exchangeTab ? exchange : paperTab}
        </Tabs>
      </div>
    </PageShell>
  );
}
