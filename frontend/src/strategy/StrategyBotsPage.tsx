// The DCA or grid bots of the user, with the trend, the kind's facts and the strategy budget beside them.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatSigned, toneOf } from '../i18n/format';
import { Button, EmptyState, FactList, Panel } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { navigate } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { BotsSummary } from '../bots/BotWidgets';
import { MarketTrendPanel } from '../bots/MarketTrendPanel';
import { StrategyBudgetPanel } from '../bots/StrategyBudgetPanel';
import { StrategyTable, strategyRunning, useStrategyActions } from '../bots/StrategyTable';
import { strategyErrorText } from '../bots/strategyErrors';

const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

export function StrategyBotsPage({ kind }: { kind: 'dca' | 'grid' }) {
  const i18n = useI18n();
  const { t, locale } = i18n;
  const d = useDesk();
  const actions = useStrategyActions();
  const [exported, setExported] = useState<string | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  const known = d.strategy.bots.length > 0 || d.strategy.risk !== null || d.strategy.loadError !== null;
  const rows = d.strategy.bots.filter((b) => b.kind === kind);
  const title = t(kind === 'dca' ? 'nav.dcaBots' : 'nav.gridBots');
  const money = (x: number) => `${formatNumber(x, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}\u00a0USDT`;

  const doExport = () =>
    cmd.strategy_export_csv().then(
      (r) => {
        setExported(t('strategy.list.exported', { path: [r.cyclesPath, r.fillsPath].join(' · ') }));
        setExportError(null);
      },
      (e: unknown) => setExportError(strategyErrorText(i18n, e, 'storeReadFailed')),
    );

  const total = rows.reduce((s, b) => s + num(b.equity) - num(b.budget), 0);
  const facts = [
    { label: t('strategy.list.bots'), value: known ? String(rows.length) : '—' },
    { label: t('strategy.list.running'), value: known ? String(rows.filter(strategyRunning).length) : '—' },
    { label: t('strategy.list.openCycles'), value: known ? String(rows.filter((b) => b.openCycle).length) : '—' },
    { label: t('strategy.list.budgetTotal'), value: known ? money(rows.reduce((s, b) => s + num(b.budget), 0)) : '—' },
    {
      label: t('strategy.col.totalPnl'),
      value: known ? `${formatSigned(total, locale, 2)}\u00a0USDT` : '—',
      tone: known ? toneOf(total) : undefined,
    },
    { label: t('strategy.list.liveOrders'), value: t('strategy.list.liveOrdersValue') },
  ];
  const side = (
    <>
      <MarketTrendPanel />
      <Panel title={title}>
        <FactList facts={facts} />
      </Panel>
      <StrategyBudgetPanel />
    </>
  );
  const presetsLabel = t(kind === 'dca' ? 'strategy.list.presetsDca' : 'strategy.list.presetsGrid');
  const secondary = (
    <>
      <Button variant="secondary" onClick={() => navigate(`/presets?type=${kind}`)}>
        {presetsLabel}
      </Button>
      {rows.length > 0 && (
        <Button variant="secondary" onClick={() => void doExport()}>
          {t('strategy.list.export')}
        </Button>
      )}
    </>
  );
  const primary = (
    <Button onClick={() => navigate(`/bots/${kind}/new`)}>{t(kind === 'dca' ? 'page.dcaNew' : 'page.gridNew')}</Button>
  );

  return (
    <PageShell title={title} crumbs={[{ label: t('nav.groups.bots'), path: '/bots' }]} secondary={secondary} primary={primary} right={side}>
      {d.strategy.loadError && (
        <div className="vq-banner" data-tone="danger" role="alert">
          <span>{d.strategy.loadError}</span>
        </div>
      )}
      <BotsSummary scope={kind} />
      {!known ? (
        <div className="vq-skelrows" aria-hidden="true">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="vq-skelrows__row" />
          ))}
        </div>
      ) : rows.length === 0 ? (
        <EmptyState
          title={t(kind === 'dca' ? 'strategy.list.emptyDca' : 'strategy.list.emptyGrid')}
          detail={t('strategy.list.emptyDetail')}
          actions={
            <Button variant="secondary" size="sm" onClick={() => navigate(`/presets?type=${kind}`)}>
              {presetsLabel}
            </Button>
          }
        />
      ) : (
        <>
          {exported && <p className="vq-muted">{exported}</p>}
          {exportError && (
            <p className="vq-error" role="alert">
              {exportError}
            </p>
          )}
          <StrategyTable bots={rows} actions={actions} />
        </>
      )}
      {actions.dialog}
    </PageShell>
  );
}
