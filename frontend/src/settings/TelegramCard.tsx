// The Telegram card at the foot of the Notifications tab: sending bot, linking a chat, switches, test and removal.
// It keeps nothing but the last status the back end answered.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatWhen } from '../i18n/format';
import { Button, FactList, Panel, StatusPill, type Fact } from '../components/controls';
import { SegmentedField } from '../widgets/fields';
import { intervalPoll } from '../desk/poll';
import * as cmd from '../lib/commands';
import type { TelegramCategory, TelegramStatus } from '../lib/commands';
import { atName, officialState, ownState, prefsWith, telegramCategories, telegramChip, telegramPollMs, unreadableBanner } from './telegram';

type Line = { tone: 'error' | 'success'; text: string };

function Switch({ label, desc, checked, disabled, onChange }: { label: ReactNode; desc: ReactNode; checked: boolean; disabled: boolean; onChange: (v: boolean) => void }) {
  const id = useId();
  return (
    <div className="vq-switchrow">
      <span className="vq-switchrow__text">
        <span className="vq-switchrow__name" id={id}>{label}</span>
        <span className="vq-switchrow__desc">{desc}</span>
      </span>
      <input type="checkbox" role="switch" className="vq-switch" aria-labelledby={id} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
    </div>
  );
}

function CopyCode({ text, shown, busy }: { text: string; shown: string; busy: boolean }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState<'ok' | 'failed' | null>(null);
  useEffect(() => setCopied(null), [text]);
  const copy = () =>
    navigator.clipboard.writeText(text).then(
      () => setCopied('ok'),
      () => setCopied('failed'),
    );
  return (
    <div className="vq-tg__codebox">
      <code className="vq-tg__code vq-tg__code--big mono" aria-label={t('settings.telegram.codeLabel')}>{shown}</code>
      <Button variant="secondary" size="sm" disabled={busy} onClick={copy}>
        {copied === 'ok' ? t('settings.telegram.codeCopied') : t('settings.telegram.copyCode')}
      </Button>
      {copied === 'failed' && <span className="vq-error">{t('settings.telegram.copyFailed')}</span>}
    </div>
  );
}

