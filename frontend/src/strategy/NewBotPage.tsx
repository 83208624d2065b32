// The chooser for a new bot of any type: paper and real money, one card per type, and what to check first.
import type { ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatSignedPercent } from '../i18n/format';
import { Button, Chip, FactList, InfoTip, LiveBadge, Panel, PaperBadge, type Fact } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { navigate } from '../router/router';
import { exchangeName, useDesk } from '../desk/DeskProvider';
import { budgetFigures } from '../bots/strategyErrors';
import { isLiveConfig, signalKinds } from '../bots/model';
import { useLiveSet } from '../bots/StrategyTable';
import { botsText, firstProven, presetCounts, venuesPending, type BotCount } from './chooser';
import { presetName, testSplit } from './presets';
import { usePresets } from './PresetWidgets';

type BotType = 'signal' | 'dca' | 'grid' | 'tradingview' | 'pine';
const TYPES: { type: BotType; suits: string; markets: string[] }[] = [
  { type: 'signal', suits: 'signal', markets: ['Spot', 'Futures'] },
  { type: 'dca', suits: 'trend', markets: ['Spot', 'Futures'] },
  { type: 'grid', suits: 'range', markets: ['Spot', 'Futures'] },
  { type: 'tradingview', suits: 'tradingview', markets: ['Futures'] },
  { type: 'pine', suits: 'pine', markets: ['Futures'] },
];
const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

