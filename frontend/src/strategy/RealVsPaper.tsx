// The "Real vs paper" tab of a live strategy bot: its real fills against the simulated ones, read at once and
// every 10 s.
import { useEffect, useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice, formatSigned, toneOf } from '../i18n/format';
import { Panel } from '../components/controls';
import * as cmd from '../lib/commands';
import type { LiveReport, LiveReportRow } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';
import { KpiGrid, KpiTile } from '../widgets/widgets';
import { strategyErrorText } from '../bots/strategyErrors';
import { bpsText, delayText, feesText, kindKey, matchedText, slippageTone } from './realVsPaper';

export function RealVsPaper({ botId }: { botId: string }) {
  const i18n = useI18n();
  const { t, locale } = i18n;
  const [report, setReport] = useState<LiveReport | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let on = true;
    const read = async () => {
      try {
        const r = await cmd.strategy_live_report(botId);
        if (!on) return;
        setReport(r);
        setError(null);
      } catch (e) {
        if (on) setError(strategyErrorText(i18n, e, 'storeReadFailed'));
      }
    };
    void read();
    const timer = setInterval(() => void read(), 10_000);
    return () => {
      on = false;
      clearInterval(timer);
    };
  }, [botId]);

  const banner = error && (
    <div className="vq-banner" data-tone="danger" role="alert">
      <span>{error}</span>
    </div>
  );
  if (!report) return <>{banner ?? <p className="vq-muted">{t('workspace.loading')}</p>}</>;

  const s = report.summary;
  const usdt = (x: number | null) => `${formatSigned(x, locale, 2)}\u00a0USDT`;
  const cols: Column<LiveReportRow>[] = [
    { id: 'ts', header: t('strategy.detail.time'), keep: true, cell: (r) => new Date(r.ts).toLocaleString(locale) },
    { id: 'seq', header: t('strategy.realVsPaper.cycle'), priority: 3, cell: (r) => `#${r.seq}` },
    { id: 'side', header: t('strategy.preview.side'), cell: (r) => t(r.side === 'sell' ? 'strategy.orderSide.sell' : 'strategy.orderSide.buy') },
    {
      id: 'kind', header: t('strategy.realVsPaper.order'), priority: 2,
      cell: (r) => {
        const key = kindKey(r.kind);
        return key ? t(key) : r.kind;
      },
    },
    { id: 'qty', header: t('strategy.realVsPaper.realQty'), numeric: true, cell: (r) => formatNumber(r.realQty, locale, { maximumFractionDigits: 6 }) },
    { id: 'real', header: t('strategy.realVsPaper.realPrice'), numeric: true, cell: (r) => formatPrice(r.realPrice, locale) },
    { id: 'sim', header: t('strategy.realVsPaper.simPrice'), numeric: true, cell: (r) => formatPrice(r.simPrice, locale) },
    { id: 'slip', header: t('strategy.realVsPaper.slippage'), keep: true, numeric: true, cell: (r) => bpsText(r.slippageBps, locale), tone: (r) => slippageTone(r.slippageBps) },
    { id: 'cost', header: t('strategy.realVsPaper.cost'), priority: 2, numeric: true, cell: (r) => formatSigned(r.slippageUsdt, locale, 2), tone: (r) => toneOf(r.slippageUsdt === null ? null : -r.slippageUsdt) },
    { id: 'delay', header: t('strategy.realVsPaper.delay'), priority: 3, numeric: true, cell: (r) => delayText(r.delayS, locale) },
  ];
  return (
    <>
      {banner}
      <Panel title={t('strategy.realVsPaper.title')}>
        <KpiGrid count={5} min={150}>
          <KpiTile label={t('strategy.realVsPaper.avgSlippage')} value={bpsText(s.avgSlippageBps, locale)} tone={slippageTone(s.avgSlippageBps)} />
          <KpiTile label={t('strategy.realVsPaper.slippageCost')} value={usdt(s.slippageUsdt)} tone={toneOf(-s.slippageUsdt)} />
          <KpiTile label={t('strategy.live.fees')} value={feesText(s.feesEstUsdt, locale)} />
          <KpiTile label={t('strategy.realVsPaper.avgDelay')} value={delayText(s.avgDelayS, locale)} />
          <KpiTile label={t('strategy.realVsPaper.matched')} value={matchedText(s)} />
        </KpiGrid>
        <p className="vq-muted">{t('strategy.realVsPaper.note')}</p>
      </Panel>
      <DataTable
        label={t('strategy.tabs.real')}
        columns={cols}
        rows={report.rows}
        rowKey={(r) => `${r.seq}-${r.ts}-${r.kind}-${r.side}-${r.realQty}-${r.realPrice}`}
        empty={t('strategy.realVsPaper.empty')}
      />
    </>
  );
}
