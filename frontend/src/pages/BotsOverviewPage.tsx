// Every bot of the system in one list: filters in the address, sort kept across restarts, bulk stop.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatUsdt } from '../i18n/format';
import { Button, EmptyState, FactList, Panel } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { navigate, useLocation } from '../router/router';
import { exchangeName, useDesk } from '../desk/DeskProvider';
import { DataTable, type Column } from '../widgets/DataTable';
import { FilterGroup, SearchFilter, Section } from '../widgets/widgets';
import { BotsSummary, ModeBadge, pnlColumns, RowStatus, useRowPnl } from '../bots/BotWidgets';
import { BotRowActions } from '../bots/BotRowActions';
import { MarketTrendPanel } from '../bots/MarketTrendPanel';
import { StrategyTable, strategyRunning, useStrategyActions } from '../bots/StrategyTable';
import { allRows, kindLabelKey, type BotRow } from '../bots/model';
import {
  anyFilter, bulkStopKinds, filterQuery, nextSort, readFilters, readSort, rowPasses, saveSort, sortRows, strategyPasses, strategyState,
  type Filters, type Sort, type SortKey,
} from '../bots/overview';

export function BotsOverviewPage() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const { route } = useLocation();
  const f = readFilters(route.query);
  const setFilters = (patch: Partial<Filters>) => {
    const q = filterQuery({ ...f, ...patch });
    navigate(q ? `/bots?${q}` : '/bots', true);
  };
  const [sort, setSort] = useState<Sort | null>(readSort);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const actions = useStrategyActions();
  const pnlOf = useRowPnl();
  const s = d.desk.status;
  const cap = d.risk.state?.maxCapitalQuote ?? null;
  const rows = d.desk.loaded ? allRows(s, cap) : [];
  const strat = d.strategy.bots;
  const name = (r: BotRow) => r.name ?? t(kindLabelKey(r.kind));
  const visible = rows.filter((r) => rowPasses(r, f, name(r)));
  const visibleStrat = strat.filter((b) => strategyPasses(b, f, actions.live.has(b.id)));
  const signal = sortRows(visible.filter((r) => r.type === 'signal'), sort);
  const tv = visible.filter((r) => r.type === 'tradingview');
  const pine = visible.filter((r) => r.type === 'pine');
  const filtered = anyFilter(f);
  const bulk = bulkStopKinds(visible, selected);

  const onSort = (id: string) => {
    const next = nextSort(sort, id as SortKey);
    setSort(next);
    saveSort(next);
  };
  const stopSelected = () => {
    for (const kind of bulk) void d.desk.stop(kind);
    setSelected(new Set());
  };
  const toggle = (id: string) => setSelected((s0) => { const n = new Set(s0); if (n.has(id)) n.delete(id); else n.add(id); return n; });
  const allSelected = visible.length > 0 && visible.every((r) => selected.has(r.id));

  // filter options: counts over all rows, before filtering
  const stateCount = (st: string) => rows.filter((r) => r.state === st).length + strat.filter((b) => strategyState(b) === st).length;
  const exchanges = [...new Set([...rows.map((r) => r.exchangeId), ...strat.map((b) => (typeof b.exchangeId === 'string' ? b.exchangeId : null))].filter((x): x is string => !!x))];
  const left = (
    <>
      <SearchFilter label={t('filters.search')} value={f.q} onChange={(q) => setFilters({ q })} />
      <FilterGroup
        label={t('filters.type')}
        selected={f.type}
        onChange={(type) => setFilters({ type })}
        options={[
          ...(['signal', 'tradingview', 'pine'] as const).map((ty) => ({ value: ty, label: t(`botsList.type.${ty}`), count: rows.filter((r) => r.type === ty).length })),
          ...(['dca', 'grid'] as const).map((ty) => ({ value: ty, label: t(`botsList.type.${ty}`), count: strat.filter((b) => b.kind === ty).length })),
        ]}
      />
      <FilterGroup
        label={t('filters.state')}
        selected={f.state}
        onChange={(state) => setFilters({ state })}
        options={(['running', 'stopped', 'stoppedByKillSwitch', 'notConfigured'] as const).map((st) => ({ value: st, label: t(`botState.${st}`), count: stateCount(st) }))}
      />
      <FilterGroup label={t('filters.marketLabel')} selected={f.market} onChange={(market) => setFilters({ market })} options={(['spot', 'futures'] as const).map((m) => ({ value: m, label: t(`filters.market.${m}`) }))} />
      <FilterGroup label={t('filters.mode')} selected={f.mode} onChange={(mode) => setFilters({ mode })} options={[{ value: 'paper', label: t('states.paper') }, { value: 'live', label: t('states.live') }]} />
      {exchanges.length > 0 && (
        <FilterGroup label={t('filters.exchange')} selected={f.exchange} onChange={(exchange) => setFilters({ exchange })} options={exchanges.map((id) => ({ value: id, label: exchangeName(d.catalog.exchanges, id) }))} />
      )}
      {filtered && (
        <Button variant="ghost" size="sm" onClick={() => navigate('/bots', true)}>
          {t('states.clearFilters')}
        </Button>
      )}
    </>
  );

  const configured = (type: string) => rows.filter((r) => r.type === type && r.config);
  const sum = (xs: (number | null)[]) => xs.reduce<number>((a, b) => a + (b ?? 0), 0);
  const stratLoaded = strat.length > 0 || d.strategy.risk !== null;
  const typeCard = (type: 'signal' | 'tradingview' | 'pine') => {
    const c = configured(type);
    return (
      <Panel key={type} title={t(`botsList.type.${type}`)}>
        <FactList
          facts={[
            { label: t('botsList.totals.bots'), value: String(c.length) },
            { label: t('botsList.totals.running'), value: String(c.filter((r) => r.running).length) },
            { label: t('table.openPositions'), value: String(sum(c.map((r) => r.openPositions))) },
            { label: type === 'signal' ? t('botsList.totals.capitalAllocated') : t('botsList.totals.budget'), value: formatUsdt(sum(c.map((r) => r.capital)), locale) },
          ]}
        />
      </Panel>
    );
  };
  const stratCard = (kind: 'dca' | 'grid') => {
    const b = strat.filter((x) => x.kind === kind);
    const v = (x: string) => (stratLoaded ? x : DASH);
    return (
      <Panel key={kind} title={t(`botsList.type.${kind}`)}>
        <FactList
          facts={[
            { label: t('botsList.totals.bots'), value: v(String(b.length)) },
            { label: t('botsList.totals.running'), value: v(String(b.filter(strategyRunning).length)) },
            { label: t('strategy.list.openCycles'), value: v(String(b.filter((x) => x.openCycle).length)) },
            { label: t('strategy.list.budgetTotal'), value: v(formatUsdt(sum(b.map((x) => (typeof x.budget === 'number' ? x.budget : 0))), locale)) },
          ]}
        />
      </Panel>
    );
  };
  const attention = [
    ...rows.filter((r) => r.state === 'stoppedByKillSwitch').map((r) => (
      <li key={r.id}>
        <Link to={`/bots/${r.id}`} className="vq-link">{name(r)}</Link>
        <span>{t('botState.stoppedByKillSwitch')}</span>
      </li>
    )),
    ...strat.filter((b) => b.runState === 'dead' || b.runState === 'paused').map((b) => (
      <li key={b.id}>
        <Link to={`/bots/${b.id}`} className="vq-link">{b.name}</Link>
        <span>{t(`strategy.state.${b.runState}`)}</span>
      </li>
    )),
    ...(d.desk.error ? [<li key="err"><span>{d.desk.error}</span></li>] : []),
  ];
  const right = (
    <>
      <MarketTrendPanel />
      {typeCard('signal')}
      {s.tradingview && typeCard('tradingview')}
      {s.pine && typeCard('pine')}
      {stratCard('dca')}
      {stratCard('grid')}
      <Panel title={t('botsList.attention')}>
        {attention.length ? <ul className="vq-list">{attention}</ul> : <p className="vq-muted">{t('botsList.attentionNone')}</p>}
      </Panel>
    </>
  );

  const botColumns = (kindTable: 'signal' | 'tvpine', list: BotRow[]): Column<BotRow>[] => {
    const budgetHeader = list.length > 0 && list.every((r) => r.type !== 'signal');
    const cols: Column<BotRow>[] = [
      { id: 'select', header: '', keep: true, cell: (r) => <input type="checkbox" aria-label={t('botsList.selectRow', { name: name(r) })} checked={selected.has(r.id)} onChange={() => toggle(r.id)} /> },
      { id: 'name', header: t('table.name'), keep: true, cell: (r) => <span className="vq-toolbar"><Link to={`/bots/${r.id}`} className="vq-link">{name(r)}</Link><ModeBadge row={r} /></span> },
      { id: 'type', header: t('table.type'), priority: 3, cell: (r) => t(`botsList.type.${r.type}`) },
      { id: 'market', header: t('table.market'), priority: 2, cell: (r) => t(`filters.market.${r.market}`) },
      { id: 'exchange', header: t('table.exchange'), priority: 3, cell: (r) => (r.exchangeId ? exchangeName(d.catalog.exchanges, r.exchangeId) : DASH) },
      { id: 'pairs', header: t('table.pairs'), priority: 3, cell: (r) => (!r.config ? DASH : r.symbols.length === 0 ? t('botsList.allPairs') : r.symbols.join(', ')) },
      { id: 'state', header: t('table.state'), cell: (r) => <RowStatus row={r} /> },
      { id: 'openPositions', header: t('table.openPositions'), numeric: true, priority: 2, sortable: kindTable === 'signal', cell: (r) => String(r.openPositions) },
      ...pnlColumns<BotRow>(pnlOf, t, locale),
      { id: 'capital', header: budgetHeader ? t('botsTv.budget') : t('table.capital'), numeric: true, priority: 2, sortable: kindTable === 'signal', cell: (r) => (r.capital === null ? DASH : formatUsdt(r.capital, locale)) },
      { id: 'maxPositions', header: t('table.maxPositions'), numeric: true, priority: 3, sortable: kindTable === 'signal', cell: (r) => (r.maxPositions === null ? DASH : String(r.maxPositions)) },
    ];
    if (kindTable === 'tvpine')
      cols.push({
        id: 'maxSize', header: list.every((r) => r.type === 'pine') ? t('botsPine.sizePerEntry') : t('botsTv.maxSize'), detailOnly: true, numeric: true,
        cell: (r) => (r.maxSizeUsdt === null ? DASH : formatUsdt(r.maxSizeUsdt, locale)),
      });
    return cols;
  };
  const botTable = (list: BotRow[], kindTable: 'signal' | 'tvpine', label: string) => (
    <DataTable
      label={label}
      columns={botColumns(kindTable, list)}
      rows={list}
      rowKey={(r) => r.id}
      sort={kindTable === 'signal' && sort ? { id: sort.key, dir: sort.dir } : null}
      onSort={kindTable === 'signal' ? onSort : undefined}
      actions={(r) => <BotRowActions row={r} />}
    />
  );
  const noRows = signal.length + tv.length + pine.length + visibleStrat.length === 0;

  return (
    <PageShell
      title={t('nav.allBots')}
      crumbs={[{ label: t('nav.groups.bots') }]}
      primary={<Button onClick={() => navigate('/bots/new')}>{t('nav.newBot')}</Button>}
      left={left}
      right={right}
    >
      <div className="vq-botpage">
        {d.desk.error && <div className="vq-banner" data-tone="danger" role="alert">{d.desk.error}</div>}
        <BotsSummary scope="all" />
        {!d.desk.loaded ? (
          <DataTable label={t('nav.allBots')} columns={[]} rows={[]} rowKey={() => ''} loading />
        ) : filtered && noRows ? (
          <EmptyState title={t('botsList.noMatch')} actions={<Button variant="secondary" size="sm" onClick={() => navigate('/bots', true)}>{t('states.clearFilters')}</Button>} />
        ) : (
          <>
            {!filtered && rows.every((r) => !r.config) && strat.length === 0 && (
              <EmptyState
                title={t('botsList.noBots')}
                actions={
                  <>
                    <Button size="sm" onClick={() => navigate('/bots/new')}>{t('nav.newBot')}</Button>
                    <Button variant="secondary" size="sm" onClick={() => navigate('/presets')}>{t('botsList.browsePresets')}</Button>
                  </>
                }
              />
            )}
            {selected.size > 0 && (
              <div className="vq-toolbar">
                <span>{t('botsList.selectedCount', { count: selected.size })}</span>
                <Button variant="danger" size="sm" disabled={d.desk.busy || bulk.length === 0} onClick={stopSelected}>
                  {t('botsList.bulkStop', { count: bulk.length })}
                </Button>
              </div>
            )}
            <Section
              title={t('nav.signalBots')}
              count={signal.length}
              aside={
                <label className="vq-check">
                  <input type="checkbox" checked={allSelected} onChange={(e) => setSelected(e.target.checked ? new Set(visible.map((r) => r.id)) : new Set())} />
                  {t('botsList.selectAll')}
                </label>
              }
            >
              {botTable(signal, 'signal', t('nav.signalBots'))}
            </Section>
            {tv.length > 0 && <Section title={t('botsList.type.tradingview')} count={tv.length}>{botTable(tv, 'tvpine', t('botsList.type.tradingview'))}</Section>}
            {pine.length > 0 && <Section title={t('botsList.type.pine')} count={pine.length}>{botTable(pine, 'tvpine', t('botsList.type.pine'))}</Section>}
            <Section title={t('strategy.list.section')} count={visibleStrat.length}>
              <StrategyTable bots={visibleStrat} showType actions={actions} />
            </Section>
          </>
        )}
        {actions.dialog}
      </div>
    </PageShell>
  );
}
