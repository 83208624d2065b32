// One DCA or grid configuration with the back end's preview, validation and minimum budget beside every field.
// Hosts: the new strategy page, a bot's settings tab and the backtest page (backtest mode).
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice } from '../i18n/format';
import { Button } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Link } from '../router/Link';
import { addLeaveGuard } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { formatLocaleNumber } from '../lib/numbers';
import * as cmd from '../lib/commands';
import type { StrategyBot } from '../lib/commands';
import { CheckField, FieldFrame, ReadOnlyField, SegmentedField, checkNumber } from '../widgets/fields';
import { TrendBanner } from '../bots/BotWidgets';
import { strategyErrorText } from '../bots/strategyErrors';
import {
  absoluteRange, budgetLimits, canonical, followPair, canSave, canStart, defaultBand, defaultSlPct, defaultTrailLimit, fixedSizing, floorKey,
  floorScope, hoursOf, leaveMode, minutesOf, needsLeverageConfirm, overLimit, presetMatches, priceTrigger, setLeaveMode, setMarket,
  setSizing, submitted, withSide, type BudgetFloor, type BudgetLimits, type ConfigError, type DcaParams, type GridParams,
  type LeaveMode, type StopEstimate, type StrategyConfig, type StrategyPreview, type ValidateReply,
} from './config';
import { codeText, orderPresets, presetEvidence, presetKind, presetName, universeText, formatMonth, type StrategyPreset } from './presets';
import { PresetEvidenceChip, usePresetsLive } from './PresetWidgets';
import { LevelTable, LadderTable } from './PreviewTables';
import { GridSuggest } from './GridSuggest';

export type FormMode = 'bot' | 'backtest';

export interface FormActions {
  canSave: boolean;
  canStart: boolean;
  saving: boolean;
  submit: (startAfter: boolean) => void;
}

export interface StrategyFormProps {
  kind: 'dca' | 'grid';
  initial: StrategyConfig;
  bot?: StrategyBot;
  preset?: StrategyPreset | null;
  presets?: StrategyPreset[] | null;
  mode?: FormMode;
  onSubmit?: (config: StrategyConfig, startAfter: boolean) => Promise<string | null>;
  onCancel?: () => void;
  onPreview?: (s: PreviewState) => void;
  onDirty?: (dirty: boolean) => void;
  onState?: (config: StrategyConfig, valid: boolean) => void;
  onActions?: (a: FormActions) => void;
}

export interface PreviewState {
  preview: StrategyPreview | null;
  error: string | null;
  config: StrategyConfig;
  free: number | null;
  minBudget: number | null;
  /** The live minimum budget that the budget hint shows, when it shows one. */
  liveMinBudget: number | null;
}

type Floor = { status: 'loading' } | { status: 'ready'; floor: BudgetFloor } | { status: 'failed' };

/** The live minimum budget, when it is above the paper one and the budget hint shows it. */
function shownLiveMin(f: BudgetFloor): number | null {
  if (f.symbolRules === 'notApplicable' || f.symbolRules === 'unavailable') return null;
  if (f.symbolMinOrder == null || f.symbolMinOrder <= (f.minOrder ?? 0) + 1e-9 || f.liveMinBudget == null) return null;
  return f.minBudget === null || f.liveMinBudget > f.minBudget + 0.005 ? f.liveMinBudget : null;
}

const WIRE = { u8: 255, u16: 65535, u32: 4294967295 } as const;

/** Fields at which a validation answer is shown; others only in the summary. */
export const shownFields = new Set([
  'name', 'exchangeId', 'side', 'symbol', 'budget', 'leverage', 'baseOrder', 'safetyOrder', 'baseWeight', 'safetyWeight', 'maxSo',
  'soStepPct', 'stepScale', 'volumeScale', 'tpPct', 'trailingPct', 'slPct', 'maxDurationMin', 'range', 'nGrids', 'stopOutPct',
  'trailingUp', 'trailUpLimit', 'takeProfitPct', 'start', 'restart', 'maxCycles', 'priceBand', 'maxDrawdownPct',
]);

const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
const isRunning = (b?: StrategyBot) => !!b && b.acceptingNewCycles === true && b.runState !== 'dead';

/** A number typed as text; an invalid text marks the field and leaves the config alone. */
function Num(p: {
  id: string;
  label: ReactNode;
  value: number | null | undefined;
  onValue: (n: number) => void;
  setInvalid: (id: string, bad: boolean) => void;
  integer?: boolean;
  max?: number;
  unit?: string;
  hint?: ReactNode;
  error?: ReactNode;
  action?: ReactNode;
  disabled?: boolean;
  placeholder?: string;
  emptyText?: string;
  invalidSuffix?: string;
}) {
  const { t, locale } = useI18n();
  const id = useId();
  const [text, setText] = useState(() => (p.value == null ? '' : formatLocaleNumber(p.value, locale)));
  const [bad, setBad] = useState(false);
  const mark = useRef(p.setInvalid);
  mark.current = p.setInvalid;
  useEffect(() => {
    if (p.value == null) return;
    if (checkNumber(text, locale, Boolean(p.integer), p.max) !== p.value) {
      setText(formatLocaleNumber(p.value, locale));
      setBad(false);
      mark.current(p.id, false);
    }
    // only an outside change of the value rewrites the text
  }, [p.value]);
  useEffect(() => () => mark.current(p.id, false), []);
  const change = (s: string) => {
    setText(s);
    const n = checkNumber(s, locale, Boolean(p.integer), p.max);
    setBad(n === null);
    mark.current(p.id, n === null);
    if (n !== null) p.onValue(n);
  };
  const own = bad ? (text.trim() === '' && p.emptyText ? p.emptyText : `${t('strategy.form.notANumber')}${p.invalidSuffix ?? ''}`) : null;
  return (
    <FieldFrame label={p.label} id={id} hint={p.hint} error={own ?? p.error} action={p.action}>
      <div className="vq-sfield" data-invalid={own || p.error ? '' : undefined}>
        <input
          id={id}
          className="vq-field__input"
          inputMode={p.integer ? 'numeric' : 'decimal'}
          value={text}
          placeholder={p.placeholder}
          disabled={p.disabled}
          data-field={p.id}
          aria-invalid={own || p.error ? true : undefined}
          onChange={(e) => change(e.target.value)}
        />
        {p.unit && <span className="vq-sfield__unit">{p.unit}</span>}
      </div>
    </FieldFrame>
  );
}