export function NewBotPage() {
  const { t, locale, exists } = useI18n();
  const d = useDesk();
  const { presets } = usePresets();
  const { live } = useLiveSet();
  const s = d.desk.status;
  const loaded = d.desk.loaded;
  const venues = s.liveVenues ?? ['binance'];
  const venueNames = venues.map((v) => exchangeName(d.catalog.exchanges, v)).join(', ') || '—';
  const pending = venuesPending(venues);
  const realText = !loaded ? '—' : venues.length > 0 ? t('botCreate.realFutures', { venues: venueNames }) : t('botCreate.ready.noVenue');
  const strategyKnown = d.strategy.risk !== null || d.strategy.bots.length > 0;

  const count = (type: BotType): BotCount | null => {
    if (type === 'dca' || type === 'grid') {
      if (!strategyKnown) return null;
      const own = d.strategy.bots.filter((b) => b.kind === type);
      return {
        total: own.length,
        running: own.filter((b) => b.acceptingNewCycles === true && b.runState !== 'dead').length,
        live: own.filter((b) => live.has(b.id)).length,
      };
    }
    if (!loaded) return null;
    if (type === 'signal') {
      const cfgs = signalKinds.map((k) => ({ k, c: s[k] })).filter((x) => x.c);
      return { total: cfgs.length, running: cfgs.filter((x) => s[`${x.k}Running`] === true).length, live: cfgs.filter((x) => isLiveConfig(x.c)).length };
    }
    const c = type === 'tradingview' ? s.tradingview : s.pine;
    const run = type === 'tradingview' ? s.tradingviewRunning : s.pineRunning;
    return { total: c ? 1 : 0, running: c && run ? 1 : 0, live: c && isLiveConfig(c) ? 1 : 0 };
  };

  const card = (type: BotType, suits: string, markets: string[]) => {
    const c = count(type);
    const strategy = type === 'dca' || type === 'grid';
    let presetsValue: ReactNode;
    let presetsTone: string | undefined;
    let evidence: ReactNode;
    let evidenceTone: string | undefined;
    let buttons: ReactNode;
    const proven = strategy && presets ? firstProven(presets, type) : undefined;
    if (strategy) {
      if (!presets) {
        presetsValue = '—';
        evidence = '—';
      } else {
        const n = presetCounts(presets, type);
        presetsValue =
          n.proven + n.experimental === 0
            ? t('botCreate.templatesNone')
            : [n.proven ? t('botCreate.templatesProven', { n: n.proven }) : '', n.experimental ? t('botCreate.templatesExperimental', { n: n.experimental }) : '']
                .filter(Boolean)
                .join(' · ');
        presetsTone = n.proven === 0 ? 'warn' : undefined;
        const split = proven ? testSplit(proven) : undefined;
        if (proven && split) {
          evidence = (
            <>
              {t('botCreate.evidenceProven', {
                name: presetName(proven, t, exists),
                mean: formatSignedPercent(split.meanPerBotMonthPct, locale, 2),
                lo: formatSignedPercent(split.ci95LowPct, locale, 2),
                hi: formatSignedPercent(split.ci95HighPct, locale, 2),
                dd: formatSignedPercent(proven.history.testWorstBotDrawdownPct, locale, 1),
              })}{' '}
              <InfoTip label={t('botCreate.evidence')} content={t('botCreate.evidenceInfo')} />
            </>
          );
        } else {
          evidence = t('botCreate.evidenceNone');
          evidenceTone = 'warn';
        }
      }
      buttons = (
        <>
          {proven && (
            <Button size="sm" onClick={() => navigate(`/bots/${type}/new?preset=${encodeURIComponent(proven.id)}`)}>
              {t('botCreate.startProven', { name: presetName(proven, t, exists) })}
            </Button>
          )}
          <Button variant="secondary" size="sm" onClick={() => navigate(`/presets?type=${type}`)}>
            {t('botCreate.fromTemplate')}
          </Button>
          <Button variant="ghost" size="sm" onClick={() => navigate(`/bots/${type}/new`)}>
            {t('botCreate.blank')}
          </Button>
        </>
      );
    } else {
      const which = type === 'signal' ? 'Signal' : type === 'tradingview' ? 'Tradingview' : 'Pine';
      presetsValue = <span className="vq-muted">{t(`botCreate.templates${which}`)}</span>;
      evidence = <span className="vq-muted">{t(`botCreate.evidence${which}`)}</span>;
      const path = type === 'signal' ? '/bots/signal' : `/bots/${type}`;
      buttons = (
        <Button variant="secondary" size="sm" onClick={() => navigate(path)}>
          {t(type === 'signal' ? 'botCreate.openSignal' : type === 'tradingview' ? 'botCreate.openTradingview' : 'botCreate.openPine')}
        </Button>
      );
    }
    const facts: Fact[] = [
      { label: t('botCreate.suitsLabel'), value: t(`botCreate.suits.${suits}`) },
      { label: t('botCreate.yours'), value: c ? botsText(c, t) : '—' },
      { label: t('botCreate.templates'), value: presetsValue, tone: presetsTone },
      { label: t('botCreate.realMoney'), value: realText },
    ];
    return (
      <section key={type} className="vq-typecard" aria-label={t(`botCreate.type.${type}`)}>
        <h3>{t(`botCreate.type.${type}`)}</h3>
        <div className="vq-typecard__chips">
          {markets.map((m) => (
            <Chip key={m}>{m}</Chip>
          ))}
        </div>
        <p className="vq-muted">{t(`botCreate.how.${type}`)}</p>
        <FactList facts={facts} />
        <p className="vq-typegrid__how" data-tone={evidenceTone}>
          <strong>{t('botCreate.evidence')}: </strong>
          {evidence}
        </p>
        <div className="vq-toolbar">{buttons}</div>
      </section>
    );
  };

  // Before you start.
  const limits = d.risk.state?.limits;
  const risk = d.strategy.risk;
  const free = risk ? budgetFigures(risk).free : null;
  const keyed = d.keyedExchanges;
  const liveSignal = loaded ? signalKinds.filter((k) => isLiveConfig(s[k])).length : null;
  const liveBots = liveSignal === null ? null : liveSignal + d.strategy.bots.filter((b) => live.has(b.id)).length;
  const levelName = limits ? (exists(`risk.levels.${limits.level}`) ? t(`risk.levels.${limits.level}`) : limits.level) : '';
  const ready: Fact[] = [
    {
      label: t('botCreate.ready.risk'),
      value: limits ? t('botCreate.ready.riskValue', { level: levelName, lev: limits.maxLeverage, pos: limits.maxConcurrentPositions }) : '—',
    },
    {
      label: t('botCreate.ready.budget'),
      value:
        free === null
          ? '—'
          : t('botCreate.ready.budgetValue', {
              free: `${formatNumber(free, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}\u00a0USDT`,
              cap: formatNumber(num(risk?.budgetCapPct), locale, { maximumFractionDigits: 1 }),
            }),
      tone: free !== null && free < 5 ? 'warn' : undefined,
    },
    {
      label: t('botCreate.ready.keys'),
      value: keyed === null ? '—' : keyed.length > 0 ? keyed.map((e) => e.name).join(', ') : <span className="vq-muted">{t('botCreate.ready.keysNone')}</span>,
    },
    { label: t('botCreate.realMoney'), value: realText },
    { label: t('botCreate.ready.liveBots'), value: liveBots === null ? '—' : String(liveBots), tone: liveBots ? 'down' : undefined },
  ];
  const right = (
    <Panel title={t('botCreate.ready.title')}>
      <FactList facts={ready} />
      <div className="vq-toolbar">
        <Link to="/risk" className="vq-link">{t('botCreate.ready.toRisk')}</Link>
        <Link to="/settings?tab=keys" className="vq-link">{t('botCreate.ready.toKeys')}</Link>
      </div>
    </Panel>
  );

  return (
    <PageShell title={t('page.botNew')} crumbs={[{ label: t('nav.groups.bots'), path: '/bots' }]} right={right}>
      <div className="vq-newbot">
        <Panel title={t('botCreate.mode.title')} aside={<PaperBadge />}>
          <div className="vq-newbot__modes">
            <div>
              <p className="vq-newbot__modehead">
                <PaperBadge /> {t('botCreate.mode.paperHead')}
              </p>
              <p className="vq-muted">{t('botCreate.mode.paperBody')}</p>
            </div>
            <div>
              <p className="vq-newbot__modehead">
                <LiveBadge /> {t('botCreate.mode.realHead')}
              </p>
              <p className="vq-muted">{t('botCreate.mode.realBody', { venues: venueNames })}</p>
              <ol className="vq-newbot__steps">
                <li>
                  {t('botCreate.mode.step1')} <Link to="/settings?tab=keys" className="vq-link">{t('botCreate.ready.toKeys')}</Link>
                </li>
                <li>
                  {t('botCreate.mode.step2')} <Link to="/risk?s=preflight" className="vq-link">{t('botCreate.mode.preflight')}</Link>
                </li>
                <li>{t('botCreate.mode.step3')}</li>
                <li>{t('botCreate.mode.step4')}</li>
              </ol>
              <p className="vq-newbot__fine">
                {pending.length > 0 && <>{t('botCreate.mode.notYet', { venues: pending.join(', ') })} </>}
                <Link to="/guide?s=real-money" className="vq-link">{t('botCreate.mode.guide')}</Link>
              </p>
            </div>
          </div>
        </Panel>
        <div className="vq-typegrid">{TYPES.map((x) => card(x.type, x.suits, x.markets))}</div>
      </div>
    </PageShell>
  );
}
