import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { menuEntry } from '../i18n/languages';
import { FactList, Panel } from '../components/controls';
import { Icon } from '../components/Icon';
import { SetNavItem } from '../components/SetNavItem';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { useQueryParam } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { updateState, useStore } from '../desk/modules';
import { intervalPoll } from '../desk/poll';
import { useTheme } from '../theme/ThemeProvider';
import * as cmd from '../lib/commands';
import { durationLabel } from '../gate/stores';
import type { AppInfo, HelpLink } from '../lib/commands';
import { shownCount, useNotifyPrefs } from './notifyPrefs';
import { buildText, parseTab, settingsTabs, tabIcons, tabParam, updateLine, type SettingsTab } from './model';
import { GeneralTab } from './GeneralTab';
import { NotificationsTab } from './NotificationsTab';
import { KeysTab } from './KeysTab';
import { BackupTab } from './BackupTab';
import { AboutTab } from './AboutTab';

const TvTab = lazy(() => import('../tv/TvTab'));
// Its own chunk: the QR generator loads only with the tab.
const DevicesTab = lazy(() => import('./DevicesTab').then((m) => ({ default: m.DevicesTab })));

// Read once while the front end runs; a failed read is tried again the next time the page shows.
let appInfo: AppInfo | null = null;
let appInfoRead: Promise<AppInfo | null> | null = null;
function readAppInfo(): Promise<AppInfo | null> {
  appInfoRead ??= cmd.app_info().then(
    (i) => (appInfo = i),
    () => {
      appInfoRead = null;
      return null;
    },
  );
  return appInfoRead;
}

export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(appInfo);
  useEffect(() => {
    let live = true;
    void readAppInfo().then((i) => live && i && setInfo(i));
    return () => {
      live = false;
    };
  }, []);
  return info;
}

export interface LinkState {
  state: string;
  in_secs?: number;
  message?: string;
}

function useLinkState(): LinkState | null {
  const [link, setLink] = useState<LinkState | null>(null);
  useEffect(
    () =>
      intervalPoll(
        () =>
          cmd.link_state().then(
            setLink,
            () => {}, // the last state stays
          ),
        15_000,
      ),
    [],
  );
  return link;
}

export function SettingsPage() {
  const { t, resolved } = useI18n();
  const d = useDesk();
  const { mode } = useTheme();
  const [param, setParam] = useQueryParam('tab');
  const tab = parseTab(param);
  const info = useAppInfo();
  const link = useLinkState();
  const notify = useNotifyPrefs();
  const update = useStore(updateState);
  const on = shownCount(notify.prefs);
  const availableVersion = update.available?.version ?? null;
  const updateAvailable = update.status === 'available' || update.status === 'installing';
  const linkText = link ? (t(`link.state.${link.state}`, { defaultValue: link.state })) : null;

  const statusOf = (id: SettingsTab): { text: string; attention?: boolean } | null => {
    switch (id) {
      case 'general':
        return { text: `${menuEntry(resolved).endonym} · ${t(`theme.${mode}`)}` };
      case 'notifications':
        return { text: t('settings.status.shown', { on, total: 9 }), attention: on < 9 };
      case 'devices':
        return linkText ? { text: linkText } : null;
      case 'keys':
        return { text: t('settings.status.keys', { count: d.vault.credentials.length }) };
      case 'about':
        if (updateAvailable) return { text: t('settings.status.available', { version: availableVersion ?? '—' }), attention: true };
        return d.version ? { text: t('settings.status.version', { version: d.version }) } : null;
      default:
        return null;
    }
  };

  const left = (
    <nav className="vq-setnav" aria-label={t('settings.sectionsLabel')}>
      {settingsTabs.map((id) => (
        <SetNavItem
          key={id}
          icon={tabIcons[id]}
          label={t(`settings.tabs.${id}`)}
          hint={t(`settings.navHint.${id}`)}
          status={statusOf(id)}
          current={id === tab}
          onClick={() => setParam(tabParam(id))}
        />
      ))}
    </nav>
  );

  const upd = updateLine(update.status, availableVersion, update.checkedAt, t);
  const endpoints = d.endpoints;
  const unlocked = d.vault.status.state === 'unlocked';
  const idle = d.vault.status.idleTimeoutMinutes;
  const help = (linkId: HelpLink) => void cmd.open_help_link(linkId).catch(() => {});
  const right = (
    <>
      <Panel title={t('settings.summary.title')}>
        <FactList
          facts={[
            { label: t('settings.summary.version'), value: d.version ?? '—' },
            { label: t('settings.summary.updates'), value: upd.text, tone: upd.tone },
            { label: t('settings.summary.build'), value: buildText(info, t) },
            {
              label: t('settings.summary.binanceOrders'),
              value: endpoints?.binanceIsProduction === undefined ? '—' : endpoints.binanceIsProduction ? t('settings.summary.production') : t('settings.summary.testnetExchange'),
              tone: endpoints?.binanceIsProduction === false ? 'warn' : undefined,
            },
            {
              label: t('settings.summary.vault'),
              value: unlocked && idle !== undefined ? `${t('settings.summary.unlocked')} · ${durationLabel(t, idle)}` : '—',
            },
            { label: t('settings.summary.keys'), value: String(d.vault.credentials.length) },
            { label: t('settings.summary.phone'), value: linkText ?? '—' },
            { label: t('settings.summary.alertsShown'), value: `${on} / 9` },
          ]}
        />
      </Panel>
      <Panel title={t('settings.help.title')}>
        <div className="vq-sethelp">
          <Link to="/guide" className="vq-link">{t('settings.help.guide')}</Link>
          <Link to="/faq?s=settings" className="vq-link">{t('settings.help.faq')}</Link>
          <button type="button" className="vq-link vq-sethelp__ext" onClick={() => help('userGuide')}>
            {t('settings.help.userGuide')} <Icon name="external" size={12} />
          </button>
          <button type="button" className="vq-link vq-sethelp__ext" onClick={() => help('support')}>
            {t('settings.help.support')} <Icon name="external" size={12} />
          </button>
        </div>
      </Panel>
    </>
  );

  let body: ReactNode;
  if (tab === 'general') body = <GeneralTab />;
  else if (tab === 'notifications') body = <NotificationsTab />;
  else if (tab === 'devices')
    body = (
      <Suspense fallback={<p className="vq-muted">{t('workspace.loading')}</p>}>
        <DevicesTab />
      </Suspense>
    );
  else if (tab === 'keys') body = <KeysTab />;
  else if (tab === 'backup') body = <BackupTab />;
  else if (tab === 'about') body = <AboutTab info={info} />;
  else body = <Suspense fallback={null}><TvTab /></Suspense>;

  return (
    <PageShell title={t('nav.settings')} left={left} leftLabel={t('settings.sectionsLabel')} right={right}>
      <div className="vq-settings">
        <header className="vq-settings__head">
          <h2 className="vq-settings__title">{t(`settings.tabs.${tab}`)}</h2>
          <p className="vq-settings__hint">{t(`settings.navHint.${tab}`)}</p>
        </header>
        {body}
      </div>
    </PageShell>
  );
}
