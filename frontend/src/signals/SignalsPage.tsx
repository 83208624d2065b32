// The buffered signals with filters, tiles, the table, the selected signal's ladder and decisions, and Execute.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatAge, formatFixed, formatPrice, formatSignedPercent } from '../i18n/format';
import { Button, Chip, EmptyState, FactList, Panel, StatusDot } from '../components/controls';
import { Tooltip } from '../components/Tooltip';
import { PageShell } from '../components/PageShell';
import { navigate, useLocation } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { useNow } from '../desk/modules';
import { DataTable, type Column } from '../widgets/DataTable';
import { FilterGroup, KpiGrid, KpiTile, SearchFilter, Section } from '../widgets/widgets';
import { kindLabelKey } from '../bots/model';
import { streamStatusKey } from '../shell/alerts';
import { StreamPanel } from '../dashboard/DashboardPage';
import { ExecuteDialog, formatScore } from './ExecuteDialog';
import { comboLabel, createdMs, filtersOf, holders, isActive, ladder, movePct, queryOf, readSignals, signalPasses, tiles, type Signal, type SignalFilters } from './model';

function Ladder({ s }: { s: Signal }) {
  const { t, locale } = useI18n();
  const levels = ladder(s);
  if (!levels) return null;
  const entry = levels[1].at;
  const W = 300;
  const label = (l: (typeof levels)[number]) => (l.kind === 'sl' ? 'SL' : l.kind === 'entry' ? t('table.entry') : `TP${l.n}`);
  return (
    <figure className="vq-ladder">
      <svg className="vq-ladder__track" viewBox={`0 0 ${W} 16`} preserveAspectRatio="none" role="img" aria-label={t('signalsPage.ladderLabel')}>
        <rect className="vq-ladder__risk" x={0} y={6} width={entry * W} height={4} />
        <rect className="vq-ladder__reward" x={entry * W} y={6} width={(1 - entry) * W} height={4} />
        {levels.map((l, i) => (
          <line key={i} className="vq-ladder__tick" data-kind={l.kind} x1={l.at * W} x2={l.at * W} y1={1} y2={15} vectorEffect="non-scaling-stroke" />
        ))}
      </svg>
      <ul className="vq-ladder__levels tabular">
        {levels.map((l, i) => (
          <li key={i}>
            <span>{label(l)}</span>
            <span>{formatPrice(l.price, locale)}</span>
            {l.kind !== 'entry' && <span data-tone={l.move > 0 ? 'up' : l.move < 0 ? 'down' : undefined}>{formatSignedPercent(l.move, locale)}</span>}
          </li>
        ))}
      </ul>
    </figure>
  );
}

function SelectedSignal({ s, onExecute }: { s: Signal; onExecute: () => void }) {
  const { t, locale } = useI18n();
  const d = useDesk();
  const opened = d.desk.status.openPositions.filter((p) => String(p.signalId) === s.id);
  const closed = d.pnl.trades.filter((tr) => String(tr.signalId ?? '') === s.id);
  const side = s.direction === 'short';
  const plan = s.management_plan;
  const r = (x: number | null | undefined) => (typeof x === 'number' ? `${x}R` : DASH);
  return (
    <>
      <Panel
        title={`${s.symbol}${s.timeframe ? ` · ${s.timeframe}` : ''}`}
        aside={<Chip tone={side ? 'danger' : 'success'}>{t(side ? 'signalDesk.direction.short' : 'signalDesk.direction.long')}</Chip>}
      >
        <div className="vq-setcol">
          <Button size="sm" onClick={onExecute}>{t('signalsPage.execute')}</Button>
          <Ladder s={s} />
          <FactList
            facts={[
              { label: t('signalsPage.col.rr'), value: formatFixed(s.rr, locale, 2) },
              { label: t('signalsPage.col.score'), value: <Tooltip content={t('signalsPage.scoreTip')}><span>{formatScore(s.confidence, locale)}/100</span></Tooltip> },
              { label: t('signalsPage.expires'), value: new Date(s.expires_at).toLocaleString(locale) },
            ]}
          />
          {(s.confluence ?? []).length > 0 && (
            <>
              <h3>{t('signalsPage.confluence')}</h3>
              <FactList facts={(s.confluence ?? []).map((c) => ({ label: c.source, value: formatFixed(Number(c.weighted), locale, 2) }))} />
            </>
          )}
          {plan && (
            <>
              <h3>{t('signalsPage.plan')}</h3>
              <FactList facts={[{ label: t('signalsPage.breakevenAt'), value: r(plan.breakeven_at_r) }, { label: t('signalsPage.partialAt'), value: r(plan.partial_at_r) }]} />
            </>
          )}
        </div>
      </Panel>
      <Panel title={t('signalsPage.decisions')}>
        {opened.length + closed.length === 0 ? (
          <p className="vq-muted">{t('signalsPage.noDecisions')}</p>
        ) : (
          <FactList
            facts={[
              ...opened.map((p) => ({ label: t(kindLabelKey(p.botKind)), value: t('signalsPage.stillOpen') })),
              ...closed.map((tr) => ({ label: t(kindLabelKey(String(tr.botKind))), value: t(`pnl.exit.${String(tr.exitReason)}`, { defaultValue: String(tr.exitReason) }) })),
            ]}
          />
        )}
        <p className="vq-muted">{t('signalsPage.decisionsNote')}</p>
      </Panel>
    </>
  );
}

