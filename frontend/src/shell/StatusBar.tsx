import { useI18n } from '../i18n';
import { formatAge, formatLatency, formatPrice } from '../i18n/format';
import { Tooltip } from '../components/Tooltip';
import { useDesk } from '../desk/DeskProvider';
import { durationLabel } from '../gate/stores';
import { streamStatusKey, streamTone } from './alerts';

const levelRank: Record<string, number> = { down: 0, warn: 1, unknown: 2, ok: 3 };
const levelTone: Record<string, string> = { ok: 'success', warn: 'warn', down: 'danger' };
const levelText: Record<string, string> = { ok: 'health.statusOk', warn: 'health.statusWarn', down: 'health.statusDown' };

export function StatusBar() {
  const { t, locale, errorText } = useI18n();
  const d = useDesk();
  const exchanges = d.health?.exchanges ?? [];
  const worst = exchanges.length === 0 ? 'unknown' : exchanges.map((e) => e.level).sort((a, b) => (levelRank[a] ?? 2) - (levelRank[b] ?? 2))[0];
  const latencies = exchanges.map((e) => e.latencyMs).filter((x): x is number => typeof x === 'number');
  const stream = d.feed.health;
  const loaded = d.feed.loaded;
  const statusText = loaded ? t(streamStatusKey(stream)) : t('statusbar.connecting');
  const price = d.health?.btc?.price;
  const priceOk = typeof price === 'number' && Number.isFinite(price) && price > 0;
  const regime = d.desk.loaded ? d.desk.status.btcRegime : 'unknown';
  const unlocked = d.vault.status.state === 'unlocked';
  const idle = d.vault.status.idleTimeoutMinutes;
  const hint = (stream.phase === 'retrying' || stream.phase === 'down') && stream.lastError ? errorText(stream.lastError) : null;

  return (
    <footer className="vq-statusbar" aria-label={t('statusbar.label')}>
      <div className="vq-statusbar__group">
        {d.health === null ? (
          <span className="vq-statusbar__item">{t('statusbar.connecting')}</span>
        ) : (
          <Tooltip
            side="top"
            align="start"
            content={
              <>
                <div className="vq-tip__title">{t('statusbar.exchanges', { count: exchanges.length })}</div>
                {exchanges.map((e) => (
                  <div key={e.id}>
                    {e.name} {t(levelText[e.level] ?? 'health.statusUnknown')}
                    {typeof e.latencyMs === 'number' ? ` · ${formatLatency(e.latencyMs, locale)}` : ''}
                  </div>
                ))}
              </>
            }
          >
            <span className="vq-statusbar__item" tabIndex={0}>
              <span className="vq-statusdot" data-tone={levelTone[worst] ?? 'muted'} />
              {t('statusbar.exchanges', { count: exchanges.length })}
              {latencies.length > 0 && (
                <span className="vq-statusbar__metric">{t('statusbar.maxLatency', { value: formatLatency(Math.max(...latencies), locale) })}</span>
              )}
            </span>
          </Tooltip>
        )}
      </div>
      <span className="vq-statusbar__sep" />
      <div className="vq-statusbar__group">
        <Tooltip
          side="top"
          content={
            <>
              <div className="vq-tip__title">{t('statusbar.stream')}</div>
              <div>{t('cockpit.stream')}: {statusText}</div>
              {typeof stream.lastSignalSecs === 'number' && <div>{t('statusbar.lastEventLabel')}: {formatAge(stream.lastSignalSecs, locale)}</div>}
              {typeof stream.latencyMs === 'number' && <div>{t('statusbar.latency')}: {formatLatency(stream.latencyMs, locale)}</div>}
              {hint && <div>{hint}</div>}
            </>
          }
        >
          <span className="vq-statusbar__item" tabIndex={0}>
            <span className="vq-statusdot" data-tone={streamTone(stream, loaded)} />
            {t('statusbar.stream')}
            <span className="vq-statusbar__metric">
              {loaded && stream.connected
                ? typeof stream.lastSignalSecs === 'number'
                  ? t('statusbar.lastSignalShort', { age: formatAge(stream.lastSignalSecs, locale) })
                  : t('statusbar.waitingFirstEvent')
                : statusText}
            </span>
          </span>
        </Tooltip>
      </div>
      <span className="vq-statusbar__sep vq-statusbar__wide" />
      <div className="vq-statusbar__group vq-statusbar__wide">
        <span className="vq-statusbar__item">
          BTC <span className="tabular">{priceOk ? formatPrice(price, locale) : t('statusbar.priceUnavailable')}</span>
          <span className="vq-statusbar__regime" data-regime={regime}>
            {t(`statusbar.regime.${regime}`)}
          </span>
        </span>
      </div>
      <span className="vq-statusbar__spacer" />
      <div className="vq-statusbar__group vq-statusbar__wide">
        <Tooltip
          side="top"
          content={idle > 0 && d.vault.status.credentialCount > 0 ? t('statusbar.autoLock', { duration: durationLabel(t, idle) }) : null}
        >
          <span className="vq-statusbar__item" tabIndex={0}>
            <span className="vq-statusdot" data-tone={unlocked ? 'success' : 'warn'} />
            {t(unlocked ? 'health.vaultUnlocked' : 'health.vaultLocked')}
          </span>
        </Tooltip>
        {d.version && <span className="vq-statusbar__item vq-statusbar__muted">v{d.version}</span>}
      </div>
    </footer>
  );
}
