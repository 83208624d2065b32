// "Risk & safety": every guard of the desk on one page, with a section navigation and ?s= to open at a section.
import { useEffect, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber, formatSigned, formatSignedUsdt, formatUsdt, toneOf } from '../i18n/format';
import { Button } from '../components/controls';
import { useRunning } from '../components/useRunning';
import { SetNavItem, type NavStatus } from '../components/SetNavItem';
import { PageShell } from '../components/PageShell';
import { useLocation } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { isLiveView, liveViews, useStore } from '../desk/modules';
import { HeldRowsBanner } from '../positions/PositionsPage';
import { DailyStopPanel, RegimePanel, useDailyStop } from '../dashboard/DashboardPage';
import { StrategyBudgetPanel } from '../bots/StrategyBudgetPanel';
import { budgetFigures } from '../bots/strategyErrors';
import { KpiGrid, KpiTile, Meter } from '../widgets/widgets';
import * as cmd from '../lib/commands';
import { EmergencyPanel, ExposurePanel, LiveGatePanel, OpenRiskSection, PhoneCard, signalKinds } from './Controls';
import { LevelPanel, LevelTable } from './Level';
import { PortfolioSection, ReplaySection, StressCard } from './Portfolio';
import { ForeignTradesPanel, ReadinessPanel } from './Readiness';
import { isSection, sectionIcons, sectionIds, summaryFigures, worstCheck, type SectionId } from './model';

const anchor = (id: SectionId) => `risk-${id}`;

function scrollToSection(id: SectionId) {
  document.getElementById(anchor(id))?.scrollIntoView({ block: 'start' });
}

function Anchored({ id, children }: { id: SectionId; children: ReactNode }) {
  return (
    <div id={anchor(id)} className="vq-risk-section vq-scrollanchor">
      {children}
    </div>
  );
}

function useSectionStatus(): (id: SectionId) => NavStatus | null {
  const { t, locale } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const views = useStore(liveViews);
  const { balance, pct, today } = useDailyStop();
  const sum = summaryFigures(s, balance, pct, today);
  const worst = worstCheck(d.riskView.snapshot);
  const risk = d.strategy.risk;
  return (id) => {
    switch (id) {
      case 'summary':
        if (!d.desk.loaded) return null;
        return { text: sum.atStops === null ? t('safety.nav.noPositions') : t('safety.nav.atStops', { value: formatSigned(sum.atStops, locale, 2) }) };
      case 'preflight':
        return (d.foreignFill?.alarms.length ?? 0) > 0 ? { text: t('safety.nav.foreign'), attention: true } : null;
      case 'portfolio':
        if (!d.riskView.snapshot) return null;
        return worst === null ? { text: t('riskview.empty') } : { text: t(`riskview.nav.${worst}`), attention: worst === 'danger' };
      case 'level':
        return d.risk.state?.limits ? { text: t(`risk.levels.${d.risk.state.limits.level}`, { defaultValue: d.risk.state.limits.level }) } : null;
      case 'open':
        return d.desk.loaded ? { text: t('safety.nav.positions', { count: s.openPositions.length }) } : null;
      case 'killSwitch':
        return d.desk.loaded ? { text: t(s.killSwitchTripped ? 'safety.killSwitch.tripped' : 'safety.killSwitch.ok'), attention: s.killSwitchTripped } : null;
      case 'regime':
        return d.desk.loaded ? { text: t(`safety.nav.regime.${s.btcRegime}`), attention: s.btcRegime !== 'normal' } : null;
      case 'live': {
        if (!d.desk.loaded) return null;
        const count = signalKinds.filter((k) => s[k]?.live === true).length + views.filter(isLiveView).length;
        return { text: t('safety.nav.live', { count }), attention: count > 0 };
      }
      case 'strategy':
        return risk
          ? { text: t('safety.nav.budget', { reserved: formatNumber(typeof risk.reservedBudget === 'number' ? risk.reservedBudget : 0, locale, { maximumFractionDigits: 0 }) }), attention: risk.tripped === true }
          : null;
      default:
        return null;
    }
  };
}

function SectionNav() {
  const { t } = useI18n();
  const statusOf = useSectionStatus();
  return (
    <nav className="vq-setnav" aria-label={t('safety.sections')}>
      {sectionIds.map((id) => (
        <SetNavItem key={id} icon={sectionIcons[id]} label={t(`safety.section.${id}`)} status={statusOf(id)} onClick={() => scrollToSection(id)} />
      ))}
    </nav>
  );
}

function UnreadableBanner() {
  const { t } = useI18n();
  const d = useDesk();
  const r = d.risk.state;
  const [acting, track] = useRunning<'keep'>();
  if (!r || r.configUnreadable === undefined || r.configUnreadable === null) return null;
  const file = String(r.configUnreadable);
  return (
    <div className="vq-banner" data-tone="danger" role="alert">
      <p>{file ? t('safety.unreadable', { file }) : t('safety.unreadableNoFile')}</p>
      <Button
        variant="danger"
        size="sm"
        disabled={d.risk.busy || !r.limits}
        busy={acting === 'keep'}
        onClick={() => void track('keep', d.risk.apply(() => cmd.risk_set_level(r.limits!.level)))}
      >
        {t('safety.keepSettings')}
      </Button>
    </div>
  );
}

