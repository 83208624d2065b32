// The TradingView tab of the settings: the webhook address, reading and executing alerts, the message builder and recent alerts.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatLatency, formatNumber, formatPrice, formatSignedPercent, formatWhen } from '../i18n/format';
import { Button, Chip, FactList, Panel, TextField, type ChipTone } from '../components/controls';
import { useCopy } from '../components/useCopy';
import { Link } from '../router/Link';
import { navigate } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { intervalPoll } from '../desk/poll';
import * as cmd from '../lib/commands';
import { subscribe } from '../lib/shell';
import type { BotConfigLike, TvAlertResult, TvLinkStatus } from '../lib/commands';
import { CheckField, SegmentedField } from '../widgets/fields';
import { DataTable } from '../widgets/DataTable';
import { useTick } from '../widgets/widgets';
import { isLiveConfig } from '../bots/model';
import { buildTvMessage, builderDefaults, closesOnly, type BuilderForm } from './builder';
import { linkState, nextPrefs } from './link';
import { outcomeFalls, tvOutcomeText } from './outcome';

const stateTone: Record<string, ChipTone> = { signedOut: 'neutral', unknown: 'error', none: 'warn', active: 'success' };

/** A code box with its copy button. */
function CodeBox({ text, className }: { text: string; className: string }) {
  const { t } = useI18n();
  const [copied, copyText, forget] = useCopy();
  useEffect(forget, [text]);
  const copy = () => copyText(text);
  return (
    <div className={className}>
      <code>{text}</code>
      <Button variant="secondary" size="xs" onClick={copy}>
        {copied === 'ok' ? t('settings.tv.copied') : copied === 'failed' ? t('settings.tv.copyFailed') : t('settings.tv.copy')}
      </Button>
    </div>
  );
}

function Switch({ label, desc, checked, disabled, onChange, extra }: { label: string; desc: ReactNode; checked: boolean; disabled: boolean; onChange: (on: boolean) => void; extra?: ReactNode }) {
  const id = useId();
  return (
    <div className="vq-switchrow">
      <span className="vq-notify__text">
        <span className="vq-notify__name" id={id}>{label}</span>
        <span className="vq-notify__desc">{desc}</span>
        {extra}
      </span>
      <input type="checkbox" role="switch" className="vq-switch" aria-labelledby={id} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
    </div>
  );
}

