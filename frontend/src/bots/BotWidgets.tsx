// Widgets over the bot row model: status badge, P&L columns, the bots summary strip, trend chip and banner.
import type { ReactNode } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatSigned, formatSignedUsdt, formatUnit, toneOf } from '../i18n/format';
import { Chip, StatusPill } from '../components/controls';
import { Link } from '../router/Link';
import { useDesk } from '../desk/DeskProvider';
import type { StrategyBot } from '../lib/commands';
import { KpiGrid, KpiTile } from '../widgets/widgets';
import type { Column } from '../widgets/DataTable';
import { allRows, botPnl, marksOf, pnlTotal, rowStateKey, signalRows, startBlockTextKey, strategyPnl, sumPnl, type BotPnl, type BotRow } from './model';
import { trendMismatch, useMarketTrend } from './trend';

export function RowStatus({ row }: { row: BotRow }) {
  const { t } = useI18n();
  const status = row.state === 'running' ? 'running' : row.state === 'stoppedByKillSwitch' ? 'killSwitch' : row.state === 'notConfigured' ? 'notConfigured' : 'stopped';
  return (
    <StatusPill
      status={status}
      text={t(rowStateKey(row.state))}
      tip={row.state === 'stoppedByKillSwitch' ? t(startBlockTextKey('killSwitch')) : undefined}
    />
  );
}

const signed = (x: number | null, locale: string) => formatSigned(x, locale, 2);

/** The three P&L columns of the bot tables; rows without a P&L (unconfigured) show "—". */
export function pnlColumns<R>(pnlOf: (r: R) => BotPnl | null, t: (k: string) => string, locale: string): Column<R>[] {
  return [
    {
      id: 'openPnl', header: t('pnl.col.openPnl'), tip: t('pnl.col.openPnlTip'), numeric: true, priority: 1,
      cell: (r) => { const p = pnlOf(r); return !p || p.open === 0 ? DASH : signed(p.openPnl, locale); },
      tone: (r) => { const p = pnlOf(r); return !p || p.open === 0 ? undefined : p.openPnl === null ? 'muted' : toneOf(p.openPnl); },
    },
    {
      id: 'realized', header: t('pnl.col.realized'), tip: t('pnl.col.realizedTip'), numeric: true, priority: 2,
      cell: (r) => { const p = pnlOf(r); return p ? signed(p.realized, locale) : DASH; },
      tone: (r) => { const p = pnlOf(r); return p?.realized == null ? 'muted' : toneOf(p.realized); },
    },
    {
      id: 'total', header: t('pnl.col.total'), tip: t('pnl.col.totalTip'), numeric: true, keep: true,
      cell: (r) => { const p = pnlOf(r); return p ? signed(pnlTotal(p), locale) : DASH; },
      tone: (r) => { const p = pnlOf(r); const v = p ? pnlTotal(p) : null; return v === null ? 'muted' : toneOf(v); },
    },
  ];
}

/** P&L of one bot row from the store (null for an unconfigured row). */
export function useRowPnl(): (row: BotRow) => BotPnl | null {
  const d = useDesk();
  const marks = marksOf(d.desk.status);
  return (row) => (row.config ? botPnl(d.desk.status.openPositions, marks, row.kind, d.pnl.byBot) : null);
}

const running = (b: StrategyBot) => b.acceptingNewCycles === true && b.runState !== 'dead';

