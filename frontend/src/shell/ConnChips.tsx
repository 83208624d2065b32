import { useState } from 'react';
import { useI18n } from '../i18n';
import { formatAge, formatLatency } from '../i18n/format';
import * as cmd from '../lib/commands';
import type { HealthExchange, ProbeResult, StreamHealth } from '../lib/commands';
import { Tooltip } from '../components/Tooltip';
import { streamStatusKey, streamTone } from './alerts';

interface Outcome {
  ok: boolean;
  detail: string;
  latencyMs: number | null;
  at: number;
}

function useProbe(run: () => Promise<ProbeResult>) {
  const { errorMessage, t } = useI18n();
  const [checking, setChecking] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const start = () => {
    if (checking) return;
    setChecking(true);
    run()
      .then((r) => setOutcome({ ok: r.ok, detail: r.detail, latencyMs: r.latencyMs, at: Date.now() }))
      .catch((e) => setOutcome({ ok: false, detail: errorMessage(e, t('cockpit.error')), latencyMs: null, at: Date.now() }))
      .finally(() => setChecking(false));
  };
  return { checking, outcome, start };
}

type ChipState = 'idle' | 'checking' | 'ok' | 'warn' | 'down';

function Chip({ name, state, metric, tip, onPress }: { name: string; state: ChipState; metric: string; tip: React.ReactNode; onPress?: () => void }) {
  return (
    <Tooltip content={tip} side="bottom">
      <button
        type="button"
        className="vq-conn"
        data-state={state}
        {...(onPress ? { 'data-interactive': '' } : { 'aria-disabled': 'true' })}
        aria-label={`${name} · ${metric}`}
        onClick={onPress}
      >
        <span className="vq-conn__dot" data-state={state} />
        <span className="vq-conn__name">{name}</span>
        <span className="vq-conn__sep">·</span>
        <span className="vq-conn__metric">{metric}</span>
      </button>
    </Tooltip>
  );
}

const Facts = ({ rows }: { rows: [string, string][] }) => (
  <dl className="vq-facts">
    {rows.map(([k, v]) => (
      <div className="vq-facts__row" key={k}>
        <dt>{k}</dt>
        <dd>{v}</dd>
      </div>
    ))}
  </dl>
);

export function ConnChips({ exchangeId, exchangeName, entry, stream, streamLoaded }: {
  exchangeId: string | null;
  exchangeName: string | null;
  entry: HealthExchange | null;
  stream: StreamHealth | null;
  streamLoaded: boolean;
}) {
  const { t, locale, errorText } = useI18n();
  const ex = useProbe(() => cmd.cockpit_exchange(exchangeId ?? ''));
  const os = useProbe(() => cmd.cockpit_ostrel());
  const lat = (ms: number | null | undefined) => (ms === null || ms === undefined ? null : formatLatency(ms, locale));
  const checkText = (o: Outcome) => [errorText(o.detail), lat(o.latencyMs)].filter(Boolean).join(' · ');

  // Exchange chip
  const exName = exchangeId ? (exchangeName ?? exchangeId) : t('cockpit.exchange');
  const level = entry?.level;
  const exState: ChipState = !exchangeId
    ? 'idle'
    : ex.checking
      ? 'checking'
      : ex.outcome && !ex.outcome.ok
        ? 'down'
        : level === 'ok' || level === 'warn' || level === 'down'
          ? level
          : entry
            ? 'idle'
            : ex.outcome?.ok
              ? 'ok'
              : 'idle';
  const exMetric = !exchangeId
    ? t('cockpit.noKey')
    : ex.checking
      ? t('cockpit.checking')
      : ex.outcome && !ex.outcome.ok
        ? t('cockpit.failed')
        : (lat(ex.outcome?.latencyMs) ?? lat(entry?.latencyMs) ?? '');
  const exRows: [string, string][] = !exchangeId
    ? [[t('cockpit.exchangeKey'), t('cockpit.none')]]
    : [
        ...(lat(entry?.latencyMs) ? [[t('statusbar.latency'), lat(entry?.latencyMs)!] as [string, string]] : []),
        ...(ex.outcome ? [[t('cockpit.lastCheck'), checkText(ex.outcome)] as [string, string]] : []),
      ];

  // Service chip
  const tone = stream && streamLoaded ? streamTone(stream, true) : null;
  const reading: ChipState | null = tone === 'success' ? 'ok' : tone === 'warn' ? 'warn' : tone === 'danger' ? 'down' : tone ? 'idle' : null;
  const osState: ChipState = os.checking
    ? 'checking'
    : os.outcome && !os.outcome.ok
      ? reading === 'ok' ? 'warn' : 'down'
      : (reading ?? (os.outcome ? (os.outcome.ok ? 'ok' : 'down') : 'idle'));
  const statusText = stream ? t(streamStatusKey(stream)) : t('statusbar.connecting');
  const osMetric = os.checking
    ? t('cockpit.checking')
    : os.outcome && !os.outcome.ok
      ? t('cockpit.failed')
      : (lat(os.outcome?.latencyMs) ?? lat(stream?.latencyMs) ?? statusText);
  const osRows: [string, string][] = [[t('cockpit.stream'), statusText]];
  if (lat(stream?.latencyMs)) osRows.push([t('statusbar.latency'), lat(stream?.latencyMs)!]);
  if (stream?.lastSignalSecs !== null && stream?.lastSignalSecs !== undefined) osRows.push([t('statusbar.lastEventLabel'), formatAge(stream.lastSignalSecs, locale)]);
  if (os.outcome) osRows.push([t('cockpit.lastCheck'), checkText(os.outcome)]);

  return (
    <div className="vq-cockpit" role="group" aria-label={t('cockpit.title')}>
      <Chip
        name={exName}
        state={exState}
        metric={exMetric}
        onPress={exchangeId ? ex.start : undefined}
        tip={
          <>
            <div className="vq-tip__title">{exName}</div>
            <Facts rows={exRows} />
            {exchangeId && <div className="vq-cockpit__hint">{t('cockpit.clickToCheck')}</div>}
          </>
        }
      />
      <Chip
        name={t('statusbar.stream')}
        state={osState}
        metric={osMetric}
        onPress={os.start}
        tip={
          <>
            <div className="vq-tip__title">{t('statusbar.stream')}</div>
            <Facts rows={osRows} />
            <div className="vq-cockpit__hint">{t('cockpit.clickToCheck')}</div>
          </>
        }
      />
    </div>
  );
}
