// The strategy budget cap and portfolio breaker, with the re-arm after a trip.
import { useState } from 'react';
import { translator, useI18n } from '../i18n';
import { formatNumber, formatSigned, toneOf } from '../i18n/format';
import { Button, Chip, FactList, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { Meter } from '../widgets/widgets';
import { budgetFigures, strategyErrorText } from './strategyErrors';

export function StrategyBudgetPanel() {
  const { t, locale, errorText } = useI18n();
  const d = useDesk();
  const [asked, setAsked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const v = d.strategy.risk;
  const title = t('strategy.risk.title');
  if (!v)
    return (
      <Panel title={title}>
        {d.strategy.loadError ? <p className="vq-error">{errorText(d.strategy.loadError)}</p> : <p className="vq-muted">{t('workspace.loading')}</p>}
      </Panel>
    );
  const f = budgetFigures(v);
  const money = (x: number) => `${formatNumber(x, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}\u00a0USDT`;
  const pct = (x: unknown) => `${formatNumber(typeof x === 'number' ? x : 0, locale, { maximumFractionDigits: 1 })}%`;
  const num = (x: unknown) => (typeof x === 'number' ? x : 0);
  const rearm = async () => {
    setAsked(false);
    try {
      await cmd.strategy_risk_set(undefined, undefined, true);
      setError(null);
      await d.strategy.refresh();
    } catch (e) {
      setError(strategyErrorText(translator, e, 'portfolioDdTripped'));
    }
  };
  return (
    <Panel title={title} aside={v.tripped ? <Chip tone="error">{t('strategy.risk.tripped')}</Chip> : undefined}>
      <FactList
        facts={[
          { label: t('strategy.risk.balance'), value: money(num(v.balance)) },
          { label: t('strategy.risk.cap'), value: `${pct(v.budgetCapPct)} · ${money(f.capAmount)}` },
          { label: t('strategy.risk.reserved'), value: money(num(v.reservedBudget)) },
          { label: t('strategy.risk.available'), value: money(f.free) },
          { label: t('strategy.risk.maxLeverage'), value: `${num(v.maxLeverage)}x` },
          { label: t('strategy.risk.dayPnl'), value: `${formatSigned(num(v.dayPnlQuote), locale, 2)}\u00a0USDT`, tone: toneOf(num(v.dayPnlQuote)) },
          { label: t('strategy.risk.breaker'), value: `${pct(v.portfolioDdPct)} · ${money(f.breakerAmount)}` },
          { label: t('strategy.risk.covered'), value: t('strategy.risk.coveredValue', { covered: num(v.breakerBots), total: num(v.botCount) }) },
          { label: t('strategy.risk.fromPeak'), value: `${formatSigned(-f.drop, locale, 2)}\u00a0USDT`, tone: f.drop > 0 ? 'down' : undefined },
        ]}
      />
      {f.meter !== null && <Meter fraction={f.meter} label={t('strategy.risk.breakerMeter')} />}
      {v.tripped === true && (
        <>
          <p className="vq-error">{t('strategy.risk.rearmNote')}</p>
          <Button variant="secondary" size="sm" onClick={() => setAsked(true)}>{t('strategy.risk.rearm')}</Button>
        </>
      )}
      {error && <p className="vq-error" role="alert">{error}</p>}
      <ConfirmDialog
        open={asked}
        title={t('strategy.risk.rearm')}
        body={t('strategy.risk.rearmBody')}
        confirmLabel={t('strategy.risk.rearm')}
        onConfirm={() => void rearm()}
        onCancel={() => setAsked(false)}
      />
    </Panel>
  );
}
