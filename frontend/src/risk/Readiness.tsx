// Live readiness per venue and the foreign-trade watch.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber } from '../i18n/format';
import { Button, Chip, Panel } from '../components/controls';
import { Link } from '../router/Link';
import { exchangeName, useDesk } from '../desk/DeskProvider';
import { foreignFillAck, foreignFillSwitch } from '../desk/modules';
import * as cmd from '../lib/commands';
import type { Preflight, PreflightCheck } from '../lib/commands';
import type { ForeignFillAlarm } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';
import { fixLinks, preflightCodeText, tradeKeyVenues } from './model';

const verdictTone = { ok: 'success', warn: 'warn', fail: 'danger' } as const;

/** The code of a rejection ("code" or "code|detail"), or the fallback. */
const codeOf = (e: unknown, fallback: string) =>
  typeof e === 'string' && e !== '' ? e : typeof (e as { message?: unknown })?.message === 'string' && (e as { message: string }).message !== '' ? (e as { message: string }).message : fallback;

export function ReadinessPanel() {
  const { t, locale, exists } = useI18n();
  const d = useDesk();
  const venues = tradeKeyVenues(d.vault.credentials);
  const [chosen, setChosen] = useState<string | null>(null);
  const venue = chosen !== null && venues.includes(chosen) ? chosen : (venues[0] ?? 'binance');
  const [result, setResult] = useState<Preflight | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const seq = useRef(0);
  const name = (id: string) => exchangeName(d.catalog.exchanges, id);

  const run = (v: string) => {
    const mine = ++seq.current;
    setRunning(true);
    cmd.live_preflight(v).then(
      (r) => {
        if (mine !== seq.current) return;
        setResult(r);
        setError(null);
      },
      (e) => {
        if (mine !== seq.current) return;
        setError(codeOf(e, 'preflightFailed'));
      },
    ).finally(() => mine === seq.current && setRunning(false));
  };
  useEffect(() => {
    run(venue);
    // A reply after the page is left changes nothing.
    return () => void ++seq.current;
  }, [venue]);

  const exchange = name(venue);
  const codeText = (code: string) => preflightCodeText(t, exists, code, exchange);
  const columns: Column<PreflightCheck>[] = [
    { id: 'result', header: t('preflight.result'), keep: true, cell: (c) => <Chip tone={verdictTone[c.verdict] ?? 'neutral'}>{t(`preflight.verdict.${c.verdict}`)}</Chip> },
    { id: 'check', header: t('preflight.check'), keep: true, cell: (c) => t(`preflight.checks.${c.id}`, { exchange, defaultValue: c.id }) },
    { id: 'value', header: t('preflight.value'), priority: 2, cell: (c) => c.value ?? DASH },
    {
      id: 'detail', header: t('preflight.detail'), wrap: true,
      cell: (c) => (
        <span>
          {c.code ? codeText(c.code) : c.verdict === 'ok' ? '' : DASH}
          {c.verdict !== 'ok' && fixLinks[c.id] && (
            <>
              {' · '}
              <Link to={fixLinks[c.id]} className="vq-link">{t('preflight.fix')}</Link>
            </>
          )}
        </span>
      ),
    },
  ];

  return (
    <Panel
      title={t('preflight.title')}
      aside={result && !error ? <Chip tone={verdictTone[result.overall]}>{t(`preflight.overall.${result.overall}`)}</Chip> : undefined}
    >
      <div className="vq-toolbar">
        {venues.length > 1 && (
          <label className="vq-field">
            <span className="vq-field__label">{t('preflight.exchange')}</span>
            <select className="vq-field__input" value={venue} onChange={(e) => setChosen(e.target.value)}>
              {venues.map((v) => <option key={v} value={v}>{name(v)}</option>)}
            </select>
          </label>
        )}
        <Button variant="secondary" size="sm" busy={running} onClick={() => run(venue)}>
          {running ? t('preflight.running') : t('preflight.run')}
        </Button>
        {result && <span className="vq-muted">{t('preflight.checkedAt', { time: new Date(result.checkedAtMs).toLocaleTimeString(locale) })}</span>}
      </div>
      {error && <p className="vq-error" role="alert">{codeText(error)}</p>}
      {result && <DataTable label={t('preflight.title')} compact columns={columns} rows={result.checks} rowKey={(c) => c.id} />}
      <p className="vq-muted">{t('preflight.note')}</p>
    </Panel>
  );
}

