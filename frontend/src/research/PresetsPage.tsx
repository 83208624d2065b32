// The presets list and a preset's detail: the research behind each built-in template and its ghost track.
import { useI18n } from '../i18n';
import './presets.css';
import { DASH, formatFixed, formatNumber, formatSignedPercent } from '../i18n/format';
import { Button, EmptyState, FactList, InfoTip, Panel } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { navigate, useLocation, useQueryParam } from '../router/router';
import { pathWithQuery } from '../router/routes';
import { DataTable, type Column } from '../widgets/DataTable';
import { FilterGroup, KpiGrid, KpiTile } from '../widgets/widgets';
import { codeText, isRanked, presetKind, presetName, universeText, type PresetsStatus, type StrategyPreset } from '../strategy/presets';
import {
  MetaLine, PresetEvidenceChip, PresetReasonList, PresetVerdictBadge, usePresetLaunch, usePresets, usePresetsLive,
} from '../strategy/PresetWidgets';
import {
  checksText, ci95Cell, ghostCell, ghostDates, ghostLine, hasOneBotColumn, monthsCell, nameNote, presetRows, readTypeFilter,
  recommendation, settingsFacts, summaryTiles, testMeanCell, verdictBanner, type Tr,
} from './presetsView';

const backtestPath = (id: string) => pathWithQuery('/backtest', { preset: id });

function SimulationMeta() {
  const { t } = useI18n();
  const label = t('strategy.preset.simulationLabel');
  return (
    <MetaLine
      items={[{ key: 'sim', text: label }]}
      aside={
        <InfoTip
          label={label}
          content={
            <>
              {t('strategy.preset.simulationInfo')}
              <br />
              {t('strategy.preset.simulationTest')}
            </>
          }
        />
      }
    />
  );
}

function GhostLine({ ghost, failed }: { ghost: PresetsStatus | null; failed: boolean }) {
  const i18n = useI18n();
  const line = ghostLine(ghost, failed, i18n);
  return line ? <p className="vq-muted">{line}</p> : null;
}

