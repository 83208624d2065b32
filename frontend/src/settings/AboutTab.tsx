import { useCopy } from '../components/useCopy';
import { useI18n } from '../i18n';
import { localeFor } from '../i18n/languages';
import { Button, Chip, FactList, Panel } from '../components/controls';
import { Icon } from '../components/Icon';
import { Link } from '../router/Link';
import { useDesk } from '../desk/DeskProvider';
import { checkUpdate, installUpdate, updateState, useStore } from '../desk/modules';
import { downloadPercent } from '../shell/UpdateBanner';
import { inShell } from '../lib/shell';
import * as cmd from '../lib/commands';
import type { AppInfo, HelpLink } from '../lib/commands';
import { buildText, diagnosticsLines, isTestnetBuild, systemText, updateLine } from './model';

const SUPPORT = 'support@ostrelquarven.com';

const str = (x: unknown): string | null => (typeof x === 'string' && x ? x : null);
/** The desktop shell reports its version under its own name. */
export const shellVersion = (info: AppInfo | null) => str(info?.webkitgtk) ?? str(info?.headless);

function ExtLink({ link, children }: { link: HelpLink; children: React.ReactNode }) {
  return (
    <button type="button" className="vq-link vq-sethelp__ext" onClick={() => void cmd.open_help_link(link).catch(() => {})}>
      {children} <Icon name="external" size={12} />
    </button>
  );
}