export function ForeignTradesPanel() {
  const { t, locale, exists, errorMessage } = useI18n();
  const s = useDesk().foreignFill;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<'ack' | 'switch' | null>(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  if (!s || !s.liveBuild) return null;
  const alarms = [...s.alarms].sort((a, b) => b.detectedMs - a.detectedMs);
  const act = (what: 'ack' | 'switch', run: () => Promise<void>) => {
    setBusy(what);
    run().then(
      () => live.current && setError(null),
      (e) => live.current && setError(errorMessage(e, t('foreignFill.actionFailed'))),
    ).finally(() => live.current && setBusy(null));
  };
  const state = alarms.length > 0 ? 'alarm' : !s.enabled ? 'off' : s.watching ? 'watching' : 'idle';
  const tone = state === 'alarm' ? 'error' : state === 'watching' ? 'success' : 'neutral';
  const n = (x: unknown) => (typeof x === 'number' ? formatNumber(x, locale, { maximumFractionDigits: 8 }) : DASH);
  const columns: Column<ForeignFillAlarm>[] = [
    { id: 'time', header: t('foreignFill.col.time'), cell: (a) => new Date((a.timeMs as number) ?? a.detectedMs).toLocaleString(locale) },
    { id: 'symbol', header: t('foreignFill.col.symbol'), keep: true, cell: (a) => a.symbol },
    { id: 'side', header: t('foreignFill.col.side'), cell: (a) => (a.side ? t(a.side === 'BUY' ? 'foreignFill.side.buy' : 'foreignFill.side.sell') : DASH) },
    { id: 'qty', header: t('foreignFill.col.qty'), numeric: true, cell: (a) => n(a.qty) },
    { id: 'price', header: t('foreignFill.col.price'), numeric: true, priority: 2, cell: (a) => n(a.price) },
    { id: 'trade', header: t('foreignFill.col.trade'), priority: 3, cell: (a) => String(a.tradeId ?? DASH) },
  ];
  return (
    <Panel title={t('foreignFill.title')} tone={alarms.length > 0 ? 'danger' : undefined} aside={<Chip tone={tone}>{t(`foreignFill.state.${state}`)}</Chip>}>
      <p className="vq-muted">{t('foreignFill.desc')}</p>
      {alarms.length > 0 && (
        <>
          <p className="vq-error" role="alert">{t('foreignFill.alarm')}</p>
          <DataTable label={t('foreignFill.title')} compact columns={columns} rows={alarms} rowKey={(a) => `${a.symbol}/${String(a.tradeId)}/${a.detectedMs}`} />
          <div className="vq-toolbar">
            <Button variant="danger" size="sm" disabled={busy !== null} busy={busy === 'ack'} onClick={() => act('ack', foreignFillAck)}>{t('foreignFill.ack')}</Button>
            <span className="vq-muted">{t('foreignFill.ackNote')}</span>
          </div>
        </>
      )}
      <label className="vq-switchrow">
        <input type="checkbox" role="switch" className="vq-switch" checked={s.enabled} disabled={busy !== null} aria-busy={busy === 'switch' || undefined} onChange={(e) => act('switch', () => foreignFillSwitch(e.target.checked))} />
        <span>
          <span className="vq-section-title">{t('foreignFill.switch')}</span>
          <span className="vq-muted"> {t('foreignFill.handTrades')}</span>
        </span>
      </label>
      <p className="vq-muted">
        {s.lastError
          ? t('foreignFill.checkFailed', { reason: preflightCodeText(t, exists, s.lastError, 'Binance') })
          : s.lastCheckMs
            ? t('foreignFill.lastCheck', { time: new Date(s.lastCheckMs).toLocaleTimeString(locale) })
            : null}
      </p>
      {error && <p className="vq-error" role="alert">{error}</p>}
    </Panel>
  );
}