export function PresetsPage() {
  const i18n = useI18n();
  const { t, exists, locale } = i18n;
  const tr: Tr = i18n;
  const [typeParam, setType] = useQueryParam('type');
  const type = readTypeFilter(typeParam);
  const { presets, error } = usePresets();
  const { status: ghost, failed } = usePresetsLive();
  const { launch, dialog } = usePresetLaunch();
  const rows = presetRows(presets, type);
  const pick = recommendation(rows, tr);
  const tiles = summaryTiles(rows, ghost, failed, tr);
  const all = presets ?? [];

  const filter = (
    <FilterGroup
      label={t('filters.type')}
      single
      selected={type ? [type] : []}
      onChange={(v) => setType(v[0] ?? null)}
      options={(['dca', 'grid'] as const).map((k) => ({ value: k, label: t(`botsList.type.${k}`), count: all.filter((p) => presetKind(p) === k).length }))}
    />
  );

  const columns: Column<StrategyPreset>[] = [
    {
      id: 'name',
      header: t('table.name'),
      width: '28%',
      keep: true,
      wrap: true,
      cell: (p) => (
        <>
          <Link to={`/presets/${encodeURIComponent(p.id)}`} className="vq-link">
            {presetName(p, t, exists)}
          </Link>{' '}
          <PresetEvidenceChip preset={p} />
          <span className="vq-preset__situation">{nameNote(p, tr)}</span>
        </>
      ),
    },
    { id: 'type', header: t('table.type'), priority: 3, cell: (p) => t(`botsList.type.${presetKind(p)}`) },
    { id: 'market', header: t('table.market'), priority: 3, cell: (p) => t(`filters.market.${p.config.market}`) },
    { id: 'side', header: t('table.side'), priority: 2, cell: (p) => `${t(`strategy.side.${p.config.side}`)} · ${p.config.leverage}x` },
    {
      id: 'testMean',
      header: t('strategy.preset.col.testMean'),
      tip: t('strategy.preset.testMeanNote'),
      detailLabel: t('strategy.preset.testMeanNote'),
      keep: true,
      numeric: true,
      cell: (p) => testMeanCell(p, tr).text,
      tone: (p) => testMeanCell(p, tr).tone,
    },
    { id: 'ci95', header: t('strategy.preset.ci95'), priority: 3, numeric: true, cell: (p) => ci95Cell(p, tr) },
    { id: 'months', header: t('strategy.preset.monthsPositive'), priority: 2, numeric: true, cell: (p) => monthsCell(p) },
    {
      id: 'worstDd',
      header: t('backtest.col.maxDd'),
      tip: t('strategy.preset.worstBotDd'),
      detailLabel: t('strategy.preset.worstBotDd'),
      keep: true,
      numeric: true,
      cell: (p) => formatSignedPercent(p.history?.testWorstBotDrawdownPct, locale, 1),
    },
    {
      id: 'live',
      header: ghost ? t('strategy.preset.live.col', { since: ghostDates(ghost, locale).since }) : t('strategy.preset.live.title'),
      detailLabel: ghost ? t('strategy.preset.live.col', { since: ghostDates(ghost, locale).since }) : t('strategy.preset.live.title'),
      tip: t('strategy.preset.live.tip'),
      numeric: true,
      cell: (p) => {
        const c = ghostCell(ghost, p.id, tr);
        return c.muted ? <span className="vq-muted">{c.text}</span> : c.text;
      },
      tone: (p) => ghostCell(ghost, p.id, tr).tone,
    },
    { id: 'verdict', header: t('strategy.preset.verdict'), keep: true, cell: (p) => <PresetVerdictBadge preset={p} /> },
    {
      id: 'reason',
      header: t('strategy.preset.reasonCol'),
      detailOnly: true,
      wrap: true,
      cell: (p) => (p.failReasons.length ? <PresetReasonList preset={p} /> : checksText(p, tr)[0]),
    },
  ];

  const emptyTitle = type ? t(`strategy.preset.noneOf.${type}`) : t('strategy.preset.empty');

  return (
    <PageShell title={t('nav.presets')} crumbs={[{ label: t('nav.groups.research') }]} left={filter} leftLabel={t('nav.filters')}>
      <div className="vq-preset">
        <p>
          <Link to="/guide?s=which-bot" className="vq-link">
            {t('strategy.preset.guideLink')}
          </Link>
        </p>
        <SimulationMeta />
        {pick ? (
          <div className="vq-banner vq-preset__pick" data-tone="info" role="note">
            <span>
              <strong>{pick.title}</strong> {pick.lines.join(' ')}
            </span>
            <Button size="sm" onClick={() => launch(pick.pick)}>
              {pick.use}
            </Button>
          </div>
        ) : (
          rows.length > 0 && <p className="vq-muted">{t('strategy.preset.evidence.noneOfType')}</p>
        )}
        {rows.length > 0 ? (
          <div role="group" aria-label={t('strategy.preset.summary.label')}>
            <KpiGrid count={4} min={150}>
              <KpiTile label={t('strategy.preset.summary.passed')} {...tiles.passed} />
              <KpiTile label={t('strategy.preset.summary.review')} {...tiles.review} />
              <KpiTile label={t('strategy.preset.summary.failed')} {...tiles.failed} />
              <KpiTile label={t('strategy.preset.live.title')} {...tiles.ghost} />
            </KpiGrid>
          </div>
        ) : (
          <GhostLine ghost={ghost} failed={failed} />
        )}
        {error !== null ? (
          <EmptyState tone="error" title={error} />
        ) : (
          <DataTable
            label={t('nav.presets')}
            columns={columns}
            rows={rows}
            rowKey={(p) => p.id}
            loading={presets === null}
            empty={<EmptyState title={emptyTitle} />}
            actions={(p) => (
              <>
                <Button variant="secondary" size="sm" onClick={() => launch(p)}>
                  {t('strategy.preset.use')}
                </Button>
                <Button variant="ghost" size="sm" onClick={() => navigate(backtestPath(p.id))}>
                  {t('backtest.backtestThis')}
                </Button>
              </>
            )}
          />
        )}
      </div>
      {dialog}
    </PageShell>
  );
}

