// Open risk per position, the LIVE gate, the emergency stops, and the right column's phone and exposure cards.
import { useEffect, useRef, useState } from 'react';
import { translator, useI18n } from '../i18n';
import { DASH, formatNumber, formatPrice, formatSigned, formatUsdt, toneOf } from '../i18n/format';
import { Button, Chip, FactList, Panel, StatusPill } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Link } from '../router/Link';
import { exchangeName, useDesk } from '../desk/DeskProvider';
import { isLiveView, liveViews, useStore } from '../desk/modules';
import * as cmd from '../lib/commands';
import type { BotKind, OpenPosition } from '../lib/commands';
import { kindLabelKey, marksOf, markKey } from '../bots/model';
import { strategyRunning } from '../bots/StrategyTable';
import { strategyErrorText } from '../bots/strategyErrors';
import { DataTable, type Column } from '../widgets/DataTable';
import { Section } from '../widgets/widgets';
import { atStopMap, distanceToStop, openRiskRows, tradeKeyVenues } from './model';

const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);

export const signalKinds = ['futures', 'spot', 'pump', 'tradingview', 'pine'] as const;

export function OpenRiskSection() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const at = atStopMap(s);
  const marks = marksOf(s);
  const rows = openRiskRows(s);
  const key = (p: OpenPosition) => markKey(p.botKind, p.signalId);
  const columns: Column<OpenPosition>[] = [
    { id: 'bot', header: t('safety.open.bot'), priority: 2, cell: (p) => t(kindLabelKey(p.botKind)) },
    { id: 'symbol', header: t('safety.open.symbol'), keep: true, cell: (p) => `${p.direction === 'short' ? '▼' : '▲'} ${String(p.symbol ?? '')}` },
    {
      id: 'stop', header: t('safety.open.stop'),
      cell: (p) => (
        <span className="vq-toolbar">
          {p.breakevenArmed === true && <Chip tone="accent">{t('safety.open.atEntry')}</Chip>}
          {formatPrice(at.get(key(p))?.stop ?? num(p.sl), locale)}
        </span>
      ),
    },
    {
      id: 'distance', header: t('safety.open.distance'), tip: t('safety.open.distanceTip'), numeric: true, priority: 2,
      cell: (p) => {
        const dist = distanceToStop(String(p.direction), marks.get(key(p))?.price, at.get(key(p))?.stop ?? num(p.sl));
        return dist === null ? DASH : `${formatNumber(dist, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}%`;
      },
    },
    {
      id: 'atStop', header: t('safety.open.atStop'), tip: t('safety.open.atStopTip'), numeric: true, keep: true,
      cell: (p) => formatSigned(at.get(key(p))?.pnlUsdt, locale, 2), tone: (p) => toneOf(at.get(key(p))?.pnlUsdt),
    },
    { id: 'capital', header: t('safety.open.capital'), numeric: true, priority: 3, cell: (p) => formatUsdt(num(p.capital), locale) },
  ];
  return (
    <Section title={t('safety.open.title')} count={d.desk.loaded ? rows.length : undefined}>
      <DataTable
        label={t('safety.open.title')}
        compact
        loading={!d.desk.loaded}
        columns={columns}
        rows={rows}
        rowKey={key}
        empty={t('safety.summary.noPositions')}
      />
    </Section>
  );
}

