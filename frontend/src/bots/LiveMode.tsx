// The Mode card of the bots that can trade real money, the arming flow and the way back to paper.
import { useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatUsdt } from '../i18n/format';
import { Button, Chip, FactList, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useRunning } from '../components/useRunning';
import { Link } from '../router/Link';
import { exchangeName, orderTargetSentence, useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import type { LiveTerms } from '../lib/commands';
import type { BotConfigIn, BotKind, OpenPosition } from '../lib/commands';
import { SegmentedControl } from '../widgets/fields';
import { heldAfterReset, liveBlockers, pilotLeft } from './live';
import { isLiveConfig, kindLabelKey } from './model';
import { PILOT_CAP_USDT } from './signalForm';

export interface LiveControl {
  kind: BotKind;
  error: string | null;
  setError: (e: string | null) => void;
  arm: (config: BotConfigIn) => Promise<void>;
  dialog: ReactNode;
}

/** Save → terms → typed "LIVE" → arm with the terms' margin → start. */
export function useLiveControl(kind: BotKind, extraRows?: { label: string; value: ReactNode }[]): LiveControl {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const [error, setError] = useState<string | null>(null);
  const [terms, setTerms] = useState<LiveTerms | null>(null);
  const [busy, setBusy] = useState(false);
  const s = d.desk.status;
  const config = s[kind];
  const bot = t(kindLabelKey(kind));
  const testnet = d.desk.loaded && s.binanceIsProduction === false;

  const arm = async (next: BotConfigIn) => {
    setError(null);
    setBusy(true);
    try {
      try {
        d.desk.apply(await cmd.bot_configure(next));
      } catch (e) {
        setError(errorMessage(e, t('bots.actionFailed')));
        return;
      }
      try {
        setTerms(await cmd.bot_live_terms(kind));
      } catch (e) {
        setError(errorMessage(e, t('bots.live.failed')));
      }
    } finally {
      setBusy(false);
    }
  };

  const confirm = async (typed: string) => {
    const agreed = terms;
    setTerms(null);
    if (!agreed) return;
    setBusy(true);
    try {
      try {
        d.desk.apply(await cmd.bot_set_live(kind, true, typed, agreed.marginAtRiskUsdt));
      } catch (e) {
        setError(errorMessage(e, t('bots.live.failed')));
        return;
      }
      try {
        d.desk.apply(await cmd.bot_start(kind));
      } catch (e) {
        setError(errorMessage(e, t('bots.actionFailed')));
      }
    } finally {
      setBusy(false);
    }
  };

  const dialog = (
    <ConfirmDialog
      open={terms !== null}
      live
      danger
      word="LIVE"
      title={
        isLiveConfig(config)
          ? t('liveMode.signal.armTitle', { bot })
          : t(testnet ? 'liveMode.signal.goLiveTitleTestnet' : 'liveMode.signal.goLiveTitle', { bot })
      }
      body={
        terms && (
          <>
            <LiveTermsList terms={terms} extraRows={extraRows} />
            <p>{t('liveMode.restartNote')}</p>
          </>
        )
      }
      confirmLabel={t(testnet ? 'liveMode.startTestnet' : 'liveMode.startLive')}
      busy={busy || d.desk.busy}
      onConfirm={(w) => void confirm(w)}
      onCancel={() => setTerms(null)}
    />
  );
  return { kind, error, setError, arm, dialog };
}

export function LiveTermsList({ terms, extraRows }: { terms: LiveTerms; extraRows?: { label: string; value: ReactNode }[] }) {
  const { t, locale } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const name = exchangeName(d.catalog.exchanges, terms.venue);
  const notional = formatUsdt(terms.maxNotionalUsdt, locale);
  const facts = [
    { label: t('liveMode.terms.orders'), value: orderTargetSentence(terms.venue, name, s.binanceIsProduction, s.venueSandbox === true) },
    { label: t('liveMode.terms.margin'), value: formatUsdt(terms.marginAtRiskUsdt, locale), tone: 'danger', info: t('liveMode.terms.marginInfo') },
    {
      label: t('liveMode.terms.notional'),
      value:
        terms.maxPositionMarginUsdt != null
          ? t('liveMode.terms.notionalValue', { notional, margin: formatUsdt(terms.maxPositionMarginUsdt, locale) })
          : notional,
      info: t('liveMode.terms.notionalInfo'),
    },
    { label: t('liveMode.terms.leverage'), value: `${formatNumber(terms.leverage, locale)}x` },
    ...(terms.positions != null && terms.positions > 1 ? [{ label: t('liveMode.terms.positions'), value: String(terms.positions) }] : []),
    ...(extraRows ?? []),
    {
      label: t('liveMode.terms.pilot'),
      value: t('liveMode.terms.pilotValue', { count: terms.pilotCount, cap: formatUsdt(terms.pilotNotionalUsdt, locale, 0) }),
    },
  ];
  return <FactList facts={facts} />;
}

const qtyText = (x: unknown, locale: string) =>
  typeof x === 'number' ? new Intl.NumberFormat(locale, { maximumFractionDigits: 8 }).format(x) : '—';

export function LiveModeCard({ kind, chosen, setChosen, control }: { kind: BotKind; chosen: 'paper' | 'live'; setChosen: (m: 'paper' | 'live') => void; control: LiveControl }) {
  const { t, errorMessage, locale } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const config = s[kind];
  const savedLive = isLiveConfig(config);
  const armed = config?.live === true;
  const left = pilotLeft(s, kind);
  const [toPaper, setToPaper] = useState(false);
  const [busy, setBusy] = useState(false);
  const [ownError, setOwnError] = useState<string | null>(null);
  const name = (id: string) => exchangeName(d.catalog.exchanges, id);
  const blockers = liveBlockers(s, kind, d.vault.credentials, name);
  const shownBlockers = savedLive ? (armed ? [] : blockers) : blockers;
  const texts = blockers.map((b) => t(b.key, b.values));
  const real = s.openPositions.filter((p) => p.botKind === kind && p.live === true);
  const resetAt = typeof s.vaultResetLiveAt === 'number' ? s.vaultResetLiveAt : 0;
  const held = real.filter((p) => heldAfterReset(p, resetAt));

  const [acting, track] = useRunning<'endPilot'>();
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setOwnError(null);
    try {
      const r = await action();
      if (r && typeof r === 'object' && 'openPositions' in (r as object)) d.desk.apply(r as never);
      else void d.desk.refresh().catch(() => {});
      setToPaper(false);
      setChosen('paper');
    } catch (e) {
      setOwnError(errorMessage(e, t('bots.live.failed')));
      setToPaper(false);
    } finally {
      setBusy(false);
    }
  };

  const choose = (v: string) => {
    if (v === 'paper' && savedLive) setToPaper(true);
    else setChosen(v as 'paper' | 'live');
  };

  let note: string;
  if (!savedLive) note = t('liveMode.signal.chooseLive');
  else if (!armed) note = t('liveMode.signal.needsArm');
  else if (left > 0) note = t('bots.live.pilot', { count: left, cap: PILOT_CAP_USDT });
  else note = t('liveMode.signal.armed');

  const line = (p: OpenPosition) => {
    const text = t('liveMode.signal.heldLine', {
      symbol: String(p.symbol ?? ''),
      side: t(p.direction === 'short' ? 'signalDesk.direction.short' : 'signalDesk.direction.long'),
      qty: qtyText(p.qty, locale),
      entry: qtyText(p.entry, locale),
    });
    return heldAfterReset(p, resetAt) ? `${text} · ${t('positions.keyResetChip')}` : text;
  };

  return (
    <Panel
      title={t('liveMode.label')}
      tone={chosen === 'live' ? 'live' : undefined}
      aside={savedLive ? <Chip tone="live">{t('states.live')}</Chip> : <Chip tone="paper">{t('states.paper')}</Chip>}
    >
      <div className="vq-modecard">
        <SegmentedControl
          label={t('liveMode.label')}
          size="sm"
          value={chosen}
          onChange={choose}
          options={[
            { value: 'paper', label: t('liveMode.paper') },
            { value: 'live', label: t('liveMode.live'), disabled: !savedLive && blockers.length > 0, reason: texts.join(' · ') },
          ]}
        />
        {chosen === 'paper' && shownBlockers.length > 0 && (
          <ul className="vq-modecard__blockers" aria-label={t('liveMode.blockersTitle')}>
            {shownBlockers.map((b) => (
              <li key={b.key}>{t(b.key, b.values)}</li>
            ))}
          </ul>
        )}
        {chosen === 'live' && <p className="vq-modecard__note">{note}</p>}
        <div className="vq-toolbar">
          {savedLive && armed && left > 0 && (
            <Button variant="secondary" size="sm" disabled={busy} busy={acting === 'endPilot'} onClick={() => void track('endPilot', run(() => cmd.bot_end_pilot(kind)))}>
              {t('bots.live.endPilot')}
            </Button>
          )}
          <Link to="/risk?s=preflight" className="vq-link">
            {t('preflight.title')}
          </Link>
        </div>
        {(control.error ?? ownError) && (
          <p className="vq-error" role="alert">
            {control.error ?? ownError}
          </p>
        )}
      </div>
      {real.length === 0 ? (
        <ConfirmDialog
          open={toPaper}
          danger
          title={t('liveMode.signal.toPaperTitle')}
          body={t('liveMode.signal.toPaperBody')}
          confirmLabel={t('bots.live.switchOff')}
          busy={busy}
          onConfirm={() => void run(() => cmd.bot_set_live(kind, false, ''))}
          onCancel={() => setToPaper(false)}
        />
      ) : (
        <ConfirmDialog
          open={toPaper}
          live
          danger
          word="CLOSE"
          title={t('liveMode.signal.toPaperTitle')}
          body={
            <>
              <p>{t('liveMode.signal.toPaperHeld', { count: real.length })}</p>
              <ul>
                {real.map((p) => (
                  <li key={p.signalId}>{line(p)}</li>
                ))}
              </ul>
              <p>{t('liveMode.signal.closeAndSwitchNote')}</p>
              {held.length > 0 && <p className="vq-error">{t('liveMode.signal.closeAndSwitchHeld')}</p>}
            </>
          }
          confirmLabel={t('liveMode.signal.closeAndSwitch')}
          alternative={{ label: t('liveMode.signal.switchLater'), action: () => void run(() => cmd.bot_set_live(kind, false, '')) }}
          busy={busy}
          onConfirm={() => void run(() => cmd.bot_close_live_and_paper(kind))}
          onCancel={() => setToPaper(false)}
        />
      )}
    </Panel>
  );
}