export function TvTab() {
  const { t, locale, exists, errorText, errorMessage } = useI18n();
  const d = useDesk();
  const now = useTick(30_000);
  const [status, setStatus] = useState<TvLinkStatus | null>(null);
  const [firstError, setFirstError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [newUrl, setNewUrl] = useState<string | null>(null);
  const [testSent, setTestSent] = useState(false);
  const alive = useRef(true);
  const hasStatus = useRef(false);

  useEffect(() => {
    alive.current = true;
    const read = () =>
      cmd.tv_status().then(
        (s) => {
          if (!alive.current) return;
          hasStatus.current = true;
          setStatus(s);
        },
        (e) => {
          if (!alive.current) return;
          const text = errorMessage(e, t('settings.tv.failed'));
          if (hasStatus.current) setError(text);
          else setFirstError(text);
        },
      );
    const stop = intervalPoll(read, 10_000);
    const off = subscribe('tvlink:result', () => {
      cmd.tv_results().then(
        (results) => alive.current && setStatus((s) => (s ? { ...s, results } : s)),
        () => {}, // the next event or status read brings the list
      );
    });
    return () => {
      alive.current = false;
      stop();
      off();
    };
  }, []);

  const run = async (action: () => Promise<TvLinkStatus | null>) => {
    setBusy(true);
    setError(null);
    try {
      const s = await action();
      if (alive.current && s) {
        hasStatus.current = true;
        setStatus(s);
      }
    } catch (e) {
      if (alive.current) setError(errorMessage(e, t('settings.tv.failed')));
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  const createUrl = () =>
    run(async () => {
      const r = await cmd.tv_create_url();
      if (alive.current) setNewUrl(r.url);
      return cmd.tv_status();
    });

  const bot = d.desk.loaded ? ((d.desk.status.tradingview as BotConfigLike | null) ?? null) : null;
  const botLive = isLiveConfig(bot);
  const botName = bot?.tv?.name || 'TradingView';
  const modeBadge = (live: boolean) => (live ? <Chip tone="live">{t('states.live')}</Chip> : <Chip tone="paper">{t('states.paper')}</Chip>);

  // Webhook card
  const state = status ? linkState(status) : null;
  let urlBody: ReactNode;
  if (!status) urlBody = firstError ? <p className="vq-error" role="alert">{firstError}</p> : <p className="vq-muted">{t('settings.tv.loading')}</p>;
  else if (state === 'signedOut')
    urlBody = (
      <>
        <p>{t('settings.tv.signedOut')}</p>
        <Button size="sm" onClick={() => navigate('/account')}>{t('settings.tv.signIn')}</Button>
      </>
    );
  else if (state === 'unknown') urlBody = <p className="vq-error" role="alert">{errorText(status.serverError || 'tvBadResponse')}</p>;
  else {
    const srv = status.server!;
    const active = srv.active;
    urlBody = (
      <>
        {active ? (
          <FactList
            facts={[
              { label: t('settings.tv.created'), value: formatWhen(srv.createdAt, locale, now) },
              { label: t('settings.tv.lastReceived'), value: srv.lastReceivedAt ? formatWhen(srv.lastReceivedAt, locale, now) : t('settings.tv.never') },
              { label: t('settings.tv.received24h'), value: String(srv.received24h ?? 0) },
              { label: t('settings.tv.pending'), value: String(srv.pending ?? 0) },
            ]}
          />
        ) : (
          <p className="vq-muted">{t('settings.tv.noUrl')}</p>
        )}
        {newUrl && (
          <div className="vq-tv__once">
            <CodeBox text={newUrl} className="vq-tv__url" />
            <p className="vq-warntext">{t('settings.tv.shownOnce')}</p>
          </div>
        )}
        <div className="vq-toolbar">
          {active ? (
            <>
              <Button variant="secondary" size="sm" disabled={busy} onClick={() => void createUrl()}>{t('settings.tv.rotate')}</Button>
              <Button
                variant="danger"
                size="sm"
                disabled={busy}
                onClick={() =>
                  void run(async () => {
                    const s = await cmd.tv_revoke();
                    if (alive.current) setNewUrl(null);
                    return s;
                  })
                }
              >
                {t('settings.tv.revoke')}
              </Button>
            </>
          ) : (
            <Button size="sm" disabled={busy} onClick={() => void createUrl()}>{t('settings.tv.create')}</Button>
          )}
        </div>
        {active && <p className="vq-muted">{t('settings.tv.rotateNote')}</p>}
        {active && (
          <div className="vq-toolbar">
            <Button
              variant="secondary"
              size="sm"
              disabled={busy || !status.prefs.receive}
              onClick={() =>
                void run(async () => {
                  setTestSent(false);
                  const s = await cmd.tv_send_test();
                  if (alive.current) setTestSent(true);
                  return s;
                })
              }
            >
              {t('settings.tv.sendTest')}
            </Button>
            {!status.prefs.receive && <span className="vq-muted">{t('settings.tv.testNeedsReceive')}</span>}
          </div>
        )}
        {active && testSent && <p className="vq-muted" role="status">{t('settings.tv.testSent')}</p>}
      </>
    );
  }

  // Alerts card
  let alerts: ReactNode = null;
  if (status) {
    const off = !status.prefs.receive;
    const linkParts = [off ? t('settings.tv.linkState.off') : status.online ? t('settings.tv.linkState.online') : t('settings.tv.linkState.offline')];
    if (!off && status.transport) linkParts.push(t(`settings.tv.transport.${status.transport}`));
    if (!off && status.transport === 'poll' && status.streamError) linkParts.push(t('settings.tv.streamFailed', { reason: errorText(status.streamError) }));
    const telegramLinked = status.notice?.telegram === 'linked';
    const signedOut = !status.signedIn;
    const setPrefs = (which: 'receive' | 'execute', on: boolean) => void run(() => cmd.tv_set_prefs(nextPrefs(status.prefs, which, on)));
    alerts = (
      <Panel title={t('settings.tv.alertsTitle')} aside={bot ? modeBadge(botLive) : undefined}>
        <FactList
          facts={[
            {
              label: t('settings.tv.bot'),
              value: bot ? (
                <>
                  <Link to="/bots/tradingview" className="vq-link">{botName}</Link>
                  {' · '}
                  {d.desk.status.tradingviewRunning ? t('settings.tv.botRunning') : t('settings.tv.botStopped')}
                </>
              ) : (
                <Link to="/bots/tradingview" className="vq-link">{t('settings.tv.botNone')}</Link>
              ),
              tone: bot ? undefined : 'warn',
            },
            { label: t('settings.tv.link'), value: linkParts.join(' · '), tone: off ? 'muted' : status.online ? undefined : 'danger' },
            { label: t('settings.tv.lastSeen'), value: status.server?.lastSeenAt ? formatWhen(status.server.lastSeenAt, locale, now) : t('settings.tv.never'), info: t('settings.tv.lastSeenInfo') },
            { label: t('settings.tv.lastRead'), value: status.lastPollAt ? formatWhen(status.lastPollAt, locale, now) : t('settings.tv.never') },
            ...(status.pending > 0 ? [{ label: t('settings.tv.pendingOrders'), value: String(status.pending), tone: 'danger' }] : []),
            ...(status.lastError ? [{ label: t('settings.tv.lastError'), value: errorText(status.lastError), tone: 'danger' }] : []),
          ]}
        />
        <div className="vq-setlist">
          <Switch label={t('settings.tv.receive')} desc={t('settings.tv.receiveDesc')} checked={status.prefs.receive} disabled={busy || signedOut} onChange={(on) => setPrefs('receive', on)} />
          <Switch
            label={t('settings.tv.execute')}
            desc={botLive ? t('settings.tv.executeDescLive') : t('settings.tv.executeDesc')}
            checked={status.prefs.execute}
            disabled={busy || signedOut}
            onChange={(on) => setPrefs('execute', on)}
          />
          <Switch
            label={t('settings.tv.notice')}
            desc={telegramLinked ? t('settings.tv.noticeDesc', { s: status.notice?.offlineAfterS ?? DASH }) : t('settings.tv.noticeNoTelegram')}
            extra={botLive && telegramLinked && !status.noticeTouched ? <span className="vq-notify__off">{t('settings.tv.noticeDefault')}</span> : undefined}
            checked={status.notice?.notifyOffline === true}
            disabled={busy || !telegramLinked}
            onChange={(on) => void run(() => cmd.tv_set_notice(on))}
          />
        </div>
      </Panel>
    );
  }

  return (
    <div className="vq-setcol vq-tv" aria-busy={busy || undefined}>
      {error && <p className="vq-error" role="alert">{error}</p>}
      <Panel title={t('settings.tv.urlTitle')} aside={state ? <Chip tone={stateTone[state]}>{t(`settings.tv.state.${state}`)}</Chip> : undefined}>
        {urlBody}
        <p className="vq-muted">{t('settings.tv.paidPlan')}</p>
      </Panel>
      {alerts}
      <Panel title={t('settings.tv.howTitle')}>
        <ol className="vq-tv__templates">
          <li>{t('settings.tv.step1')}</li>
          <li>{t('settings.tv.step2')}</li>
          <li>{t('settings.tv.step3')}</li>
        </ol>
        <p className="vq-muted">{t('settings.tv.twoFactor')}</p>
        <ul className="vq-tv__notes">
          {['action', 'symbol', 'levels', 'pct', 'bot', 'size', 'stale'].map((k) => (
            <li key={k}>{t(`settings.tv.field.${k}`, { ticker: '{{ticker}}' })}</li>
          ))}
        </ul>
      </Panel>
      <MessageBuilder />
      <Panel title={t('settings.tv.resultsTitle')}>
        <ResultsTable results={status?.results ?? []} now={now} outcomeText={(o) => tvOutcomeText(o, { t, exists, errorText })} />
      </Panel>
    </div>
  );
}

function ResultsTable({ results, now, outcomeText }: { results: TvAlertResult[]; now: number; outcomeText: (o: string) => string }) {
  const { t, locale } = useI18n();
  const qty = (x: number | null) => (typeof x === 'number' ? formatNumber(x, locale, { maximumFractionDigits: 6 }) : DASH);
  const botCell = (r: TvAlertResult) => {
    const name = r.bot === 'spot' ? t('bots.kind.spot') : r.botName || (r.bot ? t(`bots.kind.${r.bot}`, { defaultValue: r.bot }) : DASH);
    return (
      <span className="vq-toolbar">
        <span className="vq-tv__tname">{name}</span>
        {r.mode && (r.mode === 'live' ? <Chip tone="live">{t('states.live')}</Chip> : <Chip tone="paper">{t('states.paper')}</Chip>)}
      </span>
    );
  };
  return (
    <div className="vq-tv__results">
      <DataTable<TvAlertResult>
        label={t('settings.tv.resultsTitle')}
        compact
        rows={results}
        rowKey={(r) => r.eventId}
        empty={t('settings.tv.resultsEmpty')}
        columns={[
          { id: 'time', header: t('settings.tv.col.time'), keep: true, cell: (r) => formatWhen(r.receivedAt || r.handledAt, locale, now) },
          {
            id: 'action', header: t('settings.tv.col.action'), priority: 2,
            cell: (r) => (
              <span className="vq-toolbar">
                {r.strategy || (r.action ? t(`settings.tv.action.${r.action}`, { defaultValue: r.action }) : DASH)}
                {r.test && <Chip>{t('settings.tv.testChip')}</Chip>}
              </span>
            ),
          },
          { id: 'symbol', header: t('settings.tv.col.symbol'), keep: true, cell: (r) => r.symbol || DASH },
          { id: 'bot', header: t('settings.tv.col.bot'), priority: 3, cell: botCell },
          { id: 'outcome', header: t('settings.tv.col.outcome'), keep: true, wrap: true, cell: (r) => outcomeText(r.outcome), tone: (r) => (outcomeFalls(r.outcome) ? 'down' : undefined) },
          { id: 'qty', header: t('settings.tv.col.qty'), tip: t('settings.tv.col.qtyTip'), numeric: true, priority: 3, cell: (r) => `${qty(r.requestedQty)} / ${qty(r.filledQty)}` },
          { id: 'fill', header: t('settings.tv.col.fill'), numeric: true, priority: 2, cell: (r) => formatPrice(r.avgFill, locale) },
          { id: 'slippage', header: t('settings.tv.col.slippage'), tip: t('settings.tv.col.slippageTip'), numeric: true, priority: 2, cell: (r) => formatSignedPercent(r.slippagePct, locale), tone: (r) => ((r.slippagePct ?? 0) > 0 ? 'down' : undefined) },
          { id: 'latency', header: t('settings.tv.col.latency'), tip: t('settings.tv.col.latencyTip'), numeric: true, priority: 2, cell: (r) => formatLatency(r.latencyMs, locale) },
        ]}
      />
    </div>
  );
}

function MessageBuilder() {
  const { t } = useI18n();
  const [f, setF] = useState<BuilderForm>(builderDefaults);
  const set = (patch: Partial<BuilderForm>) => setF((x) => ({ ...x, ...patch }));
  const built = buildTvMessage(f);
  const pct = f.levels === 'pct';
  const strategy = f.mode === 'strategy';
  const seg = (label: string, value: string, onChange: (v: string) => void, options: [string, string][]) => (
    <SegmentedField label={label} value={value} onChange={onChange} options={options.map(([v, l]) => ({ value: v, label: l }))} />
  );
  return (
    <Panel title={t('settings.tv.builder.title')}>
      <div className="vq-botform__grid">
        {seg(t('settings.tv.builder.mode'), f.mode, (v) => set({ mode: v as BuilderForm['mode'] }), [['manual', t('settings.tv.builder.manual')], ['strategy', t('settings.tv.builder.strategy')]])}
        {!strategy &&
          seg(t('settings.tv.builder.action'), f.action, (v) => set({ action: v as BuilderForm['action'] }), [['buy', t('settings.tv.action.buy')], ['sell', t('settings.tv.action.sell')], ['close', t('settings.tv.action.close')]])}
        {seg(t('settings.tv.builder.market'), f.market, (v) => set({ market: v as BuilderForm['market'] }), [['futures', t('filters.market.futures')], ['spot', t('filters.market.spot')]])}
        {!closesOnly(f) && (
          <>
            {seg(t('settings.tv.builder.levels'), f.levels, (v) => set({ levels: v as BuilderForm['levels'] }), [['pct', t('settings.tv.builder.levelsPct')], ['price', t('settings.tv.builder.levelsPrice')]])}
            <TextField label={pct ? t('settings.tv.builder.tpPct') : t('settings.tv.builder.tpPrice')} value={f.tp} onChange={(e) => set({ tp: e.target.value })} />
            <TextField label={pct ? t('settings.tv.builder.slPct') : t('settings.tv.builder.slPrice')} value={f.sl} onChange={(e) => set({ sl: e.target.value })} />
            <TextField label={t('settings.tv.builder.size')} placeholder={t('settings.tv.builder.sizeEmpty')} value={f.size} onChange={(e) => set({ size: e.target.value })} />
          </>
        )}
        <CheckField label={t('settings.tv.builder.price', { close: '{{close}}' })} checked={f.addPrice} onChange={(on) => set({ addPrice: on })} />
        {strategy && (
          <CheckField
            label={t('settings.tv.builder.alertMessage', { alertMessage: '{{strategy.order.alert_message}}' })}
            checked={f.alertMessage}
            onChange={(on) => set({ alertMessage: on })}
          />
        )}
        <TextField label={t('settings.tv.builder.passphrase')} type="password" autoComplete="off" spellCheck={false} hint={t('settings.tv.builder.passphraseHint')} value={f.passphrase} onChange={(e) => set({ passphrase: e.target.value })} />
        {seg(t('settings.tv.builder.id'), f.idMode, (v) => set({ idMode: v as BuilderForm['idMode'] }), [['none', t('settings.tv.builder.idNone')], ['time', t('settings.tv.builder.idTime')], ['custom', t('settings.tv.builder.idCustom')]])}
        {f.idMode === 'custom' && <TextField label={t('settings.tv.builder.customId')} value={f.customId} onChange={(e) => set({ customId: e.target.value })} />}
      </div>
      {'message' in built ? <CodeBox text={built.message} className="vq-tv__tpl" /> : <p className="vq-error" role="alert">{t(`settings.tv.builder.error.${built.error}`)}</p>}
      <ul className="vq-tv__notes">
        {strategy ? (
          <>
            <li>{t('settings.tv.builder.note.strategyMap', { action: '{{strategy.order.action}}', position: '{{strategy.market_position}}' })}</li>
            <li>{t('settings.tv.builder.note.flip')}</li>
          </>
        ) : (
          <li>{t('settings.tv.builder.note.manualMap')}</li>
        )}
        <li>{t('settings.tv.builder.note.priceGuard', { close: '{{close}}' })}</li>
        <li>{t('settings.tv.builder.note.idNote', { timenow: '{{timenow}}' })}</li>
        {strategy && f.alertMessage && <li>{t('settings.tv.builder.note.alertMessage')}</li>}
      </ul>
    </Panel>
  );
}

export default TvTab;
