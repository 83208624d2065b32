import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { readFlag, storageKeys, writeFlag } from '../lib/storage';
import * as cmd from '../lib/commands';
import { useDesk } from '../desk/DeskProvider';
import { liveViews, startLiveViews, useNow, useStore, useUpdateChecks } from '../desk/modules';
import { HeaderSlotsContext } from '../components/PageShell';
import { dialogOpen } from '../components/ConfirmDialog';
import { navigate, startRouting, useLocation } from '../router/router';
import { highlightedItem, navMode } from '../router/routes';
import { throttleGate } from '../gate/stores';
import { AccountPage, NotFoundPage } from '../pages/pages';
import { PositionsPage } from '../positions/PositionsPage';
import { SignalsPage } from '../signals/SignalsPage';
import { SignalBotsPage } from '../pages/SignalBotsPage';
import { BotsOverviewPage } from '../pages/BotsOverviewPage';
import { BotDetailPage } from '../pages/BotDetailPage';
import { alertIdentity, streamStatusKey, streamTone } from './alerts';
import { useAlertList } from './alertList';
import { useNotifyPrefs } from '../settings/notifyPrefs';
import { SettingsPage } from '../settings/SettingsPage';
import { DashboardPage } from '../dashboard/DashboardPage';
import { HistoryPage } from '../history/HistoryPage';
import { NewStrategyPage } from '../strategy/NewStrategyPage';
import { StrategyBotsPage } from '../strategy/StrategyBotsPage';
import { NewBotPage } from '../strategy/NewBotPage';
import { AlertsPanel } from './AlertsPanel';
import { Header, TradingBlockedBanner } from './Header';
import { badges as deriveBadges, shortcutPaths } from './nav';
import { Sidebar } from './Sidebar';
import { StatusBar } from './StatusBar';
import { UpdateBanner } from './UpdateBanner';

const TvBotPage = lazy(() => import('../tv/TvBotPage'));
const PinePage = lazy(() => import('../pine/PinePage').then((m) => ({ default: m.PinePage })));
// Research pages, loaded on first visit: the presets pages in one chunk, the backtest pages in another.
const PresetsPage = lazy(() => import('../research/PresetsPage').then((m) => ({ default: m.PresetsPage })));
const PresetDetailPage = lazy(() => import('../research/PresetsPage').then((m) => ({ default: m.PresetDetailPage })));
const BacktestPage = lazy(() => import('../research/BacktestPage').then((m) => ({ default: m.BacktestPage })));
const BacktestReportPage = lazy(() => import('../research/BacktestPage').then((m) => ({ default: m.BacktestReportPage })));
// Research pages, each its own chunk loaded on first visit
const BeforeYouTradePage = lazy(() => import('../research/BeforeYouTradePage'));
const AssistantPage = lazy(() => import('../research/AssistantPage'));
const RiskPage = lazy(() => import('../risk/RiskPage').then((m) => ({ default: m.RiskPage })));
const GuidePage = lazy(() => import('../guide/GuidePage'));
const FaqPage = lazy(() => import('../guide/FaqPage'));

/** The one route without a page of its own: the shell sends it on to the keys tab. Naming it here makes a new
 *  route without a page a type error. */
const redirecting = (_id: 'accounts'): null => null;

const isTextField = (el: Element | null) =>
  el instanceof HTMLElement && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));

function useWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

/** While the workspace is shown, user activity keeps the vault from idling out. */
function useVaultActivity(): void {
  useEffect(() => {
    const pass = throttleGate(60_000);
    const on = () => {
      if (pass()) void cmd.vault_touch().catch(() => {});
    };
    const opts = { capture: true, passive: true } as const;
    for (const e of ['pointerdown', 'keydown', 'wheel']) window.addEventListener(e, on, opts);
    return () => {
      for (const e of ['pointerdown', 'keydown', 'wheel']) window.removeEventListener(e, on, opts);
    };
  }, []);
}

