import { useI18n } from '../i18n';
import { localeFor } from '../i18n/languages';
import { formatSignedPercent } from '../i18n/format';
import { Panel } from '../components/controls';
import { Section } from '../widgets/widgets';
import { LanguageMenu } from '../gate/StartControls';
import { themeModes, useTheme, type ThemeMode } from '../theme/ThemeProvider';
import { darkSchemeQuery, reducedMotionQuery, useMedia } from '../theme/media';

// Preview colours: background, surface, line, accent, border.
const previewColours: Record<Exclude<ThemeMode, 'system'>, [string, string, string, string, string]> = {
  light: ['#fff', '#f7f7f8', '#14161c', '#0ea5a3', '#e2e2e6'],
  dark: ['#070a12', '#0b1124', '#e9edf8', '#2ee8d0', '#1c2440'],
  contrast: ['#000', '#000', '#fff', '#00e5d0', '#5a5a5a'],
};

function ThemePreview({ mode }: { mode: ThemeMode }) {
  const [bg, surface, line, accent, border] = mode === 'system' ? ['linear-gradient(90deg, #fff 50%, #070a12 50%)', '#8a8f9c', '#8a8f9c', '#0ea5a3', '#8a8f9c'] : previewColours[mode];
  return (
    <span className="vq-themecard__preview" style={{ background: bg, borderColor: border }} aria-hidden="true">
      <span className="vq-themecard__bar" style={{ background: surface, borderColor: border }} />
      <span className="vq-themecard__line" style={{ background: line }} />
      <span className="vq-themecard__line vq-themecard__line--short" style={{ background: line }} />
      <span className="vq-themecard__accent" style={{ background: accent }} />
    </span>
  );
}

const shortcutRows: [string[], string][] = [
  [['Ctrl', '1…9'], 'pages'],
  [['Ctrl', ','], 'settings'],
  [['N'], 'newBot'],
  [['/'], 'search'],
  [['Ctrl', 'B'], 'sidebar'],
  [['Alt', '←/→'], 'history'],
  [['Ctrl', 'Shift', '←/→'], 'tabs'],
  [['Esc'], 'escape'],
  [['↑/↓'], 'arrows'],
];

export function GeneralTab() {
  const { t, resolved } = useI18n();
  const { mode, setMode } = useTheme();
  const reduced = useMedia(reducedMotionQuery);
  const systemDark = useMedia(darkSchemeQuery);
  const locale = localeFor(resolved);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const num = (x: number) => new Intl.NumberFormat(locale, { minimumFractionDigits: 2 }).format(x);
  const previews: [string, string][] = [
    [t('settings.general.preview.number'), num(1234567.89)],
    [t('settings.general.preview.amount'), `${num(1250.5)}\u00a0USDT`],
    [t('settings.general.preview.percent'), formatSignedPercent(-1.25, locale)],
    [t('settings.general.preview.date'), new Date().toLocaleString(locale)],
  ];
  if (zone) previews.push([t('settings.general.preview.timeZone'), zone]);

  return (
    <div className="vq-setcol">
      <Panel title={t('settings.general.languageTitle')}>
        <LanguageMenu />
        <dl className="vq-facts">
          {previews.map(([label, value]) => (
            <div className="vq-facts__row" key={label}>
              <dt>{label}</dt>
              <dd className="tabular">{value}</dd>
            </div>
          ))}
        </dl>
        <p className="vq-muted">{t('settings.general.languageNote')}</p>
      </Panel>
      <Panel title={t('settings.general.themeTitle')}>
        <div className="vq-themecards">
          {themeModes.map((m) => (
            <button key={m} type="button" className="vq-themecard" aria-pressed={m === mode} onClick={() => setMode(m)}>
              <ThemePreview mode={m} />
              <span className="vq-themecard__name">{t(`settings.general.themeName.${m}`)}</span>
              <span className="vq-themecard__hint">
                {m === 'system'
                  ? t('settings.general.themeHint.system', { current: t(`settings.general.themeName.${systemDark ? 'dark' : 'light'}`) })
                  : t(`settings.general.themeHint.${m}`)}
              </span>
            </button>
          ))}
        </div>
      </Panel>
      <Section title={t('settings.general.shortcutsTitle')} level={3}>
        <div className="vq-table-wrap">
          <table className="vq-table vq-table--compact">
            <thead>
              <tr>
                <th scope="col">{t('settings.general.keysCol')}</th>
                <th scope="col">{t('settings.general.actionCol')}</th>
              </tr>
            </thead>
            <tbody>
              {shortcutRows.map(([keys, action]) => (
                <tr key={action}>
                  <td>
                    {keys.map((k, i) => (
                      <span key={k}>
                        {i > 0 && ' + '}
                        <kbd className="vq-kbd">{k}</kbd>
                      </span>
                    ))}
                  </td>
                  <td>{t(`settings.general.shortcut.${action}`)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <p className="vq-muted">{t('settings.general.shortcutsNote')}</p>
      </Section>
      <Panel title={t('settings.general.motionTitle')}>
        <p>{reduced ? t('settings.general.motionReduced') : t('settings.general.motionFull')}</p>
        <p className="vq-muted">{t('settings.general.motionWhere')}</p>
      </Panel>
    </div>
  );
}
