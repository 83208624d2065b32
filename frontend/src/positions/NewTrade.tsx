// The manual trade: a form in the left column, the priced preview and its what-if card in the main one.
import { useEffect, useId, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatFixed, formatNumber, formatPrice, formatUsdt } from '../i18n/format';
import { Button, Chip, FactList, Panel, TextField } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { SegmentedField } from '../widgets/fields';
import { Section } from '../widgets/widgets';
import { useDesk } from '../desk/DeskProvider';
import { call } from '../lib/shell';
import type { Reply } from '../lib/shell';
import * as cmd from '../lib/commands';
import { kindLabelKey } from '../bots/model';
import { pilotLeft, savedExchange } from '../bots/live';
import { WhatIfCard } from './WhatIfCard';
import { liveTradeBlocker, normaliseForm, refusalCode, refusalText, tradeRequest, type TradeForm } from './model';

export type Preview = Reply<'bot_preview_trade'>;

export type TradeState =
  | { state: 'incomplete' }
  | { state: 'refused'; code: string }
  | { state: 'loading' }
  | { state: 'ready'; preview: Preview; busy: boolean }
  | { state: 'opened'; symbol: string; entry: number };

const PILOT_CAP = 50;

/** The form state and the priced preview, 350 ms after the last change; stale answers are dropped. */
export function useNewTrade(initial: TradeForm) {
  const [form, setFormRaw] = useState<TradeForm>(initial);
  const [trade, setTrade] = useState<TradeState>({ state: 'incomplete' });
  const seq = useRef(0);
  const setForm = (patch: Partial<TradeForm>) => setFormRaw((f) => normaliseForm({ ...f, ...patch }));
  const key = JSON.stringify(form);
  useEffect(() => {
    const mine = ++seq.current;
    const r = tradeRequest(form);
    if (r.state !== 'request') {
      setTrade(r);
      return;
    }
    setTrade({ state: 'loading' });
    const timer = setTimeout(() => {
      call('bot_preview_trade', { request: r.request })
        .then(
          (p) => mine === seq.current && setTrade({ state: 'ready', preview: p, busy: false }),
          (e: unknown) => mine === seq.current && setTrade({ state: 'refused', code: refusalCode(e) }),
        );
    }, 350);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return { form, setForm, trade, setTrade, seq };
}

export function NewTradeForm({ nt }: { nt: ReturnType<typeof useNewTrade> }) {
  const { t } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const { form, setForm } = nt;
  const listId = useId();
  const [symbols, setSymbols] = useState<string[]>([]);
  const exchangeId = savedExchange(s[form.kind] as never);
  useEffect(() => {
    let live = true;
    cmd.exchange_symbols(exchangeId, form.kind === 'futures').then(
      (xs) => live && setSymbols(xs),
      () => live && setSymbols([]),
    );
    return () => {
      live = false;
    };
  }, [exchangeId, form.kind]);
  const blocker = form.mode === 'live' ? liveTradeBlocker(s) : null;
  const notSaved = (k: 'futures' | 'spot') => (s[k] ? undefined : t('positions.newTrade.notSaved'));
  return (
    <Panel title={t('positions.newTrade.title')} aside={<Chip tone={form.mode === 'live' ? 'live' : 'paper'}>{t(form.mode === 'live' ? 'states.live' : 'states.paper')}</Chip>}>
      <form className="vq-newtrade" onSubmit={(e) => e.preventDefault()} aria-label={t('positions.newTrade.title')}>
        <SegmentedField
          label={t('positions.newTrade.mode')}
          options={[
            { value: 'paper', label: t('states.paper') },
            { value: 'live', label: t('states.live') },
          ]}
          value={form.mode}
          onChange={(v) => setForm({ mode: v as TradeForm['mode'] })}
          hint={form.mode === 'live' ? (blocker ? undefined : t('positions.newTrade.liveNote')) : undefined}
          error={blocker ? t(blocker) : undefined}
        />
        <SegmentedField
          label={t('positions.newTrade.bot')}
          options={[
            { value: 'futures', label: t(kindLabelKey('futures')), sub: notSaved('futures') },
            { value: 'spot', label: t(kindLabelKey('spot')), sub: notSaved('spot'), disabled: form.mode === 'live', reason: t('positions.newTrade.spotLive') },
          ]}
          value={form.kind}
          onChange={(v) => setForm({ kind: v as TradeForm['kind'] })}
        />
        <TextField
          label={t('positions.newTrade.symbol')}
          placeholder="BTCUSDT"
          value={form.symbol}
          list={listId}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setForm({ symbol: e.target.value })}
        />
        <datalist id={listId}>
          {symbols.slice(0, 500).map((x) => (
            <option key={x} value={x} />
          ))}
        </datalist>
        <SegmentedField
          label={t('positions.newTrade.side')}
          options={[
            { value: 'long', label: t('history.long') },
            { value: 'short', label: t('history.short'), disabled: form.kind === 'spot', reason: t('bots.skipReasons.spotLongOnly') },
          ]}
          value={form.direction}
          onChange={(v) => setForm({ direction: v as TradeForm['direction'] })}
        />
        <SegmentedField
          label={t('positions.newTrade.size')}
          options={[
            { value: 'bot', label: t('positions.newTrade.sizeBot') },
            { value: 'usdt', label: 'USDT' },
          ]}
          value={form.sizing}
          onChange={(v) => setForm({ sizing: v as TradeForm['sizing'] })}
        />
        {form.sizing === 'usdt' && (
          <TextField
            label={t('positions.newTrade.notional')}
            placeholder="5"
            inputMode="decimal"
            value={form.notional}
            hint={t('positions.newTrade.notionalMin', { min: 5 })}
            onChange={(e) => setForm({ notional: e.target.value })}
          />
        )}
        <TextField label={t('positions.newTrade.takeProfit')} inputMode="decimal" value={form.takeProfit} onChange={(e) => setForm({ takeProfit: e.target.value })} />
        <TextField label={t('positions.newTrade.stopLoss')} inputMode="decimal" value={form.stopLoss} onChange={(e) => setForm({ stopLoss: e.target.value })} />
      </form>
    </Panel>
  );
}

export function NewTradePreview({ nt, onClose }: { nt: ReturnType<typeof useNewTrade>; onClose: () => void }) {
  const { t, locale, exists, errorText } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const { form, trade, setTrade } = nt;
  const [asking, setAsking] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const live = form.mode === 'live';
  const side = t(form.direction === 'short' ? 'history.short' : 'history.long');
  const bot = t(kindLabelKey(form.kind));
  const title = t('positions.newTrade.previewTitle', { symbol: form.symbol || DASH, side, bot });
  const tr = { exists, errorText, t: (k: string, v?: Record<string, string>) => t(k, v) };
  const usdt = (x: number | null | undefined) => formatUsdt(x, locale);

  const open = async (confirmation?: string) => {
    if (trade.state !== 'ready') return;
    const r = tradeRequest(form);
    if (r.state !== 'request') return;
    const request = confirmation ? { ...r.request, confirmation, confirmedMarginUsdt: trade.preview.capital } : r.request;
    setTrade({ ...trade, busy: true });
    setOpenError(null);
    nt.seq.current++;
    try {
      const opened = (await call('bot_open_trade', { request })) ?? { symbol: form.symbol, entry: trade.preview.entry };
      setTrade({ state: 'opened', symbol: String(opened.symbol ?? form.symbol), entry: Number(opened.entry ?? trade.preview.entry) });
      void d.desk.refresh().catch(() => {});
    } catch (e) {
      setTrade({ ...trade, busy: false });
      setOpenError(refusalText(tr, refusalCode(e)));
    }
  };

  let body;
  if (trade.state === 'incomplete') body = <p className="vq-muted">{t('positions.newTrade.incomplete')}</p>;
  else if (trade.state === 'loading') body = <p className="vq-muted">{t('positions.newTrade.pricing')}</p>;
  else if (trade.state === 'refused') body = <p className="vq-error" role="alert">{refusalText(tr, trade.code)}</p>;
  else if (trade.state === 'opened')
    body = <p role="status">{t('positions.newTrade.opened', { symbol: trade.symbol, price: formatPrice(trade.entry, locale) })}</p>;
  else {
    const p = trade.preview;
    body = (
      <>
        <FactList
          facts={[
            { label: t('positions.newTrade.fill'), value: formatPrice(p.entry, locale) },
            { label: t('positions.newTrade.qty'), value: formatNumber(p.qty, locale, { maximumFractionDigits: 6 }) },
            { label: t('table.notional'), value: t('positions.newTrade.notionalFigure', { amount: usdt(p.notionalUsdt), leverage: formatFixed(p.effectiveLeverage, locale, 2) }) },
            { label: t('positions.newTrade.margin'), value: usdt(p.capital) },
            {
              label: t('positions.newTrade.lossAtStop', { price: formatPrice(p.stopLoss, locale) }),
              value: t('positions.newTrade.riskValue', { amount: usdt(p.lossAtStopUsdt), pct: `${formatNumber(p.riskPctOfCapital, locale, { maximumFractionDigits: 2 })}%` }),
              tone: 'down',
            },
            { label: t('positions.newTrade.gainAtTarget', { price: formatPrice(p.takeProfit, locale) }), value: usdt(p.gainAtTargetUsdt), tone: 'up' },
            { label: t('positions.newTrade.rewardRisk'), value: formatFixed(p.rewardRisk, locale, 2) },
            ...(form.kind === 'spot' ? [] : [{ label: t('positions.newTrade.liquidation', { leverage: p.leverage }), value: p.liquidationPrice ? formatPrice(p.liquidationPrice, locale) : DASH }]),
            { label: t('positions.newTrade.fees'), value: usdt(p.feesUsdt) },
          ]}
        />
        {p.riskCapped && <Chip tone="warn" tip={t('positions.newTrade.cappedTip')}>{t('positions.newTrade.capped')}</Chip>}
        <p className="vq-muted">{t('positions.newTrade.exitLine')}</p>
        {openError && <p className="vq-error" role="alert">{openError}</p>}
        <Button variant={live ? 'danger' : 'primary'} busy={trade.busy} onClick={() => (live ? setAsking(true) : void open())}>
          {trade.busy ? t('positions.newTrade.opening') : live ? t('positions.newTrade.openLive') : t('positions.newTrade.open')}
        </Button>
        <WhatIfCard
          candidate={{
            type: 'trade',
            trade: {
              botKind: p.botKind, symbol: p.symbol, direction: p.direction, entry: p.entry, takeProfit: p.takeProfit, stopLoss: p.stopLoss,
              capital: p.capital, notionalUsdt: p.notionalUsdt, effectiveLeverage: p.effectiveLeverage, leverage: p.leverage,
            },
          }}
          tradeCandidate
        />
      </>
    );
  }

  const ready = trade.state === 'ready' ? trade.preview : null;
  const pilots = pilotLeft(s, 'futures');
  const largest = ready ? (pilots > 0 ? Math.min(ready.notionalUsdt, PILOT_CAP) : ready.notionalUsdt) : 0;
  return (
    <Section
      title={title}
      aside={
        <>
          <Chip tone={live ? 'live' : 'paper'}>{t(live ? 'states.live' : 'states.paper')}</Chip>
          <Button variant="ghost" size="sm" onClick={onClose}>{t('positions.newTrade.close')}</Button>
        </>
      }
    >
      <div className="vq-newtrade__preview" aria-live="polite">{body}</div>
      {ready && (
        <ConfirmDialog
          open={asking}
          live
          danger
          word="LIVE"
          title={t('positions.newTrade.liveTitle', { side, symbol: ready.symbol })}
          body={
            <>
              <FactList
                facts={[
                  { label: t('positions.newTrade.terms.venue'), value: savedExchange(s.futures) },
                  { label: t('positions.newTrade.margin'), value: usdt(ready.capital), tone: 'down' },
                  { label: t('positions.newTrade.terms.largest'), value: usdt(largest) },
                  { label: t('table.leverage'), value: `${ready.leverage}x` },
                  { label: t('positions.newTrade.terms.positions'), value: '1' },
                  { label: t('positions.newTrade.terms.pilot'), value: t('positions.newTrade.terms.pilotValue', { count: pilots, cap: PILOT_CAP }) },
                  { label: t('positions.newTrade.lossAtStop', { price: formatPrice(ready.stopLoss, locale) }), value: usdt(ready.lossAtStopUsdt), tone: 'down' },
                ]}
              />
              <p>{t('positions.newTrade.liveNoteDialog')}</p>
            </>
          }
          confirmLabel={t('positions.newTrade.openLive')}
          onConfirm={(typed) => {
            setAsking(false);
            void open(typed.trim());
          }}
          onCancel={() => setAsking(false)}
        />
      )}
    </Section>
  );
}
