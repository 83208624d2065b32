// The panels a host shows beside the strategy form, from what the form's preview listener was told.
import type { ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice } from '../i18n/format';
import { FactList, Panel, type Fact } from '../components/controls';
import { codeText } from './presets';
import { strategyErrorText } from '../bots/strategyErrors';
import type { PreviewState } from './StrategyForm';

export function StrategySummary({ state, backtest, live }: { state: PreviewState | null; backtest?: boolean; live?: boolean }) {
  const i18n = useI18n();
  const { t, locale, exists } = i18n;
  const title = t('strategy.preview.title');
  const pv = state?.preview ?? null;
  if (!state || !pv)
    return (
      <Panel title={title}>
        <p className="vq-muted">{state?.error ?? t('strategy.preview.loading')}</p>
      </Panel>
    );
  const c = state.config;
  const usdt = (x: number | null | undefined, n = 2) => (x == null ? '—' : `${formatNumber(x, locale, { maximumFractionDigits: n })}\u00a0USDT`);
  const pct = (x: number | null | undefined, n = 2) => (x == null ? '—' : `${formatNumber(x, locale, { maximumFractionDigits: n })}%`);
  const price = (x: number | null | undefined) => formatPrice(x, locale);
  const free = state.free;
  // with real money the live minimum is the one in force, and the budget check compares the budget with it
  const liveMin = live && !backtest ? state.liveMinBudget : null;
  const min = liveMin ?? pv.minBudget ?? state.minBudget;
  const belowMin = min !== null && c.budget < min - 1e-9;
  const overFree = !backtest && free !== null && c.budget > free + 1e-9;
  const minTone = belowMin || overFree ? 'down' : undefined;
  const fits = !overFree && !(liveMin !== null && belowMin);

  const facts: Fact[] = [
    { label: t('strategy.preview.referencePrice'), value: price(pv.referencePrice) },
    { label: t('strategy.preview.requiredCapital'), value: usdt(pv.requiredCapital) },
    { label: t('strategy.preview.budget'), value: usdt(c.budget) },
    { label: t('strategy.preview.minBudget'), value: usdt(min), tone: minTone },
  ];
  if (!backtest)
    facts.push({
      label: t('strategy.preview.budgetCheck'),
      value:
        free === null
          ? '—'
          : fits
            ? t('strategy.preview.budgetFits', { available: usdt(free) })
            : t('strategy.preview.budgetExceeds', { need: usdt(Math.max(c.budget, liveMin ?? 0)), available: usdt(free) }),
      tone: free !== null && !fits ? 'down' : undefined,
    });

  const panels: ReactNode[] = [];
  const d = pv.dca;
  if (d) {
    const ladder: Fact[] = [
      { label: t('strategy.preview.coverage'), value: pct(d.maxCoveragePct) },
      { label: t('strategy.preview.lastSoPrice'), value: price(d.lastSoPrice) },
      { label: t('strategy.preview.totalNotional'), value: usdt(d.totalNotional) },
      {
        label: t('strategy.preview.tpNet'),
        info: t('strategy.preview.tpNetInfo', { min: pct(d.minTpPct) }),
        value: pct(d.tpNetPct),
        tone: d.tpNetPct !== null && d.minTpPct !== null && d.tpNetPct < d.minTpPct / 2 ? 'down' : undefined,
      },
      {
        label: t('strategy.preview.liqPrice'),
        value: d.liqPrice === null ? t('strategy.preview.noLiqAt', { leverage: c.leverage }) : price(d.liqPrice),
        tone: d.liqPrice === null ? undefined : 'warn',
      },
    ];
    if (d.liqDistancePct !== null) ladder.push({ label: t('strategy.preview.liqDistance'), value: pct(d.liqDistancePct, 1) });
    ladder.push(
      d.worstLossQuote === null
        ? { label: t('strategy.preview.worstLoss'), value: t('strategy.preview.worstOpen'), tone: 'warn' }
        : {
            label: t('strategy.preview.worstLoss'),
            value: `${usdt(d.worstLossQuote)} · ${codeText(`strategy.preview.basis.${d.worstLossBasis}`, t, exists)}`,
            tone: 'down',
          },
    );
    panels.push(
      <Panel key="ladder" title={t('strategy.preview.ladder')}>
        <FactList facts={ladder} />
      </Panel>,
    );
  }
  const g = pv.grid;
  if (g) {
    const net = g.profitPerGridMinPct;
    const grid: Fact[] = [
      { label: t('strategy.preview.range'), value: `${price(g.lower)} – ${price(g.upper)}` },
      {
        label: t('strategy.preview.profitPerGrid'),
        value: `${formatNumber(g.profitPerGridMinPct, locale, { minimumFractionDigits: 3, maximumFractionDigits: 3 })}% – ${formatNumber(g.profitPerGridMaxPct, locale, { minimumFractionDigits: 3, maximumFractionDigits: 3 })}%`,
        tone: net == null ? undefined : g.minNetPerGridPct != null && net < g.minNetPerGridPct ? 'down' : net < 0.3 ? 'warn' : undefined,
      },
      { label: t('strategy.preview.minNetPerGrid'), value: pct(g.minNetPerGridPct, 3), info: t('strategy.preview.minNetPerGridInfo') },
      { label: t('strategy.preview.ordersNow'), value: t('strategy.preview.buySell', { buy: g.buyOrders, sell: g.sellOrders }) },
      { label: t('strategy.preview.qtyPerLevel'), value: formatNumber(g.qtyPerLevel, locale, { maximumSignificantDigits: 6 }) },
      {
        label: t('strategy.preview.initialBase'),
        value: g.initialBaseQty ? `${formatNumber(g.initialBaseQty, locale, { maximumSignificantDigits: 6 })} · ${usdt(g.initialQuote)}` : '—',
      },
      g.stopLower === null && g.stopUpper === null
        ? { label: t('strategy.preview.stopBand'), value: t('strategy.preview.noStop'), tone: 'warn' }
        : { label: t('strategy.preview.stopBand'), value: `${price(g.stopLower)} / ${price(g.stopUpper)}` },
      g.liqPriceBottom === null && g.liqPriceTop === null
        ? { label: t('strategy.preview.liqBand'), value: t('strategy.preview.noLiqAt', { leverage: c.leverage }) }
        : { label: t('strategy.preview.liqBand'), value: `${price(g.liqPriceBottom)} / ${price(g.liqPriceTop)}`, tone: 'warn' },
    ];
    panels.push(
      <Panel key="grid" title={t('strategy.preview.grid')}>
        <FactList facts={grid} />
      </Panel>,
    );
  }
  const share = (x: number) => `${formatNumber(x * 100, locale, { maximumFractionDigits: 3 })}%`;
  const funding = !pv.costs.funding
    ? { label: t('strategy.preview.funding'), value: t('strategy.preview.fundingNone') }
    : backtest
      ? { label: t('strategy.preview.funding'), value: t('strategy.preview.fundingExcluded'), tone: 'warn' }
      : { label: t('strategy.preview.funding'), value: t('strategy.preview.fundingCharged') };

  return (
    <>
      <Panel title={title}>
        {pv.error && (
          <p className="vq-error" role="alert">
            {strategyErrorText(i18n, pv.error.code, pv.error.code)}
          </p>
        )}
        {pv.warnings.length > 0 && (
          <ul className="vq-reasons">
            {pv.warnings.map((w) => (
              <li key={w}>{codeText(`strategy.warnings.${w}`, t, exists)}</li>
            ))}
          </ul>
        )}
        <FactList facts={facts} />
      </Panel>
      {panels}
      <Panel title={t('strategy.preview.costs')}>
        <FactList
          facts={[
            { label: t('strategy.preview.makerFee'), value: share(pv.costs.maker) },
            { label: t('strategy.preview.takerFee'), value: share(pv.costs.taker) },
            { label: t('strategy.preview.slippage'), value: share(pv.costs.slippage) },
            funding,
          ]}
        />
      </Panel>
    </>
  );
}
