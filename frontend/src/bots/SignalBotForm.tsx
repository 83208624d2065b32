// Settings of one signal bot: "Start" saves and starts; a live futures bot goes through the arming flow.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { formatFixed, formatNumber, formatUsdt } from '../i18n/format';
import { Button, Chip, Panel } from '../components/controls';
import { useRunning } from '../components/useRunning';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { formatLocaleNumber, parseLocaleNumber } from '../lib/numbers';
import type { BotConfigIn, BotConfigLike, ExchangeEntry } from '../lib/commands';
import { NumberTextField, ReadOnlyField, SegmentedControl, SegmentedField } from '../widgets/fields';
import { DataTable } from '../widgets/DataTable';
import { TrendBanner } from './BotWidgets';
import { LiveModeCard, type LiveControl } from './LiveMode';
import { startAction } from './live';
import { isLiveConfig } from './model';
import {
  buildConfig, derive, EXCHANGE_MINIMUM_USDT, initialState, SCORE_AUC, maxLossEffect, RISK_MAX, RISK_MIN, workedExample, type FormContext,
  type FormState,
} from './signalForm';
import { TakeProfitEditor } from './TakeProfitEditor';
import { SetupPicker } from './SetupPicker';

export interface SignalBotFormProps {
  kind: 'futures' | 'spot' | 'pump';
  saved: BotConfigLike | null;
  running: boolean;
  busy: boolean;
  disabled: boolean;
  exchangeLocked: boolean;
  startBlockText: string | null;
  maxLeverage: number;
  cap: number | null | undefined;
  levelMaxPositions: number | null;
  exchanges: ExchangeEntry[];
  live: LiveControl;
  onStart: (config: BotConfigIn) => Promise<void>;
  onStop: () => Promise<void>;
}

