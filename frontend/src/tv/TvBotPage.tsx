// The TradingView bot: its settings, the Mode card and arming, its open positions and what it checks on every alert.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber, formatPrice, formatUsdt } from '../i18n/format';
import { Button, Chip, FactList, Panel, TextField } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { useRunning } from '../components/useRunning';
import { Link } from '../router/Link';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { formatLocaleNumber } from '../lib/numbers';
import { fitToLevel } from '../bots/levelFit';
import type { BotConfigLike, TvSymbolMinimum } from '../lib/commands';
import { CheckField, checkNumber, NumberTextField, SegmentedField } from '../widgets/fields';
import { Section } from '../widgets/widgets';
import { BotPositionsTable } from '../bots/BotPositionsTable';
import { LiveModeCard, useLiveControl } from '../bots/LiveMode';
import { canonicalJson, pilotLeft, startAction } from '../bots/live';
import { isLiveConfig } from '../bots/model';
import { budgetState, buildTvConfig, marginPerPosition, passphraseStored, tvBudgetFloor, tvFormFrom, TvLimits, tvNumbers, validateTvForm, type TvBotForm } from './form';

const KIND = 'tradingview';
const usdt = (x: number, locale: string) => formatNumber(x, locale, { maximumFractionDigits: 2 });

