// Real money for one strategy bot: requirements, the switch with typed LIVE, arming, the pilot and the way back.
import { useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice, formatSigned, formatUsdt } from '../i18n/format';
import { Button, Chip, FactList, Panel, StatusPill, type Fact } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Link } from '../router/Link';
import { exchangeName, useDesk, verifiedForLive } from '../desk/DeskProvider';
import { liveViews } from '../desk/modules';
import { call } from '../lib/shell';
import type { LiveTerms } from '../lib/commands';
import type { LiveView, StrategyBot } from '../lib/commands';
import { LiveTermsList } from '../bots/LiveMode';
import { strategyErrorText } from '../bots/strategyErrors';
import { hasStop, type StrategyConfig } from './config';
import { codeText } from './presets';
import { baseOf, cardVenue, fillFigure, fixLink, rejectionCode, tradeKeyed } from './liveCard';

const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
type Ask = { kind: 'arm' | 'enable'; terms: LiveTerms; venue: string } | { kind: 'close' };

export function StrategyLiveCard({ bot, config, view }: { bot: StrategyBot; config: StrategyConfig | null; view: LiveView | undefined }) {
  const i18n = useI18n();
  const { t, locale, exists } = i18n;
  const d = useDesk();
  const [chosen, setChosen] = useState<string | null>(null);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ code: string; text: string } | null>(null);

  const enabled = view?.enabled === true;
  const armed = view?.armed === true;
  const halted = typeof view?.halted === 'string' && view.halted ? view.halted : null;
  const title = t('strategy.live.title');
  const badge = halted ? (
    <StatusPill status="error" text={t('strategy.live.halted')} />
  ) : enabled ? (
    <span className="vq-toolbar">
      <StatusPill status="running" text={t('states.live')} />
      {!armed && <Chip tone="warn">{t('liveMode.signal.needsLive')}</Chip>}
    </span>
  ) : (
    <StatusPill status="ok" text={t('liveMode.paper')} />
  );
  if (!(bot.market === 'futures' && bot.exchangeId === 'binance'))
    return (
      <Panel title={title} aside={badge}>
        <p className="vq-muted">{t('strategy.live.futuresOnly')}</p>
      </Panel>
    );

  const status = d.desk.status;
  const creds = d.vault.credentials;
  const name = (id: string) => exchangeName(d.catalog.exchanges, id);
  const venue = cardVenue(view, chosen, status, creds);
  const keyed = tradeKeyed(creds);
  const venueLive = verifiedForLive(status, venue);
  const keyOk = creds.some((c) => c.exchangeId === venue && c.permission === 'tradeOnly');
  const stopOk = config ? hasStop(config) : false;
  const idleOk = !bot.openCycle;
  const symbol = String(bot.symbol ?? '');
  const settingsPath = `/bots/${encodeURIComponent(bot.id)}?tab=settings`;
  const links: Record<string, ReactNode> = {
    keys: <Link to="/settings?tab=keys" className="vq-link">{t('strategy.live.goKeys')}</Link>,
    settings: <Link to={settingsPath} className="vq-link">{t('strategy.live.goSettings')}</Link>,
    exchange: <Link to="/positions?tab=exchange" className="vq-link">{t('strategy.live.goExchange')}</Link>,
  };
  const req = (ok: boolean, text: string, link: ReactNode) => (
    <li key={text}>
      {ok ? '✓ ' : '✗ '}
      {text}
      {!ok && link && <> · {link}</>}
    </li>
  );

  const fail = (e: unknown) => {
    const code = rejectionCode(e, 'liveExchangeCheckFailed');
    setError({ code, text: strategyErrorText(i18n, e, 'liveExchangeCheckFailed') });
  };
  // Every live command answers the fresh live views, which replace the store's.
  const run = async (send: () => Promise<LiveView[]>) => {
    setBusy(true);
    setError(null);
    try {
      liveViews.set(await send());
      await d.strategy.refresh().catch(() => {});
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };
  const readTerms = async (kind: 'arm' | 'enable') => {
    if (!config) return;
    setBusy(true);
    setError(null);
    try {
      setAsk({ kind, venue, terms: await call('strategy_live_terms', { config, venue }) });
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };
  const confirm = (typed: string) => {
    const a = ask;
    setAsk(null);
    if (!a) return;
    if (a.kind === 'close') void run(() => call('strategy_set_live', { id: bot.id, enabled: false, confirmation: typed }));
    else if (a.kind === 'arm') void run(() => call('strategy_arm_live', { id: bot.id, confirmation: typed, atRiskUsdt: a.terms.marginAtRiskUsdt }));
    else void run(() => call('strategy_set_live', { id: bot.id, enabled: true, confirmation: typed, venue: a.venue, atRiskUsdt: a.terms.marginAtRiskUsdt }));
  };

  const showFacts = enabled || num(view?.fills) > 0;
  const unavailable = t('strategy.live.unavailable');
  const stopPx = typeof view?.stopPrice === 'number' ? view.stopPrice : null;
  const facts: Fact[] = showFacts
    ? [
        { label: t('strategy.live.venue'), value: name(typeof view?.venue === 'string' && view.venue ? view.venue : venue) },
        { label: t('strategy.live.realQty'), value: `${formatNumber(num(view?.realQty), locale, { maximumFractionDigits: 8 })} ${baseOf(symbol)}` },
        { label: t('strategy.live.entry'), value: num(view?.entryPrice) > 0 ? formatPrice(num(view?.entryPrice), locale) : '—' },
        { label: t('strategy.live.unrealized'), value: `${formatSigned(num(view?.unrealizedUsdt), locale, 2)}\u00a0USDT` },
        { label: t('strategy.live.stop'), value: stopPx !== null ? formatPrice(stopPx, locale) : '—' },
        { label: t('strategy.live.realized'), value: fillFigure(view?.realizedGrossUsdt, (n) => formatUsdt(n, locale), unavailable) },
        { label: t('strategy.live.fees'), value: fillFigure(view?.feesEstUsdt, (n) => formatUsdt(-n, locale), unavailable) },
        { label: t('strategy.live.fills'), value: fillFigure(view?.fills, String, unavailable) },
        { label: t('strategy.live.lastSync'), value: num(view?.lastSyncMs) > 0 ? new Date(num(view?.lastSyncMs)).toLocaleString(locale) : '—' },
      ]
    : [];
  const pilotLeft = enabled ? num(view?.pilotCyclesLeft) : 0;
  const factor = typeof view?.cycleFactor === 'number' && view.cycleFactor > 0 ? view.cycleFactor : 1;

  let action: ReactNode;
  if (enabled && !armed && !halted)
    action = (
      <Button variant="danger" disabled={busy || !config} onClick={() => void readTerms('arm')}>
        {t('strategy.live.arm')}
      </Button>
    );
  else if (halted === 'liveKeyReplacedHeld')
    action = (
      <Button variant="danger" disabled={busy} onClick={() => setAsk({ kind: 'close' })}>
        {t('strategy.live.heldClose')}
      </Button>
    );
  else if (enabled)
    action = (
      <Button variant="secondary" disabled={busy} onClick={() => void run(() => call('strategy_set_live', { id: bot.id, enabled: false, confirmation: '' }))}>
        {t('strategy.live.disable')}
      </Button>
    );
  else
    action = (
      <Button variant="danger" disabled={busy || !config || !venueLive || !keyOk || !stopOk || !idleOk} onClick={() => void readTerms('enable')}>
        {t('strategy.live.enable')}
      </Button>
    );

  const terms = ask && ask.kind !== 'close' ? ask : null;
  const leverage = config && typeof config.leverage === 'number' ? config.leverage : 1;
  return (
    <Panel title={title} aside={badge} busy={busy}>
      {!enabled && keyed.length > 1 && (
        <label className="vq-field">
          <span className="vq-field__label">{t('strategy.live.venue')}</span>
          <select className="vq-field__input" aria-label={t('strategy.live.venue')} value={venue} onChange={(e) => setChosen(e.target.value)}>
            {keyed.map((id) => (
              <option key={id} value={id}>
                {name(id)}
              </option>
            ))}
          </select>
        </label>
      )}
      {!enabled && !venueLive && <p className="vq-error">{t('liveMode.blockers.stop', { exchange: name(venue) })}</p>}
      {!enabled && (
        <>
          <span className="vq-muted">{t('strategy.live.req.title')}</span>
          <ul className="vq-reasons">
            {req(keyOk, t('strategy.live.req.key'), links.keys)}
            {req(stopOk, t('strategy.live.req.stop'), links.settings)}
            {req(idleOk, t('strategy.live.req.idle'), null)}
          </ul>
        </>
      )}
      {showFacts && <FactList facts={facts} />}
      {pilotLeft > 0 && (
        <div className="vq-toolbar">
          <span>{t('strategy.live.pilot', { count: pilotLeft, pct: Math.round(factor * 100) })}</span>
          <Button variant="secondary" size="sm" disabled={busy} onClick={() => void run(() => call('strategy_end_pilot', { id: bot.id }))}>
            {t('strategy.live.endPilot')}
          </Button>
        </div>
      )}
      {halted && (
        <p className="vq-error">
          {codeText(`strategy.notes.${halted}`, t, exists)} · {links.exchange}
        </p>
      )}
      {enabled && !armed && !halted && <p className="vq-muted">{t('strategy.live.notArmed')}</p>}
      {error && (
        <p className="vq-error" role="alert">
          {error.text}
          {fixLink(error.code) && <> · {links[fixLink(error.code) as string]}</>}
        </p>
      )}
      <div className="vq-toolbar">
        {action}
        <Link to="/risk?s=preflight" className="vq-link">{t('strategy.live.readiness')}</Link>
        <Link to="/guide?s=real-money" className="vq-link">{t('strategy.live.goGuide')}</Link>
      </div>
      <ConfirmDialog
        open={terms !== null}
        live
        danger
        word="LIVE"
        busy={busy}
        title={t(terms?.kind === 'arm' ? 'strategy.live.armTitle' : 'strategy.live.confirmTitle', { name: bot.name })}
        body={
          terms && (
            <>
              <LiveTermsList terms={terms.terms} />
              <p>
                {terms.kind === 'arm'
                  ? t('liveMode.restartNote')
                  : t('strategy.live.confirmBodyVenue', { exchange: name(terms.venue), symbol, leverage: formatNumber(leverage, locale) })}
              </p>
            </>
          )
        }
        confirmLabel={t(terms?.kind === 'arm' ? 'strategy.live.arm' : 'strategy.live.enable')}
        onConfirm={confirm}
        onCancel={() => setAsk(null)}
      />
      <ConfirmDialog
        open={ask?.kind === 'close'}
        live
        danger
        word="CLOSE"
        busy={busy}
        title={t('strategy.live.heldCloseTitle', { name: bot.name })}
        body={<p>{t('strategy.confirm.close.bodyHeld')}</p>}
        confirmLabel={t('strategy.live.heldClose')}
        onConfirm={confirm}
        onCancel={() => setAsk(null)}
      />
    </Panel>
  );
}
