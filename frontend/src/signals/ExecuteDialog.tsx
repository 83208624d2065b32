// Execute one signal: take it now on a paper signal bot, go to its bots' settings, or open a blank DCA or grid form.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n';
import { formatFixed, formatNumber, formatPrice, formatSignedPercent, formatUsdt, toneOf } from '../i18n/format';
import { Button, Chip, FactList } from '../components/controls';
import { holdDialog } from '../components/ConfirmDialog';
import { Link } from '../router/Link';
import { navigate } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import { call } from '../lib/shell';
import type { Reply } from '../lib/shell';
import type { BotKind } from '../lib/commands';
import { kindLabelKey } from '../bots/model';
import { refusalCode } from '../positions/model';
import { eligibleKinds, type Signal } from './model';
import { PresetEvidenceChip, PresetVerdictBadge, usePresetLaunch, usePresets } from '../strategy/PresetWidgets';
import { presetName, presetsForSignal, testSplit, type StrategyPreset } from '../strategy/presets';

/** The presets of one kind that fit the signal, each with its evidence and "Open with". */
function TemplateSection({ kind, signal, presets, launch }: { kind: 'dca' | 'grid'; signal: Signal; presets: StrategyPreset[]; launch: (p: StrategyPreset) => void }) {
  const { t, locale, exists } = useI18n();
  const direction = signal.direction === 'short' ? 'short' : 'long';
  const rows = presetsForSignal(presets, kind, signal.symbol, direction);
  return (
    <section>
      <h3>{t(kind === 'dca' ? 'signalsPage.exec.dcaTemplates' : 'signalsPage.exec.gridTemplates')}</h3>
      {rows.length === 0 ? (
        <p className="vq-muted">{t('signalsPage.exec.noTemplate', { symbol: signal.symbol })}</p>
      ) : (
        <ul className="vq-exec__list">
          {rows.map((p) => {
            const split = testSplit(p);
            return (
              <li key={p.id} className="vq-exec__row">
                <span className="vq-exec__name">
                  {presetName(p, t, exists)} <PresetEvidenceChip preset={p} bare /> <PresetVerdictBadge preset={p} />
                </span>
                <span className="vq-exec__mean">
                  {t('strategy.preset.testMean')}{' '}
                  <span data-tone={split ? toneOf(split.meanPerBotMonthPct) : undefined}>{split ? formatSignedPercent(split.meanPerBotMonthPct, locale) : '—'}</span>
                </span>
                <Button variant="secondary" size="sm" onClick={() => launch(p)}>
                  {t('signalsPage.exec.openWith', { symbol: signal.symbol })}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

type TakePreview = Reply<'bot_preview_take'>;

type Take =
  | { state: 'loading' }
  | { state: 'refused'; text: string }
  | { state: 'ready'; preview: TakePreview; busy: boolean }
  | { state: 'opened'; symbol: string; entry: number };

/** The take text: its own refusal text, else the bot skip reason, else the raw text. */
export function takeRefusalText(t: (k: string, v?: Record<string, string>) => string, exists: (k: string) => boolean, raw: string, errorText: (s: string) => string = (s) => s): string {
  const [code, ...rest] = raw.split('|');
  const detail = rest.join('|');
  for (const base of ['signalsPage.take.refusal.', 'bots.skipReasons.']) if (exists(base + code)) return t(base + code, { detail });
  return errorText(raw);
}

function TakeLine({ kind, signal, onDone }: { kind: BotKind; signal: Signal; onDone: () => void }) {
  const { t, locale, exists, errorText } = useI18n();
  const d = useDesk();
  const [take, setTake] = useState<Take>({ state: 'loading' });
  const refused = (e: unknown) => ({ state: 'refused' as const, text: takeRefusalText(t, exists, refusalCode(e), errorText) });
  useEffect(() => {
    let live = true;
    call('bot_preview_take', { kind, signalId: signal.id }).then(
      (p) => live && setTake({ state: 'ready', preview: p, busy: false }),
      (e) => live && setTake(refused(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [kind, signal.id]);
  const open = async () => {
    if (take.state !== 'ready') return;
    setTake({ ...take, busy: true });
    try {
      const p = await call('bot_take_signal', { kind, signalId: signal.id });
      setTake({ state: 'opened', symbol: String(p?.symbol ?? signal.symbol), entry: Number(p?.entry ?? take.preview.entry) });
      void d.desk.refresh().catch(() => {});
    } catch (e) {
      setTake(refused(e));
    }
  };
  const bot = t(kindLabelKey(kind));
  const usdt = (x: number) => formatUsdt(x, locale);
  let body;
  if (take.state === 'loading') body = <p className="vq-muted">{t('positions.newTrade.pricing')}</p>;
  else if (take.state === 'refused') body = <p className="vq-error" role="alert">{take.text}</p>;
  else if (take.state === 'opened')
    body = (
      <div className="vq-toolbar" role="status">
        <span>{t('positions.newTrade.opened', { symbol: take.symbol, price: formatPrice(take.entry, locale) })}</span>
        <Link to="/positions" className="vq-link" onClick={onDone}>{t('nav.positions')}</Link>
        <Link to={kind === 'futures' ? '/bots/signal' : `/bots/signal?bot=${kind}`} className="vq-link" onClick={onDone}>{t('signalsPage.exec.botLink', { bot })}</Link>
      </div>
    );
  else {
    const p = take.preview;
    body = (
      <>
        <FactList
          facts={[
            { label: t('positions.newTrade.fill'), value: formatPrice(p.entry, locale) },
            { label: t('signalsPage.exec.signalEntry'), value: formatPrice(p.publishedEntry, locale) },
            { label: t('signalsPage.col.rr'), value: t('signalsPage.exec.rrValue', { fill: formatFixed(p.rrAtFill, locale, 2), published: formatFixed(p.rrPublished, locale, 2) }) },
            {
              label: t('positions.newTrade.size'),
              value: (
                <span className="vq-toolbar">
                  {t('positions.newTrade.notionalFigure', { amount: usdt(p.notionalUsdt), leverage: formatFixed(p.effectiveLeverage, locale, 2) })}
                  {p.riskCapped && <Chip tone="warn" tip={t('positions.newTrade.cappedTip')}>{t('positions.newTrade.capped')}</Chip>}
                </span>
              ),
            },
            { label: t('positions.newTrade.lossAtStop', { price: formatPrice(p.stop, locale) }), value: usdt(p.lossAtStopUsdt), tone: 'down' },
            { label: t('signalsPage.exec.gainAt', { target: p.tpTarget.toUpperCase(), price: formatPrice(p.target, locale) }), value: usdt(p.gainAtTargetUsdt), tone: 'up' },
            { label: t('signalsPage.exec.fees'), value: usdt(p.feesUsdt) },
          ]}
        />
        {p.rrLow && <p className="vq-warntext">{t('signalsPage.exec.rrLow')}</p>}
        <Button size="sm" busy={take.busy} onClick={() => void open()}>{take.busy ? t('positions.newTrade.opening') : t('signalsPage.exec.open')}</Button>
      </>
    );
  }
  return (
    <li className="vq-exec__take" data-kind={kind}>
      <h4>{bot}</h4>
      {body}
    </li>
  );
}

const focusables = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>('a[href], input, button:not([disabled])')].filter((el) => el.tabIndex >= 0);

export function ExecuteDialog({ signal, onClose }: { signal: Signal; onClose: () => void }) {
  const { t } = useI18n();
  const presetRead = usePresets();
  const launch = usePresetLaunch(onClose, signal.symbol);
  const d = useDesk();
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const kinds = eligibleKinds(signal, Boolean(d.desk.status.pump));
  const side = t(signal.direction === 'short' ? 'signalDesk.direction.short' : 'signalDesk.direction.long');
  useEffect(() => {
    const back = document.activeElement as HTMLElement | null;
    const release = holdDialog();
    queueMicrotask(() => box.current && focusables(box.current)[0]?.focus());
    return () => {
      release();
      back?.focus?.();
    };
  }, []);
  const onKey = (e: KeyboardEvent) => {
    // the failed-template question owns Escape and Tab while it is open
    if (launch.held) return;
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
    } else if (e.key === 'Tab' && box.current) {
      const els = focusables(box.current);
      if (els.length === 0) return;
      const i = els.indexOf(document.activeElement as HTMLElement);
      e.preventDefault();
      els[e.shiftKey ? (i <= 0 ? els.length - 1 : i - 1) : i === els.length - 1 ? 0 : i + 1].focus();
    }
  };
  const blank = (kind: 'dca' | 'grid') => {
    onClose();
    navigate(`/bots/${kind}/new?symbol=${encodeURIComponent(signal.symbol)}`);
  };
  return createPortal(
    <div className="vq-dialog" onKeyDown={onKey}>
      <button type="button" className="vq-dialog__scrim" aria-label={t('positions.newTrade.close')} tabIndex={-1} onClick={onClose} />
      <div ref={box} className="vq-dialog__box vq-exec" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="vq-exec__head">
          <h2 id={titleId} className="vq-dialog__title">{t('signalsPage.exec.title', { symbol: signal.symbol, side })}</h2>
          <Button variant="ghost" size="sm" onClick={onClose}>{t('positions.newTrade.close')}</Button>
        </div>
        <section>
          <h3>{t('signalsPage.exec.takeTitle')}</h3>
          <p className="vq-muted">{t('signalsPage.exec.takeLine')}</p>
          {kinds.length === 0 ? (
            <p>{t('signalsPage.exec.noTaker')}</p>
          ) : (
            <ul className="vq-exec__takes">
              {kinds.map((k) => (
                <TakeLine key={k} kind={k} signal={signal} onDone={onClose} />
              ))}
            </ul>
          )}
        </section>
        <section>
          <h3>{t('signalsPage.exec.botTitle')}</h3>
          <p className="vq-muted">{t('signalsPage.exec.botLine')}</p>
          <div className="vq-toolbar">
            <Link to="/bots/signal" className="vq-link" onClick={onClose}>{t('nav.signalBots')}</Link>
            {kinds.map((k) => (
              <Link key={k} to={k === 'futures' ? '/bots/signal' : `/bots/signal?bot=${k}`} className="vq-link" onClick={onClose}>
                {t('signalsPage.exec.settingsLink', { bot: t(kindLabelKey(k)) })}
              </Link>
            ))}
          </div>
        </section>
        {presetRead.error ? (
          <div className="vq-banner" data-tone="danger" role="alert">
            <span>{presetRead.error}</span>
          </div>
        ) : !presetRead.presets ? (
          <p className="vq-muted">{t('workspace.loading')}</p>
        ) : (
          <>
            <TemplateSection kind="dca" signal={signal} presets={presetRead.presets} launch={launch.launch} />
            <TemplateSection kind="grid" signal={signal} presets={presetRead.presets} launch={launch.launch} />
          </>
        )}
        <section>
          <h3>{t('signalsPage.exec.blankTitle')}</h3>
          <div className="vq-toolbar">
            <Button variant="secondary" size="sm" onClick={() => blank('dca')}>{t('signalsPage.exec.blankDca', { symbol: signal.symbol })}</Button>
            <Button variant="secondary" size="sm" onClick={() => blank('grid')}>{t('signalsPage.exec.blankGrid', { symbol: signal.symbol })}</Button>
          </div>
        </section>
        <p className="vq-muted">{t('signalsPage.exec.note', { symbol: signal.symbol })}</p>
        {launch.dialog}
      </div>
    </div>,
    document.body,
  );
}

export const formatScore = (c: number | null | undefined, locale: string) => formatNumber(Math.round((c ?? 0) * 100), locale);