export function BotsSummary({ scope }: { scope: 'all' | 'signal' | 'dca' | 'grid' }) {
  const { t, locale } = useI18n();
  const d = useDesk();
  if (!d.desk.loaded) return null;
  const cap = d.risk.state?.maxCapitalQuote as number | null | undefined;
  const rows = (scope === 'all' ? allRows(d.desk.status, cap) : scope === 'signal' ? signalRows(d.desk.status, cap) : []).filter((r) => r.config);
  const strat = scope === 'signal' ? [] : d.strategy.bots.filter((b) => scope === 'all' || b.kind === scope);
  const total = rows.length + strat.length;
  if (total === 0) return null;
  const marks = marksOf(d.desk.status);
  const rowPnls = rows.map((r) => botPnl(d.desk.status.openPositions, marks, r.kind, d.pnl.byBot));
  const stratPnls = strat.map(strategyPnl);
  const sum = sumPnl([...rowPnls, ...stratPnls]);
  const positions = rowPnls.reduce((s, p) => s + p.open, 0);
  const cycles = stratPnls.reduce((s, p) => s + p.open, 0);
  const usdt = (x: number | null) => (x === null ? DASH : formatSignedUsdt(x, locale));
  const openNote =
    scope === 'signal' ? t('botsSummary.positions', { count: positions }) : scope === 'all' ? t('botsSummary.positionsCycles', { positions, cycles }) : t('botsSummary.cycles', { count: cycles });
  const tot = pnlTotal(sum);
  return (
    <div className="vq-botsummary" aria-label={t('botsSummary.label')}>
      <KpiGrid count={4} min={150}>
        <KpiTile label={t('botsSummary.running')} value={t('botsSummary.runningOf', { running: rows.filter((r) => r.running).length + strat.filter(running).length, total })} />
        <KpiTile label={t('pnl.col.openPnl')} value={sum.open === 0 ? DASH : usdt(sum.openPnl)} tone={sum.open === 0 || sum.openPnl === null ? 'muted' : toneOf(sum.openPnl)} note={openNote} />
        <KpiTile label={t('pnl.col.realized')} value={usdt(sum.realized)} tone={sum.realized === null ? 'muted' : toneOf(sum.realized)} note={t('botsSummary.realizedNote')} />
        <KpiTile label={t('pnl.col.total')} value={usdt(tot)} tone={tot === null ? 'muted' : toneOf(tot)} note={t('botsSummary.totalNote')} />
      </KpiGrid>
    </div>
  );
}

export function TrendChip() {
  const { t, locale } = useI18n();
  const trend = useMarketTrend();
  if (!trend) return null;
  return (
    <Link to="/bots" className="vq-trendchip" data-state={trend.state} title={t('trend.chipTooltip')}>
      {trend.state === 'up' ? '▲' : '▼'} {t('trend.chip', { state: t(`trend.state.${trend.state}`), days: formatUnit(locale, 'day', trend.days) })}
    </Link>
  );
}

export function TrendBanner({ long, short, gate }: { long: boolean; short: boolean; gate?: { on: boolean; set: (v: boolean) => void } }) {
  const { t, locale } = useI18n();
  const trend = useMarketTrend();
  if (!trend) return null;
  const mismatch = trendMismatch(trend, long, short);
  const days = formatUnit(locale, 'day', trend.days);
  const more = (
    <Link to="/bots" className="vq-link">
      {t('trend.more')}
    </Link>
  );
  let gatePart: ReactNode = null;
  if (mismatch === 'longInDown' && gate)
    gatePart = gate.on ? (
      <span> · {t('trend.gateOn')}</span>
    ) : (
      <>
        {' · '}
        <button type="button" className="vq-link" onClick={() => gate.set(true)}>
          {t('trend.gateOffer')}
        </button>
      </>
    );
  return (
    <div className="vq-banner" data-tone={mismatch ? 'warn' : 'info'}>
      <span>
        {mismatch ? t(`trend.warn.${mismatch}`, { days }) : t('trend.formNow', { state: t(`trend.state.${trend.state}`), days })}
        {gatePart}
      </span>
      {more}
    </div>
  );
}

export function ModeBadge({ row }: { row: BotRow }) {
  const { t } = useI18n();
  if (row.live) return <Chip tone="live" tip={t('common.realBadgeTooltip')}>{t('states.live')}</Chip>;
  if (row.config) return <Chip tone="paper" tip={t('common.simulatedBadgeTooltip')}>{t('states.paper')}</Chip>;
  return null;
}