export function SignalsPage() {
  const { t, locale, errorText } = useI18n();
  const d = useDesk();
  const { route } = useLocation();
  const now = useNow(15_000);
  const [executing, setExecuting] = useState<Signal | null>(null);
  const f = filtersOf(route.query);
  const setQuery = (patch: Partial<SignalFilters>) => {
    const q = queryOf({ ...f, ...patch });
    navigate(q ? `/signals?${q}` : '/signals', true);
  };
  const signals = readSignals(d.feed.signals).sort((a, b) => createdMs(b) - createdMs(a));
  const shown = signals.filter((s) => signalPasses(s, f, now));
  const held = holders(d.desk.status.openPositions);
  const tile = tiles(signals, held, d.desk.status.openPositions.length, now);
  const selected = signals.find((s) => s.id === f.id) ?? null;
  const timeframes = [...new Set(signals.map((s) => s.timeframe).filter((x): x is string => typeof x === 'string' && x !== ''))];
  const anyFilter = f.q !== '' || f.dir.length + f.tf.length + f.status.length > 0 || f.conf !== '' || f.age !== '';
  const health = d.feed.health;
  const pct = (s: Signal, price: number | undefined) => (price !== undefined && price > 0 ? formatSignedPercent(movePct(s, price), locale) : DASH);

  const columns: Column<Signal>[] = [
    { id: 'time', header: t('table.time'), priority: 2, cell: (s) => new Date(createdMs(s)).toLocaleString(locale) },
    { id: 'symbol', header: t('table.symbol'), keep: true, cell: (s) => s.symbol },
    { id: 'tf', header: 'TF', tip: t('signalsPage.col.tf'), detailLabel: t('signalsPage.col.tf'), priority: 3, cell: (s) => s.timeframe || DASH },
    { id: 'side', header: t('table.side'), cell: (s) => <Chip tone={s.direction === 'short' ? 'danger' : 'success'}>{t(s.direction === 'short' ? 'signalDesk.direction.short' : 'signalDesk.direction.long')}</Chip> },
    { id: 'entry', header: t('table.entry'), numeric: true, cell: (s) => formatPrice(s.entry, locale) },
    ...[0, 1, 2].map((i) => ({ id: `tp${i + 1}`, header: `TP${i + 1}`, numeric: true, priority: i === 0 ? undefined : (3 as const), cell: (s: Signal) => (s.tp[i] ? formatPrice(s.tp[i], locale) : DASH) })),
    { id: 'sl', header: t('table.sl'), numeric: true, cell: (s) => formatPrice(s.sl, locale) },
    { id: 'toTp1', header: t('signalsPage.col.toTp1'), tip: t('signalsPage.col.toTp1Tip'), numeric: true, cell: (s) => pct(s, s.tp[0]), tone: (s) => (s.tp[0] ? 'up' : 'muted') },
    { id: 'toSl', header: t('signalsPage.col.toSl'), tip: t('signalsPage.col.toSlTip'), numeric: true, cell: (s) => pct(s, s.sl), tone: () => 'down' },
    { id: 'rr', header: t('signalsPage.col.rr'), tip: t('signalsPage.col.rrTip'), numeric: true, priority: 3, cell: (s) => formatFixed(s.rr, locale, 2) },
    { id: 'evidence', header: t('signalsPage.col.score'), tip: t('signalsPage.scoreTip'), numeric: true, priority: 2, cell: (s) => formatScore(s.confidence, locale) },
    {
      id: 'combo', header: t('signalsPage.col.combo'), priority: 3,
      cell: (s) => {
        const c = comboLabel(s);
        return c.short === c.full ? c.full || DASH : <Tooltip content={c.full}><span>{c.short}</span></Tooltip>;
      },
    },
    {
      id: 'state', header: t('table.state'),
      cell: (s) => {
        const active = isActive(s, now);
        return (
          <span className="vq-toolbar">
            <StatusDot tone={active ? 'success' : 'muted'} />
            {t(active ? 'signalsPage.active' : 'signalsPage.expired')}
          </span>
        );
      },
    },
    { id: 'held', header: t('signalsPage.col.held'), tip: t('signalsPage.col.heldTip'), keep: true, cell: (s) => <span className="vq-toolbar">{(held.get(s.id) ?? []).map((k, i) => <Chip key={i} tone="accent">{t(kindLabelKey(k))}</Chip>)}</span> },
    { id: 'age', header: t('table.age'), numeric: true, priority: 2, cell: (s) => formatAge((now - createdMs(s)) / 1000, locale) },
  ];

  const left = (
    <div className="vq-setcol">
      <SearchFilter label={t('positions.filter.symbol')} value={f.q} onChange={(v) => setQuery({ q: v })} />
      <FilterGroup label={t('positions.filter.direction')} options={[{ value: 'long', label: t('history.long') }, { value: 'short', label: t('history.short') }]} selected={f.dir} onChange={(v) => setQuery({ dir: v })} />
      {timeframes.length > 0 && <FilterGroup label={t('signalsPage.col.tf')} options={timeframes.map((x) => ({ value: x, label: x }))} selected={f.tf} onChange={(v) => setQuery({ tf: v })} />}
      <FilterGroup label={t('table.state')} options={[{ value: 'active', label: t('signalsPage.active') }, { value: 'expired', label: t('signalsPage.expired') }]} selected={f.status} onChange={(v) => setQuery({ status: v })} />
      <FilterGroup label={t('signalsPage.minScore')} single options={['50', '70'].map((x) => ({ value: x, label: `≥ ${x}` }))} selected={f.conf ? [f.conf] : []} onChange={(v) => setQuery({ conf: v[0] ?? '' })} />
      <FilterGroup label={t('signalsPage.age')} single options={['1h', '4h', '24h'].map((x) => ({ value: x, label: x }))} selected={f.age ? [f.age] : []} onChange={(v) => setQuery({ age: v[0] ?? '' })} />
      {anyFilter && <Button variant="ghost" size="sm" onClick={() => navigate(f.id ? `/signals?id=${encodeURIComponent(f.id)}` : '/signals', true)}>{t('states.clearFilters')}</Button>}
    </div>
  );

  const right = (
    <>
      <StreamPanel />
      {selected ? <SelectedSignal s={selected} onExecute={() => setExecuting(selected)} /> : <Panel><p className="vq-muted">{t('signalsPage.selectHint')}</p></Panel>}
    </>
  );

  let table;
  if (!d.feed.loaded) table = <DataTable label={t('nav.signals')} columns={columns} rows={[]} rowKey={(s) => s.id} loading />;
  else if (signals.length === 0) table = <EmptyState title={t('signalsPage.empty')} detail={t(streamStatusKey(health))} />;
  else if (shown.length === 0)
    table = <EmptyState title={t('signalsPage.noMatch')} actions={<Button variant="secondary" size="sm" onClick={() => navigate(f.id ? `/signals?id=${encodeURIComponent(f.id)}` : '/signals', true)}>{t('states.clearFilters')}</Button>} />;
  else
    table = (
      <DataTable
        label={t('nav.signals')}
        compact
        columns={columns}
        rows={shown}
        rowKey={(s) => s.id}
        selected={(s) => s.id === f.id}
        onActivate={(s) => setQuery({ id: s.id })}
        actions={(s) => (
          <Button variant="secondary" size="xs" aria-label={t('signalsPage.executeLabel', { symbol: s.symbol })} onClick={() => setExecuting(s)}>
            {t('signalsPage.execute')}
          </Button>
        )}
      />
    );

  return (
    <PageShell title={t('nav.signals')} crumbs={[{ label: t('nav.groups.market') }]} left={left} leftLabel={t('positions.filtersLabel')} right={right}>
      <div className="vq-setcol">
        {d.feed.loaded && (health.phase === 'down' || health.phase === 'retrying') && health.lastError && (
          <div className="vq-banner" data-tone="danger" role="alert">{errorText(health.lastError)}</div>
        )}
        {d.feed.loaded && signals.length > 0 && (
          <Section title={t('signalsPage.tiles.title')}>
            <KpiGrid count={4}>
              <KpiTile label={t('signalsPage.tiles.active')} value={String(tile.active)} note={t('signalsPage.tiles.activeNote', { long: tile.long, short: tile.short })} />
              <KpiTile label={t('signalsPage.tiles.day')} value={String(tile.day)} note={t('signalsPage.tiles.dayNote', { count: tile.expired })} />
              <KpiTile label={t('signalsPage.tiles.held')} value={String(tile.held)} note={t('signalsPage.tiles.heldNote', { count: tile.open })} />
              <KpiTile label={t('signalsPage.tiles.rr')} value={formatFixed(tile.medianRr, locale, 2)} note={t('signalsPage.tiles.rrNote')} />
            </KpiGrid>
          </Section>
        )}
        {table}
        {executing && <ExecuteDialog signal={executing} onClose={() => setExecuting(null)} />}
      </div>
    </PageShell>
  );
}
