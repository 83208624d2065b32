// The Pine bot page: the script with its compile, inputs and trigger map, the settings cards, the Mode card,
// and the engine's status and results.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber, formatPrice, formatSignedPercent, formatUnit, formatUsdt, formatWhen } from '../i18n/format';
import { Button, Chip, FactList, Panel, type Fact } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { useRunning } from '../components/useRunning';
import { Tooltip } from '../components/Tooltip';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { formatLocaleNumber, parseLocaleNumber } from '../lib/numbers';
import { fitToLevel } from '../bots/levelFit';
import type { BotConfigLike, PineFired, PineResult, PineSymbolRun } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';
import { FieldFrame, NumberTextField, SegmentedField } from '../widgets/fields';
import { Section, useTick } from '../widgets/widgets';
import { BotPositionsTable } from '../bots/BotPositionsTable';
import { LiveModeCard, useLiveControl } from '../bots/LiveMode';
import { canonicalJson, pilotLeft, startAction } from '../bots/live';
import { isLiveConfig } from '../bots/model';
import { usePairMinimums, usePineCompiler, usePineMonitor } from './hooks';
import {
  ACTIONS, budgetFloor, buildPineConfig, inputError, inputValue, marginPerPosition, numericInputTitles, pairsBelowMinimum, parsePairs,
  PINE_LIMITS as LIM, pineForm, pineInputs, pineOutcomeText, SOURCES, TIMEFRAMES, triggerLabel, validatePineForm,
  type PineAction, type PineForm, type PineInput, type TextRef,
} from './model';

const OUTCOME_CODE = /^pine[A-Z]\w*(\|.*)?$/;
const GOOD_OUTCOMES = ['opened', 'closed', 'flipped'];
const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);