function SummaryTiles() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const { balance, pct, today } = useDailyStop();
  const f = summaryFigures(s, balance, pct, today);
  const money = (x: number) => formatUsdt(x, locale);
  const strat = d.strategy.risk;
  const b = strat ? budgetFigures(strat) : null;
  const reserved = typeof strat?.reservedBudget === 'number' ? strat.reservedBudget : 0;
  const tripped = strat?.tripped === true;
  const breakerLeft = b ? Math.max(0, b.breakerAmount - Math.max(0, b.drop)) : null;
  const loaded = d.desk.loaded;
  const dailyDown = s.killSwitchTripped || f.wouldTrip;
  return (
    <section aria-label={t('safety.summary.label')}>
      <h2 className="vq-section-title">{t('safety.summary.label')}</h2>
      <KpiGrid count={5}>
        <KpiTile
          label={t('safety.summary.atStops')}
          value={!loaded ? null : f.atStops === null ? DASH : formatSignedUsdt(f.atStops, locale)}
          tone={f.atStops === null ? undefined : toneOf(f.atStops)}
          note={!loaded ? undefined : f.atStops === null ? t('safety.summary.noPositions') : t('safety.summary.atStopsNote', { count: f.positions, pct: formatNumber(f.atStopsPctOfBalance ?? 0, locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) })}
        />
        <KpiTile
          label={t('safety.summary.dailyLeft')}
          value={!loaded || f.left === null ? null : s.killSwitchTripped ? DASH : money(f.left)}
          tone={dailyDown ? 'down' : undefined}
          note={
            !loaded || f.limit === null ? undefined : (
              <>
                <Meter fraction={f.limit > 0 ? Math.min(1, (f.used ?? 0) / f.limit) : 0} label={t('safety.summary.dailyMeter')} />
                {s.killSwitchTripped
                  ? t('safety.summary.tripped')
                  : f.atStops === null
                    ? t('safety.summary.limit', { limit: money(f.limit) })
                    : t(f.wouldTrip ? 'safety.summary.wouldTrip' : 'safety.summary.roomForStops')}
              </>
            )
          }
        />
        <KpiTile
          label={t('safety.summary.capital')}
          value={loaded ? money(f.capital) : null}
          note={loaded && balance ? t('safety.summary.ofBalance', { pct: formatNumber((f.capital / balance) * 100, locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) }) : undefined}
        />
        <KpiTile
          label={t('safety.summary.strategyBudget')}
          value={b ? money(reserved) : null}
          note={
            b ? (
              <>
                <Meter fraction={b.capAmount > 0 ? Math.min(1, reserved / b.capAmount) : 0} label={t('safety.summary.budgetMeter')} />
                {t('safety.summary.budgetNote', { cap: money(b.capAmount), free: money(b.free) })}
              </>
            ) : undefined
          }
        />
        <KpiTile
          label={t('safety.summary.breakerLeft')}
          value={b ? (tripped ? DASH : money(breakerLeft ?? 0)) : null}
          tone={tripped ? 'down' : undefined}
          note={
            b ? (
              <>
                {b.meter !== null && <Meter fraction={b.meter} label={t('strategy.risk.breakerMeter')} />}
                {tripped
                  ? t('strategy.risk.rearmNote')
                  : t('safety.summary.breakerNote', { limit: money(b.breakerAmount), bots: typeof strat?.breakerBots === 'number' ? strat.breakerBots : 0 })}
              </>
            ) : undefined
          }
        />
      </KpiGrid>
    </section>
  );
}

export function RiskPage() {
  const { t } = useI18n();
  const { route } = useLocation();
  const wanted = route.query.get('s');

  useEffect(() => {
    if (!isSection(wanted)) return;
    // Sections above fill in as their reads answer: keep the wanted one at the top while the page settles,
    // until the user moves the page or two seconds have passed.
    const target = document.getElementById(anchor(wanted));
    const frame = requestAnimationFrame(() => scrollToSection(wanted));
    const content = target?.parentElement;
    const ro = typeof ResizeObserver === 'undefined' || !content ? null : new ResizeObserver(() => scrollToSection(wanted));
    if (ro && content) ro.observe(content);
    const release = () => ro?.disconnect();
    const timer = setTimeout(release, 2000);
    const opts = { capture: true, passive: true } as const;
    for (const e of ['wheel', 'pointerdown', 'keydown']) window.addEventListener(e, release, opts);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      release();
      for (const e of ['wheel', 'pointerdown', 'keydown']) window.removeEventListener(e, release, opts);
    };
  }, [wanted]);

  const right = (
    <>
      <StressCard />
      <PhoneCard />
      <ExposurePanel />
    </>
  );

  return (
    <PageShell
      title={t('nav.risk')}
      crumbs={[{ label: t('nav.groups.control') }]}
      left={<SectionNav />}
      leftLabel={t('safety.sections')}
      right={right}
    >
      <div className="vq-setcol vq-riskpage">
        <HeldRowsBanner />
        <UnreadableBanner />
        <Anchored id="summary">
          <SummaryTiles />
        </Anchored>
        <Anchored id="preflight">
          <ReadinessPanel />
          <ForeignTradesPanel />
        </Anchored>
        <Anchored id="portfolio">
          <PortfolioSection />
        </Anchored>
        <Anchored id="replay">
          <ReplaySection />
        </Anchored>
        <Anchored id="level">
          <LevelPanel />
          <LevelTable />
        </Anchored>
        <Anchored id="open">
          <OpenRiskSection />
        </Anchored>
        <div className="vq-cols-2">
          <Anchored id="killSwitch">
            <DailyStopPanel />
          </Anchored>
          <Anchored id="regime">
            <RegimePanel />
          </Anchored>
        </div>
        <Anchored id="live">
          <LiveGatePanel />
        </Anchored>
        <Anchored id="emergency">
          <EmergencyPanel />
        </Anchored>
        <Anchored id="strategy">
          <StrategyBudgetPanel />
        </Anchored>
      </div>
    </PageShell>
  );
}

