// The market trend panel of the bot pages, read from the one shared copy.
import { useI18n } from '../i18n';
import { formatPrice, formatSignedPercent, formatUnit, toneOf } from '../i18n/format';
import { Chip, FactList, Panel } from '../components/controls';
import { Link } from '../router/Link';
import { useMarketTrendState } from './trend';

export function MarketTrendPanel() {
  const { t, locale, errorMessage, errorText } = useI18n();
  const { trend, error } = useMarketTrendState();
  if (!trend)
    return (
      <Panel title={t('trend.title')}>
        <p className={error ? 'vq-error' : 'vq-muted'}>{error ? errorMessage(error, errorText('trendUnavailable')) : t('workspace.loading')}</p>
      </Panel>
    );
  const since = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', timeZone: 'UTC' }).format(trend.sinceMs);
  return (
    <Panel title={t('trend.title')} aside={<Chip tone={trend.state === 'up' ? 'success' : 'error'}>{t(`trend.stateTitle.${trend.state}`)}</Chip>}>
      <FactList
        facts={[
          { label: t('trend.since'), value: `${since} · ${t('trend.days', { count: formatUnit(locale, 'day', trend.days) })}` },
          { label: t('trend.close'), value: formatPrice(trend.close, locale) },
          { label: t('trend.sma50'), value: formatPrice(trend.sma50, locale) },
          { label: t('trend.gap'), value: formatSignedPercent(trend.gapPct, locale), tone: toneOf(trend.gapPct) === 'down' ? 'down' : 'up' },
          { label: t('trend.switches'), value: String(trend.switches365d), info: t('trend.switchesInfo') },
        ]}
      />
      <p className="vq-muted">{t('trend.rule')}</p>
      <p className="vq-muted">{t('trend.history.dca')}</p>
      <p className="vq-muted">{t('trend.history.signal')}</p>
      <p className="vq-muted">
        {t('trend.infoOnly')}{' '}
        <Link to="/faq?s=market-trend" className="vq-link">
          {t('trend.more')}
        </Link>
      </p>
    </Panel>
  );
}
