import { useEffect, useRef, useState, type Ref } from 'react';
import { useI18n } from '../i18n';
import * as cmd from '../lib/commands';
import { Chip } from '../components/controls';
import { IconButton } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Tooltip } from '../components/Tooltip';
import { Link } from '../router/Link';
import { exchangeName, useDesk } from '../desk/DeskProvider';
import { liveViews, refreshLiveViews, useStore } from '../desk/modules';
import type { BotStatus, LiveView, StrategyBot } from '../lib/commands';
import { ConnChips } from './ConnChips';
import { TrendChip } from '../bots/BotWidgets';

export interface LiveEntry {
  name: string;
  running: boolean;
  needsArm: boolean;
}

const signalKinds = ['futures', 'spot', 'pump', 'tradingview', 'pine'] as const;

export function liveList(status: BotStatus, views: LiveView[], strategies: StrategyBot[], kindName: (k: string) => string): LiveEntry[] {
  const list: LiveEntry[] = [];
  for (const k of signalKinds) {
    const c = status[k];
    if (!c || !(c.mode === 'live' || c.live)) continue;
    list.push({ name: kindName(k), running: Boolean(status[`${k}Running`]), needsArm: c.live !== true });
  }
  for (const v of views) {
    if (!v.enabled) continue;
    const s = strategies.find((b) => b.id === v.botId);
    list.push({
      name: s?.name ?? v.botId,
      running: Boolean(s && s.acceptingNewCycles === true && s.runState !== 'dead'),
      needsArm: v.armed !== true,
    });
  }
  return [...list.filter((e) => e.running), ...list.filter((e) => !e.running)];
}

