// The Devices tab: pairing a phone with this desk through a one-time QR code, and what a paired phone may do.
// Its polls run only while the tab is shown; a reply that arrives after it is left changes nothing.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { Button, Panel, StatusPill } from '../components/controls';
import { intervalPoll } from '../desk/poll';
import * as cmd from '../lib/commands';
import type { PairingStatus } from '../lib/commands';
import type { LinkState } from './SettingsPage';
import { countdown, qrPicture } from './devices';

const stateTones: Record<string, string> = {
  unpaired: 'idle', connecting: 'connecting', connected: 'connected', retrying: 'retrying', stopped: 'disconnected',
};
const reasonKeys: Record<string, string> = { pairingUsed: 'link.reasonUsed', pairingExpired: 'link.reasonExpired' };

function PairingQr({ text, label }: { text: string; label: string }) {
  const pic = useMemo(() => qrPicture(text), [text]);
  return (
    <svg className="vq-pair__qr" viewBox={`0 0 ${pic.size} ${pic.size}`} role="img" aria-label={label} shapeRendering="crispEdges">
      <rect width={pic.size} height={pic.size} fill="#fff" />
      {pic.runs.map((r) => (
        <rect key={`${r.y}:${r.x}`} x={r.x} y={r.y} width={r.w} height={1} fill="#000" />
      ))}
    </svg>
  );
}

export function DevicesTab() {
  const { t, errorMessage, errorText } = useI18n();
  const [health, setHealth] = useState<boolean | 'checking'>('checking');
  const [pairing, setPairing] = useState<PairingStatus | null>(null);
  const [link, setLink] = useState<LinkState | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  // Pairing replies count in the order their requests began: a read begun before Cancel cannot bring the code back.
  const issued = useRef(0);
  const applied = useRef(0);

  const applyPairing = useCallback((n: number, p: PairingStatus | null) => {
    if (!live.current || n < applied.current) return;
    applied.current = n;
    setPairing(p);
  }, []);

  const readHealth = useCallback(
    () =>
      cmd.link_relay_health().then(
        (ok) => live.current && setHealth(ok === true),
        () => live.current && setHealth(false),
      ),
    [],
  );

  // A failed read is ignored; the next second's read tries again.
  const readPairing = useCallback(() => {
    const n = ++issued.current;
    return Promise.all([
      cmd.link_pairing_status().then((p) => applyPairing(n, p ?? null), () => {}),
      cmd.link_state().then((s) => live.current && setLink(s), () => {}),
    ]);
  }, [applyPairing]);

  useEffect(() => {
    live.current = true;
    const stopHealth = intervalPoll(readHealth, 30_000);
    const stopPairing = intervalPoll(readPairing, 1_000);
    return () => {
      live.current = false;
      stopHealth();
      stopPairing();
    };
  }, [readHealth, readPairing]);

  const checkAgain = () => {
    setHealth('checking');
    void readHealth();
  };

  const act = (action: () => Promise<PairingStatus | null>) => {
    const n = ++issued.current;
    setBusy(true);
    setError(null);
    action()
      .then(
        (p) => applyPairing(n, p),
        (e) => live.current && setError(errorMessage(e, t('link.error'))),
      )
      .finally(() => live.current && setBusy(false));
  };
  const begin = () => act(cmd.link_begin_pairing);
  const cancel = () => act(() => cmd.link_cancel_pairing().then(() => null));

  const state = link?.state;
  const aside = state ? (
    <span className="vq-pair__status">
      {state === 'retrying' && link?.in_secs !== undefined && (
        <span className="vq-pair__meta">{t('link.retryIn', { secs: link.in_secs })}</span>
      )}
      <StatusPill status={stateTones[state] ?? 'idle'} text={t(`link.state.${state}`, { defaultValue: state })} />
    </span>
  ) : undefined;

  let body;
  if (health === 'checking') {
    body = <p className="vq-pair__checking vq-muted">{t('link.checking')}</p>;
  } else if (!health) {
    body = (
      <div className="vq-pair__dead">
        <strong>{t('link.unavailableTitle')}</strong>
        <span className="vq-muted">{t('link.unavailableBody')}</span>
        <div>
          <Button variant="secondary" size="sm" onClick={checkAgain}>
            {t('link.checkAgain')}
          </Button>
        </div>
      </div>
    );
  } else if (pairing?.qr) {
    const c = countdown(pairing);
    body = (
      <div className={`vq-pair__live${c.urgent ? ' is-urgent' : ''}`}>
        <PairingQr text={pairing.qr} label={t('link.qrAlt')} />
        <div className="vq-pair__meta">
          <div className="vq-pair__count" aria-live="polite">
            <span className="vq-pair__secs mono">{c.secs}</span> <span className="vq-pair__unit">{t('link.seconds')}</span>
          </div>
          <div className="vq-pair__bar" aria-hidden="true">
            <div className="vq-pair__bar-fill" style={{ transform: `scaleX(${c.fraction})` }} />
          </div>
          <p className="vq-pair__warn vq-warntext">{t('link.singleUse')}</p>
          <div>
            <Button variant="secondary" size="sm" busy={busy} onClick={cancel}>
              {t('link.cancel')}
            </Button>
          </div>
        </div>
      </div>
    );
  } else {
    const reason = pairing?.expiredReason;
    body = (
      <div className="vq-pair__start">
        {reason && <p className="vq-pair__reason vq-muted">{reasonKeys[reason] ? t(reasonKeys[reason]) : errorText(reason)}</p>}
        <div>
          <Button variant="primary" size="sm" busy={busy} onClick={begin}>
            {reason ? t('link.newCode') : t('link.start')}
          </Button>
        </div>
      </div>
    );
  }

  return (
    <div className="vq-setcol">
      <Panel title={t('link.title')} aside={aside}>
        <div className="vq-pair">
          <p className="vq-pair__lede vq-muted">{t('link.lede')}</p>
          {state === 'stopped' && link?.message && <p className="vq-pair__error vq-error">{errorText(link.message)}</p>}
          {body}
          {error && <p className="vq-pair__error vq-error" role="alert">{error}</p>}
        </div>
      </Panel>
      <p className="vq-pair__hint vq-muted">{t('settings.devices.appNote')}</p>
      <div className="vq-cards-3">
        <Panel title={t('settings.devices.canTitle')}>
          <ul className="vq-setnotes">
            {(['status', 'stop', 'close', 'start'] as const).map((k) => <li key={k}>{t(`settings.devices.can.${k}`)}</li>)}
          </ul>
        </Panel>
        <Panel title={t('settings.devices.cannotTitle')}>
          <ul className="vq-setnotes">
            {(['settings', 'keys', 'live', 'funds'] as const).map((k) => <li key={k}>{t(`settings.devices.cannot.${k}`)}</li>)}
          </ul>
        </Panel>
        <Panel title={t('settings.devices.securityTitle')}>
          <ul className="vq-setnotes">
            {(['qr', 'signed', 'relay', 'local'] as const).map((k) => <li key={k}>{t(`settings.devices.security.${k}`)}</li>)}
          </ul>
        </Panel>
      </div>
    </div>
  );
}