export function LiveGatePanel() {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const views = useStore(liveViews);
  const [error, setError] = useState<string | null>(null);
  const keyed = tradeKeyVenues(d.vault.credentials);
  const anyLive = signalKinds.some((k) => s[k]?.live === true);
  const liveStrategies = d.strategy.bots.filter((b) => views.some((v) => v.botId === b.id && isLiveView(v)));
  const turnOff = (kind: BotKind) => {
    setError(null);
    cmd.bot_set_live(kind, false, '').then(d.desk.apply, (e) => setError(errorMessage(e, t('bots.actionFailed'))));
  };
  const endpoint = d.endpoints?.binanceIsProduction;
  return (
    <Panel title={t('safety.live.title')} tone={anyLive ? 'live' : undefined}>
      {!d.desk.loaded ? (
        <p className="vq-muted">{t('workspace.loading')}</p>
      ) : (
        <>
          <FactList
            facts={[
              {
                label: t('safety.live.binanceKey'),
                value: keyed.length > 0 ? keyed.map((id) => exchangeName(d.catalog.exchanges, id)).join(', ') : <Link to="/settings?tab=keys" className="vq-link">{t('safety.no')}</Link>,
                tone: keyed.length > 0 ? undefined : 'warn',
              },
              { label: t('safety.live.endpoint'), value: endpoint === undefined ? DASH : t(endpoint ? 'safety.live.production' : 'safety.live.testnet') },
            ]}
          />
          <ul className="vq-risk-section vq-risk-live vq-list">
            {signalKinds.map((k) => (
              <li key={k}>
                <span>{t(kindLabelKey(k))}</span>
                {s[k]?.live === true ? (
                  <span className="vq-toolbar">
                    <Chip tone="live">{t('states.live')}</Chip>
                    <Button variant="secondary" size="xs" onClick={() => turnOff(k)}>{t('safety.live.turnOff')}</Button>
                  </span>
                ) : (
                  <span className="vq-subtle">{t('safety.live.needsLive')}</span>
                )}
              </li>
            ))}
            {liveStrategies.map((b) => (
              <li key={b.id}>
                <Link to={`/bots/${encodeURIComponent(b.id)}`} className="vq-link">{b.name}</Link>
                <Chip tone="live">{t('states.live')}</Chip>
              </li>
            ))}
          </ul>
          {error && <p className="vq-error" role="alert">{error}</p>}
          <p className="vq-muted">
            {t('safety.live.onWhere')} <Link to="/bots/signal" className="vq-link">{t('safety.live.signalBots')}</Link>
          </p>
        </>
      )}
    </Panel>
  );
}

export function EmergencyPanel() {
  const { t } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const live = new Set(useStore(liveViews).filter(isLiveView).map((v) => v.botId));
  const runningKinds = signalKinds.filter((k) => s[`${k}Running`] === true);
  const strategies = d.strategy.bots.filter(strategyRunning);
  const cycles = d.strategy.bots.filter((b) => Boolean(b.openCycle));
  const anyLive = d.strategy.bots.some((b) => live.has(b.id));
  const [asked, setAsked] = useState<'pause' | 'close' | null>(null);
  const [stopping, setStopping] = useState(false);
  const [running, setRunning] = useState<'pause' | 'close' | null>(null);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const errText = (e: unknown) => strategyErrorText(translator, e, 'priceUnavailable');

  const stopAll = async () => {
    setStopping(true);
    await Promise.all(runningKinds.map((k) => d.desk.stop(k)));
    if (alive.current) setStopping(false);
  };
  const pauseAll = async () => {
    setAsked(null);
    setRunning('pause');
    const results = await Promise.allSettled(strategies.map((b) => cmd.strategy_stop(b.id)));
    await d.strategy.refresh().catch(() => {});
    if (!alive.current) return;
    const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    setNote(failed ? { text: errText(failed.reason), error: true } : { text: t('strategy.emergency.paused', { count: results.length }), error: false });
    setRunning(null);
  };
  const closeAll = async () => {
    setAsked(null);
    setRunning('close');
    try {
      const r = await cmd.strategy_close_all('manual');
      await d.strategy.refresh().catch(() => {});
      if (alive.current) setNote({ text: t('strategy.emergency.closed', { closed: num(r?.closed) ?? 0, unpriced: num(r?.unpriced) ?? 0 }), error: false });
    } catch (e) {
      if (alive.current) setNote({ text: errText(e), error: true });
    } finally {
      if (alive.current) setRunning(null);
    }
  };

  return (
    <Panel title={t('safety.emergency.title')} tone="danger">
      <div className="vq-toolbar">
        <Button
          variant="danger"
          size="sm"
          disabled={d.desk.busy || runningKinds.length === 0}
          busy={stopping}
          onClick={() => void stopAll()}
        >
          {t('safety.emergency.stopAll', { count: runningKinds.length })}
        </Button>
        <Link to="/positions?tab=exchange" className="vq-link">{t('safety.emergency.realCloses')}</Link>
      </div>
      <p className="vq-muted">{t('safety.emergency.stopNote')}</p>
      {d.desk.error && <p className="vq-error" role="alert">{d.desk.error}</p>}
      <h3 className="vq-section-title">{t('safety.emergency.strategies')}</h3>
      <div className="vq-toolbar">
        <Button variant="secondary" size="sm" disabled={running !== null || strategies.length === 0} busy={running === 'pause'} onClick={() => setAsked('pause')}>
          {t('strategy.emergency.pauseAll', { count: strategies.length })}
        </Button>
        <Button variant="danger" size="sm" disabled={running !== null || cycles.length === 0} busy={running === 'close'} onClick={() => setAsked('close')}>
          {t('strategy.emergency.closeAll', { count: cycles.length })}
        </Button>
      </div>
      {note && <p className={note.error ? 'vq-error' : 'vq-muted'} role={note.error ? 'alert' : 'status'}>{note.text}</p>}
      <ConfirmDialog
        open={asked === 'pause'}
        title={t('strategy.emergency.pauseAll', { count: strategies.length })}
        body={t('strategy.confirm.stop.body')}
        confirmLabel={t('strategy.emergency.pause')}
        onConfirm={() => void pauseAll()}
        onCancel={() => setAsked(null)}
      />
      <ConfirmDialog
        open={asked === 'close'}
        live={anyLive}
        danger
        word="CLOSE"
        title={t('strategy.emergency.closeAll', { count: cycles.length })}
        body={
          <>
            <p>{t('strategy.confirm.closeAll.body')}</p>
            {anyLive && <p>{t('strategy.confirm.closeAll.bodyLive')}</p>}
          </>
        }
        confirmLabel={t('strategy.emergency.closeConfirm')}
        onConfirm={() => void closeAll()}
        onCancel={() => setAsked(null)}
      />
    </Panel>
  );
}