function LiveBots() {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const views = useStore(liveViews);
  const [open, setOpen] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const list = liveList(d.desk.status, views, d.strategy.bots, (k) => t(`bots.kind.${k}`));
  const running = list.filter((e) => e.running).length;
  const look = running > 0 ? 'live' : list.length > 0 ? 'liveIdle' : 'paper';
  const realHeld = d.desk.status.openPositions.some((p) => p.live) || views.some((v) => (v.realQty ?? 0) !== 0);

  useEffect(() => {
    if (!open || confirm) return;
    const onDown = (e: PointerEvent) => !root.current?.contains(e.target as Node) && setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('pointerdown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, confirm]);

  const stopAll = async () => {
    setBusy(true);
    setOutcome(null);
    try {
      const r = await cmd.live_stop_all();
      setOutcome(t('liveMode.header.stopped', { count: r.signalStopped + r.strategyStopped }));
    } catch (e) {
      setOutcome(errorMessage(e, t('bots.actionFailed')));
    }
    await Promise.all([d.desk.refresh().catch(() => {}), refreshLiveViews(), d.strategy.refresh().catch(() => {})]);
    setBusy(false);
    setConfirm(false);
  };

  return (
    <div className="vq-liverun" ref={root}>
      <Tooltip content={running > 0 ? t('liveMode.header.tooltip') : t('liveMode.header.tooltipNone')} side="bottom">
        <button
          type="button"
          className="vq-header__scope"
          data-scope={look === 'liveIdle' ? 'liveIdle' : undefined}
          {...(look === 'live' ? { 'data-live': '' } : {})}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          {t('liveMode.header.chip', { count: running })}
        </button>
      </Tooltip>
      {open && (
        <div className="vq-liverun__menu" role="dialog" aria-label={t('liveMode.header.title')}>
          <div className="vq-section-title">{t('liveMode.header.title')}</div>
          {list.length === 0 ? (
            <p className="vq-muted">{t('liveMode.header.none')}</p>
          ) : (
            <ul className="vq-liverun__list vq-list">
              {list.map((e, i) => (
                <li key={i}>
                  <span>{e.name}</span>
                  <span className="vq-liverun__state">
                    {e.running ? t('liveMode.header.running') : e.needsArm ? t('liveMode.header.needsArm') : t('liveMode.header.stoppedState')}
                  </span>
                </li>
              ))}
            </ul>
          )}
          {realHeld && <p className="vq-muted">{t('liveMode.header.positionsStay')}</p>}
          {outcome && <p className="vq-muted">{outcome}</p>}
          <div className="vq-liverun__foot">
            <Link to="/guide?s=real-money" className="vq-link" onClick={() => setOpen(false)}>
              {t('botCreate.mode.guide')}
            </Link>
            <button type="button" className="vq-btn vq-btn--danger vq-btn--sm" disabled={busy || list.length === 0} aria-busy={busy || undefined} onClick={() => setConfirm(true)}>
              {t('liveMode.header.stopAll')}
            </button>
          </div>
        </div>
      )}
      <ConfirmDialog
        open={confirm}
        live
        danger
        title={t('liveMode.header.stopAll')}
        body={t('liveMode.header.stopAllBody')}
        confirmLabel={t('liveMode.header.stopAll')}
        busy={busy}
        onConfirm={() => void stopAll()}
        onCancel={() => setConfirm(false)}
      />
    </div>
  );
}

export function Header({ drawer, drawerOpen, onMenu, headingRef, actionsRef, unread, alertsOpen, onBell }: {
  drawer: boolean;
  drawerOpen: boolean;
  onMenu: () => void;
  headingRef: Ref<HTMLDivElement>;
  actionsRef: Ref<HTMLDivElement>;
  unread: number;
  alertsOpen: boolean;
  onBell: () => void;
}) {
  const { t } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const email = d.membership.view.email ?? '';
  const initial = (email || d.membership.view.displayName || '').trim().charAt(0).toUpperCase() || '?';
  const ex = d.accountExchange;
  const entry = ex ? (d.health?.exchanges?.find((e) => e.id === ex) ?? null) : null;

  return (
    <header className="vq-header">
      {drawer && <IconButton label={t('nav.openMenu')} icon="menu" aria-expanded={drawerOpen} onClick={onMenu} />}
      <div className="vq-header__heading" ref={headingRef} />
      <div className="vq-header__actions" ref={actionsRef} />
      <div className="vq-header__global">
        {d.desk.loaded && <LiveBots />}
        <TrendChip />
        {d.endpoints && d.endpoints.binanceIsProduction === false && (
          <Chip tone="warn" tip={t('app.testnetTooltip', { host: d.endpoints.binanceFuturesBase ?? '' })}>
            {t('app.testnetBadge')}
          </Chip>
        )}
        {s.venueSandbox && (
          <Tooltip content={t('app.sandboxTooltip')} side="bottom">
            <span className="vq-header__testnet">{t('app.sandboxBadge')}</span>
          </Tooltip>
        )}
        {d.desk.loaded && s.killSwitchTripped && (
          <Link to="/risk" className="vq-header__kill">
            {t('nav.killSwitchTripped')}
          </Link>
        )}
        <IconButton label={t('alerts.open', { count: unread })} icon="bell" className="vq-header__icon" pressed={alertsOpen} onClick={onBell}>
          {unread > 0 && <span className="vq-header__unread">{unread}</span>}
        </IconButton>
        <ConnChips
          exchangeId={ex}
          exchangeName={ex ? exchangeName(d.catalog.exchanges, ex) : null}
          entry={entry}
          stream={d.feed.health}
          streamLoaded={d.feed.loaded}
        />
        <Tooltip content={email} side="bottom">
          <Link to="/account" className="vq-header__account" aria-label={`${t('nav.account')} · ${email}`}>
            <span className="vq-header__avatar">{initial}</span>
            <span className="vq-header__email">{email}</span>
          </Link>
        </Tooltip>
      </div>
    </header>
  );
}

export function TradingBlockedBanner() {
  const { t, errorText } = useI18n();
  const { desk } = useDesk();
  const code = desk.loaded ? desk.status.tradingBlocked : null;
  if (!code) return null;
  return (
    <div className="vq-banner" data-tone="danger" role="alert">
      <span>
        {t('liveMode.blocked.head')} {errorText(code)}
      </span>
      {code === 'riskConfigUnreadable' && (
        <Link to="/risk?s=level" className="vq-link">
          {t('nav.risk')}
        </Link>
      )}
    </div>
  );
}