/** Runs a setter only while the component is shown: a late reply after leaving changes nothing. */
function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function TvBotPage() {
  const { t, locale, errorMessage } = useI18n();
  const d = useDesk();
  const alive = useAlive();
  const s = d.desk.status;
  const loaded = d.desk.loaded;
  const saved = loaded ? ((s.tradingview as BotConfigLike | null) ?? null) : null;
  const running = s.tradingviewRunning === true;
  const savedLive = isLiveConfig(saved);
  const savedJson = canonicalJson(saved);
  const fmt = (n: number) => formatLocaleNumber(n, locale);

  const [form, setForm] = useState<TvBotForm>(() => tvFormFrom(saved, fmt));
  const [chosen, setChosen] = useState<'paper' | 'live'>(savedLive ? 'live' : 'paper');
  const [defaults, setDefaults] = useState<BotConfigLike | null>(null);
  const [defaultsError, setDefaultsError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [acting, track] = useRunning<'stop'>();
  const live = useLiveControl(KIND);

  useEffect(() => {
    setForm(tvFormFrom(saved, fmt));
    setChosen(savedLive ? 'live' : 'paper');
    // the saved settings are compared as JSON text
  }, [savedJson]);

  useEffect(() => {
    if (!loaded || saved || defaults) return;
    cmd.bot_default_config(KIND, 'binance').then(
      (c) => alive.current && setDefaults(c),
      (e) => alive.current && setDefaultsError(errorMessage(e, t('bots.defaultsFailed'))),
    );
  }, [loaded, saved === null]);

  const set = (patch: Partial<TvBotForm>) => setForm((f) => ({ ...f, ...patch }));
  const clearPassphrase = () => set({ passAction: 'keep', passNew: '' });
  const maxLeverage = d.risk.state?.limits?.maxLeverage ?? null;
  const capitalCap = d.risk.state?.maxCapitalQuote ?? null;
  // A first form opens within the risk level: a default leverage above its cap shows as the cap, named in the hint.
  useEffect(() => {
    if (!loaded || saved || maxLeverage === null) return;
    setForm((f) => ({ ...f, ...fitToLevel({ ...f, positions: f.maxPositions }, maxLeverage, capitalCap, locale) }));
  }, [loaded, saved === null, maxLeverage, capitalCap]);
  const base = saved ?? defaults;
  const v = tvNumbers(form, locale);
  const invalid = validateTvForm(form, locale, maxLeverage);
  const config = base ? buildTvConfig(form, base, locale) : null;
  const savable = config !== null && invalid === null && !d.desk.busy && !saving;
  const action = startAction(saved, chosen, config);
  const testnet = loaded && s.binanceIsProduction === false;
  const stored = passphraseStored(saved);

  const positions = s.openPositions.filter((p) => p.botKind === KIND);
  const realHeld = positions.some((p) => p.live === true);
  const exchanges = (d.catalog.exchanges ?? []).filter((e) => e.supportsFutures === true);
  const exchangeLocked = savedLive || realHeld;

  const save = async () => {
    if (!config) return;
    setSaving(true);
    setSaveError(null);
    try {
      const reply = await cmd.bot_configure(config);
      if (!alive.current) return;
      d.desk.apply(reply);
      clearPassphrase();
    } catch (e) {
      if (alive.current) setSaveError(errorMessage(e, t('bots.actionFailed')));
    } finally {
      if (alive.current) setSaving(false);
    }
  };
  const start = () => {
    if (!config) return;
    if (action === 'confirmLive') void live.arm(config);
    else void d.desk.configureAndStart(config);
    clearPassphrase();
  };

  // Stop stays inline while the bot runs
  const pinned = running ? (
    <Button variant="secondary" disabled={d.desk.busy} busy={acting === 'stop'} onClick={() => void track('stop', d.desk.stop(KIND))}>
      {t('bots.stop')}
    </Button>
  ) : undefined;
  const primary = running ? undefined : (
    <Button
      variant={chosen === 'live' ? 'danger' : 'primary'}
      disabled={!savable || s.killSwitchTripped || action === 'toPaper'}
      onClick={start}
    >
      {chosen === 'live' ? t(testnet ? 'liveMode.startTestnet' : 'liveMode.startLive') : t('bots.start')}
    </Button>
  );
  const secondary = (
    <Button variant="secondary" disabled={!savable} busy={saving} onClick={() => void save()}>
      {t('botsTv.save')}
    </Button>
  );

  // Budget floor and the texts of the number fields
  const floor = tvBudgetFloor(v.size, v.leverage, v.positions, maxLeverage);
  const shownLeverage = maxLeverage !== null ? Math.min(v.leverage, maxLeverage) : v.leverage;
  const floorValues = floor && { min: usdt(floor.min, locale), size: usdt(v.size, locale), leverage: shownLeverage, positions: Number.isInteger(v.positions) && v.positions >= 1 ? v.positions : 1, full: usdt(floor.full, locale) };
  const bad = (text: string, integer: boolean, max?: number) => checkNumber(text, locale, integer, max) === null;
  const budgetError = {
    empty: () => (floorValues ? t('botsTv.error.budgetEmpty', { min: floorValues.min }) : t('botsTv.error.budgetEmptyNoMin')),
    invalid: () => `${t('strategy.form.notANumber')} ${floorValues ? t('botsTv.error.budgetInvalidMin', { min: floorValues.min }) : t('botsTv.error.budget')}`,
    below: () => t('botsTv.error.budgetBelow', floorValues ?? {}),
    none: () => undefined,
  }[budgetState(form.budget, v.budget, floor) ?? 'none']();
  const budgetHint = [
    ...(floorValues ? [t('botsTv.budgetMin', floorValues)] : []),
    t('botsTv.budgetHint', { margin: usdt(marginPerPosition(Number.isFinite(v.budget) ? v.budget : 0, Number.isFinite(v.positions) ? v.positions : 0), locale) }),
    ...(capitalCap !== null && capitalCap > 0 ? [t('bots.capitalCapHint', { cap: formatUsdt(capitalCap, locale) })] : []),
  ].join(' ');
  const sizeError =
    form.maxSize.trim() === '' ? t('botsTv.error.sizeEmpty', { min: TvLimits.sizeMin }) : bad(form.maxSize, false) || v.size < TvLimits.sizeMin ? t('botsTv.error.size', { min: TvLimits.sizeMin }) : undefined;
  const levMax = maxLeverage ?? 1;
  const locked = d.desk.busy || saving;
  // A number field of the form: its own invalid text while the typed text is not a number within its maximum.
  const numField = (key: 'maxPositions' | 'leverage' | 'opensPerDay' | 'staleS' | 'priceGuardPct', label: string, o: { integer?: boolean; unit?: string; max: number; invalid: string; hint?: string }) => (
    <NumberTextField
      label={label}
      integer={o.integer}
      unit={o.unit}
      value={form[key]}
      disabled={locked}
      onChange={(x) => set({ [key]: x })}
      error={bad(form[key], Boolean(o.integer), o.max) ? o.invalid : undefined}
      hint={o.hint}
    />
  );

  const marginUsed = positions.reduce((sum, p) => sum + (typeof p.capital === 'number' ? p.capital : 0), 0);
  const budgetSaved = saved?.tv?.budgetUsdt ?? null;
  const right = (
    <>
      <Panel
        title={t('botsTv.now')}
        aside={saved ? savedLive ? <Chip tone="live">{t('states.live')}</Chip> : <Chip tone="paper">{t('states.paper')}</Chip> : undefined}
      >
        <FactList
          facts={[
            { label: t('botsTv.state'), value: !saved ? t('botsTv.notSaved') : running ? t('botState.running') : t('botState.stopped') },
            { label: t('bots.openPositions'), value: saved ? `${positions.length} / ${String(saved.maxPositions ?? DASH)}` : DASH },
            { label: t('botsTv.marginUsed'), value: saved ? `${formatUsdt(marginUsed, locale)} / ${formatUsdt(budgetSaved, locale)}` : DASH },
            ...(savedLive && saved?.live === true ? [{ label: t('botsTv.pilot'), value: String(pilotLeft(s, KIND)) }] : []),
            { label: t('botsTv.passphrase'), value: stored ? t('botsTv.passphraseSet') : t('botsTv.passphraseNone') },
          ]}
        />
        <Link to="/settings?tab=tradingview" className="vq-link">
          {t('botsTv.toSettings')}
        </Link>
      </Panel>
      <Panel title={t('botsTv.rulesTitle')}>
        <ul className="vq-tvb__rules">
          {['rule1', 'rule2', 'rule3', 'rule4'].map((k) => (
            <li key={k}>{t(`botsTv.${k}`)}</li>
          ))}
        </ul>
      </Panel>
    </>
  );

  return (
    <PageShell title={t('nav.tvBot')} crumbs={[{ label: t('nav.groups.bots'), path: '/bots' }]} primary={primary} pinned={pinned} secondary={secondary} right={right}>
      <div className="vq-botpage vq-tvb">
        {d.desk.error && <div className="vq-banner" data-tone="danger" role="alert">{d.desk.error}</div>}
        <LiveModeCard kind={KIND} chosen={chosen} setChosen={setChosen} control={live} />
        {live.dialog}
        {positions.length > 0 && (
          <Section title={t('bots.openPositions')} count={positions.length}>
            <BotPositionsTable positions={positions} closable empty={t('bots.noPositions')} />
          </Section>
        )}
        <Panel title={t('botsTv.general')}>
          <div className="vq-botform__grid">
            <TextField label={t('botsTv.name')} value={form.name} maxLength={TvLimits.nameMax} disabled={locked} onChange={(e) => set({ name: e.target.value })} />
            <div className="vq-field">
              <label className="vq-field__label" htmlFor="tv-exchange">
                {t('bots.exchange')}
              </label>
              <select id="tv-exchange" className="vq-field__input" value={form.exchange} disabled={locked || exchangeLocked || exchanges.length === 0} onChange={(e) => set({ exchange: e.target.value })}>
                {!exchanges.some((e) => e.id === form.exchange) && <option value={form.exchange}>{form.exchange}</option>}
                {exchanges.map((e) => (
                  <option key={e.id} value={e.id}>
                    {e.name}
                  </option>
                ))}
              </select>
              <div className="vq-field__hint">{exchangeLocked ? t('bots.exchangeLocked') : t('botsTv.exchangeHint')}</div>
            </div>
          </div>
        </Panel>
        <Panel title={t('botsTv.limits')}>
          <div className="vq-botform__grid">
            <NumberTextField label={t('botsTv.budget')} unit="USDT" value={form.budget} placeholder={floorValues?.min} disabled={locked} onChange={(x) => set({ budget: x })} error={budgetError} hint={budgetHint} />
            <NumberTextField
              label={t('botsTv.maxSize')}
              unit="USDT"
              value={form.maxSize}
              placeholder="5"
              disabled={locked}
              onChange={(x) => set({ maxSize: x })}
              error={sizeError}
              hint={`${t('botsTv.maxSizeHint')} ${t('botsTv.maxSizeMin', { min: TvLimits.sizeMin })}`}
            />
            {numField('maxPositions', t('bots.maxPositions'), { integer: true, max: TvLimits.positionsMax, invalid: t('botsTv.error.positions') })}
            {numField('leverage', t('botsTv.leverage'), {
              integer: true, unit: 'x', max: 125, invalid: t('botsTv.error.leverage', { max: levMax }),
              hint: maxLeverage !== null ? t('botsTv.leverageHint', { max: maxLeverage }) : undefined,
            })}
            {numField('opensPerDay', t('botsTv.opensPerDay'), { integer: true, max: TvLimits.opensMax, invalid: t('botsTv.error.opens', { max: TvLimits.opensMax }), hint: t('botsTv.opensHint') })}
            <TextField label={t('botsTv.allowList')} value={form.allowList} placeholder={t('botsTv.allowListEmpty')} hint={t('botsTv.allowListHint')} disabled={locked} onChange={(e) => set({ allowList: e.target.value })} />
          </div>
          {form.exchange === 'binance' && <SymbolMinimumCheck maxSize={v.size} />}
        </Panel>
        <Panel title={t('botsTv.guards')}>
          <div className="vq-botform__grid">
            {numField('staleS', t('botsTv.stale'), {
              integer: true, unit: 's', max: TvLimits.staleMax, invalid: t('botsTv.error.stale', { min: TvLimits.staleMin, max: TvLimits.staleMax }), hint: t('botsTv.staleHint'),
            })}
            {numField('priceGuardPct', t('botsTv.priceGuard'), { unit: '%', max: TvLimits.guardMax, invalid: t('botsTv.error.guard', { max: TvLimits.guardMax }), hint: t('botsTv.priceGuardHint') })}
            <CheckField
              label={t('botsTv.requirePrice')}
              checked={form.requirePrice}
              disabled={locked}
              onChange={(on) => set({ requirePrice: on })}
              hint={chosen === 'live' && !form.requirePrice ? t('botsTv.requirePriceLive') : undefined}
            />
            <SegmentedField
              label={t('botsTv.passphrase')}
              value={form.passAction}
              disabled={locked}
              onChange={(a) => set({ passAction: a as TvBotForm['passAction'], passNew: '' })}
              hint={t('botsTv.passphraseHint')}
              options={[
                { value: 'keep', label: stored ? t('botsTv.passKeep') : t('botsTv.passNone') },
                { value: 'set', label: t('botsTv.passSet') },
                { value: 'clear', label: t('botsTv.passClear'), disabled: !stored },
              ]}
            />
            {form.passAction === 'set' && (
              <TextField label={t('botsTv.passNew')} type="password" autoComplete="new-password" spellCheck={false} value={form.passNew} disabled={locked} onChange={(e) => set({ passNew: e.target.value })} />
            )}
          </div>
        </Panel>
        {invalid && <p className="vq-error" role="alert">{t(invalid.key, invalid.values)}</p>}
        {(saveError ?? defaultsError) && <p className="vq-error" role="alert">{saveError ?? defaultsError}</p>}
      </div>
    </PageShell>
  );
}

/** The smallest order Binance takes for a pair now, against the bot's max size per alert. */
function SymbolMinimumCheck({ maxSize }: { maxSize: number }) {
  const { t, locale } = useI18n();
  const alive = useAlive();
  const [symbol, setSymbol] = useState('BTCUSDT');
  const [checking, setChecking] = useState(false);
  const [reply, setReply] = useState<TvSymbolMinimum | null>(null);

  const check = async () => {
    const typed = symbol.trim();
    if (typed === '' || checking) return;
    setChecking(true);
    let r: TvSymbolMinimum;
    try {
      r = await cmd.tv_symbol_minimum(typed);
    } catch {
      r = { symbol: typed.toUpperCase(), status: 'unavailable', price: null, minQty: null, minNotional: null, minUsdt: null };
    }
    if (!alive.current) return;
    setReply(r);
    setChecking(false);
  };

  let line: string;
  let above: string | null = null;
  if (!reply) line = t('botsTv.symbolMin.hint');
  else if (reply.status === 'invalid') line = t('botsTv.symbolMin.invalid');
  else if (reply.status !== 'ok' || reply.minUsdt == null) line = t('botsTv.symbolMin.unavailable');
  else {
    const min = usdt(reply.minUsdt, locale);
    line = t('botsTv.symbolMin.result', {
      symbol: reply.symbol,
      min,
      qty: formatNumber(reply.minQty, locale, { maximumFractionDigits: 8 }),
      price: reply.price != null ? formatPrice(reply.price, locale) : '',
    });
    if (maxSize > 0 && reply.minUsdt > maxSize + 1e-9) above = t('botsTv.symbolMin.aboveMax', { max: usdt(maxSize, locale), symbol: reply.symbol, min });
  }
  return (
    <div className="vq-tvb__check">
      <div className="vq-tvb__row">
        <TextField
          label={t('botsTv.symbolMin.label')}
          value={symbol}
          maxLength={30}
          onChange={(e) => setSymbol(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void check();
            }
          }}
        />
        <Button variant="secondary" size="sm" disabled={symbol.trim() === ''} busy={checking} onClick={() => void check()}>
          {t('botsTv.symbolMin.check')}
        </Button>
      </div>
      <p className="vq-muted">{line}</p>
      {above && <p className="vq-error" role="alert">{above}</p>}
    </div>
  );
}

export default TvBotPage;