export function SignalBotForm(p: SignalBotFormProps) {
  const { t, locale, errorMessage } = useI18n();
  const d = useDesk();
  const offered = p.exchanges.filter((e) => p.kind === 'spot' || e.supportsFutures);
  const [defaults, setDefaults] = useState<BotConfigLike | null>(null);
  const [defaultsError, setDefaultsError] = useState<string | null>(null);
  const [form, setForm] = useState<FormState | null>(null);
  const loadedSaved = useRef(false);
  const [chosen, setChosen] = useState<'paper' | 'live'>(isLiveConfig(p.saved) ? 'live' : 'paper');
  const [acting, track] = useRunning<'start' | 'stop'>();
  const fmt = (n: number) => formatLocaleNumber(n, locale);

  const exchangeForDefaults = form?.exchange || p.saved?.exchangeId || 'binance';
  const loadDefaults = () => {
    setDefaultsError(null);
    cmd.bot_default_config(p.kind, exchangeForDefaults).then(
      setDefaults,
      (e) => setDefaultsError(errorMessage(e, t('bots.defaultsFailed'))),
    );
  };
  useEffect(loadDefaults, []);

  // The saved configuration is loaded the first time it is present, and never again while the form is open.
  useEffect(() => {
    if (p.saved && !loadedSaved.current) {
      loadedSaved.current = true;
      setForm(initialState(p.saved, defaults, fmt));
    } else if (!p.saved && !form && defaults) setForm(initialState(null, defaults, fmt));
  }, [p.saved, defaults]);
  // A risk text still empty when the defaults arrive takes their value.
  useEffect(() => {
    const risk = defaults?.riskPerTradePct;
    if (typeof risk === 'number') setForm((f) => (f && f.riskPct === '' ? { ...f, riskPct: fmt(risk) } : f));
  }, [defaults]);

  const ctx: FormContext = useMemo(
    () => ({
      kind: p.kind, locale, maxLeverage: p.maxLeverage, cap: p.cap,
      defaultsAgeMin: typeof defaults?.maxSignalAgeMin === 'number' ? defaults.maxSignalAgeMin : null,
      loaded: Boolean(defaults || p.saved), exchanges: offered.map((e) => e.id),
    }),
    [p.kind, locale, p.maxLeverage, p.cap, defaults, p.saved, offered.length],
  );

  const banner = defaultsError && (
    <div className="vq-banner" data-tone="danger" role="alert">
      <span>{defaultsError}</span>
      <Button variant="secondary" size="sm" onClick={loadDefaults}>
        {t('common.retry')}
      </Button>
    </div>
  );
  if (!form) return <>{banner ?? <p className="vq-muted">{t('workspace.loading')}</p>}</>;

  const set = (patch: Partial<FormState>) => setForm({ ...form, ...patch });
  const v = derive(form, ctx);
  const locked = p.running || p.busy;
  const config = v.savable ? buildConfig(form, ctx) : null;
  const futuresKind = p.kind !== 'spot';
  const action = startAction(p.saved, chosen, config);
  const maxLoss = parseLocaleNumber(form.maxLoss, locale);
  const effect = maxLossEffect(maxLoss, p.kind, form.sizing, v.leverage, form.sizing === 'risk' ? v.riskForExample : 0);
  const pct = (x: number, n: number) => formatNumber(x, locale, { minimumFractionDigits: n, maximumFractionDigits: n });
  const effectText = effect && {
    fixed: () => t('bots.maxLoss.fixed', { move: `${pct((effect as { move: number }).move, 2)}%` }),
    immediate: () => t('bots.maxLoss.immediate', { leverage: v.leverage }),
    riskInert: () => t('bots.maxLoss.riskInert', { risk: formatNumber(v.riskForExample, locale, { maximumFractionDigits: 2 }) }),
    riskActive: () => t('bots.maxLoss.riskActive', { share: `${pct((effect as { share: number }).share, 0)}%` }),
  }[effect.key]();
  const capText = typeof p.cap === 'number' ? formatUsdt(p.cap, locale) : '';
  const capitalHint =
    v.capital > 0 && v.capital < EXCHANGE_MINIMUM_USDT ? t('bots.capitalBelowMinimum') : typeof p.cap === 'number' && p.cap > 0 ? t('bots.capitalCapHint', { cap: capText }) : undefined;
  const mpTyped = parseLocaleNumber(form.maxPositions, locale);
  const levelMax = p.levelMaxPositions;
  const mpHint =
    levelMax == null ? undefined : Number.isFinite(mpTyped) && mpTyped > levelMax ? t('bots.maxPositionsAboveLevel', { max: levelMax }) : t('bots.maxPositionsLevelHint', { max: levelMax });
  const rMin = pct(RISK_MIN, 1);
  const rMax = pct(RISK_MAX, 1);
  const example = form.sizing === 'risk' ? workedExample(v.capital, v.leverage, v.riskForExample) : [];
  const startDisabled = p.busy || p.disabled || !v.savable || action === 'toPaper';
  const exchangeSelectDisabled = p.running || p.busy || p.exchangeLocked || offered.length === 0;

  const start = () => {
    if (!config) return;
    if (action === 'confirmLive') void p.live.arm(config);
    else void track('start', p.onStart(config));
  };

  return (
    <div className="vq-botform">
      {banner}
      {p.kind === 'futures' ? (
        <LiveModeCard kind={p.kind} chosen={chosen} setChosen={setChosen} control={p.live} />
      ) : (
        <Panel title={t('liveMode.label')} aside={<Chip tone="paper">{t('states.paper')}</Chip>}>
          <SegmentedControl
            label={t('liveMode.label')}
            size="sm"
            value="paper"
            onChange={() => {}}
            options={[
              { value: 'paper', label: t('liveMode.paper') },
              { value: 'live', label: t('liveMode.live'), disabled: true, reason: t('liveMode.blockers.futuresOnly') },
            ]}
          />
        </Panel>
      )}
      <Panel title={t('bots.card.bot')}>
        <div className="vq-botform__grid">
          <div className="vq-field">
            <label className="vq-field__label" htmlFor={`ex-${p.kind}`}>
              {t('bots.exchange')}
            </label>
            <select id={`ex-${p.kind}`} className="vq-field__input" value={v.exchange} disabled={exchangeSelectDisabled} onChange={(e) => set({ exchange: e.target.value })}>
              {offered.map((e) => (
                <option key={e.id} value={e.id}>
                  {e.name}
                </option>
              ))}
            </select>
            {p.exchangeLocked && <div className="vq-field__hint">{t('bots.exchangeLocked')}</div>}
          </div>
          <NumberTextField label={t('bots.capital')} value={form.capital} onChange={(c) => set({ capital: c })} unit="USDT" disabled={locked} hint={capitalHint} error={v.capitalAboveCap ? t('bots.capitalAboveCap', { cap: capText }) : undefined} />
          <NumberTextField label={t('bots.maxPositions')} integer value={form.maxPositions} onChange={(c) => set({ maxPositions: c })} disabled={locked} hint={mpHint} />
          {futuresKind && (
            <NumberTextField
              label={form.sizing === 'risk' ? t('bots.leverageCapLabel', { max: p.maxLeverage }) : t('bots.leverage', { max: p.maxLeverage })}
              integer
              unit="x"
              value={form.leverage}
              onChange={(c) => set({ leverage: c })}
              disabled={locked}
              hint={form.sizing === 'risk' ? t('bots.leverageCapHint') : undefined}
            />
          )}
          <ReadOnlyField label={t('bots.exposure')} value={formatUsdt(v.exposure, locale)} />
          <SegmentedField
            label={t('bots.sizing.title')}
            value={form.sizing}
            onChange={(s) => set({ sizing: s as 'risk' | 'fixed' })}
            disabled={locked}
            options={[
              { value: 'risk', label: t('bots.sizing.risk') },
              { value: 'fixed', label: t('bots.sizing.fixed') },
            ]}
          />
          {form.sizing === 'risk' && (
            <NumberTextField
              label={t('bots.sizing.riskPct')}
              unit="%"
              value={form.riskPct}
              onChange={(c) => set({ riskPct: c })}
              disabled={locked}
              hint={t('bots.sizing.riskPctHint', { min: rMin, max: rMax })}
              error={v.riskOutOfRange ? t('bots.sizing.riskPctOutOfRange', { min: rMin, max: rMax }) : undefined}
            />
          )}
        </div>
        {form.sizing === 'risk' && (
          <div className="vq-botform__example">
            <div className="vq-section-title">{t('bots.sizing.exampleTitle')}</div>
            <DataTable
              label={t('bots.sizing.exampleTitle')}
              compact
              rows={example}
              rowKey={(r) => String(r.stopPct)}
              columns={[
                { id: 'sl', header: t('table.sl'), numeric: true, cell: (r) => `${r.stopPct}%` },
                { id: 'notional', header: t('table.notional'), numeric: true, cell: (r) => formatNumber(r.notional, locale, { maximumFractionDigits: 0 }) },
                {
                  id: 'lev', header: t('table.leverage'), numeric: true,
                  cell: (r) => (
                    <>
                      {pct(r.leverage, 2)}x{' '}
                      {r.capped && <Chip tone="warn" tip={t('bots.sizing.cappedNote')}>{t('bots.position.riskCappedBadge')}</Chip>}
                    </>
                  ),
                },
                { id: 'pnl', header: t('table.pnlUsdt'), numeric: true, tone: () => 'down', cell: (r) => `−${pct(r.loss, 2)}` },
                { id: 'pnlPct', header: t('table.pnlPct'), numeric: true, tone: () => 'down', cell: (r) => `−${pct(r.lossPct, 2)}%` },
              ]}
            />
          </div>
        )}
      </Panel>
      <Panel title={t('bots.tp.title')}>
        <TakeProfitEditor form={form} set={set} locked={locked} kind={p.kind} exchangeId={v.exchange} whitelist={v.symbols} />
      </Panel>
      <Panel title={t('bots.signalFilter')}>
        <TrendBanner long={form.direction !== 'short'} short={futuresKind && form.direction !== 'long'} />
        <div className="vq-botform__grid">
          <NumberTextField
            label={t('bots.maxSignalAge')}
            unit="h"
            value={form.ageHours}
            placeholder={typeof defaults?.maxSignalAgeMin === 'number' ? fmt(defaults.maxSignalAgeMin / 60) : undefined}
            onChange={(c) => set({ ageHours: c })}
            disabled={locked}
            hint={t('bots.maxSignalAgeHint')}
          />
          <NumberTextField label={t('bots.minConfidence')} unit="%" placeholder="0" value={form.minScore} onChange={(c) => set({ minScore: c })} disabled={locked} hint={t('bots.minConfidenceHint', { auc: formatFixed(SCORE_AUC, locale, 3) })} />
          <SegmentedField
            label={t('bots.direction')}
            value={p.kind === 'spot' ? 'long' : form.direction}
            onChange={(s) => set({ direction: s as FormState['direction'] })}
            disabled={locked || p.kind === 'spot'}
            options={[
              { value: 'all', label: t('bots.dir.all') },
              { value: 'long', label: t('bots.dir.long') },
              { value: 'short', label: t('bots.dir.short'), disabled: p.kind === 'spot', reason: t('bots.skipReasons.spotLongOnly') },
            ]}
          />
          <NumberTextField
            label={t('bots.maxLossPct')}
            unit="%"
            value={form.maxLoss}
            onChange={(c) => set({ maxLoss: c })}
            disabled={locked}
            hint={effectText ? `${t('bots.maxLossPctHint')} · ${effectText}` : t('bots.maxLossPctHint')}
          />
          <TextInput label={t('bots.symbolWhitelist')} placeholder="BTCUSDT, ETHUSDT" hint={t('bots.symbolWhitelistHint')} value={form.symbols} onChange={(c) => set({ symbols: c })} disabled={locked} />
          <TextInput label={t('bots.engineWhitelist')} placeholder="fvg, ob, msb" hint={t('bots.engineWhitelistHint')} value={form.engines} onChange={(c) => set({ engines: c })} disabled={locked} />
        </div>
        <SetupPicker selected={form.combos} onChange={(c) => set({ combos: c })} locked={locked} />
        <p className="vq-muted">{t('bots.filtersApplyPending')}</p>
      </Panel>
      <div className="vq-toolbar">
        {p.running ? (
          <Button variant="secondary" disabled={p.busy} busy={acting === 'stop'} onClick={() => void track('stop', p.onStop())}>
            {t('bots.stop')}
          </Button>
        ) : (
          <Button
            variant={action === 'confirmLive' ? 'danger' : 'primary'}
            disabled={startDisabled}
            busy={acting === 'start'}
            disabledReason={p.disabled && p.startBlockText ? p.startBlockText : undefined}
            onClick={start}
          >
            {action === 'confirmLive' ? t(d.desk.loaded && d.desk.status.binanceIsProduction === false ? 'liveMode.startTestnet' : 'liveMode.startLive') : t('bots.start')}
          </Button>
        )}
      </div>
    </div>
  );
}

function TextInput({ label, value, onChange, placeholder, hint, disabled }: { label: string; value: string; onChange: (v: string) => void; placeholder?: string; hint?: string; disabled?: boolean }) {
  const id = useId();
  return (
    <div className="vq-field">
      <label className="vq-field__label" htmlFor={id}>
        {label}
      </label>
      <input id={id} className="vq-field__input" value={value} placeholder={placeholder} disabled={disabled} onChange={(e) => onChange(e.target.value)} />
      {hint && <div className="vq-field__hint">{hint}</div>}
    </div>
  );
}
