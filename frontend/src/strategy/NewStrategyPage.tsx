// A new DCA or grid bot from a preset, a copy or the defaults, on paper or with real money.
import { useEffect, useMemo, useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber } from '../i18n/format';
import { Button, Chip, EmptyState, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { PageShell } from '../components/PageShell';
import { Link } from '../router/Link';
import { navigate, useLocation } from '../router/router';
import { exchangeName, useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { call } from '../lib/shell';
import type { LiveTerms } from '../lib/commands';
import { SegmentedControl } from '../widgets/fields';
import { LiveTermsList } from '../bots/LiveMode';
import { strategyErrorText } from '../bots/strategyErrors';
import { WhatIfCard } from '../positions/WhatIfCard';
import { budgetFigures } from '../bots/strategyErrors';
import { fitBudget, type StrategyConfig } from './config';
import { loadStart, liveVenue, readQuery, strategyBlockers, type Loaded } from './newStrategy';
import { StrategyForm, type FormActions, type PreviewState } from './StrategyForm';
import { StrategySummary } from './Summary';

export function NewStrategyPage({ kind }: { kind: 'dca' | 'grid' }) {
  const i18n = useI18n();
  const { t, locale, exists } = i18n;
  const d = useDesk();
  const { route } = useLocation();
  const q = readQuery(route.query);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [minBudget, setMinBudget] = useState<number | null | undefined>(undefined);
  const [start, setStart] = useState<{ config: StrategyConfig; short: boolean } | null>(null);
  const [actions, setActions] = useState<FormActions | null>(null);
  // which header button sent the form, the one shown busy while it saves
  const [submitted, setSubmitted] = useState<'create' | 'start' | null>(null);
  const submitFrom = (which: 'create' | 'start') => {
    setSubmitted(which);
    actions?.submit(which === 'start');
  };
  const [summary, setSummary] = useState<PreviewState | null>(null);
  const [current, setCurrent] = useState<StrategyConfig | null>(null);
  const [chosen, setChosen] = useState<'paper' | 'live'>('paper');
  const [liveAsk, setLiveAsk] = useState<{ terms: LiveTerms; config: StrategyConfig; startAfter: boolean; resolve: (e: string | null) => void } | null>(null);
  const [liveBusy, setLiveBusy] = useState(false);
  const listPath = kind === 'dca' ? '/bots/dca' : '/bots/grid';
  const loadKey = `${kind}|${q.preset ?? ''}|${q.from ?? ''}|${q.symbol ?? ''}`;

  const errorText = (e: unknown) => {
    const s = strategyErrorText(i18n, e, 'botUnknown');
    return s.includes('|') ? s.split('|')[0] : s;
  };

  useEffect(() => {
    let live = true;
    setLoaded(null);
    setStart(null);
    setMinBudget(undefined);
    const botCount = d.strategy.bots.filter((b) => b.kind === kind).length;
    // the budget is fitted to the free amount of now, not of the last poll: the balance, the level or another
    // bot may have changed it a moment ago
    Promise.all([
      loadStart(
        kind,
        q,
        {
          presets: cmd.strategy_presets,
          detail: cmd.strategy_detail,
          defaults: cmd.strategy_default,
          botCount,
        },
        t,
        errorText,
      ),
      d.strategy.refresh().catch(() => {}),
    ]).then(async ([r]) => {
      if (!live) return;
      setLoaded(r);
      if (!r.ok) return;
      let min: number | null = null;
      try {
        min = (await cmd.strategy_validate(r.config)).minBudget ?? null;
      } catch {
        min = null;
      }
      if (live) setMinBudget(min);
    });
    return () => {
      live = false;
    };
  }, [loadKey]);

  // Budget fitting once the strategy risk view is known (or failed to load).
  const risk = d.strategy.risk;
  const riskSettled = risk !== null || d.strategy.loadError !== null;
  useEffect(() => {
    if (!loaded || !loaded.ok || minBudget === undefined || start || !riskSettled) return;
    if (!risk) return setStart({ config: loaded.config, short: false });
    const free = budgetFigures(risk).free;
    const fit = fitBudget(loaded.config.budget, free, minBudget);
    setStart({ config: { ...loaded.config, budget: fit.budget }, short: fit.short });
  }, [loaded, minBudget, riskSettled]);

  // Live: blockers in order; a blocker appearing while live is chosen falls back to paper.
  const status = d.desk.status;
  const creds = d.vault.credentials;
  const venue = liveVenue(status, creds);
  const name = (id: string) => exchangeName(d.catalog.exchanges, id);
  const cfg = current ?? start?.config ?? null;
  const blockers = useMemo(() => (cfg ? strategyBlockers(cfg, status, creds, venue, name) : []), [cfg, status, creds, venue]);
  const blockerText = blockers.map((b) => t(b.key, b.values)).join(' · ');
  useEffect(() => {
    if (chosen === 'live' && blockers.length > 0) setChosen('paper');
  }, [blockers.length, chosen]);

  const finish = async (id: string, startAfter: boolean) => {
    let err: string | null = null;
    if (startAfter) {
      try {
        await cmd.strategy_start(id);
      } catch (e) {
        err = strategyErrorText(i18n, e, 'botUnknown');
      }
    }
    await d.strategy.refresh().catch(() => {});
    navigate(err ? `/bots/${encodeURIComponent(id)}?err=${encodeURIComponent(err)}` : `/bots/${encodeURIComponent(id)}`);
  };

  const submit = async (config: StrategyConfig, startAfter: boolean): Promise<string | null> => {
    if (chosen === 'live') {
      let terms: LiveTerms;
      try {
        terms = await call('strategy_live_terms', { config, venue });
      } catch (e) {
        return rawError(e);
      }
      return new Promise((resolve) => setLiveAsk({ terms, config, startAfter, resolve }));
    }
    let id: string;
    try {
      id = (await cmd.strategy_create(config)).id;
    } catch (e) {
      return rawError(e);
    }
    await finish(id, startAfter);
    return null;
  };

  const confirmLive = async (typed: string) => {
    const ask = liveAsk;
    if (!ask) return;
    setLiveBusy(true);
    let id: string;
    try {
      id = (await call('strategy_create_live', { config: ask.config, confirmation: typed, venue, atRiskUsdt: ask.terms.marginAtRiskUsdt })).id;
    } catch (e) {
      setLiveBusy(false);
      setLiveAsk(null);
      ask.resolve(rawError(e));
      return;
    }
    setLiveBusy(false);
    setLiveAsk(null);
    ask.resolve(null);
    await finish(id, ask.startAfter);
  };

  const title = t(kind === 'dca' ? 'page.dcaNew' : 'page.gridNew');
  const crumbs = [
    { label: t('nav.groups.bots'), path: '/bots' },
    { label: t(kind === 'dca' ? 'nav.dcaBots' : 'nav.gridBots'), path: listPath },
  ];

  if (loaded && !loaded.ok)
    return (
      <PageShell title={title} crumbs={crumbs} single>
        <EmptyState
          tone="error"
          title={loaded.error}
          actions={
            <Button variant="secondary" size="sm" onClick={() => navigate(listPath)}>
              {t(kind === 'dca' ? 'nav.dcaBots' : 'nav.gridBots')}
            </Button>
          }
        />
      </PageShell>
    );
  if (!loaded || !start)
    return (
      <PageShell title={title} crumbs={crumbs} single>
        <p className="vq-muted">{t('workspace.loading')}</p>
      </PageShell>
    );

  const free = risk ? budgetFigures(risk).free : 0;
  const pv = summary?.preview;
  const candidate = pv && !pv.error && pv.referencePrice != null && pv.referencePrice > 0 ? { type: 'strategy' as const, config: summary.config, price: pv.referencePrice } : null;
  const money = (x: number) => formatNumber(x, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  // a minimum the load's check could not give may come from the form's own checks
  const shortMin = minBudget ?? summary?.minBudget ?? null;

  const side = (
    <>
      <StrategySummary state={summary} live={chosen === 'live'} />
      {candidate && <WhatIfCard candidate={candidate} />}
    </>
  );
  const secondary = (
    <Button variant="secondary" onClick={() => navigate(listPath)}>
      {t('states.cancel')}
    </Button>
  );
  // creating stays inline at every width: it is what the user came here for (the Guide's first steps end on it)
  const pinned = (
    <>
      <Button variant="secondary" disabled={!actions?.canStart || actions.saving} busy={actions?.saving && submitted === 'start'} onClick={() => submitFrom('start')}>
        {t('strategy.form.createAndStart')}
      </Button>
      <Button disabled={!actions?.canSave || actions.saving} busy={actions?.saving && submitted === 'create'} onClick={() => submitFrom('create')}>
        {t('strategy.form.create')}
      </Button>
    </>
  );

  return (
    <PageShell title={title} crumbs={crumbs} secondary={secondary} pinned={pinned} right={side}>
      {start.short && (
        <div className="vq-banner" data-tone="warn">
          <span>
            {shortMin != null
              ? t('strategy.form.budgetShort', { min: money(shortMin), free: money(Math.max(0, free)) })
              : t('strategy.form.budgetShortNoMin', { free: money(Math.max(0, free)) })}{' '}
            <Link to="/risk" className="vq-link">
              {t('nav.risk')}
            </Link>
          </span>
        </div>
      )}
      <Panel title={t('liveMode.label')} tone={chosen === 'live' ? 'live' : undefined} aside={chosen === 'live' ? <Chip tone="live">LIVE</Chip> : <Chip tone="paper">{t('liveMode.paper')}</Chip>}>
        <div className="vq-livemode">
          <SegmentedControl
            label={t('liveMode.label')}
            value={chosen}
            onChange={(v) => setChosen(v as 'paper' | 'live')}
            options={[
              { value: 'paper', label: t('liveMode.paper') },
              { value: 'live', label: t('liveMode.live'), disabled: blockers.length > 0, reason: blockerText || undefined },
            ]}
          />
          {chosen === 'paper' && blockers.length > 0 && (
            <div className="vq-livemode__blockers">
              <span className="vq-muted">{t('liveMode.blockersTitle')}</span>
              <ul>
                {blockers.map((b) => (
                  <li key={b.key}>{t(b.key, b.values)}</li>
                ))}
              </ul>
            </div>
          )}
          {chosen === 'live' && <p className="vq-livemode__note">{t('liveMode.strategy.createNote')}</p>}
        </div>
      </Panel>
      <StrategyForm
        key={loadKey}
        kind={kind}
        initial={start.config}
        preset={loaded.preset}
        presets={loaded.presets}
        onSubmit={submit}
        onActions={setActions}
        onPreview={setSummary}
        onState={(c) => setCurrent(c)}
      />
      <ConfirmDialog
        open={liveAsk !== null}
        live
        danger
        word="LIVE"
        busy={liveBusy}
        title={t('liveMode.strategy.createTitle', { name: liveAsk?.config.name ?? '' })}
        body={
          liveAsk && (
            <>
              <LiveTermsList terms={liveAsk.terms} />
              <p>{t('liveMode.strategy.mirrorNote', { symbol: liveAsk.config.symbol })}</p>
            </>
          )
        }
        confirmLabel={t(liveAsk?.startAfter ? 'liveMode.strategy.createStartLive' : 'liveMode.strategy.createLive')}
        onCancel={() => {
          liveAsk?.resolve(null);
          setLiveAsk(null);
        }}
        onConfirm={(w) => void confirmLive(w)}
      />
    </PageShell>
  );

  function rawError(e: unknown): string {
    if (typeof e === 'string') return e;
    const m = typeof e === 'object' && e !== null ? (e as { message?: unknown }).message : undefined;
    return typeof m === 'string' && m !== '' ? m : exists('strategy.errors.storeReadFailed') ? 'storeReadFailed' : String(e);
  }
}
