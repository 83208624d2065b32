// One stored backtest run in full: where its candles came from, its settings, figures, equity and cycles.
import { useEffect, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber, formatPrice, formatSignedPercent, formatSignedUsdt, formatUsdt, toneOf } from '../i18n/format';
import { Button, Chip, EmptyState, FactList, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { PageShell } from '../components/PageShell';
import { navigate, useLocation } from '../router/router';
import * as cmd from '../lib/commands';
import { splitError } from '../lib/errors';
import { DataTable, type Column } from '../widgets/DataTable';
import { KpiGrid, KpiTile } from '../widgets/widgets';
import { strategyErrorText } from '../bots/strategyErrors';
import { EquityChart } from '../strategy/EquityChart';
import { MetaLine, type MetaItem } from '../strategy/PresetWidgets';
import { codeText, presetIdName } from '../strategy/presets';
import {
  cyclesNewestFirst, cyclesTotal, localDateTime, underwaterText, utcDateTime, windowText, type BacktestCycle, type StoredRun,
} from './backtest';

type Load = { status: 'loading' } | { status: 'ok'; run: StoredRun } | { status: 'error'; code: string; text: string };

export function BacktestReportPage() {
  const i18n = useI18n();
  const { t, locale, exists } = i18n;
  const { route } = useLocation();
  const id = route.params.runId ?? '';
  const [load, setLoad] = useState<Load>({ status: 'loading' });
  const [ask, setAsk] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const failed = (e: unknown): Load => {
    const raw = typeof e === 'string' && e !== '' ? e : 'runNotFound';
    return { status: 'error', code: splitError(raw).code, text: strategyErrorText(i18n, raw, 'runNotFound') };
  };

  useEffect(() => {
    let live = true;
    setLoad({ status: 'loading' });
    cmd.backtest_get(id).then(
      (r) => live && setLoad({ status: 'ok', run: r }),
      (e: unknown) => live && setLoad(failed(e)),
    );
    return () => {
      live = false;
    };
  }, [id]);

  const crumbs = [{ label: t('nav.groups.research') }, { label: t('nav.backtest'), path: '/backtest' }];
  if (load.status === 'loading')
    return (
      <PageShell title={t('page.backtestReport')} crumbs={crumbs} single>
        <p className="vq-muted">{t('workspace.loading')}</p>
      </PageShell>
    );
  if (load.status === 'error')
    return (
      <PageShell title={t('page.backtestReport')} crumbs={crumbs} single>
        <EmptyState
          tone={load.code === 'runNotFound' ? undefined : 'error'}
          title={exists(`backtest.errors.${load.code}`) ? t(`backtest.errors.${load.code}`) : load.text}
          detail={id}
          actions={
            <Button variant="secondary" size="sm" onClick={() => navigate('/backtest')}>
              {t('nav.backtest')}
            </Button>
          }
        />
      </PageShell>
    );

  const run = load.run;
  const r = run.result;
  const c = run.config;
  const grid = c.params.kind === 'grid';
  const futures = run.market === 'futures';
  const cov = run.data.coveragePct;
  const num = (x: number, n: number) => formatNumber(x, locale, { minimumFractionDigits: n, maximumFractionDigits: n });
  const covText = cov == null ? DASH : `${num(cov, 1)}%`;
  const tone = (x: number) => {
    const v = toneOf(x);
    return v === 'flat' ? undefined : v;
  };
  const exitText = (code: string) => codeText(`strategy.exit.${code}`, t, exists);
  const marketText = t(`filters.market.${futures ? 'futures' : 'spot'}`);

  const remove = async () => {
    setDeleting(true);
    try {
      await cmd.backtest_delete(run.id);
      setAsk(false);
      navigate('/backtest');
    } catch (e) {
      setAsk(false);
      setDeleting(false);
      setLoad(failed(e));
    }
  };

  const meta: MetaItem[] = [
    { key: 'historical', text: t('backtest.label.historical') },
    { key: 'fees', text: t('backtest.label.feesIncluded') },
    ...(futures && !run.data.fundingIncluded ? [{ key: 'funding', text: t('backtest.label.noFunding'), warn: true }] : []),
    { key: 'gates', text: t('backtest.label.noGates') },
    { key: 'closes', text: t('backtest.label.barCloses', { interval: run.interval }), warn: run.interval === '4h' || run.interval === '1d' },
    { key: 'coverage', text: t('backtest.label.coverage', { value: covText }), warn: cov != null && cov < 95 },
  ];

  const under = underwaterText(r.longestUnderwaterMs);
  const open = r.openAtEnd ?? null;
  const maxSo = (c.params as { maxSo?: number }).maxSo ?? 0;

  const right = (
    <>
      <Panel title={t('backtest.data.title')}>
        <FactList
          facts={[
            { label: t('backtest.data.source'), value: run.data.source || DASH },
            { label: t('table.symbol'), value: `${run.symbol} · ${marketText}` },
            { label: t('backtest.interval'), value: run.interval },
            { label: t('backtest.window'), value: windowText(run, locale) },
            { label: t('backtest.data.candles'), value: String(run.data.candleCount) },
            { label: t('backtest.data.expected'), value: run.data.expectedCandles == null ? DASH : String(run.data.expectedCandles) },
            { label: t('backtest.col.coverage'), value: covText, tone: cov != null && cov < 95 ? 'warn' : undefined },
            { label: t('backtest.data.missing'), value: String(run.data.missingBars), tone: run.data.missingBars > 0 ? 'warn' : undefined },
            { label: t('backtest.data.dropped'), value: String(run.data.droppedCandles), tone: run.data.droppedCandles > 0 ? 'warn' : undefined },
            { label: t('backtest.data.requests'), value: String(run.data.requests) },
            { label: t('backtest.data.firstBar'), value: utcDateTime(r.firstBarMs, locale) },
            { label: t('backtest.data.lastBar'), value: utcDateTime(r.lastBarMs, locale) },
            { label: t('backtest.data.created'), value: localDateTime(run.createdAt, locale) },
          ]}
        />
      </Panel>
      <Panel title={t('backtest.settingsPanel')}>
        <FactList
          facts={[
            { label: t('table.name'), value: c.name },
            { label: t('table.type'), value: t(`botsList.type.${grid ? 'grid' : 'dca'}`) },
            { label: t('table.side'), value: t(`strategy.side.${c.side}`) },
            { label: t('table.leverage'), value: `${c.leverage}x` },
            { label: t('strategy.field.budget'), value: formatUsdt(c.budget, locale) },
            ...(c.presetId ? [{ label: t('strategy.detail.preset'), value: presetIdName(c.presetId, t, exists) }] : []),
          ]}
        />
      </Panel>
    </>
  );

  const cycleCols: Column<BacktestCycle>[] = [
    { id: 'seq', header: '#', keep: true, numeric: true, cell: (x) => String(x.seq) },
    { id: 'opened', header: t('strategy.detail.opened'), priority: 2, cell: (x) => localDateTime(x.openedAt, locale) },
    { id: 'closed', header: t('strategy.detail.closed'), cell: (x) => (x.openAtEnd ? DASH : localDateTime(x.closedAt, locale)) },
    {
      id: 'exit',
      header: t('strategy.detail.exitReason'),
      cell: (x) => (x.openAtEnd ? <Chip tone="warn">{t('backtest.openAtEndChip')}</Chip> : exitText(x.exit)),
    },
    { id: 'anchor', header: t('strategy.detail.anchor'), priority: 3, numeric: true, cell: (x) => formatPrice(x.anchorPrice, locale) },
    { id: 'avg', header: t('strategy.preview.avgEntry'), priority: 2, numeric: true, cell: (x) => (x.avgEntry == null ? DASH : formatPrice(x.avgEntry, locale)) },
    {
      id: 'fills',
      header: t(grid ? 'strategy.detail.closingFills' : 'strategy.detail.soFilled'),
      priority: 3,
      numeric: true,
      cell: (x) => {
        const v = grid ? x.gridClosingFills : x.soFilled;
        return v == null ? DASH : String(v);
      },
    },
    { id: 'fees', header: t('strategy.detail.fees'), priority: 3, numeric: true, cell: (x) => num(x.feesQuote, 2) },
    { id: 'adverse', header: t('strategy.detail.maxAdverse'), priority: 3, numeric: true, cell: (x) => formatSignedPercent(x.maxAdversePct, locale) },
    { id: 'pct', header: t('table.pnlPct'), numeric: true, cell: (x) => formatSignedPercent(x.pnlPctBudget, locale, 3), tone: (x) => tone(x.pnlPctBudget) },
    { id: 'usdt', header: t('table.pnlUsdt'), numeric: true, cell: (x) => formatSignedUsdt(x.pnlQuote, locale), tone: (x) => tone(x.pnlQuote) },
  ];
  const cycles = cyclesNewestFirst(r.cycles ?? []);
  const exits = Object.entries(r.exits ?? {});
  const notes = Object.entries(r.notes ?? {});
  const eq = r.equity ?? [];

  return (
    <PageShell
      title={c.name}
      crumbs={crumbs}
      secondary={
        <>
          <Button variant="secondary" onClick={() => setAsk(true)}>
            {t('backtest.delete')}
          </Button>
          <Button variant="secondary" onClick={() => navigate(`/backtest?run=${encodeURIComponent(run.id)}`)}>
            {t('backtest.runAgain')}
          </Button>
        </>
      }
      right={right}
    >
      <div className="vq-bt">
        <MetaLine items={meta} />
        <KpiGrid count={8}>
          <KpiTile label={t('backtest.kpi.net')} value={formatSignedPercent(r.totalPnlPct, locale)} tone={tone(r.totalPnlPct)} note={formatSignedUsdt(r.totalPnlQuote, locale)} />
          <KpiTile
            label={t('backtest.kpi.closed')}
            value={String(r.closedCycles)}
            note={t('backtest.kpi.closedNote', { wins: r.wins, losses: r.losses, pnl: formatSignedUsdt(r.closedPnlQuote, locale) })}
          />
          <KpiTile
            label={t('backtest.kpi.openAtEnd')}
            value={open ? formatSignedUsdt(r.openAtEndPnlQuote, locale) : t('backtest.kpi.none')}
            tone={open ? tone(r.openAtEndPnlQuote) : 'muted'}
            note={open ? t('backtest.kpi.openAtEndNote') : undefined}
          />
          <KpiTile label={t('backtest.kpi.maxDd')} value={formatSignedPercent(r.maxDrawdownPct, locale)} note={formatSignedUsdt(r.maxDrawdownQuote, locale)} />
          <KpiTile label={t('backtest.kpi.underwater')} value={t(under.key, under.values)} />
          <KpiTile label={t('backtest.kpi.fees')} value={formatUsdt(r.feesQuote, locale)} />
          {grid ? (
            <KpiTile label={t('backtest.kpi.closingFills')} value={String(r.gridClosingFills ?? 0)} note={t('backtest.kpi.fills', { n: r.totalFills })} />
          ) : (
            <KpiTile label={t('backtest.kpi.deepestSo')} value={String(r.deepestSo ?? 0)} note={t('backtest.kpi.ofMax', { max: maxSo })} />
          )}
          <KpiTile label={t('backtest.kpi.liquidations')} value={String(r.liquidations)} tone={r.liquidations > 0 ? 'down' : undefined} />
        </KpiGrid>
        {r.endState === 'dead' && (
          <div className="vq-banner" data-tone="warn" role="note">
            <span>{t('backtest.endDead', { reason: r.deadReason ? exitText(r.deadReason) : DASH })}</span>
          </div>
        )}
        {r.endState === 'stopped' && (
          <div className="vq-banner" data-tone="warn" role="note">
            <span>{t('backtest.endStopped')}</span>
          </div>
        )}
        <Panel title={t('strategy.detail.equity')}>
          {eq.length < 2 ? (
            <p className="vq-muted">{t('strategy.detail.noEquity')}</p>
          ) : (
            <>
              <EquityChart points={eq} budget={r.budget} label={t('strategy.detail.equity')} />
              <MetaLine
                items={[
                  { key: 'span', text: `${utcDateTime(eq[0].ts, locale)} – ${utcDateTime(eq[eq.length - 1].ts, locale)} UTC` },
                  { key: 'base', text: t('strategy.detail.equityBase', { value: formatUsdt(r.budget, locale) }) },
                ]}
              />
            </>
          )}
        </Panel>
        {(exits.length > 0 || notes.length > 0) && (
          <Panel title={t('backtest.events')}>
            <div className="vq-list">
              {exits.map(([k, n]) => (
                <div key={`exit-${k}`}>
                  <span>{t('strategy.stats.exit', { reason: exitText(k) })}</span>
                  <span className="tabular">{n}</span>
                </div>
              ))}
              {notes.map(([k, n]) => (
                <div key={`note-${k}`} className="vq-muted">
                  <span>{codeText(`strategy.notes.${k}`, t, exists)}</span>
                  <span className="tabular">{n}</span>
                </div>
              ))}
            </div>
          </Panel>
        )}
        <Panel
          title={t('backtest.cycles')}
          aside={r.cyclesTruncated ? <span className="vq-muted">{t('backtest.cyclesTruncated', { n: cycles.length, total: cyclesTotal(r) })}</span> : undefined}
        >
          <DataTable
            label={t('backtest.cycles')}
            columns={cycleCols}
            rows={cycles}
            rowKey={(x) => String(x.seq)}
            rowTone={(x) => (x.openAtEnd ? 'warn' : undefined)}
            empty={<EmptyState title={t('strategy.detail.noCycles')} />}
          />
        </Panel>
      </div>
      <ConfirmDialog
        open={ask}
        danger
        busy={deleting}
        title={t('backtest.deleteTitle')}
        body={c.name}
        confirmLabel={t('backtest.delete')}
        onCancel={() => setAsk(false)}
        onConfirm={() => void remove()}
      />
    </PageShell>
  );
}
