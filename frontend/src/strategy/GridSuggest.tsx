// Range and grid count suggested from 30 days of hourly candles, with both settings replayed over those days.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice, formatSignedPercent } from '../i18n/format';
import { Button, FactList, type Fact } from '../components/controls';
import * as cmd from '../lib/commands';
import type { Reply } from '../lib/shell';
import { strategyErrorText } from '../bots/strategyErrors';
import { canonical, type GridParams, type StrategyConfig } from './config';

export type GridSuggestion = Reply<'grid_suggest'>;

type Suggestion = GridSuggestion['suggestion'];
type Summary = GridSuggestion['current'];

/** Whether the suggestion carries a range (the back end leaves its figures null when it could not work one out). */
const hasRange = (s: Suggestion): s is Suggestion & { lowerPct: number; upperPct: number } => s.lowerPct !== null && s.upperPct !== null;

/** The config with the suggestion applied: a relative range, its interval count and geometric spacing. */
export function applySuggestion(c: StrategyConfig, s: Suggestion): StrategyConfig {
  if (c.params.kind !== 'grid' || !hasRange(s)) return c;
  const params: GridParams = { ...c.params, range: { type: 'relative', lowerPct: s.lowerPct, upperPct: s.upperPct }, nGrids: s.nGrids, spacing: 'geom' };
  return { ...c, params };
}

const day = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export function GridSuggest({ config, disabled, apply }: { config: StrategyConfig; disabled: boolean; apply: (c: StrategyConfig) => void }) {
  const i18n = useI18n();
  const { t, locale, exists } = i18n;
  const [busy, setBusy] = useState(false);
  const [reply, setReply] = useState<{ asked: string; applied: string; data: GridSuggestion } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const key = canonical(config);

  const ask = async () => {
    setBusy(true);
    setError(null);
    try {
      const data = await cmd.grid_suggest(config);
      setReply({ asked: key, applied: canonical(applySuggestion(config, data.suggestion)), data });
    } catch (e) {
      const raw = typeof e === 'string' ? e : ((e as { message?: string })?.message ?? 'historyNotAvailable');
      const [code, detail] = raw.split('|');
      const bk = `backtest.errors.${code || 'historyNotAvailable'}`;
      setError(exists(bk) ? `${t(bk)}${detail ? ` (${detail})` : ''}` : strategyErrorText(i18n, e, 'historyNotAvailable'));
    } finally {
      setBusy(false);
    }
  };

  const shown = reply && (reply.asked === key || reply.applied === key) ? reply : null;
  const pct1 = (x: number | null) => formatNumber(x, locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const pct3 = (x: number | null) => `${formatNumber(x, locale, { minimumFractionDigits: 3, maximumFractionDigits: 3 })}%`;
  const brief = (s: Summary, err: string | null) => {
    if (!s) return err ? strategyErrorText(i18n, err, err) : t('strategy.suggest.notValid');
    const base = t('strategy.suggest.briefValue', {
      dd: formatSignedPercent(-Math.abs(s.maxDrawdownPct), locale, 2),
      pnl: formatSignedPercent(s.totalPnlPct, locale, 2),
      fills: s.gridClosingFills ?? 0,
    });
    return s.liquidations > 0 ? `${base} · ${t('strategy.suggest.liquidated', { n: s.liquidations })}` : base;
  };
  let facts: Fact[] = [];
  if (shown) {
    const s = shown.data.suggestion;
    const at = (pct: number | null, sign: 1 | -1) => (s.price !== null && pct !== null ? s.price * (1 + (sign * pct) / 100) : null);
    facts = [
      {
        label: t('strategy.suggest.range'),
        value: `−${pct1(s.lowerPct)}% / +${pct1(s.upperPct)}% · ${formatPrice(at(s.lowerPct, -1), locale)} – ${formatPrice(at(s.upperPct, 1), locale)}`,
        info: t('strategy.suggest.rangeInfo', { low: formatPrice(s.windowLow, locale), high: formatPrice(s.windowHigh, locale), atr: pct3(s.atrDayPct) }),
      },
      {
        label: t('strategy.suggest.grids'),
        value: t('strategy.suggest.gridsValue', { n: s.nGrids, step: pct3(s.stepPct), net: pct3(s.netPerGridPct) }),
        info: t('strategy.suggest.gridsInfo', { atr: pct3(s.atrHourPct) }),
      },
      { label: t('strategy.suggest.current'), value: brief(shown.data.current, null) },
      { label: t('strategy.suggest.suggested'), value: brief(shown.data.suggested, shown.data.suggestedError) },
    ];
  }
  const applied = shown !== null && shown.applied === key;
  return (
    <div className="vq-sform__suggest">
      <div className="vq-sform__suggest-head">
        <Button variant="secondary" size="sm" disabled={disabled} busy={busy} onClick={() => void ask()}>
          {busy ? t('strategy.suggest.busy') : t('strategy.suggest.button')}
        </Button>
        <span className="vq-muted">{t('strategy.suggest.note')}</span>
      </div>
      {error && (
        <p className="vq-error" role="alert">
          {error}
        </p>
      )}
      {shown && (
        <>
          <FactList facts={facts} />
          <p className="vq-muted">
            {t('strategy.suggest.window', {
              from: day(shown.data.startMs),
              to: day(shown.data.endMs),
              bars: shown.data.bars,
              source: shown.data.source || t('strategy.suggest.sourceDefault'),
            })}
          </p>
          <Button size="sm" disabled={applied || !hasRange(shown.data.suggestion)} onClick={() => apply(applySuggestion(config, shown.data.suggestion))}>
            {applied ? t('strategy.suggest.applied') : t('strategy.suggest.apply')}
          </Button>
        </>
      )}
    </div>
  );
}