export function PinePage() {
  const { t, locale, exists, errorText, errorMessage } = useI18n();
  const tr = (r: TextRef | string) => (typeof r === 'string' ? r : t(r.key, r.values));
  const texts = { exists, t, errorText };
  const d = useDesk();
  const s = d.desk.status;
  const saved = d.desk.loaded ? s.pine : null;
  const running = s.pineRunning === true;
  const savedText = JSON.stringify(saved);
  const [form, setForm] = useState<PineForm>(() => pineForm(saved, locale));
  const [chosen, setChosen] = useState<'paper' | 'live'>(isLiveConfig(saved) ? 'live' : 'paper');
  const [defaults, setDefaults] = useState<BotConfigLike | null>(null);
  const [pageError, setPageError] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [acting, track] = useRunning<'stop'>();
  const lastSaved = useRef(savedText);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  // Refilled, and the mode reset, whenever the saved configuration changes.
  useEffect(() => {
    if (lastSaved.current === savedText) return;
    lastSaved.current = savedText;
    setForm(pineForm(saved, locale));
    setChosen(isLiveConfig(saved) ? 'live' : 'paper');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [savedText]);

  useEffect(() => {
    if (!d.desk.loaded || saved || defaults) return;
    cmd.pine_default_config().then(
      (c) => alive.current && setDefaults(c),
      (e) => alive.current && setPageError(errorMessage(e, t('bots.defaultsFailed'))),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [d.desk.loaded, saved === null]);

  const compiler = usePineCompiler(form.script);
  const monitor = usePineMonitor();
  const pairs = parsePairs(form.pairs);
  const mins = usePairMinimums(pairs);
  const now = useTick(5000);
  const set = (patch: Partial<PineForm>) => setForm((f) => ({ ...f, ...patch }));

  const shown = compiler.reply?.ok ? compiler.reply : compiler.lastOk;
  const inputs = pineInputs(shown?.inputs);
  const triggers = shown?.triggers ?? [];
  const numericTitles = numericInputTitles(inputs);
  const levelMax = num(d.risk.state?.limits?.maxLeverage);
  const capitalCap = num(d.risk.state?.maxCapitalQuote);
  // A first form opens within the risk level: a default leverage above its cap shows as the cap, named in the hint.
  useEffect(() => {
    if (!d.desk.loaded || saved || levelMax === null) return;
    setForm((f) => ({ ...f, ...fitToLevel(f, levelMax, capitalCap, locale) }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [d.desk.loaded, saved === null, levelMax, capitalCap]);
  const live = chosen === 'live';
  const base = saved ?? defaults;
  const invalid = validatePineForm(form, { locale, reply: compiler.reply, levelMaxLeverage: levelMax, live });
  const inputErrors = inputs.map((i) => inputError(i, inputValue(form, i), locale));
  const n = (x: string) => parseLocaleNumber(x, locale);
  const fmt = (x: number, digits = 2) => formatNumber(x, locale, { maximumFractionDigits: digits });

  // Field errors: each number field's own rule, then the cross-field ones the cards name.
  const budget = n(form.budget);
  const size = n(form.size);
  const positions = n(form.positions);
  const leverage = n(form.leverage);
  const stop = n(form.stop);
  const target = n(form.target);
  const floor = budgetFloor(size, leverage, positions, levelMax);
  const below = pairsBelowMinimum(mins, pairs.slice(0, LIM.maxPairs), size);
  const intIn = (x: number, lo: number, hi: number) => Number.isInteger(x) && x >= lo && x <= hi;
  const pctOk = (x: number, lo: number, hi: number) => x === 0 || (x >= lo && x <= hi);
  const fieldErr = {
    warmup: !intIn(n(form.warmup), LIM.warmupMin, LIM.warmupMax) ? t('botsPine.error.warmup', { min: LIM.warmupMin, max: LIM.warmupMax }) : undefined,
    budget: !(budget > 0)
      ? t('botsPine.error.budget')
      : floor && budget < floor.min - 1e-9
        ? t('botsPine.error.budgetBelow', { min: fmt(floor.min), size: fmt(size), leverage: floor.leverage })
        : undefined,
    size: !(size >= LIM.sizeMin)
      ? t('botsPine.error.size', { min: LIM.sizeMin })
      : below
        ? t('botsPine.sizeBelowMin', { pairs: below.pairs.join(', '), min: fmt(below.min) })
        : undefined,
    positions: !intIn(positions, 1, LIM.positionsMax) ? t('botsPine.error.positions') : undefined,
    leverage: !intIn(leverage, 1, levelMax ?? LIM.leverageMax) ? t('botsPine.error.leverage', { max: levelMax ?? 1 }) : undefined,
    opens: !intIn(n(form.opens), 1, LIM.opensMax) ? t('botsPine.error.opens', { max: LIM.opensMax }) : undefined,
    stop: !pctOk(stop, LIM.stopMin, LIM.stopMax)
      ? t('botsPine.error.stop', { min: LIM.stopMin, max: LIM.stopMax })
      : live && !(stop > 0)
        ? t('botsPine.error.liveStop')
        : undefined,
    target: !pctOk(target, LIM.targetMin, LIM.targetMax) ? t('botsPine.error.target', { min: LIM.targetMin, max: LIM.targetMax }) : undefined,
    stale: !intIn(n(form.stale), LIM.staleMin, LIM.staleMax) ? t('botsPine.error.stale', { min: LIM.staleMin, max: LIM.staleMax }) : undefined,
    guard: !(n(form.guard) > 0 && n(form.guard) <= LIM.guardMax) ? t('botsPine.error.guard', { max: LIM.guardMax }) : undefined,
  };
  // A size below a pair's minimum is a warning on the field, not a reason to refuse the save.
  const numbersBad = Object.entries(fieldErr).some(([k, v]) => v !== undefined && k !== 'size' && k !== 'budget') || !(size >= LIM.sizeMin) || !(budget > 0);
  const config = base ? buildPineConfig(form, base, compiler.reply, locale) : null;
  const savable = config !== null && invalid === null && !numbersBad && inputErrors.every((e) => e === null) && !d.desk.busy && !saving;
  const reason = invalid ? tr(invalid) : undefined;
  const action = startAction(saved, chosen, config);
  const savedLive = isLiveConfig(saved);
  const armed = saved?.live === true;
  const savedPine = (saved?.pine ?? null) as Record<string, unknown> | null;
  const differs = savedPine !== null && config !== null && canonicalJson(comparable(config.pine as Record<string, unknown>, savedPine, locale)) !== canonicalJson(pickKeys(savedPine, config.pine as object));
  const positionsOpen = s.openPositions.filter((p) => p.botKind === 'pine');
  const label = (trg: { id: string; title?: string }) => tr(triggerLabel(trg));
  const actionLabel = (a: string) => t(`botsPine.action.${(ACTIONS as readonly string[]).includes(a) ? a : 'ignore'}`);
  const fired = (list: PineFired[] | undefined) => (list ?? []).map((f) => `${label(f)} → ${actionLabel(f.action)}`).join(' · ');

  const exitText = (pct: number, input: string) => {
    const parts = [...(pct > 0 ? [`${fmt(pct)}%`] : []), ...(input.trim() ? [t('botsPine.fromInputShort', { input: input.trim() })] : [])];
    return parts.length ? parts.join(' · ') : t('botsPine.off');
  };
  const mapped = triggers.filter((x) => ['buy', 'sell', 'close'].includes(form.triggers[x.id] ?? 'ignore'));
  const extraRows: { label: string; value: ReactNode }[] = [
    { label: t('botsPine.hash'), value: (compiler.reply?.hash ?? '').slice(0, 12) || DASH },
    {
      label: t('botsPine.triggersMapped'),
      value: mapped.length ? mapped.map((x) => `${label(x)} → ${actionLabel(form.triggers[x.id])}`).join(' · ') : <span className="vq-warntext">{t('botsPine.triggersNoneMapped')}</span>,
    },
    { label: t('botsPine.market'), value: `${pairs.join(', ')} · ${form.timeframe}` },
    { label: t('botsPine.exits'), value: `${t('botsPine.stop')} ${exitText(stop, form.stopInput)} · ${t('botsPine.target')} ${exitText(target, form.targetInput)}` },
    { label: t('botsPine.budget'), value: `${formatUsdt(budget, locale)} · ${t('botsPine.maxSize')} ${formatUsdt(size, locale)}` },
  ];
  const liveControl = useLiveControl('pine', extraRows);

  const save = async () => {
    if (!config) return;
    setSaving(true);
    setPageError(null);
    try {
      const st = await cmd.bot_configure(config);
      if (alive.current) d.desk.apply(st);
    } catch (e) {
      if (alive.current) setPageError(errorMessage(e, t('bots.actionFailed')));
    } finally {
      if (alive.current) setSaving(false);
    }
  };
  const start = () => {
    if (!config) return;
    if (action === 'confirmLive') void liveControl.arm(config);
    else void d.desk.configureAndStart(config);
  };
  const testnet = d.desk.loaded && s.binanceIsProduction === false;
  const blocked = !savable || s.killSwitchTripped || action === 'toPaper';
  // Stop stays inline while the bot runs
  const pinned = running ? (
    <Button variant="secondary" disabled={d.desk.busy} busy={acting === 'stop'} onClick={() => void track('stop', d.desk.stop('pine'))}>
      {t('bots.stop')}
    </Button>
  ) : undefined;
  const primary = running ? undefined : (
    <Button variant={action === 'confirmLive' ? 'danger' : 'primary'} disabled={blocked} disabledReason={reason} onClick={start}>
      {action === 'confirmLive' ? t(testnet ? 'liveMode.startTestnet' : 'liveMode.startLive') : t('bots.start')}
    </Button>
  );
  const secondary = (
    <Button variant="secondary" disabled={!savable} busy={saving} disabledReason={reason} onClick={() => void save()}>
      {t('botsTv.save')}
    </Button>
  );

  const importFile = async (file: File | undefined) => {
    setImportError(null);
    if (!file) return;
    if (file.size > LIM.scriptChars) return setImportError(t('botsPine.error.scriptSize', { max: LIM.scriptKb }));
    try {
      const text = new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
      if (alive.current) set({ script: text });
    } catch {
      if (alive.current) setImportError(t('botsPine.fileUnreadable'));
    }
  };

  const savedHash = typeof savedPine?.scriptHash === 'string' ? savedPine.scriptHash : '';
  const hash = compiler.reply?.hash ?? '';
  const statusRuns = monitor.status?.symbols ?? [];
  const marginUsed = positionsOpen.reduce((sum, p) => sum + (num(p.capital) ?? 0), 0);
  const budgetSaved = num(savedPine?.budgetUsdt);
  const chartSymbol = Array.isArray(saved?.symbols) && typeof saved.symbols[0] === 'string' ? saved.symbols[0] : 'BTCUSDT';
  const chartTf = typeof savedPine?.timeframe === 'string' ? savedPine.timeframe : '1h';

  const nowFacts: Fact[] = [
    { label: t('botsTv.state'), value: !saved ? t('botsTv.notSaved') : running ? t('botState.running') : t('botState.stopped') },
    ...(savedLive
      ? [{ label: t('botsPine.armed'), value: armed ? t('botsPine.armedYes') : t('botsPine.armedNo'), tone: armed ? undefined : 'warn' }]
      : []),
    { label: t('botsPine.hash'), value: savedHash ? savedHash.slice(0, 12) : DASH },
    { label: t('botsPine.timeframe'), value: saved ? chartTf : DASH },
    {
      label: t('botsPine.entriesToday'),
      value: monitor.status && saved ? `${monitor.status.opensToday ?? 0} / ${monitor.status.maxOpensPerDay ?? 0}` : DASH,
    },
    { label: t('botsTv.marginUsed'), value: saved ? `${formatUsdt(marginUsed, locale)} / ${formatUsdt(budgetSaved, locale)}` : DASH },
    ...(savedLive ? [{ label: t('botsTv.pilot'), value: String(pilotLeft(s, 'pine')) }] : []),
    ...((monitor.status?.pending ?? 0) > 0 ? [{ label: t('botsPine.pending'), value: String(monitor.status?.pending), tone: 'warn' }] : []),
    ...(monitor.status
      ? [{ label: t('botsPine.failedInARow'), value: String(monitor.status.failedInARow ?? 0), tone: (monitor.status.failedInARow ?? 0) > 0 ? 'warn' : undefined }]
      : []),
    ...(running && num(monitor.status?.nextBarClose) !== null ? [{ label: t('botsPine.nextBar'), value: formatWhen(monitor.status!.nextBarClose!, locale, now) }] : []),
  ];

  const right = (
    <>
      <Panel
        title={t('botsTv.now')}
        aside={saved ? savedLive ? <Chip tone="live">{t('states.live')}</Chip> : <Chip tone="paper">{t('states.paper')}</Chip> : undefined}
      >
        {monitor.status?.halted && (
          <div className="vq-banner" data-tone="danger" role="alert">
            {pineOutcomeText(texts, monitor.status.halted)} {t('botsPine.haltedFix')}
          </div>
        )}
        {differs && (
          <div className="vq-banner" data-tone="warn">
            {t('botsPine.unsaved')}
          </div>
        )}
        <FactList facts={nowFacts} />
        <div className="vq-toolbar">
          <Button variant="secondary" size="sm" onClick={() => void cmd.open_help_link('chart').catch(() => {})}>
            {t('botsPine.openChart')}
          </Button>
        </div>
        <p className="vq-muted">{t('botsPine.openChartNote', { symbol: chartSymbol, timeframe: chartTf })}</p>
      </Panel>
      {statusRuns.length > 0 && (
        <Panel title={t('botsPine.runs')}>
          {statusRuns.map((r) => (
            <RunCard key={r.symbol} run={r} fired={fired} texts={texts} now={now} />
          ))}
        </Panel>
      )}
      <Panel title={t('botsPine.rulesTitle')}>
        <ul className="vq-pine__rules">
          {(['rule1', 'rule2', 'rule3', 'rule4'] as const).map((k) => (
            <li key={k}>{t(`botsPine.${k}`)}</li>
          ))}
        </ul>
      </Panel>
    </>
  );

  const compileLine = (() => {
    if (form.script.trim() === '') return <span className="vq-muted">{t('botsPine.compileEmpty')}</span>;
    if (compiler.refusal) return <span className="vq-error">{compiler.refusal}</span>;
    const r = compiler.reply;
    if (compiler.busy || !r) return <span className="vq-muted">{t('botsPine.compiling')}</span>;
    if (r.ok)
      return (
        <>
          <Chip tone="success">{t('botsPine.compileOk')}</Chip> <b>{r.title}</b> {t(r.overlay ? 'botsPine.overlayOn' : 'botsPine.overlayOff')}
          {' · '}
          {t('botsPine.counts', { inputs: pineInputs(r.inputs).length, triggers: r.triggers.length })}
        </>
      );
    const err = r.error ?? { kind: 'syntax', message: '', line: 0, col: 0 };
    const kindKey = `botsPine.errKind.${err.kind}`;
    const message = OUTCOME_CODE.test(err.message) ? pineOutcomeText(texts, err.message) : err.message;
    return (
      <span className="vq-error">
        {t('botsPine.compileError', { kind: exists(kindKey) ? t(kindKey) : err.kind, line: err.line, col: err.col })} <code className="mono">{message}</code>
      </span>
    );
  })();

  const pct = (x: number) => formatLocaleNumber(x, locale);
  const selectOptions = (current: string) => [...numericTitles, ...(current.trim() && !numericTitles.includes(current) ? [current] : [])];
  const noInputs = numericTitles.length === 0;

  return (
    <PageShell
      title={t('page.pineBot')}
      crumbs={[{ label: t('nav.groups.bots'), path: '/bots' }]}
      primary={primary}
      pinned={pinned}
      secondary={secondary}
      right={right}
    >
      <div className="vq-botform vq-pine">
        <LiveModeCard kind="pine" chosen={chosen} setChosen={setChosen} control={liveControl} />
        {liveControl.dialog}
        {!running && invalid && (
          <div className="vq-banner" data-tone="warn">
            {t('botsPine.blocked', { reason: tr(invalid) })}
          </div>
        )}
        {savedLive && !armed && (
          <div className="vq-banner" data-tone="warn">
            {t('botsPine.waitingArm')}
          </div>
        )}
        {armed && differs && (
          <div className="vq-banner" data-tone="danger">
            {t('botsPine.disarmsOnSave')}
          </div>
        )}
        {positionsOpen.length > 0 && (
          <Section title={t('bots.openPositions')}>
            <BotPositionsTable positions={positionsOpen} closable />
          </Section>
        )}
        <Panel
          title={t('botsPine.script')}
          aside={<ImportButton label={t('botsPine.import')} onFile={(f) => void importFile(f)} />}
        >
          {importError && (
            <p className="vq-error" role="alert">
              {importError}
            </p>
          )}
          <div className="vq-botform__grid">
            <TextField label={t('botsPine.name')} value={form.name} maxLength={LIM.nameMax} onChange={(v) => set({ name: v })} />
          </div>
          <ScriptArea label={t('botsPine.scriptText')} hint={t('botsPine.scriptHint', { max: LIM.scriptKb })} value={form.script} onChange={(v) => set({ script: v })} />
          <div className="vq-pine__compile" aria-live="polite">
            {compileLine}
          </div>
          <FactList
            facts={[
              {
                label: t('botsPine.hash'),
                value: (
                  <>
                    {hash ? (
                      <Tooltip content={hash}>
                        <span>{hash.slice(0, 12)}</span>
                      </Tooltip>
                    ) : (
                      DASH
                    )}
                    {savedHash && hash && savedHash !== hash && t('botsPine.hashChanged', { saved: savedHash.slice(0, 12) })}
                  </>
                ),
              },
            ]}
          />
        </Panel>
        <Panel title={t('botsPine.inputs')}>
          {inputs.length === 0 ? (
            <p className="vq-muted">{t('botsPine.inputsNone')}</p>
          ) : (
            <div className="vq-botform__grid">
              {inputs.map((i, k) => (
                <InputField key={i.id} input={i} value={inputValue(form, i)} error={inputErrors[k] ? tr(inputErrors[k]!) : undefined} onChange={(v) => set({ inputs: { ...form.inputs, [String(i.id)]: v } })} />
              ))}
            </div>
          )}
        </Panel>
        <Panel title={t('botsPine.triggers')}>
          {invalid?.key === 'botsPine.error.triggersNone' && (
            <div className="vq-banner" data-tone="warn">
              {tr(invalid)}
            </div>
          )}
          {triggers.length === 0 ? (
            <p className="vq-muted">{t('botsPine.triggersNone')}</p>
          ) : (
            <div className="vq-botform__grid">
              {triggers.map((x) => (
                <SelectField
                  key={x.id}
                  label={label(x)}
                  hint={t('botsPine.triggerLine', { kind: t(`botsPine.triggerKind.${x.kind === 'shape' ? 'shape' : 'alert'}`), line: x.line })}
                  value={form.triggers[x.id] ?? 'ignore'}
                  options={ACTIONS.map((a) => ({ value: a, label: actionLabel(a) }))}
                  onChange={(v) => set({ triggers: { ...form.triggers, [x.id]: v as PineAction } })}
                />
              ))}
            </div>
          )}
        </Panel>
        <Panel title={t('botsPine.market')}>
          <div className="vq-botform__grid">
            <TextField label={t('botsPine.symbols')} value={form.pairs} placeholder="BTCUSDT, ETHUSDT" hint={t('botsPine.symbolsHint', { max: LIM.maxPairs })} onChange={(v) => set({ pairs: v })} />
            <SegmentedField
              label={t('botsPine.timeframe')}
              value={form.timeframe}
              onChange={(v) => set({ timeframe: TIMEFRAMES.find((x) => x === v) ?? form.timeframe })}
              hint={t('botsPine.timeframeHint')}
              options={TIMEFRAMES.map((x) => ({ value: x, label: x }))}
            />
            <NumberTextField label={t('botsPine.warmup')} integer value={form.warmup} onChange={(v) => set({ warmup: v })} error={fieldErr.warmup} hint={t('botsPine.warmupHint', { min: LIM.warmupMin, max: LIM.warmupMax })} />
          </div>
        </Panel>
        <Panel title={t('botsPine.money')}>
          <div className="vq-botform__grid">
            <NumberTextField
              label={t('botsPine.budget')}
              unit="USDT"
              value={form.budget}
              onChange={(v) => set({ budget: v })}
              error={fieldErr.budget}
              hint={
                <>
                  {floor && <div>{t('botsPine.budgetMin', { min: fmt(floor.min), size: fmt(size), leverage: floor.leverage, positions: Number.isInteger(positions) && positions >= 1 ? positions : 1, full: fmt(floor.full) })}</div>}
                  <div>{t('botsPine.budgetHint', { margin: formatUsdt(marginPerPosition(budget > 0 ? budget : 0, positions), locale) })}</div>
                  {capitalCap !== null && capitalCap > 0 && <div>{t('bots.capitalCapHint', { cap: formatUsdt(capitalCap, locale) })}</div>}
                </>
              }
            />
            <NumberTextField
              label={t('botsPine.maxSize')}
              unit="USDT"
              value={form.size}
              onChange={(v) => set({ size: v })}
              error={fieldErr.size}
              hint={
                <>
                  <div>{t('botsPine.maxSizeHint', { min: LIM.sizeMin })}</div>
                  {Object.keys(mins).length > 0 && (
                    <div>{t('botsPine.pairMins', { list: pairs.filter((p) => p in mins).map((p) => `${p} ${fmt(mins[p])}`).join(' · ') })}</div>
                  )}
                </>
              }
            />
            <NumberTextField label={t('bots.maxPositions')} integer value={form.positions} onChange={(v) => set({ positions: v })} error={fieldErr.positions} />
            <NumberTextField label={t('botsTv.leverage')} integer unit="x" value={form.leverage} onChange={(v) => set({ leverage: v })} error={fieldErr.leverage} hint={levelMax !== null ? t('botsTv.leverageHint', { max: levelMax }) : undefined} />
            <NumberTextField label={t('botsPine.opensPerDay')} integer value={form.opens} onChange={(v) => set({ opens: v })} error={fieldErr.opens} hint={t('botsPine.opensHint')} />
            <NumberTextField label={t('botsPine.stop')} unit="%" value={form.stop} onChange={(v) => set({ stop: v })} error={fieldErr.stop} hint={t('botsPine.stopHint', { min: pct(LIM.stopMin), max: pct(LIM.stopMax) })} />
            <NumberTextField label={t('botsPine.target')} unit="%" value={form.target} onChange={(v) => set({ target: v })} error={fieldErr.target} hint={t('botsPine.targetHint', { min: pct(LIM.targetMin), max: pct(LIM.targetMax) })} />
            <SelectField
              label={t('botsPine.stopInput')}
              hint={t('botsPine.stopInputHint')}
              value={form.stopInput}
              disabled={noInputs && form.stopInput.trim() === ''}
              options={[{ value: '', label: t('botsPine.fromInputNone') }, ...selectOptions(form.stopInput).map((x) => ({ value: x, label: x }))]}
              onChange={(v) => set({ stopInput: v })}
            />
            <SelectField
              label={t('botsPine.targetInput')}
              hint={t('botsPine.targetInputHint')}
              value={form.targetInput}
              disabled={noInputs && form.targetInput.trim() === ''}
              options={[{ value: '', label: t('botsPine.fromInputNone') }, ...selectOptions(form.targetInput).map((x) => ({ value: x, label: x }))]}
              onChange={(v) => set({ targetInput: v })}
            />
          </div>
        </Panel>
        <Panel title={t('botsPine.guards')}>
          <div className="vq-botform__grid">
            <NumberTextField label={t('botsPine.stale')} integer unit="s" value={form.stale} onChange={(v) => set({ stale: v })} error={fieldErr.stale} hint={t('botsPine.staleHint', { min: LIM.staleMin, max: LIM.staleMax })} />
            <NumberTextField label={t('botsPine.priceGuard')} unit="%" value={form.guard} onChange={(v) => set({ guard: v })} error={fieldErr.guard} hint={t('botsPine.priceGuardHint')} />
          </div>
        </Panel>
        {invalid && (
          <p className="vq-error" role="alert">
            {tr(invalid)}
          </p>
        )}
        {(pageError ?? d.desk.error) && (
          <p className="vq-error" role="alert">
            {pageError ?? d.desk.error}
          </p>
        )}
        <Panel title={t('botsPine.results')}>
          <ResultsTable results={monitor.results} error={monitor.resultsError} fired={fired} texts={texts} now={now} />
        </Panel>
      </div>
    </PageShell>
  );
}

/** The saved section reduced to the members the form writes, so older extra members do not count as edits. */
function pickKeys(saved: Record<string, unknown>, built: object): Record<string, unknown> {
  return Object.fromEntries(Object.keys(built).map((k) => [k, k in saved ? saved[k] : undefined]));
}

/** Before the compile answers, numeric inputs are still typed texts: one that reads as the saved number is no edit. */
function comparable(built: Record<string, unknown>, saved: Record<string, unknown>, locale: string): Record<string, unknown> {
  const was = (saved.inputs ?? {}) as Record<string, unknown>;
  const inputs = Object.fromEntries(
    Object.entries((built.inputs ?? {}) as Record<string, unknown>).map(([k, v]) => [
      k,
      typeof v === 'string' && typeof was[k] === 'number' && parseLocaleNumber(v, locale) === was[k] ? was[k] : v,
    ]),
  );
  return { ...built, inputs };
}

type Texts = { exists: (k: string) => boolean; t: (k: string, v?: Record<string, string | number>) => string; errorText: (s: string) => string };

function RunCard({ run, fired, texts, now }: { run: PineSymbolRun; fired: (l: PineFired[] | undefined) => string; texts: Texts; now: number }) {
  const { t, locale, exists } = useI18n();
  const e = run.lastError;
  const kindKey = `botsPine.errKind.${e?.kind ?? ''}`;
  const facts: Fact[] = [
    { label: t('botsPine.lastRun'), value: num(run.lastRunAt) !== null ? formatWhen(run.lastRunAt!, locale, now) : t('botsPine.notRunYet') },
    { label: t('botsPine.barsUsed'), value: num(run.barsUsed) !== null ? String(run.barsUsed) : DASH },
    { label: t('botsPine.runMs'), value: num(run.runMs) !== null ? t('botsPine.ms', { n: formatUnit(locale, 'millisecond', run.runMs!) }) : DASH },
    { label: t('botsPine.lastFired'), value: run.lastFired?.length ? fired(run.lastFired) : t('botsPine.firedNone') },
    ...(e
      ? [{
          label: t('botsPine.lastError'),
          tone: 'danger',
          value: (
            <>
              {t('botsPine.errorAt', { kind: exists(kindKey) ? t(kindKey) : e.kind, bar: formatWhen(e.barTime, locale, now), line: e.line, col: e.col })} <code className="mono">{e.message}</code>
            </>
          ),
        }]
      : []),
    ...(run.lastNote ? [{ label: t('botsPine.lastNote'), tone: 'warn', value: pineOutcomeText(texts, run.lastNote) }] : []),
  ];
  return (
    <div className="vq-pine__symbol">
      <div className="vq-pine__symbolhead">{run.symbol}</div>
      <FactList facts={facts} />
    </div>
  );
}

function ResultsTable({ results, error, fired, texts, now }: { results: PineResult[] | null; error: string | null; fired: (l: PineFired[] | undefined) => string; texts: Texts; now: number }) {
  const { t, locale } = useI18n();
  const outcome = (r: PineResult) => pineOutcomeText(texts, r.outcome) + (r.note ? ` · ${pineOutcomeText(texts, r.note)}` : '');
  const columns: Column<PineResult>[] = [
    { id: 'time', header: t('botsPine.col.time'), keep: true, cell: (r) => formatWhen(r.handledAt, locale, now) },
    { id: 'symbol', header: t('botsPine.col.symbol'), keep: true, cell: (r) => r.symbol },
    {
      id: 'trigger', header: t('botsPine.col.trigger'), wrap: true,
      cell: (r) => (
        <span className="vq-toolbar">
          <span>{r.triggers?.length ? fired(r.triggers) : DASH}</span>
          {r.mode === 'live' ? <Chip tone="live">{t('states.live')}</Chip> : <Chip tone="paper">{t('states.paper')}</Chip>}
        </span>
      ),
    },
    { id: 'bar', header: t('botsPine.col.bar'), priority: 2, cell: (r) => formatWhen(r.barTime, locale, now) },
    { id: 'close', header: t('botsPine.col.close'), numeric: true, cell: (r) => formatPrice(num(r.barClose), locale) },
    { id: 'fill', header: t('botsPine.col.fill'), numeric: true, cell: (r) => (num(r.fillPrice) !== null ? formatPrice(r.fillPrice!, locale) : DASH) },
    {
      id: 'slippage', header: t('botsPine.col.slippage'), tip: t('botsPine.col.slippageTip'), numeric: true,
      cell: (r) => (num(r.slippagePct) !== null ? formatSignedPercent(r.slippagePct!, locale, 2) : DASH),
      tone: (r) => ((num(r.slippagePct) ?? 0) > 0 ? 'down' : undefined),
    },
    { id: 'outcome', header: t('botsPine.col.outcome'), keep: true, wrap: true, cell: outcome, tone: (r) => (GOOD_OUTCOMES.includes(r.outcome) ? undefined : 'down') },
  ];
  return (
    <>
      {error && (
        <p className="vq-error" role="alert">
          {error}
        </p>
      )}
      <DataTable
        label={t('botsPine.results')}
        bare
        compact
        columns={columns}
        rows={results ?? []}
        rowKey={(r) => r.key}
        empty={results === null ? t('botsPine.resultsLoading') : t('botsPine.resultsEmpty')}
      />
    </>
  );
}

function ImportButton({ label, onFile }: { label: string; onFile: (f: File | undefined) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  return (
    <>
      <Button variant="secondary" size="sm" onClick={() => ref.current?.click()}>
        {label}
      </Button>
      <input
        ref={ref}
        type="file"
        hidden
        accept=".pine,.txt,text/plain"
        data-pine-import=""
        onChange={(e) => {
          onFile(e.target.files?.[0]);
          e.target.value = '';
        }}
      />
    </>
  );
}

function ScriptArea({ label, hint, value, onChange }: { label: string; hint: string; value: string; onChange: (v: string) => void }) {
  const id = useId();
  return (
    <FieldFrame label={label} id={id} hint={hint}>
      <textarea
        id={id}
        className="vq-field__input vq-pine__script mono"
        rows={14}
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        wrap="off"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </FieldFrame>
  );
}

function TextField({ label, value, onChange, placeholder, hint, error, maxLength }: { label: string; value: string; onChange: (v: string) => void; placeholder?: string; hint?: string; error?: string; maxLength?: number }) {
  const id = useId();
  return (
    <FieldFrame label={label} id={id} hint={hint} error={error}>
      <input id={id} className="vq-field__input" value={value} placeholder={placeholder} maxLength={maxLength} aria-invalid={error ? true : undefined} onChange={(e) => onChange(e.target.value)} />
    </FieldFrame>
  );
}

interface Opt {
  value: string;
  label: string;
}

function SelectField({ label, value, options, onChange, hint, error, disabled }: { label: string; value: string; options: Opt[]; onChange: (v: string) => void; hint?: string; error?: string; disabled?: boolean }) {
  const id = useId();
  return (
    <FieldFrame label={label} id={id} hint={hint} error={error}>
      <select id={id} className="vq-field__input" value={value} disabled={disabled} aria-invalid={error ? true : undefined} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </FieldFrame>
  );
}

/** One field per script input, by its kind; a select keeps the chosen option's own type. */
function InputField({ input, value, error, onChange }: { input: PineInput; value: unknown; error?: string; onChange: (v: unknown) => void }) {
  const { t, locale } = useI18n();
  const id = useId();
  const shownDefault = typeof input.defval === 'number' ? formatLocaleNumber(input.defval, locale) : String(input.defval);
  const labelText = input.title.trim() || t('botsPine.inputN', { n: input.id + 1 });
  const hint = [input.tooltip, t('botsPine.inputDefault', { value: shownDefault })].filter(Boolean).join(' · ');
  if (input.kind === 'bool')
    return (
      <FieldFrame label={labelText} id={id} hint={hint} error={error}>
        <input id={id} type="checkbox" checked={value === true} onChange={(e) => onChange(e.target.checked)} />
      </FieldFrame>
    );
  if (input.kind === 'timeframe')
    return (
      <FieldFrame label={labelText} id={id} hint={t('botsPine.inputTimeframe')}>
        <output id={id} className="vq-field__readonly">
          {typeof input.defval === 'string' && input.defval !== '' ? input.defval : DASH}
        </output>
      </FieldFrame>
    );
  const options = input.kind === 'source' ? SOURCES : input.options;
  if (options) {
    const index = options.findIndex((o) => (typeof o === 'number' ? o === (typeof value === 'number' ? value : parseLocaleNumber(String(value), locale)) : o === value));
    return (
      <FieldFrame label={labelText} id={id} hint={hint} error={error}>
        <select id={id} className="vq-field__input" value={index < 0 ? '' : String(index)} aria-invalid={error ? true : undefined} onChange={(e) => onChange(options[Number(e.target.value)])}>
          {index < 0 && <option value="">{String(value ?? '')}</option>}
          {options.map((o, k) => (
            <option key={k} value={String(k)}>
              {String(o)}
            </option>
          ))}
        </select>
      </FieldFrame>
    );
  }
  const shown = typeof value === 'number' ? formatLocaleNumber(value, locale) : typeof value === 'string' ? value : String(value ?? '');
  return (
    <FieldFrame label={labelText} id={id} hint={hint} error={error}>
      <input id={id} className="vq-field__input" value={shown} aria-invalid={error ? true : undefined} inputMode={input.kind === 'int' || input.kind === 'float' ? 'decimal' : undefined} onChange={(e) => onChange(e.target.value)} />
    </FieldFrame>
  );
}