export function Shell() {
  const { t } = useI18n();
  const d = useDesk();
  const loc = useLocation();
  const width = useWidth();
  const [pinned, setPinned] = useState(() => readFlag(storageKeys.navPinned));
  const [collapsed, setCollapsed] = useState(() => readFlag(storageKeys.navCollapsed));
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [alertsOpen, setAlertsOpen] = useState(false);
  const [seen, setSeen] = useState<Set<string>>(() => new Set());
  const [fresh, setFresh] = useState<Set<string>>(() => new Set());
  const [heading, setHeading] = useState<HTMLDivElement | null>(null);
  const [actions, setActions] = useState<HTMLDivElement | null>(null);
  const views = useStore(liveViews);
  const now = useNow(30_000);
  const mode = navMode(width, pinned, collapsed);

  useEffect(() => startRouting(), []);
  useEffect(() => startLiveViews(), []);
  useUpdateChecks();
  useVaultActivity();
  useEffect(() => setDrawerOpen(false), [loc.route.path]);

  useEffect(() => {
    if (loc.route.id === 'accounts') navigate('/settings?tab=keys', true);
  }, [loc.route.id]);

  const toggle = useCallback(() => {
    if (window.innerWidth < 860) setDrawerOpen((o) => !o);
    else if (window.innerWidth < 1280) setPinned((p) => (writeFlag(storageKeys.navPinned, !p), !p));
    else setCollapsed((c) => (writeFlag(storageKeys.navCollapsed, !c), !c));
  }, []);

  const allAlerts = useAlertList(now);
  const prefs = useNotifyPrefs().prefs;
  const shown = allAlerts.filter((a) => prefs[a.category] !== false);
  const unread = shown.filter((a) => !seen.has(alertIdentity(a))).length;

  const markSeen = () => setSeen((s) => new Set([...s, ...shown.map(alertIdentity)]));
  const openAlerts = () => {
    setFresh(new Set(shown.filter((a) => !seen.has(alertIdentity(a))).map((a) => a.key)));
    markSeen();
    setAlertsOpen(true);
  };
  const closeAlerts = () => {
    markSeen();
    setAlertsOpen(false);
  };

  const alertsRef = useRef(alertsOpen);
  alertsRef.current = alertsOpen;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (dialogOpen() || alertsRef.current) return;
      const inText = isTextField(document.activeElement);
      if (e.ctrlKey && !e.altKey && !e.shiftKey && e.key >= '1' && e.key <= '9') {
        e.preventDefault();
        navigate(shortcutPaths[Number(e.key) - 1]);
      } else if (e.ctrlKey && !e.altKey && e.key === ',') {
        e.preventDefault();
        navigate('/settings');
      } else if (e.ctrlKey && !e.altKey && (e.key === 'b' || e.key === 'B')) {
        e.preventDefault();
        toggle();
      } else if (e.altKey && !e.ctrlKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
        e.preventDefault();
        if (e.key === 'ArrowLeft') window.history.back();
        else window.history.forward();
      } else if (!inText && !e.ctrlKey && !e.altKey && !e.metaKey) {
        if (e.key === 'n' || e.key === 'N') navigate('/bots/new');
        else if (e.key === '/') {
          const search = document.querySelector<HTMLInputElement>('.vq-page [data-page-search]');
          if (search) {
            e.preventDefault();
            search.focus();
          }
        } else if (e.key === 'Escape') setDrawerOpen(false);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [toggle]);

  const strategyKind = (id: string) => d.strategy.bots.find((b) => b.id === id)?.kind;
  const highlighted = highlightedItem(loc.route, loc.from, strategyKind);
  const badgeMap = deriveBadges({
    loaded: d.desk.loaded, status: d.desk.status, strategies: d.strategy.bots, liveViews: views, feedLoaded: d.feed.loaded,
    streamTone: streamTone(d.feed.health, d.feed.loaded), streamText: t(streamStatusKey(d.feed.health)),
    keyCount: d.vault.credentials.length, t,
  });

  const route = loc.route;
  const page =
    route.id === 'account' ? <AccountPage /> :
    route.id === 'signalBots' ? <SignalBotsPage /> :
    route.id === 'bots' ? <BotsOverviewPage /> :
    route.id === 'botDetail' ? <BotDetailPage /> :
    route.id === 'notFound' ? <NotFoundPage /> :
    route.id === 'settings' ? <SettingsPage /> :
    route.id === 'dashboard' ? <DashboardPage /> :
    route.id === 'history' ? <HistoryPage /> :
    route.id === 'positions' ? <PositionsPage /> :
    route.id === 'signals' ? <SignalsPage /> :
    route.id === 'dcaNew' ? <NewStrategyPage kind="dca" /> :
    route.id === 'gridNew' ? <NewStrategyPage kind="grid" /> :
    route.id === 'dcaBots' ? <StrategyBotsPage kind="dca" /> :
    route.id === 'botNew' ? <NewBotPage /> :
    route.id === 'gridBots' ? <StrategyBotsPage kind="grid" /> :
    route.id === 'tvBot' ? <Suspense fallback={null}><TvBotPage /></Suspense> :
    route.id === 'pineBot' ? <Suspense fallback={null}><PinePage /></Suspense> :
    route.id === 'presets' ? <Suspense fallback={null}><PresetsPage /></Suspense> :
    route.id === 'presetDetail' ? <Suspense fallback={null}><PresetDetailPage /></Suspense> :
    route.id === 'backtest' ? <Suspense fallback={null}><BacktestPage /></Suspense> :
    route.id === 'backtestReport' ? <Suspense fallback={null}><BacktestReportPage /></Suspense> :
    route.id === 'beforeYouTrade' ? <Suspense fallback={null}><BeforeYouTradePage /></Suspense> :
    route.id === 'assistant' ? <Suspense fallback={null}><AssistantPage /></Suspense> :
    route.id === 'guide' ? <Suspense fallback={null}><GuidePage /></Suspense> :
    route.id === 'faq' ? <Suspense fallback={null}><FaqPage /></Suspense> :
    route.id === 'risk' ? <Suspense fallback={<div className="vq-shell__loading">{t('workspace.loading')}</div>}><RiskPage /></Suspense> :
    redirecting(route.id);

  return (
    <div
      className="vq-shell"
      data-nav={mode === 'expanded' ? undefined : mode}
      {...(mode === 'drawer' && drawerOpen ? { 'data-drawer-open': '' } : {})}
    >
      <a className="vq-skiplink" href="#vq-main" onClick={(e) => { e.preventDefault(); document.getElementById('vq-main')?.focus(); }}>
        {t('nav.skipToContent')}
      </a>
      <div className="vq-shell__sidebar" {...(mode === 'drawer' && !drawerOpen ? { hidden: true } : {})}>
        <Sidebar
          mode={mode}
          highlighted={highlighted}
          badges={badgeMap}
          email={d.membership.view.email}
          onToggle={toggle}
          onChoose={() => setDrawerOpen(false)}
          onEscape={() => setDrawerOpen(false)}
        />
      </div>
      {mode === 'drawer' && drawerOpen && (
        <button type="button" className="vq-shell__scrim" aria-label={t('nav.closeMenu')} onClick={() => setDrawerOpen(false)} />
      )}
      <Header
        drawer={mode === 'drawer'}
        drawerOpen={drawerOpen}
        onMenu={() => setDrawerOpen((o) => !o)}
        headingRef={setHeading}
        actionsRef={setActions}
        unread={unread}
        alertsOpen={alertsOpen}
        onBell={() => (alertsOpen ? closeAlerts() : openAlerts())}
      />
      <main className="vq-shell__main">
        <UpdateBanner />
        <TradingBlockedBanner />
        <div className="vq-shell__page">
          {heading && actions ? (
            <HeaderSlotsContext.Provider value={{ heading, actions }}>
              <div className="vq-shell__pagehost" key={route.path}>
                {page}
              </div>
            </HeaderSlotsContext.Provider>
          ) : (
            <div className="vq-shell__loading">{t('workspace.loading')}</div>
          )}
        </div>
      </main>
      <StatusBar />
      <AlertsPanel open={alertsOpen} alerts={shown} fresh={fresh} onClose={closeAlerts} />
    </div>
  );
}