export function AboutTab({ info }: { info: AppInfo | null }) {
  const { t, resolved } = useI18n();
  const d = useDesk();
  const u = useStore(updateState);
  const [copied, copyText] = useCopy();
  const locale = localeFor(resolved);
  const testnet = isTestnetBuild(info);
  const ep = d.endpoints;
  const version = d.version;
  const available = u.available?.version ?? null;
  const isAvailable = u.status === 'available' || u.status === 'installing';
  const upd = updateLine(u.status, available, u.checkedAt, t);
  const pct = downloadPercent(u.progress);
  const published = typeof u.available?.dateMs === 'number' ? new Date(u.available.dateMs).toLocaleDateString(locale) : null;
  const notes = str(u.available?.notes);
  const production = typeof ep?.binanceIsProduction === 'boolean' ? ep.binanceIsProduction : null;

  const copy = () => {
    const text = diagnosticsLines(
      {
        version, build: buildText(info, t), system: systemText(info, t), webview: str(info?.webview), shell: shellVersion(info),
        apiBase: str(ep?.apiBase), relay: str(ep?.relayUrl), futuresBase: str(ep?.binanceFuturesBase), production, updates: upd.text, language: resolved,
      },
      t,
    ).join('\n');
    copyText(text);
  };

  const chip = isAvailable ? (
    <Chip tone="warn">{t('update.availableChip', { version: available ?? '—' })}</Chip>
  ) : u.status === 'upToDate' ? (
    <Chip tone="success">{t('update.upToDate')}</Chip>
  ) : u.status === 'error' ? (
    <Chip tone="error">{t('update.checkFailed')}</Chip>
  ) : u.status === 'off' ? (
    <Chip>{t('update.offTestnet')}</Chip>
  ) : undefined;

  return (
    <div className="vq-setcol">
      <div className="vq-about">
        <div className="vq-about__titlerow">
          <span className="vq-about__name">Velmora</span>
          {version && inShell() && <span className="vq-about__version">v{version}</span>}
          <Chip>{t('settings.summary.oneBuild')}</Chip>
          {testnet && <Chip tone="warn">{t('settings.summary.testnet')}</Chip>}
          <Chip tone="accent">{t('app.betaBadge')}</Chip>
        </div>
        <p className="vq-about__tagline">{t('settings.about.tagline')}</p>
        <p className="vq-muted">{t('settings.about.paperNote')} {t('settings.about.notAdvice')}</p>
      </div>

      <Panel title={t('update.title')} aside={chip}>
        <FactList
          facts={[
            { label: t('settings.about.installed'), value: u.current ?? version ?? '—' },
            { label: t('settings.about.latest'), value: available ?? (u.status === 'upToDate' ? (u.current ?? version ?? '—') : '—') },
            ...(published ? [{ label: t('settings.about.published'), value: published }] : []),
            { label: t('settings.about.lastChecked'), value: u.checkedAt ? new Date(u.checkedAt).toLocaleString(locale) : t('update.notChecked') },
            { label: t('update.schedule'), value: t('settings.about.checks') },
          ]}
        />
        {notes && (
          <div>
            <h4 className="vq-section-title">{t('settings.about.whatsNew')}</h4>
            <p className="vq-muted" style={{ whiteSpace: 'pre-wrap' }}>{notes}</p>
          </div>
        )}
        {u.error && <p className="vq-error">{u.error}</p>}
        {u.status === 'installing' && <p role="status">{pct === null ? t('update.downloadingNoSize') : t('update.downloading', { pct })}</p>}
        <div className="vq-toolbar">
          <Button variant="secondary" size="sm" disabled={u.status === 'installing'} busy={u.status === 'checking'} onClick={() => void checkUpdate()}>
            {u.status === 'checking' ? t('update.checking') : t('settings.about.check')}
          </Button>
          {isAvailable && (
            <Button size="sm" busy={u.status === 'installing'} onClick={() => void installUpdate()}>
              {u.status === 'installing' ? t('update.installing') : t('update.install')}
            </Button>
          )}
        </div>
        <p className="vq-muted">
          {testnet ? t('settings.about.testnetFoot') : t('settings.about.signedFoot')}
          {isAvailable && ` ${t('update.restartNote')} ${t('settings.about.backupFoot')}`}
        </p>
      </Panel>

      <Panel
        title={t('settings.about.installTitle')}
        aside={
          <Button variant="secondary" size="sm" onClick={copy}>
            {copied === 'ok' ? t('settings.about.copied') : copied === 'failed' ? t('settings.about.copyFailed') : t('settings.about.copy')}
          </Button>
        }
      >
        <div className="vq-installfacts">
          <FactList
            facts={[
              { label: t('settings.about.system'), value: systemText(info, t) },
              { label: t('settings.about.webview'), value: str(info?.webview) ?? '—' },
              { label: t('settings.about.shell'), value: shellVersion(info) ?? '—' },
              { label: t('settings.about.deskId'), value: str(ep?.deskId) ?? '—' },
              { label: t('settings.keys.ostrelApi'), value: str(ep?.apiBase) ?? '—' },
              { label: t('settings.relay'), value: str(ep?.relayUrl) ?? '—' },
              { label: t('accounts.binanceOrders'), value: str(ep?.binanceFuturesBase) ?? '—' },
              { label: t('settings.about.dataFolder'), value: info?.dataDir ?? '—' },
            ]}
          />
          {info?.dataDir && (
            <Button variant="ghost" size="sm" onClick={() => void cmd.open_data_dir().catch(() => {})}>
              <Icon name="folder" size={14} /> {t('settings.backup.openFolder')}
            </Button>
          )}
        </div>
      </Panel>

      <Panel title={t('settings.about.dataTitle')}>
        <div className="vq-dataflow vq-cards-3">
          <div className="vq-dataflow__col">
            <h4 className="vq-dataflow__title">{t('settings.about.staysTitle')}</h4>
            <ul className="vq-setnotes">
              {(['stays1', 'stays2', 'stays3'] as const).map((k) => <li key={k}>{t(`settings.about.${k}`)}</li>)}
            </ul>
          </div>
          <div className="vq-dataflow__col">
            <h4 className="vq-dataflow__title">{t('settings.about.ostrelTitle', { address: str(ep?.apiBase) ?? '—' })}</h4>
            <ul className="vq-setnotes">
              {(['ostrel1', 'ostrel2', 'ostrel3'] as const).map((k) => <li key={k}>{t(`settings.about.${k}`)}</li>)}
              <li className="vq-muted">{t('settings.about.ostrelNot')}</li>
            </ul>
          </div>
          <div className="vq-dataflow__col">
            <h4 className="vq-dataflow__title">{t('settings.about.exchangesTitle')}</h4>
            <ul className="vq-setnotes">
              {(['exchanges1', 'exchanges2'] as const).map((k) => <li key={k}>{t(`settings.about.${k}`)}</li>)}
            </ul>
          </div>
        </div>
      </Panel>

      <Panel title={t('settings.about.licenceTitle')}>
        <p className="vq-muted">{t('settings.about.licenceLine')}</p>
        <p className="vq-muted">{t('settings.about.builtWith')}</p>
        <div className="vq-toolbar">
          <ExtLink link="source">{t('settings.about.source')}</ExtLink>
          <ExtLink link="releases">{t('settings.about.releases')}</ExtLink>
          <ExtLink link="licence">{t('settings.about.licenceText')}</ExtLink>
        </div>
      </Panel>

      <Panel title={t('settings.about.helpTitle')}>
        <div className="vq-sethelp">
          <Link to="/guide" className="vq-link">{t('settings.help.guide')}</Link>
          <Link to="/faq" className="vq-link">{t('settings.help.faq')}</Link>
          <ExtLink link="userGuide">{t('settings.help.userGuide')}</ExtLink>
          <ExtLink link="support">{SUPPORT}</ExtLink>
        </div>
        <h4 className="vq-section-title">{t('settings.about.securityTitle')}</h4>
        <p className="vq-muted">{t('settings.about.securityLine', { address: SUPPORT })}</p>
        <div>
          <ExtLink link="security">{t('settings.about.securityReport')}</ExtLink>
        </div>
      </Panel>
    </div>
  );
}
