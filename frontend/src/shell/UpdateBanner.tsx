import { useI18n } from '../i18n';
import { Button } from '../components/controls';
import { dismissUpdate, installUpdate, updateState, useStore } from '../desk/modules';

export function downloadPercent(p: { downloaded: number; total: number | null } | null): number | null {
  if (!p || !p.total) return null;
  return Math.min(100, Math.round((p.downloaded / p.total) * 100));
}

export function UpdateBanner() {
  const { t, errorText } = useI18n();
  const u = useStore(updateState);
  const version = u.available?.version;
  if ((u.status !== 'available' && u.status !== 'installing') || !version || version === u.dismissed) return null;
  const installing = u.status === 'installing';
  const pct = downloadPercent(u.progress);
  return (
    <div className="vq-update" role="status">
      <div className="vq-update__text">
        <strong>{t('update.available', { version })}</strong>
        <div className="vq-update__sub">
          {installing ? (pct === null ? t('update.downloadingNoSize') : t('update.downloading', { pct })) : t('update.restartNote')}
        </div>
        {u.error && <div className="vq-error">{errorText(u.error)}</div>}
      </div>
      <div className="vq-update__actions">
        {!installing && (
          <Button variant="ghost" size="sm" onClick={() => dismissUpdate(version)}>
            {t('update.later')}
          </Button>
        )}
        <Button size="sm" disabled={installing} onClick={() => void installUpdate()}>
          {installing ? t('update.installing') : t('update.install')}
        </Button>
      </div>
    </div>
  );
}