function GhostPanel({ ghost, failed, id }: { ghost: PresetsStatus | null; failed: boolean; id: string }) {
  const i18n = useI18n();
  const { t, locale } = i18n;
  const title = t('strategy.preset.live.title');
  if (failed)
    return (
      <Panel title={title}>
        <p className="vq-muted">{t('strategy.preset.live.unavailable')}</p>
      </Panel>
    );
  if (!ghost)
    return (
      <Panel title={title}>
        <p className="vq-muted">{t('workspace.loading')}</p>
      </Panel>
    );
  const row = ghost.templates?.find((x) => x.id === id);
  const dd = (x: number | null) => (x == null ? DASH : formatSignedPercent(x, locale, 1));
  return (
    <Panel title={title}>
      {row ? (
        <>
          {!isRanked(ghost) && (
            <div className="vq-banner" data-tone="info">
              <span>{t('strategy.preset.live.early', { days: Math.floor(ghost.days), min: ghost.minDaysForRanking })}</span>
            </div>
          )}
          <FactList
            facts={[
              {
                label: t('strategy.preset.live.return', { since: ghostDates(ghost, locale).since }),
                value: formatSignedPercent(row.returnPct, locale),
                tone: row.returnPct >= 0 ? 'up' : 'down',
              },
              { label: t('strategy.preset.worstBotDd'), value: dd(row.worstDdPct) },
              { label: t('strategy.preset.live.medianDd'), value: dd(row.medianDdPct) },
              { label: t('strategy.preset.live.bots'), value: String(row.bots) },
              { label: t('strategy.preset.live.cycles'), value: t('strategy.preset.live.open', { cycles: row.cycles, count: row.openCycles }) },
            ]}
          />
        </>
      ) : (
        <p className="vq-muted">{t('strategy.preset.live.none')}</p>
      )}
      <GhostLine ghost={ghost} failed={false} />
      <p className="vq-muted">{t('strategy.preset.live.method')}</p>
    </Panel>
  );
}