function Banner({ tone, children, role }: { tone: 'info' | 'warn' | 'danger'; children: ReactNode; role?: string }) {
  return (
    <div className="vq-banner" data-tone={tone} role={role}>
      <span>{children}</span>
    </div>
  );
}

export function StrategyForm(p: StrategyFormProps) {
  const { t, locale, exists } = useI18n();
  const i18n = useI18n();
  const d = useDesk();
  const backtest = p.mode === 'backtest';
  const kind = p.kind;
  const [config, setConfig] = useState<StrategyConfig>(p.initial);
  const loaded = useRef(canonical(p.initial));
  const nameSymbol = useRef(p.initial.symbol);
  const [invalid, setInvalidSet] = useState<ReadonlySet<string>>(new Set());
  const [preview, setPreview] = useState<StrategyPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [validation, setValidation] = useState<ConfigError | null | undefined>(undefined);
  const [minBudget, setMinBudget] = useState<number | null>(null);
  const [slEstimate, setSlEstimate] = useState<StopEstimate | null>(null);
  const [floor, setFloor] = useState<Floor>({ status: 'loading' });
  const [pairs, setPairs] = useState<string[] | null | 'failed'>(null);
  const [submitError, setSubmitError] = useState<{ text: string; field: string | null } | null>(null);
  const errorBanner = useRef<HTMLDivElement>(null);
  const [saving, setSaving] = useState(false);
  const [levAsk, setLevAsk] = useState<boolean | null>(null);
  const [leaveRetry, setLeaveRetry] = useState<(() => void) | null>(null);
  const ghost = usePresetsLive();

  const setInvalid = useMemo(
    () => (id: string, bad: boolean) =>
      setInvalidSet((s) => {
        if (s.has(id) === bad) return s;
        const n = new Set(s);
        if (bad) n.add(id);
        else n.delete(id);
        return n;
      }),
    [],
  );
  const anyInvalid = invalid.size > 0;
  const key = canonical(config);
  const dirty = key !== loaded.current;

  // Preview, with the validation as its fallback; the sequence number drops answers that are not the newest.
  const seq = useRef(0);
  useEffect(() => {
    if (anyInvalid) return;
    const mine = ++seq.current;
    setValidation(undefined);
    const timer = setTimeout(() => {
      cmd.strategy_preview(config, p.bot?.id).then(
        (r) => {
          if (mine !== seq.current) return;
          const pv = r as StrategyPreview;
          setPreview(pv);
          setPreviewError(null);
          setValidation(pv.error ?? null);
          setMinBudget(pv.minBudget ?? null);
          setSlEstimate(pv.dca?.slEstimate ?? null);
        },
        (e: unknown) => {
          if (mine !== seq.current) return;
          setPreview(null);
          setPreviewError(strategyErrorText(i18n, e, 'priceUnavailable'));
          cmd.strategy_validate(config).then(
            (v) => {
              if (mine !== seq.current) return;
              const r = v as ValidateReply;
              setValidation(r.error ?? null);
              setMinBudget(r.minBudget ?? null);
              setSlEstimate(r.slEstimate ?? null);
            },
            () => {},
          );
        },
      );
    }, 250);
    return () => clearTimeout(timer);
  }, [key, anyInvalid]);

  // Budget floor: keyed without name and budget; "loading" again only when the pair itself changed.
  const fKey = floorKey(config);
  const scope = useRef(floorScope(config));
  const floorSeq = useRef(0);
  useEffect(() => {
    if (anyInvalid) return;
    const mine = ++floorSeq.current;
    const sc = floorScope(config);
    if (sc !== scope.current) {
      scope.current = sc;
      setFloor({ status: 'loading' });
    }
    const timer = setTimeout(() => {
      cmd.strategy_budget_floor({ ...config, budget: 0, name: '' }).then(
        (f) => mine === floorSeq.current && setFloor({ status: 'ready', floor: f as BudgetFloor }),
        () => mine === floorSeq.current && setFloor({ status: 'failed' }),
      );
    }, 250);
    return () => clearTimeout(timer);
  }, [fKey, anyInvalid]);

  useEffect(() => {
    let live = true;
    setPairs(null);
    cmd.exchange_symbols(config.exchangeId, config.market === 'futures').then(
      (s) => live && setPairs(s),
      () => live && setPairs('failed'),
    );
    return () => {
      live = false;
    };
  }, [config.exchangeId, config.market]);

  // Budget limits from the strategy risk view; none in backtest mode.
  const risk = d.strategy.risk;
  const ownReserved = p.bot && (isRunning(p.bot) || p.bot.openCycle) ? num(p.bot.budget ?? p.initial.budget) : null;
  const limits: BudgetLimits | null =
    backtest || !risk ? null : budgetLimits(num(risk.balance), num(risk.budgetCapPct), num(risk.reservedBudget), ownReserved);
  const maxLeverage = risk && typeof risk.maxLeverage === 'number' ? risk.maxLeverage : null;
  const breakerPct = risk && typeof risk.portfolioDdPct === 'number' ? risk.portfolioDdPct : null;

  const state = {
    invalid: anyInvalid, saving, validation, budget: config.budget, limits, backtest, changed: dirty, editing: !!p.bot,
  };
  const saveOk = canSave(state);
  const startOk = canStart(state);

  const matches = p.preset ? presetMatches(config, p.preset) : false;
  /** A raw error string ("code|field|…") shows as its text, and at its field when the form has that field. */
  const submitErrorOf = (raw: string) => {
    const parts = raw.split('|');
    const field = parts.length > 1 && shownFields.has(parts[1].trim()) ? parts[1].trim() : null;
    return { text: strategyErrorText(i18n, raw, raw), field };
  };
  const submit = (startAfter: boolean, confirmed = false) => {
    if (!(startAfter ? startOk : saveOk) || !p.onSubmit) return;
    if (!confirmed && needsLeverageConfirm(config, preview)) {
      setLevAsk(startAfter);
      return;
    }
    setSaving(true);
    // the host may navigate before the next render: leaving is not blocked while saving
    guardState.current = { ...guardState.current, saving: true };
    setSubmitError(null);
    p.onSubmit(submitted(config, p.preset ?? null), startAfter).then(
      (err) => {
        setSaving(false);
        if (err) setSubmitError(submitErrorOf(err));
        else loaded.current = canonical(config);
      },
      (e: unknown) => {
        setSaving(false);
        setSubmitError(submitErrorOf(typeof e === 'string' ? e : strategyErrorText(i18n, e, 'storeReadFailed')));
      },
    );
  };

  // a failed save shows at the end of the form, far below the header's buttons: brought into view and given focus
  useEffect(() => {
    const el = errorBanner.current;
    if (!submitError || !el) return;
    el.scrollIntoView({ block: 'center' });
    el.focus({ preventScroll: true });
  }, [submitError]);

  const submitRef = useRef(submit);
  submitRef.current = submit;
  useEffect(() => {
    p.onActions?.({ canSave: saveOk, canStart: startOk, saving, submit: (s) => submitRef.current(s) });
  }, [saveOk, startOk, saving]);
  useEffect(() => {
    p.onDirty?.(dirty);
  }, [dirty]);
  useEffect(() => {
    const c = { ...config, name: config.name.trim() };
    p.onState?.(c, !anyInvalid && validation === null);
  }, [key, anyInvalid, validation]);
  const free = limits ? limits.free : null;
  const liveMinBudget = floor.status === 'ready' ? shownLiveMin(floor.floor) : null;
  useEffect(() => {
    p.onPreview?.({ preview, error: previewError, config, free, minBudget, liveMinBudget });
  }, [preview, previewError, key, free, minBudget, liveMinBudget]);

  // Leaving with unsaved changes asks first, except while saving and in backtest mode.
  const guardState = useRef({ dirty, saving, backtest });
  guardState.current = { dirty, saving, backtest };
  useEffect(
    () =>
      addLeaveGuard((retry) => {
        const g = guardState.current;
        if (!g.dirty || g.saving || g.backtest) return true;
        setLeaveRetry(() => retry);
        return false;
      }),
    [],
  );

  // Locks when a bot is given.
  const cycleLock = !!p.bot?.openCycle;
  const slotLock = !cycleLock && isRunning(p.bot);
  const pairLock = cycleLock || slotLock;

  const set = (patch: Partial<StrategyConfig>) => setConfig((c) => ({ ...c, ...patch }));
  const setParams = (patch: Partial<DcaParams> | Partial<GridParams>) =>
    setConfig((c) => ({ ...c, params: { ...c.params, ...patch } as StrategyConfig['params'] }));
  const setRestart = (patch: Partial<StrategyConfig['restart']>) => setConfig((c) => ({ ...c, restart: { ...c.restart, ...patch } }));

  const errorAt = (field: string): string | null => {
    if (validation && validation.field === field) {
      if (validation.code === 'budgetBelowMinNotional' && minBudget !== null)
        return t('strategy.budgetFloor.below', { min: money(minBudget) });
      return strategyErrorText(i18n, validation.code, validation.code);
    }
    return submitError && submitError.field === field ? submitError.text : null;
  };

  const money = (x: number | null) => formatNumber(x, locale, { maximumFractionDigits: 2 });
  const price = (x: number | null | undefined) => formatPrice(x, locale);
  const pct = (x: number | null, n = 2) => formatNumber(x, locale, { maximumFractionDigits: n });

  const params = config.params;
  const dca = params.kind === 'dca' ? params : null;
  const grid = params.kind === 'grid' ? params : null;
  const spot = config.market === 'spot';
  const longGrid = !!grid && config.side === 'long';

  // Budget hint lines and error.
  const floorMin = floor.status === 'ready' ? floor.floor.minBudget : null;
  const knownMin = floorMin ?? minBudget;
  const budgetLines: string[] = [];
  if (floor.status === 'loading')
    budgetLines.push(
      config.exchangeId === 'binance' && config.market === 'futures'
        ? t('strategy.budgetFloor.loadingRules', { symbol: config.symbol })
        : t('strategy.budgetFloor.loading'),
    );
  else if (floor.status === 'failed') budgetLines.push(t('strategy.budgetFloor.failed'));
  else {
    const f = floor.floor;
    budgetLines.push(
      f.minBudget === null
        ? t('strategy.budgetFloor.fixedSmall', { order: money(f.minOrder) })
        : t('strategy.budgetFloor.min', { min: money(f.minBudget), orders: f.orders, order: money(f.minOrder) }),
    );
    if (f.symbolRules !== 'notApplicable') {
      if (f.symbolRules === 'unavailable') budgetLines.push(t('strategy.budgetFloor.liveUnknown', { symbol: config.symbol }));
      else if (f.symbolMinOrder != null && f.symbolMinOrder > (f.minOrder ?? 0) + 1e-9) {
        const liveMin = shownLiveMin(f);
        if (f.liveMinBudget == null)
          budgetLines.push(t('strategy.budgetFloor.liveFixedSmall', { symbol: config.symbol, order: money(f.symbolMinOrder) }));
        else if (liveMin !== null)
          budgetLines.push(t('strategy.budgetFloor.live', { min: money(liveMin), symbol: config.symbol, order: money(f.symbolMinOrder) }));
      }
    }
  }
  if (!backtest && free !== null) budgetLines.push(t('strategy.hint.budgetAvailable', { value: money(free) }));

  let budgetError: string | null = null;
  if (validation?.code === 'budgetBelowMinNotional' && validation.field === 'budget' && floor.status === 'ready' && floorMin !== null)
    budgetError = t('strategy.budgetFloor.minShort', { min: money(floorMin), orders: floor.floor.orders, order: money(floor.floor.minOrder) });
  else if (validation?.code === 'budgetInvalid' && floorMin !== null) budgetError = t('strategy.budgetFloor.empty', { min: money(floorMin) });
  else if (validation?.field === 'budget') budgetError = errorAt('budget');
  else if (limits && overLimit(config.budget, limits.saveLimit))
    // the free figure itself, as everywhere else; the saving limit of a new bot is the cap, shown as the limit
    budgetError = t('strategy.hint.overCap', { free: Math.floor(Math.max(0, limits.free)), limit: Math.round(limits.cap) });
  const budgetBad = invalid.has('budget');
  const useMin =
    floorMin !== null && !cycleLock && (budgetBad || config.budget < floorMin - 1e-9) ? (
      <Button variant="secondary" size="sm" aria-label={t('strategy.budgetFloor.fillLabel', { min: money(floorMin) })} onClick={() => set({ budget: floorMin })}>
        {t('strategy.budgetFloor.fill')}
      </Button>
    ) : null;

  // Banners.
  const presetBanner = (() => {
    const pr = p.preset;
    if (!pr) return null;
    const id = presetName(pr, t, exists);
    const universe = universeText(pr.universe, t, exists);
    if (!matches) return <Banner tone="warn">{t('strategy.form.presetDiffers', { id })}</Banner>;
    if (pr.universe.rule === 'btcOnly') return <Banner tone="info">{t('strategy.form.fromPreset', { id, universe })}</Banner>;
    const row = ghost.status?.templates.find((x) => x.id === pr.id);
    if (!row || !row.symbols || row.symbols.length === 0)
      return <Banner tone="info">{t('strategy.form.fromPresetPairChecked', { id, universe })}</Banner>;
    const list = row.symbols.map((s) => s.replace(/USDT$/, '')).join(', ');
    const month = row.universeMonth ? formatMonth(row.universeMonth, locale) : '';
    if (row.symbols.includes(config.symbol))
      return <Banner tone="info">{t('strategy.form.fromPresetPairInList', { id, symbol: config.symbol, month, list })}</Banner>;
    const w = pr.wideUniverse;
    const sp = (x: number) => `${x >= 0 ? '+' : '−'}${formatNumber(Math.abs(x), locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}%`;
    return (
      <Banner tone="warn">
        {t('strategy.form.presetPairOutside', { id, symbol: config.symbol, month, list })}
        {w &&
          ` ${t('strategy.form.presetPairOutsideWide', {
            n: w.topN, train: sp(w.trainMeanPct), valid: sp(w.validMeanPct), test: sp(w.testMeanPct),
            dd: `${formatNumber(Math.abs(w.worstBotDrawdownPct), locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}%`,
          })}`}
      </Banner>
    );
  })();

  const customBanner = (() => {
    if (p.preset || p.bot || backtest) return null;
    const link = (
      <>
        {' '}
        <Link to={`/presets?type=${kind}`} className="vq-link">
          {t('strategy.form.custom.link')}
        </Link>
      </>
    );
    if (!p.presets) return <Banner tone="info">{t('strategy.form.custom.base')}{link}</Banner>;
    const ofKind = p.presets.filter((x) => presetKind(x) === kind);
    const proven = orderPresets(ofKind).filter((x) => presetEvidence(x) === 'proven');
    if (proven.length > 0) {
      const names = proven.map((x) => `${presetName(x, t, exists)} (${universeText(x.universe, t, exists)})`).join(', ');
      return <Banner tone="info">{t('strategy.form.custom.proven', { names })}{link}</Banner>;
    }
    return (
      <Banner tone="warn">
        {t(kind === 'dca' ? 'strategy.form.custom.noneDca' : 'strategy.form.custom.noneGrid', { total: ofKind.length })}
        {link}
      </Banner>
    );
  })();

  // Stop hints.
  const ddSet = config.maxDrawdownPct != null;
  const noStopHint = ddSet ? t('strategy.hint.ddOnly') : t(dca ? 'strategy.hint.noStopDca' : 'strategy.hint.noStopGrid');
  let slLine: string | null = null;
  if (dca?.slPct != null && slEstimate) {
    const v = { loss: money(slEstimate.lossQuote), pct: pct(slEstimate.lossPctOfBudget, 1) };
    slLine =
      slEstimate.stopPrice != null
        ? t('strategy.hint.slLine', { ...v, price: price(slEstimate.stopPrice) })
        : t('strategy.hint.slLineRelative', { ...v, rel: `${config.side === 'short' ? '+' : '−'}${pct(dca.slPct)}%` });
  }

  // The pair's own hints.
  const pairList = Array.isArray(pairs) ? pairs : null;
  const pairError =
    errorAt('symbol') ?? (pairList && pairList.length > 0 && config.symbol && !pairList.includes(config.symbol) ? t('strategy.form.pairNotListed') : null);
  const pairHint = pairs === 'failed' || (pairList && pairList.length === 0) ? t('strategy.form.pairsUnavailable') : undefined;
  const listId = useId();

  const toggleNum = (
    id: string,
    label: string,
    numLabel: string,
    value: number | null | undefined,
    on: () => number | null,
    write: (v: number | null) => void,
    extra: { unit?: string; hint?: ReactNode; disabled?: boolean; integer?: boolean; max?: number; shownAs?: (v: number) => number; storedAs?: (v: number) => number } = {},
  ) => (
    <div className="vq-sform__toggle">
      <CheckField
        label={label}
        checked={value != null}
        disabled={extra.disabled}
        hint={value == null ? extra.hint : undefined}
        onChange={(c) => write(c ? on() : null)}
      />
      {value != null && (
        <Num
          id={id}
          label={numLabel}
          value={extra.shownAs ? extra.shownAs(value) : value}
          onValue={(n) => write(extra.storedAs ? extra.storedAs(n) : n)}
          setInvalid={setInvalid}
          unit={extra.unit}
          integer={extra.integer}
          max={extra.max}
          hint={extra.hint}
          error={errorAt(id)}
          disabled={extra.disabled}
        />
      )}
    </div>
  );

  const durationField = toggleNum(
    'maxDurationMin',
    t('strategy.field.maxDuration'),
    t('strategy.field.maxDurationHours'),
    params.maxDurationMin,
    () => 10080,
    (v) => setParams({ maxDurationMin: v }),
    { unit: 'h', disabled: cycleLock, shownAs: hoursOf, storedAs: minutesOf },
  );

  const sideOptions = (grid ? ['long', 'short', 'neutral'] : ['long', 'short']).map((s) => ({
    value: s,
    label: t(`strategy.side.${s}`),
    disabled: spot && s !== 'long',
    reason: spot && s !== 'long' ? t('strategy.hint.spotLongOnly') : undefined,
  }));
  const exchange = d.catalog.exchanges?.find((e) => e.id === config.exchangeId);
  const noFutures = exchange ? exchange.supportsFutures === false : false;

  const levText = (() => {
    if (levAsk === null) return null;
    const lev = config.leverage;
    if (dca) {
      const dp = preview?.dca;
      const body =
        dp && dp.liqDistancePct != null && dp.liqPrice != null
          ? t(config.side === 'short' ? 'strategy.leverageConfirm.body_short' : 'strategy.leverageConfirm.body_long', {
              leverage: lev, pct: formatNumber(Math.abs(dp.liqDistancePct), locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }), price: price(dp.liqPrice),
            })
          : t('strategy.leverageConfirm.bodyGeneric', { leverage: lev });
      const hint = t(config.side === 'short' ? 'strategy.leverageConfirm.hintShort' : 'strategy.leverageConfirm.hint');
      return { body, hint };
    }
    const gp = preview?.grid;
    const band = gp && (gp.liqPriceBottom != null || gp.liqPriceTop != null) ? `${price(gp.liqPriceBottom)} / ${price(gp.liqPriceTop)}` : null;
    return {
      body: band ? t('strategy.leverageConfirm.body_grid', { leverage: lev, price: band }) : t('strategy.leverageConfirm.bodyGenericGrid', { leverage: lev }),
      hint: t('strategy.leverageConfirm.hintGrid'),
    };
  })();

  const reasons = p.preset?.failReasons.map((r) => codeText(`strategy.preset.reason.${r}`, t, exists)).join(' · ');
  const mode = leaveMode(config);

  return (
    <div className="vq-sform" data-kind={kind}>
      <p>
        <Link to={`/guide?s=${kind}-settings`} className="vq-link">
          {t('strategy.form.guideLink')}
        </Link>
      </p>
      {p.preset && (
        <div className="vq-sform__preset">
          <PresetEvidenceChip preset={p.preset} />
          {presetBanner}
        </div>
      )}
      {customBanner}
      {p.preset && p.preset.verdict === 'failed' && (
        <Banner tone="danger">{t('strategy.form.presetFailed', { reasons: reasons ?? '' })}</Banner>
      )}
      {cycleLock && <Banner tone="warn">{t('strategy.form.cycleLocked')}</Banner>}
      {slotLock && <Banner tone="info">{t('strategy.form.slotLocked')}</Banner>}
      {!backtest && (
        <TrendBanner
          long={config.side === 'long'}
          short={config.side === 'short'}
          gate={longGrid ? { on: config.pauseInBtcDowntrend === true, set: (v) => set({ pauseInBtcDowntrend: v }) } : undefined}
        />
      )}

      <section className="vq-sform__section" aria-labelledby={`${listId}-bot`}>
        <h3 id={`${listId}-bot`}>{t('strategy.form.section.general')}</h3>
        <FieldFrame label={t('strategy.field.name')} id={`${listId}-name`} error={errorAt('name')}>
          <input
            id={`${listId}-name`}
            className="vq-field__input"
            value={config.name}
            maxLength={40}
            data-field="name"
            onChange={(e) => set({ name: [...e.target.value].slice(0, 40).join('') })}
          />
        </FieldFrame>
        {!backtest && (
          <>
            <ReadOnlyField label={t('strategy.field.priceSource')} value="Binance" hint={t('strategy.hint.priceSource')} />
            {errorAt('exchangeId') && <p className="vq-field__error" role="alert">{errorAt('exchangeId')}</p>}
          </>
        )}
        <SegmentedField
          label={t('strategy.field.market')}
          value={config.market}
          disabled={pairLock}
          options={[
            { value: 'spot', label: t('strategy.field.spot') },
            { value: 'futures', label: t('strategy.field.futures'), disabled: noFutures, reason: noFutures ? t('strategy.hint.noFutures') : undefined },
          ]}
          onChange={(v) => setConfig((c) => setMarket(c, v as StrategyConfig['market']))}
        />
        {grid && spot ? (
          <ReadOnlyField label={t('strategy.field.gridMode')} value={t('strategy.side.long')} hint={t('strategy.hint.gridSpotInventory')} />
        ) : (
          <SegmentedField
            label={t(grid ? 'strategy.field.gridMode' : 'strategy.field.side')}
            value={config.side}
            disabled={pairLock}
            options={sideOptions}
            error={errorAt('side')}
            onChange={(v) => setConfig((c) => withSide(c, v as StrategyConfig['side']))}
          />
        )}
        <FieldFrame label={t('strategy.field.pair')} id={`${listId}-pair`} error={pairError} hint={pairHint}>
          <input
            id={`${listId}-pair`}
            className="vq-field__input mono"
            value={config.symbol}
            placeholder="BTCUSDT"
            list={`${listId}-pairs`}
            disabled={pairLock}
            data-field="symbol"
            onChange={(e) => {
              const symbol = e.target.value.toUpperCase().replace(/[^A-Z0-9]/g, '');
              // a new bot's default name follows the pair until the user edits the name
              const name = p.bot ? config.name : followPair(config.name, kind, nameSymbol.current, symbol);
              if (name !== config.name) nameSymbol.current = symbol;
              set({ symbol, name });
            }}
          />
          {pairList && (
            <datalist id={`${listId}-pairs`}>
              {pairList.slice(0, 2000).map((s) => (
                <option key={s} value={s} />
              ))}
            </datalist>
          )}
        </FieldFrame>
        <Num
          id="budget"
          label={t('strategy.field.budget')}
          value={config.budget}
          onValue={(n) => set({ budget: n })}
          setInvalid={setInvalid}
          unit="USDT"
          placeholder={knownMin !== null ? money(knownMin) : undefined}
          disabled={cycleLock}
          hint={budgetLines.map((l) => <div key={l}>{l}</div>)}
          error={budgetError}
          action={useMin}
          emptyText={knownMin !== null ? t('strategy.budgetFloor.empty', { min: money(knownMin) }) : t('strategy.budgetFloor.emptyNoMin')}
          invalidSuffix={knownMin !== null ? ` ${t('strategy.form.minimumShort', { min: money(knownMin) })}` : ''}
        />
        {useMin && !budgetError && !budgetBad && <div className="vq-sform__use">{useMin}</div>}
        {!spot && (
          <>
            <Num
              id="leverage"
              label={t('strategy.field.leverage')}
              value={config.leverage}
              onValue={(n) => set({ leverage: n })}
              setInvalid={setInvalid}
              integer
              max={WIRE.u8}
              unit="x"
              disabled={cycleLock}
              hint={maxLeverage !== null ? t('strategy.hint.leverageMax', { max: maxLeverage }) : undefined}
              error={errorAt('leverage')}
            />
            <ReadOnlyField label={t('strategy.field.marginMode')} value={t('strategy.field.isolated')} hint={t('strategy.hint.marginMode')} />
          </>
        )}
      </section>

      {dca && (
        <section className="vq-sform__section">
          <h3>{t('strategy.form.section.dca')}</h3>
          <SegmentedField
            label={t('strategy.field.sizing')}
            value={fixedSizing(dca) ? 'fixed' : 'weights'}
            disabled={cycleLock}
            options={[
              { value: 'weights', label: t('strategy.sizing.weights') },
              { value: 'fixed', label: t('strategy.sizing.fixed') },
            ]}
            onChange={(v) => setConfig((c) => setSizing(c, v === 'fixed'))}
          />
          {fixedSizing(dca) ? (
            <>
              <Num id="baseOrder" label={t('strategy.field.baseOrder')} value={dca.baseOrder} unit="USDT" onValue={(n) => setParams({ baseOrder: n })} setInvalid={setInvalid} disabled={cycleLock} error={errorAt('baseOrder')} />
              <Num id="safetyOrder" label={t('strategy.field.safetyOrder')} value={dca.safetyOrder} unit="USDT" onValue={(n) => setParams({ safetyOrder: n })} setInvalid={setInvalid} disabled={cycleLock || dca.maxSo === 0} error={errorAt('safetyOrder')} />
            </>
          ) : (
            <>
              <Num id="baseWeight" label={t('strategy.field.baseWeight')} value={dca.baseWeight} onValue={(n) => setParams({ baseWeight: n })} setInvalid={setInvalid} disabled={cycleLock} error={errorAt('baseWeight')} />
              <Num id="safetyWeight" label={t('strategy.field.safetyWeight')} value={dca.safetyWeight} onValue={(n) => setParams({ safetyWeight: n })} setInvalid={setInvalid} disabled={cycleLock || dca.maxSo === 0} error={errorAt('safetyWeight')} />
            </>
          )}
          <Num id="maxSo" label={t('strategy.field.maxSo')} value={dca.maxSo} integer max={WIRE.u8} onValue={(n) => setParams({ maxSo: n })} setInvalid={setInvalid} disabled={cycleLock} hint={t('strategy.hint.maxSo')} error={errorAt('maxSo')} />
          {dca.maxSo > 0 && (
            <>
              <Num id="soStepPct" label={t('strategy.field.soStep')} value={dca.soStepPct} unit="%" onValue={(n) => setParams({ soStepPct: n })} setInvalid={setInvalid} disabled={cycleLock} error={errorAt('soStepPct')} />
              <Num id="stepScale" label={t('strategy.field.stepScale')} value={dca.stepScale} onValue={(n) => setParams({ stepScale: n })} setInvalid={setInvalid} disabled={cycleLock} error={errorAt('stepScale')} />
              <Num id="volumeScale" label={t('strategy.field.volumeScale')} value={dca.volumeScale} onValue={(n) => setParams({ volumeScale: n })} setInvalid={setInvalid} disabled={cycleLock} error={errorAt('volumeScale')} />
            </>
          )}
          <Num id="tpPct" label={t('strategy.field.tp')} value={dca.tpPct} unit="%" onValue={(n) => setParams({ tpPct: n })} setInvalid={setInvalid} disabled={cycleLock} error={errorAt('tpPct')} />
          {toggleNum('trailingPct', t('strategy.field.trailing'), t('strategy.field.trailingPct'), dca.trailingPct, () => 0.5, (v) => setParams({ trailingPct: v }), { unit: '%', disabled: cycleLock })}
          {toggleNum('slPct', t('strategy.field.sl'), t('strategy.field.slPct'), dca.slPct, () => defaultSlPct(preview), (v) => setParams({ slPct: v }), {
            unit: '%',
            disabled: cycleLock,
            hint: dca.slPct == null ? noStopHint : (slLine ?? undefined),
          })}
          {durationField}
        </section>
      )}

      {grid && (
        <section className="vq-sform__section">
          <h3>{t('strategy.form.section.grid')}</h3>
          <SegmentedField
            label={t('strategy.field.rangeMode')}
            value={grid.range.type}
            disabled={cycleLock}
            error={errorAt('range')}
            options={[
              { value: 'relative', label: t('strategy.range.relative') },
              { value: 'absolute', label: t('strategy.range.absolute') },
            ]}
            onChange={(v) => {
              if (v === grid.range.type) return;
              if (v === 'relative') setParams({ range: { type: 'relative', lowerPct: 8, upperPct: 8 } });
              else {
                const r = absoluteRange(preview);
                if (r) setParams({ range: r });
              }
            }}
          />
          {grid.range.type === 'relative' ? (
            <>
              <Num id="lowerPct" label={t('strategy.field.lowerPct')} value={grid.range.lowerPct} unit="%" setInvalid={setInvalid} disabled={cycleLock} onValue={(n) => grid.range.type === 'relative' && setParams({ range: { ...grid.range, lowerPct: n } })} />
              <Num id="upperPct" label={t('strategy.field.upperPct')} value={grid.range.upperPct} unit="%" setInvalid={setInvalid} disabled={cycleLock} onValue={(n) => grid.range.type === 'relative' && setParams({ range: { ...grid.range, upperPct: n } })} />
            </>
          ) : (
            <>
              <Num id="lower" label={t('strategy.field.lower')} value={grid.range.lower} setInvalid={setInvalid} disabled={cycleLock} onValue={(n) => grid.range.type === 'absolute' && setParams({ range: { ...grid.range, lower: n } })} />
              <Num id="upper" label={t('strategy.field.upper')} value={grid.range.upper} setInvalid={setInvalid} disabled={cycleLock} onValue={(n) => grid.range.type === 'absolute' && setParams({ range: { ...grid.range, upper: n } })} />
            </>
          )}
          <GridSuggest config={config} disabled={cycleLock || anyInvalid} apply={(c) => setConfig(c)} />
          <Num id="nGrids" label={t('strategy.field.nGrids')} value={grid.nGrids} integer max={WIRE.u16} setInvalid={setInvalid} disabled={cycleLock} onValue={(n) => setParams({ nGrids: n })} hint={t('strategy.hint.nGrids', { levels: grid.nGrids + 1 })} error={errorAt('nGrids')} />
          <SegmentedField
            label={t('strategy.field.spacing')}
            value={grid.spacing}
            disabled={cycleLock}
            options={[
              { value: 'geom', label: t('strategy.spacing.geom') },
              { value: 'arith', label: t('strategy.spacing.arith') },
            ]}
            onChange={(v) => setParams({ spacing: v as GridParams['spacing'] })}
          />
          <SegmentedField
            label={t('strategy.field.rangeExit')}
            value={mode}
            disabled={cycleLock}
            hint={mode === 'wait' ? noStopHint : undefined}
            options={(['wait', 'close', 'restart'] as LeaveMode[]).map((m) => ({ value: m, label: t(`strategy.rangeExit.${m}`) }))}
            onChange={(v) => setConfig((c) => setLeaveMode(c, v as LeaveMode))}
          />
          {mode !== 'wait' && (
            <Num id="stopOutPct" label={t('strategy.field.stopOutPct')} value={grid.stopOutPct} unit="%" setInvalid={setInvalid} disabled={cycleLock} onValue={(n) => setParams({ stopOutPct: n })} error={errorAt('stopOutPct')} />
          )}
          {longGrid && (
            <CheckField
              label={t('strategy.field.trailingUp')}
              checked={grid.trailingUp === true}
              disabled={cycleLock}
              error={errorAt('trailingUp')}
              onChange={(on) => setParams(on ? { trailingUp: true } : { trailingUp: false, trailUpLimit: null })}
            />
          )}
          {longGrid &&
            grid.trailingUp &&
            toggleNum('trailUpLimit', t('strategy.field.trailUpLimitOn'), t('strategy.field.trailUpLimit'), grid.trailUpLimit, () => defaultTrailLimit(preview), (v) => setParams({ trailUpLimit: v }), { disabled: cycleLock })}
          {toggleNum('takeProfitPct', t('strategy.field.gridTp'), t('strategy.field.gridTpPct'), grid.takeProfitPct, () => 10, (v) => setParams({ takeProfitPct: v }), { unit: '%', disabled: cycleLock })}
          {durationField}
        </section>
      )}

      {!backtest && dca && preview?.dca && <LadderTable dca={preview.dca} />}
      {!backtest && grid && preview?.grid && <LevelTable grid={preview.grid} />}

      <section className="vq-sform__section">
        <h3>{t('strategy.form.section.start')}</h3>
        <SegmentedField
          label={t('strategy.field.start')}
          value={config.start.type}
          error={errorAt('start')}
          options={[
            { value: 'immediately', label: t('strategy.start.immediately') },
            { value: 'priceCross', label: t('strategy.start.priceCross') },
          ]}
          onChange={(v) => set({ start: v === 'immediately' ? { type: 'immediately' } : priceTrigger(preview) })}
        />
        {config.start.type === 'priceCross' && (
          <>
            <Num id="startPrice" label={t('strategy.field.startPrice')} value={config.start.price} setInvalid={setInvalid} onValue={(n) => config.start.type === 'priceCross' && set({ start: { ...config.start, price: n } })} />
            <SegmentedField
              label={t('strategy.field.crossDirection')}
              value={config.start.direction}
              options={[
                { value: 'down', label: t('strategy.cross.down') },
                { value: 'up', label: t('strategy.cross.up') },
              ]}
              onChange={(v) => config.start.type === 'priceCross' && set({ start: { ...config.start, direction: v as 'up' | 'down' } })}
            />
          </>
        )}
        <Num id="cooldownMin" label={t('strategy.field.cooldown')} value={config.restart.cooldownMin} integer max={WIRE.u32} unit="min" setInvalid={setInvalid} onValue={(n) => setRestart({ cooldownMin: n })} error={errorAt('restart')} />
        {toggleNum('maxCycles', t('strategy.field.maxCycles'), t('strategy.field.maxCyclesN'), config.restart.maxCycles, () => 10, (v) => setRestart({ maxCycles: v }), { integer: true, max: WIRE.u32 })}
        {dca && <CheckField label={t('strategy.field.afterStop')} checked={config.restart.afterStop} onChange={(v) => setRestart({ afterStop: v })} />}
        {!spot && <CheckField label={t('strategy.field.afterLiquidation')} checked={config.restart.afterLiquidation} onChange={(v) => setRestart({ afterLiquidation: v })} />}
        <div className="vq-sform__toggle">
          <CheckField label={t('strategy.field.priceBand')} checked={config.restart.priceBand !== null} onChange={(on) => setRestart({ priceBand: on ? defaultBand(preview) : null })} />
          {config.restart.priceBand && (
            <>
              <Num id="priceBand" label={t('strategy.field.bandMin')} value={config.restart.priceBand[0]} setInvalid={setInvalid} error={errorAt('priceBand')} onValue={(n) => setRestart({ priceBand: [n, config.restart.priceBand?.[1] ?? n] })} />
              <Num id="bandMax" label={t('strategy.field.bandMax')} value={config.restart.priceBand[1]} setInvalid={setInvalid} onValue={(n) => setRestart({ priceBand: [config.restart.priceBand?.[0] ?? n, n] })} />
            </>
          )}
        </div>
        <div className="vq-sform__toggle">
          <CheckField label={t('strategy.field.endAt')} checked={config.restart.endAtMs !== null} onChange={(on) => setRestart({ endAtMs: on ? Date.now() + 604_800_000 : null })} />
          {config.restart.endAtMs !== null && (
            <FieldFrame label={t('strategy.field.endAtTime')} id={`${listId}-end`}>
              <input
                id={`${listId}-end`}
                type="datetime-local"
                className="vq-field__input"
                value={localInput(config.restart.endAtMs)}
                onChange={(e) => {
                  const ms = new Date(e.target.value).getTime();
                  if (Number.isFinite(ms) && ms > 0) setRestart({ endAtMs: ms });
                }}
              />
            </FieldFrame>
          )}
        </div>
      </section>

      <section className="vq-sform__section">
        <h3>{t('strategy.form.section.protection')}</h3>
        {toggleNum('maxDrawdownPct', t('strategy.field.ddStop'), t('strategy.field.ddStopPct'), config.maxDrawdownPct, () => 25, (v) => set({ maxDrawdownPct: v }), {
          unit: '%',
          hint: ddSet ? undefined : t('strategy.hint.noDdStop'),
        })}
        {!backtest && <CheckField label={t('strategy.field.btcGate')} checked={config.pauseOnBtcBreak} onChange={(v) => set({ pauseOnBtcBreak: v })} />}
        {!backtest && longGrid && (
          <CheckField label={t('strategy.field.trendGate')} checked={config.pauseInBtcDowntrend === true} onChange={(v) => set({ pauseInBtcDowntrend: v })} />
        )}
        {!backtest && (
          <CheckField
            label={breakerPct !== null ? t('strategy.field.portfolioBreaker', { pct: pct(breakerPct) }) : t('strategy.field.portfolioBreakerBare')}
            checked={config.portfolioBreaker}
            hint={config.portfolioBreaker ? undefined : t('strategy.hint.portfolioBreakerOff')}
            onChange={(v) => set({ portfolioBreaker: v })}
          />
        )}
      </section>

      {!backtest && submitError && (
        <div className="vq-banner" data-tone="danger" role="alert" tabIndex={-1} ref={errorBanner}>
          <span>{submitError.text}</span>
        </div>
      )}
      {!p.onActions && !backtest && p.onSubmit && (
        <div className="vq-sform__actions">
          {p.onCancel && (
            <Button variant="secondary" onClick={p.onCancel}>
              {t('states.cancel')}
            </Button>
          )}
          {p.bot ? (
            <Button disabled={!saveOk} onClick={() => submit(false)}>
              {t('strategy.form.save')}
            </Button>
          ) : (
            <>
              <Button variant="secondary" disabled={!startOk} onClick={() => submit(true)}>
                {t('strategy.form.createAndStart')}
              </Button>
              <Button disabled={!saveOk} onClick={() => submit(false)}>
                {t('strategy.form.create')}
              </Button>
            </>
          )}
        </div>
      )}

      <ConfirmDialog
        open={levAsk !== null}
        danger
        title={t('strategy.leverageConfirm.title')}
        body={
          levText && (
            <>
              <p>{levText.body}</p>
              <p className="vq-muted">{levText.hint}</p>
            </>
          )
        }
        confirmLabel={t('strategy.leverageConfirm.confirm')}
        onCancel={() => setLevAsk(null)}
        onConfirm={() => {
          const s = levAsk === true;
          setLevAsk(null);
          submit(s, true);
        }}
      />
      <ConfirmDialog
        open={leaveRetry !== null}
        danger
        title={t('strategy.form.leaveTitle')}
        confirmLabel={t('strategy.form.discard')}
        onCancel={() => setLeaveRetry(null)}
        onConfirm={() => {
          const retry = leaveRetry;
          setLeaveRetry(null);
          loaded.current = key;
          guardState.current = { ...guardState.current, dirty: false };
          retry?.();
        }}
      />
    </div>
  );
}

function localInput(ms: number): string {
  const d = new Date(ms);
  const z = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${z(d.getMonth() + 1)}-${z(d.getDate())}T${z(d.getHours())}:${z(d.getMinutes())}`;
}
