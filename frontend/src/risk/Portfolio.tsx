// Portfolio stress under BTC shocks, the alert thresholds, the crash replay and the right column's stress card.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber, formatPrice, formatSigned, formatSignedPercent, formatUsdt, toneOf } from '../i18n/format';
import { Button, Chip, FactList, Panel } from '../components/controls';
import { Tooltip } from '../components/Tooltip';
import { useRunning } from '../components/useRunning';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import type { RiskViewCheck, RiskViewReplay, RiskViewReplayWindow, RiskViewSnapshot } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';
import { kindLabelKey } from '../bots/model';
import { SegmentedControl } from '../widgets/fields';
import { Section } from '../widgets/widgets';
import { book, chipTone, scenarioAt, shownBooks, type BookId, type BookResult, type BookStress, type Contribution, type Exposure, type Scenario } from './model';

type T = ReturnType<typeof useI18n>['t'];

const kindText = (t: T, label: string) => t(kindLabelKey(label), { defaultValue: label });

/** "Signal bot · Futures", "DCA · My bot". */
export function botText(t: T, source: string, label: string): string {
  const src = t(`riskview.source.${source}`, { defaultValue: source });
  return `${src} · ${source === 'dca' || source === 'grid' ? label : kindText(t, label)}`;
}

export function CheckChip({ check }: { check: RiskViewCheck }) {
  const { t, locale } = useI18n();
  const name = t(`riskview.check.${check.key}`, { defaultValue: check.key });
  const value = check.level === 'unavailable' || typeof check.value !== 'number'
    ? t('riskview.level.unavailable')
    : `${formatNumber(check.value, locale, { maximumFractionDigits: 0 })}%`;
  return (
    <Chip
      tone={chipTone(check.level)}
      tip={t('riskview.checkTitle', { level: t(`riskview.level.${check.level}`, { defaultValue: check.level }), threshold: formatNumber(check.threshold ?? null, locale) })}
    >
      {`${name} ${value}`}
    </Chip>
  );
}

function Checks({ checks }: { checks: RiskViewCheck[] }) {
  return (
    <div className="vq-riskview-checks">
      {checks.map((c) => <CheckChip key={c.key} check={c} />)}
    </div>
  );
}

function ConcentrationFacts({ b }: { b: BookStress }) {
  const { t, locale } = useI18n();
  const c = b.concentration;
  return (
    <FactList
      facts={[
        {
          label: t('riskview.sameDirection'),
          value: c.sameDirectionPct === null ? DASH : `${formatNumber(c.sameDirectionPct, locale, { maximumFractionDigits: 0 })}%${c.dominant ? ` ${t(`riskview.dir.${c.dominant}`)}` : ''}`,
        },
        { label: t('riskview.topCoin'), value: c.topCoin ? `${c.topCoin} · ${formatNumber(c.topCoinPct, locale, { maximumFractionDigits: 0 })}%` : DASH },
        { label: t('riskview.avgBeta'), value: formatNumber(c.avgBeta, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) },
      ]}
    />
  );
}

const resultText = (r: BookResult, locale: string) => (r.included === 0 ? DASH : formatSigned(r.pnl, locale, 2));

function BookChoice({ books, value, onChange }: { books: BookId[]; value: BookId; onChange: (b: BookId) => void }) {
  const { t, locale } = useI18n();
  const v = useDesk().riskView.snapshot;
  if (books.length === 2)
    return <SegmentedControl label={t('riskview.bookLabel')} size="sm" options={books.map((b) => ({ value: b, label: t(`riskview.book.${b}`) }))} value={value} onChange={(x) => onChange(x as BookId)} />;
  if (!v || books.length === 0) return null;
  return (
    <p className="vq-muted">
      {t(`riskview.book.${books[0]}`)} · {t('riskview.capital')}: {formatUsdt(book(v, books[0]).capital, locale)}
    </p>
  );
}

