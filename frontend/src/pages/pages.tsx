import { useState } from 'react';
import { useI18n } from '../i18n';
import { Button, Chip, EmptyState, FactList, Panel } from '../components/controls';
import { Icon } from '../components/Icon';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { navigate, useLocation } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import type { HelpLink } from '../lib/commands';

export function NotFoundPage() {
  const { t } = useI18n();
  const { route } = useLocation();
  return (
    <PageShell title={t('page.notFound')} single>
      <EmptyState
        title={t('page.notFound')}
        detail={route.path === '/not-found' ? undefined : route.path}
        actions={
          <Button variant="secondary" size="sm" onClick={() => navigate('/dashboard')}>
            {t('nav.dashboard')}
          </Button>
        }
      />
    </PageShell>
  );
}

export function avatarLetter(name: string): string {
  return name.trim().charAt(0).toUpperCase() || '?';
}

export function AccountPage() {
  const { t } = useI18n();
  const d = useDesk();
  const m = d.membership;
  const [confirm, setConfirm] = useState(false);
  const email = m.view.email ?? '';
  const shown = m.view.displayName || email || t('nav.account');
  const help = (link: HelpLink) => void cmd.open_help_link(link).catch(() => {});
  const ext = (link: HelpLink, label: string) => (
    <Button variant="secondary" size="sm" onClick={() => help(link)}>
      <Icon name="external" size={14} />
      {label}
    </Button>
  );

  const right = (
    <>
      <Panel title={t('accountPage.glanceTitle')}>
        <FactList
          facts={[
            {
              label: t('accountPage.stream'),
              value: d.feed.health.connected ? t('accountPage.streamUp') : t('accountPage.streamDown'),
              tone: d.feed.health.connected ? undefined : 'warn',
            },
            { label: t('accountPage.keys'), value: String(d.vault.credentials.length) },
          ]}
        />
      </Panel>
      <Panel title={t('settings.help.title')}>
        <div className="vq-toolbar">
          <Link to="/guide" className="vq-link">{t('settings.help.guide')}</Link>
          <Link to="/faq?s=settings" className="vq-link">{t('settings.help.faq')}</Link>
        </div>
        <div className="vq-toolbar">
          {ext('userGuide', t('settings.help.userGuide'))}
          {ext('support', t('settings.help.support'))}
        </div>
      </Panel>
    </>
  );

  return (
    <PageShell title={t('nav.account')} right={right}>
      <div className="vq-acctpage">
        <section className="vq-acct">
          <span className="vq-acct__avatar" aria-hidden="true">{avatarLetter(shown)}</span>
          <div className="vq-acct__body">
            <div className="vq-acct__titlerow">
              <h2 className="vq-acct__name">{shown}</h2>
              {m.view.admin && <Chip tone="accent">{t('accountPage.admin')}</Chip>}
            </div>
            {email && email !== shown && <div className="vq-acct__email">{email}</div>}
            <div className="vq-muted">{t('accountPage.signedInHere')}</div>
          </div>
          <div className="vq-acct__actions">
            <Button variant="secondary" size="sm" busy={m.busy} onClick={() => void m.refresh()}>
              {t('accountPage.refresh')}
            </Button>
            <Button variant="ghost" size="sm" disabled={m.busy} onClick={() => setConfirm(true)}>
              {t('membership.signOut')}
            </Button>
          </div>
        </section>
        {m.error && <p className="vq-error" role="alert">{m.error}</p>}
        <Panel title={t('accountPage.sessionTitle')}>
          <FactList
            facts={[
              { label: t('accountPage.service'), value: d.endpoints?.apiBase ?? '—' },
              { label: t('accountPage.keptIn'), value: t('accountPage.keptInValue') },
              { label: t('accountPage.afterRestart'), value: t('accountPage.afterRestartValue') },
              { label: t('accountPage.testnet'), value: t('accountPage.testnetValue') },
            ]}
          />
          <p className="vq-muted">{t('accountPage.signOutNote')}</p>
        </Panel>
        <Panel title={t('accountPage.manageTitle')}>
          <p className="vq-muted">{t('accountPage.manageNote')}</p>
          <div className="vq-toolbar">
            {ext('webAccount', t('accountPage.webAccount'))}
            {ext('webApiKeys', t('accountPage.webApiKeys'))}
          </div>
        </Panel>
      </div>
      <ConfirmDialog
        open={confirm}
        title={t('accountPage.signOutConfirmTitle')}
        body={t('accountPage.signOutNote')}
        confirmLabel={t('membership.signOut')}
        busy={m.busy}
        onConfirm={() => {
          setConfirm(false);
          void m.signOut();
        }}
        onCancel={() => setConfirm(false)}
      />
    </PageShell>
  );
}