export function PresetDetailPage() {
  const i18n = useI18n();
  const { t, exists, locale } = i18n;
  const tr: Tr = i18n;
  const { route } = useLocation();
  const id = route.params.presetId ?? '';
  const { presets, error } = usePresets();
  const { status: ghost, failed } = usePresetsLive();
  const { launch, dialog } = usePresetLaunch();
  const crumbs = [{ label: t('nav.groups.research') }, { label: t('nav.presets'), path: '/presets' }];
  const preset = presets?.find((p) => p.id === id);

  if (error !== null || (presets && !preset))
    return (
      <PageShell title={t('page.presetDetail')} crumbs={crumbs} single>
        <EmptyState
          tone={error !== null ? 'error' : undefined}
          title={error ?? t('strategy.form.presetUnknown', { id })}
          actions={
            <Button variant="secondary" size="sm" onClick={() => navigate('/presets')}>
              {t('nav.presets')}
            </Button>
          }
        />
      </PageShell>
    );
  if (!preset)
    return (
      <PageShell title={t('page.presetDetail')} crumbs={crumbs} single>
        <p className="vq-muted">{t('workspace.loading')}</p>
      </PageShell>
    );

  const h = preset.history as Record<string, unknown> & typeof preset.history;
  const n = (k: string) => h[k] as number;
  const pct3 = (x: number) => `${formatNumber(x, locale, { maximumFractionDigits: 3 })}%`;
  const oneBot = hasOneBotColumn(preset);
  const verdict = verdictBanner(preset, tr);
  const splitCols: Column<(typeof preset.history.splits)[number]>[] = [
    { id: 'split', header: t('strategy.preset.split'), keep: true, cell: (s) => codeText(`strategy.preset.splitName.${s.split}`, t, exists) },
    {
      id: 'mean',
      header: t('strategy.preset.meanPerBotMonth'),
      numeric: true,
      cell: (s) => formatSignedPercent(s.meanPerBotMonthPct, locale),
      tone: (s) => (s.meanPerBotMonthPct > 0 ? 'up' : 'down'),
    },
    {
      id: 'ci95',
      header: t('strategy.preset.ci95'),
      priority: 2,
      numeric: true,
      cell: (s) => `${formatFixed(s.ci95LowPct, locale, 2)} – ${formatFixed(s.ci95HighPct, locale, 2)}%`,
    },
    { id: 'months', header: t('strategy.preset.monthsPositive'), numeric: true, cell: (s) => `${s.monthsPositive}/${s.months}` },
  ];
  if (oneBot)
    splitCols.push({
      id: 'oneBot',
      header: t('strategy.preset.oneBotPerDay'),
      priority: 3,
      numeric: true,
      cell: (s) => (s.oneBotReturnPerDayPct == null ? DASH : formatSignedPercent(s.oneBotReturnPerDayPct, locale, 3)),
    });

  // every digit the record holds, in the locale's marks
  const asTheyCome = (x: unknown) => (typeof x === 'number' ? formatNumber(x, locale, { maximumFractionDigits: 12 }) : DASH);
  const testFacts = [
    { label: t('strategy.preset.testBots'), value: String(h.testBots ?? DASH) },
    { label: t('strategy.preset.shareBotsPositive'), value: `${formatNumber(n('testShareBotsPositive') * 100, locale, { maximumFractionDigits: 1 })}%` },
    { label: t('strategy.preset.worstBotDd'), value: formatSignedPercent(h.testWorstBotDrawdownPct, locale, 1), tone: 'down' },
    ...(h.testMeanAtTaker010Pct != null ? [{ label: t('strategy.preset.meanAtTaker010'), value: formatSignedPercent(n('testMeanAtTaker010Pct'), locale) }] : []),
    { label: t('strategy.preset.signTest'), value: t('strategy.preset.signTestValue', { p: asTheyCome(h.testSignTestP), bar: asTheyCome(h.bonferroniBar) }) },
    ...(h.oneBotWorstDrawdownPct != null
      ? [{ label: t('strategy.preset.oneBotWorstDd'), value: formatSignedPercent(n('oneBotWorstDrawdownPct'), locale, 1), tone: 'down' }]
      : []),
    ...(h.oneBotMedianDrawdownPct != null ? [{ label: t('strategy.preset.oneBotMedianDd'), value: formatSignedPercent(n('oneBotMedianDrawdownPct'), locale, 1) }] : []),
    { label: t('strategy.preset.maxDealDays'), value: String(h.maxDealDays), tone: n('maxDealDays') > 30 ? 'warn' : undefined },
    { label: t('strategy.preset.openAtEnd'), value: String(h.openDealsAtDataEnd) },
    { label: t('strategy.preset.liquidations'), value: String(h.liquidations), tone: n('liquidations') > 0 ? 'down' : undefined },
    { label: t('strategy.preset.stoppedDeals'), value: String(h.stoppedDeals) },
  ];

  const left = (
    <Panel title={t('strategy.preset.settings')}>
      <FactList facts={settingsFacts(preset, tr)} />
    </Panel>
  );
  const right = (
    <>
      <Panel title={t('strategy.preset.universeTitle')}>
        <FactList
          facts={[
            { label: t('strategy.preset.rule'), value: universeText(preset.universe, t, exists) },
            { label: t('strategy.preset.reselect'), value: codeText(`strategy.preset.reselectEvery.${preset.universe.reselect}`, t, exists) },
            { label: t('strategy.preset.excluded'), value: preset.universe.exclude.length ? preset.universe.exclude.join(', ') : DASH },
            { label: t('strategy.preset.capitalModel'), value: codeText(`strategy.preset.capital.${preset.capitalModel}`, t, exists) },
          ]}
        />
      </Panel>
      <Panel title={t('strategy.preset.method')}>
        <FactList
          facts={[
            { label: t('strategy.preset.simulator'), value: `${String(h.simulator)} · ${String(h.barInterval)}` },
            { label: t('strategy.preview.makerFee'), value: pct3(n('makerFeePct')) },
            { label: t('strategy.preview.takerFee'), value: pct3(n('takerFeePct')) },
            { label: t('strategy.preview.slippage'), value: pct3(n('slippagePct')) },
            { label: t('strategy.preset.fillRule'), value: codeText(`strategy.preset.fillRules.${String(h.fillRule)}`, t, exists) },
          ]}
        />
      </Panel>
    </>
  );

  return (
    <PageShell
      title={presetName(preset, t, exists)}
      crumbs={crumbs}
      secondary={
        <Button variant="secondary" onClick={() => navigate(backtestPath(preset.id))}>
          {t('backtest.backtestThis')}
        </Button>
      }
      primary={<Button onClick={() => launch(preset)}>{t('strategy.preset.use')}</Button>}
      left={left}
      leftLabel={t('strategy.preset.settings')}
      wideLeft
      right={right}
    >
      <div className="vq-preset">
        <SimulationMeta />
        <p className="vq-preset__situation-line">
          <PresetEvidenceChip preset={preset} /> {codeText(`strategy.preset.situation.${preset.situation}`, t, exists)}
        </p>
        <GhostPanel ghost={ghost} failed={failed} id={preset.id} />
        <div className="vq-banner" data-tone={verdict.tone} role="note">
          {verdict.tone === 'danger' ? (
            <div>
              <strong>{verdict.text}</strong>
              <PresetReasonList preset={preset} />
            </div>
          ) : (
            <span>{verdict.text}</span>
          )}
        </div>
        <Panel title={t('strategy.preset.splits')}>
          <DataTable bare label={t('strategy.preset.splits')} columns={splitCols} rows={preset.history.splits ?? []} rowKey={(s) => s.split} />
        </Panel>
        <Panel title={t('strategy.preset.testFacts')}>
          <FactList facts={testFacts} />
        </Panel>
        <p className="vq-muted">{t('strategy.preset.parityNote')}</p>
      </div>
      {dialog}
    </PageShell>
  );
}