function TopLosses({ top, title }: { top: Contribution[]; title: string }) {
  const { t, locale } = useI18n();
  const columns: Column<Contribution>[] = [
    {
      id: 'coin', header: t('riskview.col.symbol'), keep: true,
      cell: (c) => <span className="vq-toolbar">{c.symbol}{c.basis === 'beta' && <Chip tone="neutral">{t('riskview.replay.estimated')}</Chip>}</span>,
    },
    { id: 'bot', header: t('riskview.col.bot'), cell: (c) => botText(t, c.source, c.label) },
    { id: 'result', header: t('riskview.col.result'), numeric: true, keep: true, cell: (c) => formatSigned(c.pnl, locale, 2), tone: (c) => toneOf(c.pnl) },
    { id: 'exit', header: t('riskview.col.exit'), cell: (c) => (c.exit ? t(`riskview.exit.${c.exit}`, { defaultValue: c.exit }) : t('riskview.stillOpen')) },
  ];
  return (
    <Panel title={title}>
      {top.length === 0 ? <p className="vq-muted">{t('riskview.noLosses')}</p> : <DataTable label={title} compact columns={columns} rows={top} rowKey={(c) => c.id} />}
    </Panel>
  );
}

/** The view's failure line, or the loading state, before the first snapshot. */
function ViewPending({ computing }: { computing?: boolean }) {
  const { t } = useI18n();
  const rv = useDesk().riskView;
  if (rv.error) return <p className="vq-error" role="alert">{t('riskview.failed')} {rv.error}</p>;
  return <p className="vq-muted">{rv.loading && computing ? t('riskview.computing') : t('riskview.loading')}</p>;
}

export function PortfolioSection() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const v = d.riskView.snapshot;
  const books = shownBooks(v);
  const [chosen, setChosen] = useState<BookId | null>(null);
  const [move, setMove] = useState(-20);
  const current: BookId | null = chosen && books.includes(chosen) ? chosen : (books[0] ?? null);

  const aside = (
    <span className="vq-toolbar">
      {v?.sample === true && <Chip tone="warn">{t('riskview.sample')}</Chip>}
      {v && <span className="vq-muted">{t('riskview.computedAt', { time: new Date(v.computedAt as number).toLocaleTimeString(locale) })}</span>}
      <Button variant="secondary" size="sm" busy={d.riskView.loading} onClick={() => void d.riskView.refresh()}>{t('riskview.refresh')}</Button>
    </span>
  );

  let body;
  if (!v) body = <ViewPending computing />;
  else if (!current) body = <p className="vq-muted">{t('riskview.empty')}</p>;
  else {
    const b = book(v, current);
    const scenario = scenarioAt(b, move) ?? b.scenarios[0] ?? null;
    const columns: Column<Scenario>[] = [
      { id: 'move', header: t('riskview.col.move'), keep: true, cell: (s) => t('riskview.move', { move: formatSigned(s.btcMovePct, locale, 0) }) },
      { id: 'result', header: t('riskview.col.result'), numeric: true, keep: true, cell: (s) => resultText(s.book, locale), tone: (s) => (s.book.included === 0 ? undefined : toneOf(s.book.pnl)) },
      { id: 'pct', header: t('riskview.col.pctCapital'), numeric: true, cell: (s) => formatSignedPercent(s.book.pctOfCapital, locale, 1) },
      { id: 'share', header: t('riskview.col.btcShare'), tip: t('riskview.btcShareTip'), numeric: true, priority: 2, cell: (s) => (s.book.btcSharePct === null ? DASH : `${formatNumber(s.book.btcSharePct, locale, { maximumFractionDigits: 0 })}%`) },
      { id: 'excluded', header: t('riskview.col.excluded'), numeric: true, priority: 3, cell: (s) => String(s.book.excluded) },
    ];
    body = (
      <>
        <BookChoice books={books} value={current} onChange={setChosen} />
        <h3 className="vq-section-title">{t('riskview.scenarios')}</h3>
        <DataTable
          label={t('riskview.scenarios')}
          compact
          columns={columns}
          rows={b.scenarios}
          rowKey={(s) => String(s.btcMovePct)}
          selected={(s) => s.btcMovePct === scenario?.btcMovePct}
          onActivate={(s) => {
            if (s.btcMovePct !== null) setMove(s.btcMovePct);
          }}
        />
        {scenario && scenario.book.excluded > 0 && <p className="vq-warntext">{t('riskview.excludedNote', { count: scenario.book.excluded })}</p>}
        {(v.unpriced as number) > 0 && <p className="vq-muted">{t('riskview.unpricedNote', { count: v.unpriced as number })}</p>}
        <div className="vq-cols-2">
          {scenario && <TopLosses top={scenario.book.top} title={t('riskview.topFor', { move: `${formatSigned(scenario.btcMovePct, locale, 0)}%` })} />}
          <Panel title={t('riskview.concentration')}>
            <ConcentrationFacts b={b} />
            <Checks checks={b.checks ?? []} />
          </Panel>
        </div>
        <ExposureTable snapshot={v} book={current} />
        <p className="vq-subtle">{t('riskview.method', { days: v.betaDays as number })}</p>
      </>
    );
  }
  return (
    <Section title={t('safety.section.portfolio')} aside={aside}>
      {body}
      <ThresholdsPanel />
    </Section>
  );
}

