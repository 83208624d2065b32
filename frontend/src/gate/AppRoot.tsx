import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import * as cmd from '../lib/commands';
import { subscribe } from '../lib/shell';
import type { Endpoints } from '../lib/commands';
import { Button } from '../components/controls';
import { Icon } from '../components/Icon';
import { Tooltip } from '../components/Tooltip';
import { DeskProvider } from '../desk/DeskProvider';
import { autoLockStamp } from '../desk/modules';
import { Shell } from '../shell/Shell';
import { ConnChips } from '../shell/ConnChips';
import { SignInForm, VaultForm } from './forms';
import { LanguageMenu, ThemeSwitch } from './StartControls';
import { useSessionStore, useVaultStore, type SessionStore, type VaultStore } from './stores';

export type GateView = 'loading' | 'signIn' | 'create' | 'unlock' | 'workspace';

export function gateView(s: { initializing: boolean; signedIn: boolean }, v: { initializing: boolean; state: string }): GateView {
  if (s.initializing || v.initializing) return 'loading';
  if (!s.signedIn) return 'signIn';
  if (v.state === 'absent') return 'create';
  if (v.state === 'locked') return 'unlock';
  return 'workspace';
}

function StartTopBar({ session, vault }: { session: SessionStore; vault: VaultStore }) {
  const { t } = useI18n();
  const [endpoints, setEndpoints] = useState<Endpoints | null>(null);
  useEffect(() => {
    cmd.get_endpoints().then(setEndpoints, () => {});
  }, []);
  const hasBinance = vault.credentials.some((c) => c.exchangeId === 'binance');
  const name = session.view.displayName || session.view.email;
  return (
    <header className="vq-topbar">
      <div className="vq-brand">
        <span className="vq-brand__mark" aria-hidden="true">
          <Icon name="signal" size={20} />
        </span>
        <span className="vq-brand__name">{t('app.name')}</span>
        <span className="vq-brand__beta">{t('app.betaBadge')}</span>
        {endpoints && endpoints.binanceIsProduction === false && (
          <Tooltip content={t('app.testnetTooltip', { host: endpoints.binanceFuturesBase ?? '' })} side="bottom">
            <span className="vq-brand__testnet" tabIndex={0}>
              {t('app.testnetBadge')}
            </span>
          </Tooltip>
        )}
      </div>
      <div className="vq-topbar__actions">
        <ConnChips exchangeId={hasBinance ? 'binance' : null} exchangeName={null} entry={null} stream={null} streamLoaded={false} />
        {session.view.authenticated && (
          <div className="vq-account">
            <span className="vq-account__dot" aria-hidden="true" />
            <span className="vq-account__name">{name}</span>
            <Button variant="ghost" size="xs" busy={session.busy} onClick={() => void session.signOut()}>
              {t('membership.signOut')}
            </Button>
          </div>
        )}
        <LanguageMenu />
        <ThemeSwitch />
      </div>
    </header>
  );
}

export function AppRoot() {
  const { t } = useI18n();
  const session = useSessionStore();
  const vault = useVaultStore();
  const wasSignedIn = useRef(false);

  useEffect(
    () =>
      subscribe('vault:auto-locked', () => {
        autoLockStamp.set(Date.now());
      }),
    [],
  );

  const signedIn = session.view.authenticated;
  useEffect(() => {
    if (wasSignedIn.current && !signedIn) void cmd.signal_disconnect().catch(() => {});
    wasSignedIn.current = signedIn;
  }, [signedIn]);

  const view = gateView({ initializing: session.initializing, signedIn }, { initializing: vault.initializing, state: vault.status.state });

  if (view === 'workspace') {
    return (
      <DeskProvider membership={session} vault={vault}>
        <Shell />
      </DeskProvider>
    );
  }

  return (
    <div className="vq-app">
      <div className="vq-aurora" aria-hidden="true">
        <div className="vq-aurora__grid" />
        <div className="vq-aurora__glow" />
      </div>
      <StartTopBar session={session} vault={vault} />
      <div className="vq-stage">
        {view === 'loading' && <p className="vq-workspace__loading">{t('workspace.loading')}</p>}
        {view === 'signIn' && <SignInForm session={session} />}
        {view === 'create' && <VaultForm key="create" vault={vault} mode="create" />}
        {view === 'unlock' && <VaultForm key="unlock" vault={vault} mode="unlock" />}
      </div>
    </div>
  );
}