interface LinkState {
  state: string;
  message?: string;
}
const linkTones: Record<string, string> = { unpaired: 'idle', connecting: 'connecting', connected: 'connected', retrying: 'retrying', stopped: 'disconnected' };

/** `link_state` at open and 10 s after each answer, for as long as the page is shown. */
export function PhoneCard() {
  const { t, errorMessage, errorText } = useI18n();
  const [link, setLink] = useState<LinkState | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () =>
      cmd.link_state().then(
        (s) => {
          if (!live) return;
          setLink(s);
          setError(null);
          timer = setTimeout(read, 10_000);
        },
        (e) => {
          if (!live) return;
          setError(errorMessage(e, errorText('requestFailed')));
          timer = setTimeout(read, 10_000);
        },
      );
    void read();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  return (
    <Panel title={t('safety.remote')} aside={<Link to="/settings?tab=devices" className="vq-link">{t('safety.devices')}</Link>}>
      {link ? (
        <>
          <div>
            <StatusPill status={linkTones[link.state] ?? 'idle'} text={t(`link.state.${link.state}`, { defaultValue: link.state })} />
          </div>
          {link.state === 'stopped' && link.message && <p className="vq-muted">{link.message}</p>}
        </>
      ) : (
        !error && <p className="vq-muted">{t('workspace.loading')}</p>
      )}
      {error && <p className="vq-error" role="alert">{error}</p>}
    </Panel>
  );
}

export function ExposurePanel() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const s = d.desk.status;
  const balance = num(d.risk.state?.balance);
  const capital = s.openPositions.reduce((a, p) => a + (num(p.capital) ?? 0), 0);
  const byKind = signalKinds
    .map((k) => ({ k, list: s.openPositions.filter((p) => p.botKind === k) }))
    .filter((x) => x.list.length > 0);
  return (
    <Panel title={t('safety.exposure')}>
      <FactList
        facts={[
          ...byKind.map(({ k, list }) => ({
            label: t(kindLabelKey(k)),
            value: `${list.length} · ${formatNumber(list.reduce((a, p) => a + (num(p.capital) ?? 0), 0), locale, { maximumFractionDigits: 0 })}`,
          })),
          { label: t('safety.exposureRows.positions'), value: String(s.openPositions.length) },
          { label: t('safety.exposureRows.capital'), value: `${formatNumber(capital, locale, { maximumFractionDigits: 2 })}\u00a0USDT` },
          { label: t('safety.exposureRows.ofBalance'), value: balance ? `${formatNumber((capital / balance) * 100, locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}%` : DASH },
        ]}
      />
    </Panel>
  );
}