function ExposureTable({ snapshot, book: which }: { snapshot: RiskViewSnapshot; book: BookId }) {
  const { t, locale } = useI18n();
  const rows = ((snapshot.exposures ?? []) as Exposure[]).filter((e) => e.live === (which === 'real'));
  const two = (x: number | null | undefined) => formatNumber(x, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const columns: Column<Exposure>[] = [
    {
      id: 'coin', header: t('riskview.col.symbol'), keep: true,
      cell: (e) => (
        <span className="vq-toolbar">
          <span aria-label={t(`riskview.dir.${e.direction}`)}>{e.direction === 'long' ? '▲' : e.direction === 'short' ? '▼' : '◆'}</span>
          {e.symbol}
          {e.live && <Chip tone="live">{t('states.live')}</Chip>}
        </span>
      ),
    },
    { id: 'bot', header: t('riskview.col.bot'), cell: (e) => botText(t, e.source, e.label) },
    { id: 'capital', header: t('riskview.col.capital'), numeric: true, cell: (e) => formatUsdt(e.capital, locale) },
    { id: 'mark', header: t('riskview.col.mark'), numeric: true, priority: 3, cell: (e) => (e.mark === null ? t('riskview.noPrice') : formatPrice(e.mark, locale)) },
    { id: 'stop', header: t('riskview.col.stop'), numeric: true, priority: 2, cell: (e) => formatPrice(e.stop, locale) },
    { id: 'liq', header: t('riskview.col.liq'), numeric: true, priority: 3, cell: (e) => formatPrice(e.liq, locale) },
    {
      id: 'beta', header: t('riskview.col.beta'), numeric: true, keep: true,
      cell: (e) =>
        e.beta ? (
          e.beta.clamped ? <Tooltip content={t('riskview.betaClamped', { raw: two(e.beta.raw) })}><span>{`${two(e.beta.beta)}*`}</span></Tooltip> : two(e.beta.beta)
        ) : e.mark === null ? (
          DASH
        ) : (
          <Tooltip content={e.betaError ? t(`riskview.errors.${e.betaError}`, { defaultValue: e.betaError }) : t('riskview.level.unavailable')}>
            <span>{t('riskview.level.unavailable')}</span>
          </Tooltip>
        ),
    },
    { id: 'r2', header: t('riskview.col.r2'), numeric: true, priority: 3, cell: (e) => (e.beta ? two(e.beta.r2) : DASH) },
  ];
  return (
    <Section title={t('riskview.exposures')} count={rows.length} level={3}>
      <DataTable label={t('riskview.exposures')} compact columns={columns} rows={rows} rowKey={(e) => e.id} />
    </Section>
  );
}

const thresholdFields = [
  { key: 'sameDirectionPct', min: 50 },
  { key: 'singleCoinPct', min: 10 },
  { key: 'stress20Pct', min: 1 },
] as const;
type ThresholdKey = (typeof thresholdFields)[number]['key'];

function ThresholdsPanel() {
  const { t } = useI18n();
  const d = useDesk();
  const known = (d.risk.state?.viewThresholds ?? null) as Record<ThresholdKey, number> | null;
  const [values, setValues] = useState<Record<ThresholdKey, string> | null>(null);
  const [saved, setSaved] = useState<'saved' | 'failed' | null>(null);
  const [acting, track] = useRunning<'save'>();
  useEffect(() => {
    if (known) setValues({ sameDirectionPct: String(known.sameDirectionPct), singleCoinPct: String(known.singleCoinPct), stress20Pct: String(known.stress20Pct) });
  }, [known?.sameDirectionPct, known?.singleCoinPct, known?.stress20Pct]);
  if (!known || !values) return null;
  const differs = thresholdFields.some((f) => Number(values[f.key]) !== known[f.key]);
  const save = async () => {
    setSaved(null);
    const thresholds = Object.fromEntries(thresholdFields.map((f) => [f.key, Number(values[f.key])]));
    const ok = await d.risk.apply(() => cmd.risk_set_view_thresholds(thresholds));
    setSaved(ok ? 'saved' : 'failed');
    if (ok) void d.riskView.refresh();
  };
  return (
    <Panel title={t('riskview.thresholds.title')}>
      <div className="vq-riskview-thresholds">
        {thresholdFields.map((f) => (
          <div className="vq-field" key={f.key}>
            <label className="vq-field__label" htmlFor={`vq-threshold-${f.key}`}>{t(`riskview.thresholds.${f.key}`)}</label>
            <input
              id={`vq-threshold-${f.key}`}
              className="vq-field__input"
              type="number"
              step={1}
              min={f.min}
              max={100}
              value={values[f.key]}
              onChange={(e) => {
                setSaved(null);
                setValues({ ...values, [f.key]: e.target.value });
              }}
            />
          </div>
        ))}
      </div>
      <div className="vq-toolbar">
        <Button size="sm" disabled={!differs || d.risk.busy} busy={acting === 'save'} onClick={() => void track('save', save())}>{t('riskview.thresholds.save')}</Button>
        {saved === 'saved' && <span className="vq-muted" role="status">{t('riskview.thresholds.saved')}</span>}
        {saved === 'failed' && d.risk.error && <span className="vq-error" role="alert">{d.risk.error}</span>}
      </div>
      <p className="vq-subtle">{t('riskview.thresholds.hint')}</p>
    </Panel>
  );
}

export function ReplaySection() {
  const { t, locale, errorMessage } = useI18n();
  const v = useDesk().riskView.snapshot;
  const books = shownBooks(v);
  const [chosen, setChosen] = useState<BookId | null>(null);
  const [result, setResult] = useState<RiskViewReplay | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const current: BookId = chosen && books.includes(chosen) ? chosen : (books[0] ?? 'paper');

  const run = () => {
    setRunning(true);
    cmd.riskview_replay().then(
      (r) => {
        if (!live.current) return;
        setResult(r);
        setError(null);
      },
      (e) => live.current && setError(errorMessage(e, t('riskview.failed'))),
    ).finally(() => live.current && setRunning(false));
  };
  const resultOf = (w: RiskViewReplayWindow) => w[current];
  const windowName = (w: RiskViewReplayWindow) => t(`riskview.replay.window.${w.id}`, { defaultValue: w.id });
  const columns: Column<RiskViewReplayWindow>[] = [
    { id: 'window', header: t('riskview.replay.col.window'), keep: true, cell: windowName },
    { id: 'move', header: t('riskview.replay.col.btcMove'), numeric: true, priority: 2, cell: (w) => formatSignedPercent(w.btcMovePct, locale, 1) },
    { id: 'low', header: t('riskview.replay.col.btcLow'), numeric: true, priority: 3, cell: (w) => formatSignedPercent(w.btcLowPct, locale, 1) },
    {
      id: 'result', header: t('riskview.col.result'), numeric: true, keep: true,
      cell: (w) => {
        const r = resultOf(w);
        if (w.status !== 'ok' || !r)
          return <Tooltip content={w.error ? t(`riskview.errors.${w.error}`, { defaultValue: w.error }) : t('riskview.replay.unavailable')}><span>{t('riskview.replay.unavailable')}</span></Tooltip>;
        return resultText(r, locale);
      },
      tone: (w) => (w.status === 'ok' && resultOf(w) && resultOf(w)!.included > 0 ? toneOf(resultOf(w)!.pnl) : undefined),
    },
    { id: 'pct', header: t('riskview.col.pctCapital'), numeric: true, cell: (w) => (w.status === 'ok' ? formatSignedPercent(resultOf(w)?.pctOfCapital, locale, 1) : DASH) },
    {
      id: 'estimated', header: t('riskview.replay.col.estimated'), numeric: true, priority: 2,
      cell: (w) => {
        const r = resultOf(w);
        if (w.status !== 'ok' || !r) return DASH;
        return r.excluded > 0 ? `${r.estimated ?? 0} · ${t('riskview.replay.notIncluded')}: ${r.excluded}` : String(r.estimated ?? 0);
      },
    },
  ];
  const chosenWindow = result?.windows.find((w) => w.id === selected && w.status === 'ok') ?? null;
  const chosenResult = chosenWindow ? resultOf(chosenWindow) : null;
  return (
    <Section
      title={t('safety.section.replay')}
      aside={
        <span className="vq-toolbar">
          {result?.sample && <Chip tone="warn">{t('riskview.sample')}</Chip>}
          <Button variant="secondary" size="sm" busy={running} onClick={run}>{running ? t('riskview.replay.running') : t('riskview.replay.run')}</Button>
        </span>
      }
    >
      {error && <p className="vq-error" role="alert">{error}</p>}
      {!result ? (
        <p className="vq-muted">{t('riskview.replay.notRun')}</p>
      ) : (
        <>
          <BookChoice books={books} value={current} onChange={setChosen} />
          <DataTable
            label={t('safety.section.replay')}
            compact
            columns={columns}
            rows={result.windows}
            rowKey={(w) => w.id}
            selected={(w) => w.id === selected}
            onActivate={(w) => setSelected((s) => (s === w.id ? null : w.id))}
          />
          {chosenWindow &&
            (chosenResult ? (
              <TopLosses top={chosenResult.top} title={t('riskview.replay.topFor', { window: windowName(chosenWindow) })} />
            ) : (
              <p className="vq-muted">{t('riskview.replay.noBook')}</p>
            ))}
        </>
      )}
      <p className="vq-subtle">{t('riskview.replay.method', { coverage: 95 })}</p>
    </Section>
  );
}

/** The right column's card: BTC -20% per shown book and the concentration of the real book (else paper). */
export function StressCard() {
  const { t, locale } = useI18n();
  const v = useDesk().riskView.snapshot;
  const books = shownBooks(v);
  const title = t('riskview.card.stress');
  if (!v) return <Panel title={title}><ViewPending /></Panel>;
  const main = books.includes('real') ? 'real' : books[0];
  return (
    <Panel title={title} aside={v.sample === true ? <Chip tone="warn">{t('riskview.sample')}</Chip> : undefined}>
      {books.length === 0 ? (
        <p className="vq-muted">{t('riskview.empty')}</p>
      ) : (
        <>
          <FactList
            facts={books.map((id) => {
              const s = scenarioAt(book(v, id), -20);
              const r = s?.book;
              const shown = r && r.included > 0;
              return {
                label: t('riskview.card.row', { book: t(`riskview.book.${id}`) }),
                value: shown ? `${formatSigned(r.pnl, locale, 2)} · ${formatSignedPercent(r.pctOfCapital, locale, 1)}` : DASH,
                tone: shown && (r.pnl ?? 0) < 0 ? 'down' : undefined,
              };
            })}
          />
          <ConcentrationFacts b={book(v, main)} />
          <Checks checks={book(v, main).checks ?? []} />
        </>
      )}
    </Panel>
  );
}
