// The backtest page: a DCA or grid config from the strategy form, a window of past candles, one run at a time with
// its progress, and the stored runs.
import { useEffect, useId, useState, useSyncExternalStore } from 'react';
import './backtest.css';
import { useI18n } from '../i18n';
import { DASH, formatNumber, formatSignedPercent, toneOf } from '../i18n/format';
import { Button, EmptyState, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { navigate, useLocation } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { listen } from '../lib/shell';
import { splitError } from '../lib/errors';
import { DataTable, type Column } from '../widgets/DataTable';
import { ProgressBar } from '../widgets/widgets';
import { FieldFrame, SegmentedField } from '../widgets/fields';
import { strategyErrorText } from '../bots/strategyErrors';
import { StrategyForm, type FormActions, type PreviewState } from '../strategy/StrategyForm';
import { StrategySummary } from '../strategy/Summary';
import type { StrategyConfig } from '../strategy/config';
import type { StrategyPreset } from '../strategy/presets';
import { MetaLine } from '../strategy/PresetWidgets';
import {
  DAY_MS, INTERVALS, WINDOW_CHOICES, localDateTime, pageMounts, runStore, runWindow, startRun, utcDay, windowText, windowValid,
  type RunSummary, type WindowChoice,
} from './backtest';

export { BacktestReportPage } from './BacktestReportPage';

const MAX_KEPT = 50;
// Break-even hit rate of trading every 15-minute candle at the round-trip cost below.
const TF_COST = { tf: '15m', rate: 68.6, cost: 0.12 };

type Kind = 'dca' | 'grid';
type Start =
  | { ok: true; kind: Kind; config: StrategyConfig; preset: StrategyPreset | null; rerun: boolean; interval?: string; from?: string; to?: string }
  | { ok: false; error: string };

const nameFor = (t: (k: string) => string, kind: Kind, symbol: string) => `${t(`botsList.type.${kind}`)} ${symbol}`;

export function BacktestPage() {
  const i18n = useI18n();
  const { t, locale, exists } = i18n;
  const d = useDesk();
  const { route } = useLocation();
  const q = route.query;
  const runId = q.get('run') || null;
  const presetId = q.get('preset') || null;
  const typeParam: Kind = q.get('type') === 'grid' ? 'grid' : 'dca';
  const loadKey = `${runId ?? ''}|${presetId ?? ''}|${typeParam}`;
  const run = useSyncExternalStore(runStore.subscribe, runStore.get);
  const flying = run.flight !== null;
  const signedIn = d.membership.view.authenticated;

  const [start, setStart] = useState<Start | null>(null);
  const [formKey, setFormKey] = useState(0);
  const [interval, setIntervalChoice] = useState<string>('1h');
  const [choice, setChoice] = useState<WindowChoice>('90d');
  const [from, setFrom] = useState(() => utcDay(Date.now() - 90 * DAY_MS));
  const [to, setTo] = useState(() => utcDay(Date.now()));
  const [formState, setFormState] = useState<{ config: StrategyConfig; valid: boolean } | null>(null);
  const [actions, setActions] = useState<FormActions | null>(null);
  const [summary, setSummary] = useState<PreviewState | null>(null);
  const [runs, setRuns] = useState<{ rows: RunSummary[] | null; error: string | null }>({ rows: null, error: null });
  const [ask, setAsk] = useState<RunSummary | 'all' | null>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const fromId = useId();
  const toId = useId();

  useEffect(() => {
    pageMounts.count += 1;
    return () => {
      pageMounts.count -= 1;
    };
  }, []);

  const errText = (e: unknown, code: string) => strategyErrorText(i18n, e, code);

  useEffect(() => {
    let live = true;
    setStart(null);
    loadStart().then((s) => {
      if (!live) return;
      setStart(s);
      if (s.ok && s.interval) setIntervalChoice(s.interval);
      if (s.ok && s.from && s.to) {
        setChoice('custom');
        setFrom(s.from);
        setTo(s.to);
      }
      setFormKey((k) => k + 1);
    });
    return () => {
      live = false;
    };
  }, [loadKey]);

  const readRuns = () => {
    cmd.backtest_list().then(
      (rows) => setRuns({ rows, error: null }),
      (e: unknown) => setRuns({ rows: null, error: errText(e, 'storeReadFailed') }),
    );
  };
  // At mount and after every finished run, also one that ended while the page was away.
  useEffect(readRuns, [run.finished]);

  async function loadStart(): Promise<Start> {
    try {
      if (runId) {
        const r = await cmd.backtest_get(runId);
        const kind: Kind = r.config.params.kind === 'grid' ? 'grid' : 'dca';
        return { ok: true, kind, config: r.config, preset: null, rerun: true, interval: r.interval, from: utcDay(r.startMs), to: utcDay(r.endMs - 1) };
      }
      if (presetId) {
        const list = await cmd.strategy_presets();
        const p = list.find((x) => x.id === presetId);
        if (!p) return { ok: false, error: t('strategy.form.presetUnknown', { id: presetId }) };
        const symbol = p.config.symbol || (p.universe.rankFrom > 1 ? '' : 'BTCUSDT');
        const kind: Kind = p.config.params.kind === 'grid' ? 'grid' : 'dca';
        return { ok: true, kind, config: { ...p.config, symbol, presetId: p.id }, preset: p, rerun: false };
      }
      const c = (await cmd.strategy_default(typeParam, 'binance', 'BTCUSDT')) as unknown as StrategyConfig;
      return { ok: true, kind: typeParam, config: { ...c, symbol: 'BTCUSDT', name: nameFor(t, typeParam, 'BTCUSDT') }, preset: null, rerun: false };
    } catch (e) {
      return { ok: false, error: errText(e, 'runNotFound') };
    }
  }

  const switchType = async (kind: Kind) => {
    if (!start?.ok || kind === start.kind) return;
    const symbol = formState?.config.symbol || 'BTCUSDT';
    const market = formState?.config.market ?? start.config.market;
    try {
      const c = (await cmd.strategy_default(kind, 'binance', symbol)) as unknown as StrategyConfig;
      setStart({ ok: true, kind, config: { ...c, symbol, market, name: nameFor(t, kind, symbol), presetId: null }, preset: null, rerun: false });
      setFormKey((k) => k + 1);
    } catch (e) {
      setStart({ ok: false, error: errText(e, 'runNotFound') });
    }
  };

  const now = Date.now();
  const w = runWindow(choice, now, from, to);
  const wOk = windowValid(w);
  const canRun = signedIn && !flying && Boolean(formState?.valid) && wOk && Boolean(actions?.canSave);

  const onSubmit = async (config: StrategyConfig): Promise<string | null> => {
    const chosen = runWindow(choice, Date.now(), from, to);
    void startRun(runStore, { listen: (h) => listen('backtest:progress', h), run: cmd.backtest_run }, config, interval, chosen).then((id) => {
      if (id && pageMounts.count > 0) navigate(`/backtest/${encodeURIComponent(id)}`);
    });
    return null;
  };

  const progress = run.flight?.progress;
  const runLabel = !flying
    ? t('backtest.run')
    : progress && progress.total > 1
      ? t('backtest.runningPages', { done: progress.done, total: progress.total })
      : t('backtest.running');
  const primary = (
    <Button
      disabled={!canRun}
      aria-busy={flying || undefined}
      disabledReason={!signedIn ? t('backtest.signInRequired') : undefined}
      onClick={() => actions?.submit(false)}
    >
      {runLabel}
    </Button>
  );

  const runErrorView = () => {
    if (!run.error || flying) return null;
    const { code, detail } = splitError(run.error);
    if (code === 'historyNotAvailable')
      return <EmptyState tone="pending" title={t('backtest.errors.historyNotAvailable')} detail={t('backtest.notAvailableDetail')} />;
    const key = `backtest.errors.${code}`;
    const text = exists(key) ? (detail ? `${t(key)} (${detail})` : t(key)) : errText(run.error, 'historyNetwork');
    return (
      <div className="vq-banner" data-tone="danger" role="alert">
        <span>{text}</span>
      </div>
    );
  };

  const pct = (x: number) => `${formatNumber(x, locale, { maximumFractionDigits: 2 })}%`;
  const settingsPanel = start?.ok && (
    <Panel title={t('backtest.settings')}>
      <div className="vq-sform__section">
        <SegmentedField
          label={t('backtest.type')}
          value={start.kind}
          disabled={flying || start.rerun}
          onChange={(v) => void switchType(v as Kind)}
          options={(['dca', 'grid'] as const).map((k) => ({ value: k, label: t(`botsList.type.${k}`) }))}
        />
        <SegmentedField
          label={t('backtest.interval')}
          value={interval}
          disabled={flying}
          onChange={setIntervalChoice}
          hint={t('backtest.hint.interval')}
          options={INTERVALS.map((v) => ({ value: v, label: v }))}
        />
        {interval === TF_COST.tf && (
          <p className="vq-tfcost" role="note">
            {t('timeframeCost.warning', { tf: TF_COST.tf, rate: pct(TF_COST.rate), cost: pct(TF_COST.cost) })}
          </p>
        )}
        <SegmentedField
          label={t('backtest.window')}
          value={choice}
          disabled={flying}
          onChange={(v) => setChoice(v as WindowChoice)}
          hint={wOk ? windowText(w, locale) : undefined}
          options={WINDOW_CHOICES.map((v) => ({ value: v, label: t(`backtest.windows.${v}`) }))}
        />
        {choice === 'custom' && (
          <div className="vq-sform__pair">
            <FieldFrame label={t('backtest.from')} id={fromId}>
              <input id={fromId} className="vq-field__input" type="date" value={from} max={to} disabled={flying} onChange={(e) => setFrom(e.target.value)} />
            </FieldFrame>
            <FieldFrame label={t('backtest.to')} id={toId}>
              <input id={toId} className="vq-field__input" type="date" value={to} min={from} max={utcDay(now)} disabled={flying} onChange={(e) => setTo(e.target.value)} />
            </FieldFrame>
          </div>
        )}
        {!wOk && (
          <p className="vq-error" role="alert">
            {t('backtest.errors.windowInvalid')}
          </p>
        )}
        <p className="vq-muted">{t('backtest.sourceHint')}</p>
      </div>
    </Panel>
  );

  const left = start ? (
    start.ok ? (
      <>
        {settingsPanel}
        <StrategyForm
          key={formKey}
          kind={start.kind}
          mode="backtest"
          initial={start.config}
          preset={start.preset}
          onSubmit={onSubmit}
          onActions={setActions}
          onPreview={setSummary}
          onState={(config, valid) => setFormState({ config, valid })}
        />
      </>
    ) : (
      <div className="vq-banner" data-tone="danger" role="alert">
        <span>{start.error}</span>
      </div>
    )
  ) : (
    <p className="vq-muted">{t('workspace.loading')}</p>
  );

  const market = formState?.config.market ?? (start?.ok ? start.config.market : 'futures');
  const columns: Column<RunSummary>[] = [
    { id: 'date', header: t('backtest.col.date'), keep: true, cell: (r) => localDateTime(r.createdAt, locale) },
    {
      id: 'strategy',
      header: t('backtest.col.strategy'),
      keep: true,
      cell: (r) => (
        <>
          <Link to={`/backtest/${encodeURIComponent(r.id)}`} className="vq-link">
            {r.name}
          </Link>
          <span className="vq-bt__sub">{t(`botsList.type.${r.kind === 'grid' ? 'grid' : 'dca'}`)}</span>
        </>
      ),
    },
    {
      id: 'symbol',
      header: t('table.symbol'),
      priority: 2,
      cell: (r) => (
        <>
          {r.symbol}
          <span className="vq-bt__sub">{`${t(`filters.market.${r.market === 'spot' ? 'spot' : 'futures'}`)} · ${r.interval}`}</span>
        </>
      ),
    },
    { id: 'window', header: t('backtest.window'), priority: 3, cell: (r) => windowText({ startMs: r.startMs, endMs: r.endMs }, locale) },
    {
      id: 'net',
      header: t('backtest.col.net'),
      keep: true,
      numeric: true,
      cell: (r) => formatSignedPercent(r.totalPnlPct, locale),
      tone: (r) => toneOf(r.totalPnlPct),
    },
    {
      id: 'maxDd',
      header: t('backtest.col.maxDd'),
      tip: t('backtest.col.maxDdTip'),
      detailLabel: t('backtest.col.maxDdTip'),
      priority: 2,
      numeric: true,
      cell: (r) => formatSignedPercent(r.maxDrawdownPct, locale),
    },
    {
      id: 'cycles',
      header: t('backtest.col.cycles'),
      priority: 2,
      numeric: true,
      cell: (r) => (r.openAtEnd ? t('backtest.col.openAtEnd', { n: r.closedCycles }) : String(r.closedCycles)),
    },
    {
      id: 'coverage',
      header: t('backtest.col.coverage'),
      priority: 3,
      numeric: true,
      cell: (r) => (r.coveragePct == null ? DASH : `${formatNumber(r.coveragePct, locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}%`),
    },
  ];

  const rows = runs.rows;
  const confirmDelete = async () => {
    const target = ask;
    if (!target) return;
    setDeleting(true);
    setDeleteError(null);
    try {
      if (target === 'all') await cmd.backtest_delete_all();
      else await cmd.backtest_delete(target.id);
    } catch (e) {
      setDeleteError(errText(e, 'storeReadFailed'));
    }
    setDeleting(false);
    setAsk(null);
    readRuns();
  };

  return (
    <PageShell
      title={t('nav.backtest')}
      crumbs={[{ label: t('nav.groups.research') }]}
      primary={primary}
      left={left}
      leftLabel={t('backtest.settings')}
      leftOpen
      wideLeft
      right={start?.ok ? <StrategySummary state={summary} backtest /> : undefined}
    >
      <div className="vq-bt">
        <MetaLine
          items={[
            { key: 'historical', text: t('backtest.label.historical') },
            { key: 'fees', text: t('backtest.label.feesIncluded') },
            ...(market === 'futures' ? [{ key: 'funding', text: t('backtest.label.noFunding'), warn: true }] : []),
          ]}
        />
        {!signedIn && <EmptyState tone="pending" title={t('backtest.signInRequired')} detail={t('backtest.signInDetail')} />}
        {flying && progress && progress.total > 1 && <ProgressBar done={progress.done} total={progress.total} text={runLabel} />}
        {runErrorView()}
        <Panel
          title={t('backtest.runs')}
          aside={
            rows && rows.length > 0 ? (
              <span className="vq-bt__runsaside">
                {t('backtest.runsKept', { n: rows.length, max: MAX_KEPT })}
                <Button variant="ghost" size="xs" onClick={() => setAsk('all')}>
                  {t('backtest.deleteAll')}
                </Button>
              </span>
            ) : undefined
          }
        >
          {runs.error !== null ? (
            <div className="vq-banner" data-tone="danger" role="alert">
              <span>{runs.error}</span>
            </div>
          ) : rows === null ? (
            <p className="vq-muted">{t('workspace.loading')}</p>
          ) : (
            <DataTable
              label={t('backtest.runs')}
              columns={columns}
              rows={rows}
              rowKey={(r) => r.id}
              onActivate={(r) => navigate(`/backtest/${encodeURIComponent(r.id)}`)}
              empty={<EmptyState title={t('backtest.noRuns')} detail={t('backtest.noRunsDetail')} />}
              actions={(r) => (
                <Button variant="ghost" size="xs" aria-label={t('backtest.deleteRun', { name: r.name })} onClick={() => setAsk(r)}>
                  {t('backtest.delete')}
                </Button>
              )}
            />
          )}
          {deleteError && (
            <p className="vq-error" role="alert">
              {deleteError}
            </p>
          )}
        </Panel>
      </div>
      <ConfirmDialog
        open={ask !== null}
        danger
        busy={deleting}
        title={ask === 'all' ? t('backtest.deleteAllTitle', { n: rows?.length ?? 0 }) : t('backtest.deleteTitle')}
        body={ask === 'all' ? t('backtest.deleteAllBody') : ask?.name}
        confirmLabel={ask === 'all' ? t('backtest.deleteAll') : t('backtest.delete')}
        onCancel={() => setAsk(null)}
        onConfirm={() => void confirmDelete()}
      />
    </PageShell>
  );
}