export function TelegramCard() {
  const { t, locale, errorMessage, errorText } = useI18n();
  const [status, setStatus] = useState<TelegramStatus | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<Line | null>(null);
  const [token, setToken] = useState('');
  // Replies count in the order their requests began, and none after the card is gone.
  const live = useRef(true);
  const issued = useRef(0);
  const applied = useRef(0);

  const apply = useCallback((n: number, s: TelegramStatus) => {
    if (!live.current || n < applied.current) return;
    applied.current = n;
    setStatus(s);
    setLoadError(null);
  }, []);

  const texts = useRef({ t, errorMessage });
  texts.current = { t, errorMessage };
  const read = useCallback(() => {
    const n = ++issued.current;
    return cmd.telegram_status().then(
      (s) => apply(n, s),
      (e) => {
        // A failed background read keeps the last good status.
        const { t: tr, errorMessage: message } = texts.current;
        if (live.current && applied.current === 0) setLoadError(message(e, tr('settings.telegram.failed')));
      },
    );
  }, [apply]);

  useEffect(() => {
    live.current = true;
    void read();
    return () => {
      live.current = false;
    };
  }, [read]);

  const period = status ? telegramPollMs(status) : loadError ? 15_000 : null;
  useEffect(() => (period === null ? undefined : intervalPoll(read, period, undefined, false)), [period, read]);

  const run = (action: () => Promise<TelegramStatus>, success?: string, after?: () => void) => {
    const n = ++issued.current;
    setBusy(true);
    setLine(null);
    action()
      .then(
        (s) => {
          if (!live.current) return;
          apply(n, s);
          after?.();
          if (success) setLine({ tone: 'success', text: success });
        },
        (e) => {
          if (live.current) setLine({ tone: 'error', text: errorMessage(e, t('settings.telegram.failed')) });
        },
      )
      .finally(() => {
        if (live.current) setBusy(false);
      });
  };

  if (!status) {
    return (
      <Panel title={t('settings.telegram.title')}>
        {loadError ? <p className="vq-error" role="alert">{loadError}</p> : <p className="vq-muted">{t('settings.telegram.loading')}</p>}
      </Panel>
    );
  }

  const now = Date.now();
  const when = (ms: number | null | undefined) => formatWhen(ms, locale, now);
  const chip = telegramChip(status);
  const banner = unreadableBanner(status);
  const officialBot = atName(status.official.bot) ?? '—';
  const setPrefs = (change: Parameters<typeof prefsWith>[1]) => run(() => cmd.telegram_set_prefs(prefsWith(status.prefs, change)));

  const categorySwitches = (commands: ReactNode) => (
    <div className="vq-tg__switches">
      <Switch
        label={t('settings.telegram.notifications')}
        desc={t('settings.telegram.notificationsDesc')}
        checked={status.prefs.enabled}
        disabled={busy}
        onChange={(v) => setPrefs({ enabled: v })}
      />
      {telegramCategories.map((c: TelegramCategory) => (
        <Switch
          key={c}
          label={t(`settings.notify.cat.${c}.name`)}
          desc={t(`settings.telegram.desc.${c}`)}
          checked={status.prefs.categories[c] !== false}
          disabled={busy || !status.prefs.enabled}
          onChange={(v) => setPrefs({ category: [c, v] })}
        />
      ))}
      {commands}
    </div>
  );

  let body: ReactNode;
  let actions: ReactNode = null;
  if (status.mode === 'official') {
    const o = status.official;
    const state = officialState(status);
    const signedIn = state !== 'signedOut';
    const facts: Fact[] = [
      { label: t('settings.telegram.bot'), value: officialBot },
      o.linked && !o.blocked
        ? { label: t('settings.telegram.chat'), value: o.chatLabel || t('settings.telegram.linkedNoName') }
        : { label: t('settings.telegram.chat'), value: t('settings.telegram.notConnected'), tone: 'warn' },
    ];
    if (o.linked) {
      facts.push({ label: t('settings.telegram.linkedAt'), value: when(o.linkedAt) });
      facts.push({ label: t('settings.telegram.lastSent'), value: status.lastSentAt ? when(status.lastSentAt) : t('settings.telegram.never') });
    }
    if (o.queued > 0) facts.push({ label: t('settings.telegram.queued'), value: String(o.queued), tone: 'warn' });
    if (status.lastError) facts.push({ label: t('settings.telegram.lastError'), value: errorText(status.lastError), tone: 'danger' });
    if (o.checkError) facts.push({ label: t('settings.telegram.checkError'), value: errorText(o.checkError), tone: 'danger' });
    const code = o.linking;
    body = (
      <>
        <p className="vq-muted">{t('settings.telegram.officialLede', { bot: officialBot })}</p>
        <p className="vq-tg__privacy vq-subtle">{t('settings.telegram.privacy')}</p>
        {state === 'signedOut' && <p className="vq-tg__note vq-warntext">{t('settings.telegram.signedOut')}</p>}
        {state === 'unavailable' && <p className="vq-tg__note vq-warntext">{t('settings.telegram.unavailable')}</p>}
        <FactList facts={facts} />
        {!o.linked && signedIn &&
          (code ? (
            <div className="vq-tg__link">
              <ol className="vq-tg__steps">
                <li>{t('settings.telegram.codeStep1', { bot: atName(code.bot) ?? officialBot })}</li>
                <li>{t('settings.telegram.codeStep2')}</li>
                <li>{t('settings.telegram.codeStep3')}</li>
              </ol>
              <CopyCode text={code.code} shown={code.code} busy={busy} />
              <p className="vq-subtle">{t('settings.telegram.officialExpires', { time: when(code.expiresAtMs) })}</p>
              <div className="vq-tg__actions vq-tg__actions--tight">
                <Button variant="primary" size="sm" disabled={busy} onClick={() => run(cmd.telegram_official_open)}>
                  {t('settings.telegram.openWithCode')}
                </Button>
                <Button variant="secondary" size="sm" disabled={busy} onClick={() => run(cmd.telegram_official_link)}>
                  {t('settings.telegram.newCode')}
                </Button>
              </div>
            </div>
          ) : (
            <div className="vq-tg__actions">
              <Button variant="primary" size="sm" disabled={busy || state === 'unavailable'} onClick={() => run(cmd.telegram_official_link)}>
                {t('settings.telegram.connect', { bot: officialBot })}
              </Button>
            </div>
          ))}
        {o.linked &&
          categorySwitches(
            <Switch label={t('settings.telegram.commands')} desc={t('settings.telegram.commandsOfficial')} checked={false} disabled onChange={() => {}} />,
          )}
      </>
    );
    if (o.linked) {
      actions = (
        <div className="vq-tg__actions">
          <Button variant="secondary" size="sm" disabled={busy || !signedIn} onClick={() => run(cmd.telegram_test, t('settings.telegram.testSent'))}>
            {t('settings.telegram.sendTest')}
          </Button>
          <Button variant="danger" size="sm" disabled={busy || !signedIn} onClick={() => run(cmd.telegram_official_unlink)}>
            {t('settings.telegram.disconnect')}
          </Button>
        </div>
      );
    }
  } else {
    const state = ownState(status);
    const bot = atName(status.botUsername);
    if (state === 'none') {
      body = (
        <>
          <p className="vq-muted">{t('settings.telegram.lede')}</p>
          <ol className="vq-tg__steps">
            <li>{t('settings.telegram.step1')}</li>
            <li>{t('settings.telegram.step2')}</li>
            <li>{t('settings.telegram.step3')}</li>
          </ol>
          <form
            className="vq-tg__token"
            onSubmit={(e) => {
              e.preventDefault();
              if (token.trim() !== '') run(() => cmd.telegram_set_token(token), undefined, () => setToken(''));
            }}
          >
            <div className="vq-field">
              <label className="vq-field__label" htmlFor="vq-tg-token">{t('settings.telegram.token')}</label>
              <input
                id="vq-tg-token"
                className="vq-field__input mono"
                type="password"
                autoComplete="off"
                spellCheck={false}
                value={token}
                disabled={busy}
                onChange={(e) => setToken(e.target.value)}
              />
              <div className="vq-field__hint">{t('settings.telegram.tokenHint')}</div>
            </div>
            <div className="vq-tg__actions">
              <Button type="submit" variant="primary" size="sm" disabled={busy || token.trim() === ''}>
                {t('settings.telegram.saveToken')}
              </Button>
            </div>
          </form>
        </>
      );
    } else {
      const facts: Fact[] = [
        { label: t('settings.telegram.bot'), value: bot ?? '—' },
        { label: t('settings.telegram.chat'), value: status.linked ? status.chatLabel || t('settings.telegram.linkedNoName') : t('settings.telegram.noChat') },
      ];
      if (status.linked) facts.push({ label: t('settings.telegram.lastSent'), value: status.lastSentAt ? when(status.lastSentAt) : t('settings.telegram.never') });
      if (status.lastError) facts.push({ label: t('settings.telegram.lastError'), value: errorText(status.lastError), tone: 'danger' });
      const code = status.linking;
      body = (
        <>
          <p className="vq-muted">{t('settings.telegram.lede')}</p>
          <FactList facts={facts} />
          {!status.linked && (
            <div className="vq-tg__link">
              {code ? (
                <>
                  <p>{t('settings.telegram.sendThis', { bot: bot ?? '—' })}</p>
                  <CopyCode text={`/start ${code.code}`} shown={`/start ${code.code}`} busy={busy} />
                  <p className="vq-subtle">{t('settings.telegram.codeExpires', { time: when(code.expiresAtMs) })}</p>
                </>
              ) : (
                <p className="vq-muted">{t('settings.telegram.step3')}</p>
              )}
              <div className="vq-tg__actions">
                <Button variant="primary" size="sm" disabled={busy} onClick={() => run(cmd.telegram_link_code)}>
                  {code ? t('settings.telegram.newCode') : t('settings.telegram.getCode')}
                </Button>
              </div>
            </div>
          )}
          {status.linked &&
            categorySwitches(
              <Switch
                label={t('settings.telegram.commands')}
                desc={t('settings.telegram.commandsDesc')}
                checked={status.prefs.commandsEnabled}
                disabled={busy}
                onChange={(v) => setPrefs({ commandsEnabled: v })}
              />,
            )}
        </>
      );
      actions = (
        <div className="vq-tg__actions">
          {status.linked && (
            <Button variant="secondary" size="sm" disabled={busy} onClick={() => run(cmd.telegram_test, t('settings.telegram.testSent'))}>
              {t('settings.telegram.sendTest')}
            </Button>
          )}
          <Button variant="danger" size="sm" disabled={busy} onClick={() => run(cmd.telegram_remove)}>
            {t('settings.telegram.remove')}
          </Button>
        </div>
      );
    }
  }

  return (
    <Panel title={t('settings.telegram.title')} aside={<StatusPill status={chip.tone} text={t(chip.key)} />}>
      <div className="vq-tg" aria-busy={busy}>
        {banner && (
          <div className="vq-banner" data-tone="danger" role="alert">
            <span>{t(banner.key, banner.values)}</span>
            <Button variant="danger" size="sm" disabled={busy} onClick={() => run(cmd.telegram_start_over)}>
              {t('liveMode.telegramUnreadable.startOver')}
            </Button>
          </div>
        )}
        <SegmentedField
          label={t('settings.telegram.mode.label')}
          value={status.mode}
          disabled={busy}
          options={[
            { value: 'official', label: t('settings.telegram.mode.official', { bot: officialBot }) },
            { value: 'own', label: t('settings.telegram.mode.own') },
          ]}
          onChange={(v) => {
            if (v !== status.mode) run(() => cmd.telegram_set_mode(v as TelegramStatus['mode']));
          }}
        />
        <div className="vq-tg__mode">{body}</div>
        {line && (
          <p className={line.tone === 'error' ? 'vq-error' : 'vq-tg__ok'} role={line.tone === 'error' ? 'alert' : 'status'}>
            {line.text}
          </p>
        )}
        {actions}
      </div>
    </Panel>
  );
}
