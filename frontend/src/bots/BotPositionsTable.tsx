// Open positions of the bots: one table for the bot pages and the positions page, with its close dialog.
import { useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatAge, formatClock, formatNumber, formatPrice, formatSigned, formatSignedPercent, toneOf } from '../i18n/format';
import { Button, Chip, OriginBadge } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Tooltip } from '../components/Tooltip';
import { useDesk } from '../desk/DeskProvider';
import type { OpenPosition } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';
import { RangeBar, useTick } from '../widgets/widgets';
import { heldAfterReset } from './live';
import { kindLabelKey, markKey, marksOf, rangeBar, type Mark } from './model';

export const STALE_MARK_MS = 60_000;
const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);
export const posKey = (p: OpenPosition) => `${p.botKind}:${p.signalId}`;

/** Symbol with direction arrow, LIVE badge and the origin chips. */
export function SymbolCell({ p, held, arrow }: { p: OpenPosition; held: boolean; arrow?: boolean }) {
  const { t } = useI18n();
  const short = p.direction === 'short';
  return (
    <span className="vq-toolbar">
      {arrow && (
        <span className="vq-posdir" data-direction={short ? 'short' : 'long'} role="img" aria-label={t(short ? 'signalDesk.direction.short' : 'signalDesk.direction.long')}>
          {short ? '▼' : '▲'}
        </span>
      )}
      <span>{String(p.symbol ?? '')}</span>
      {p.live === true && <Chip tone="live" tip={t('common.realBadgeTooltip')}>{t('states.live')}</Chip>}
      {(p.manual === true || String(p.signalId).startsWith('manual-')) && <OriginBadge signalId={String(p.signalId)} botKind={p.botKind} />}
      {p.live === true && p.unprotected === true && <Chip tone="danger">{t('positions.noStopChip')}</Chip>}
      {held && <Chip tone="danger">{t('positions.keyResetChip')}</Chip>}
    </span>
  );
}

/** The mark columns shared by every positions table: price, P&L now, stop → target. */
export function markColumns(markOf: (p: OpenPosition) => Mark | undefined, now: number, t: (k: string, v?: Record<string, string | number>) => string, locale: string): Column<OpenPosition>[] {
  return [
    {
      id: 'price', header: t('positions.mark.price'), tip: t('positions.mark.priceTip'), numeric: true, priority: 2,
      cell: (p) => {
        const m = markOf(p);
        if (!m) return DASH;
        const stale = now - m.atMs > STALE_MARK_MS;
        return (
          <Tooltip content={t('positions.mark.at', { time: formatClock(m.atMs, locale) })}>
            <span className={stale ? 'vq-stale' : undefined} data-stale={stale ? '' : undefined}>
              {formatPrice(m.price, locale)}
            </span>
          </Tooltip>
        );
      },
    },
    {
      id: 'pnlNow', header: t('positions.mark.pnl'), tip: t('positions.mark.pnlTip'), numeric: true, keep: true,
      cell: (p) => {
        const m = markOf(p);
        return m ? `${formatSigned(m.pnlUsdt, locale, 2)} · ${formatSignedPercent(m.pnlPct, locale)}` : t('positions.mark.pending');
      },
      tone: (p) => {
        const m = markOf(p);
        return m ? toneOf(m.pnlUsdt) : 'muted';
      },
    },
    {
      id: 'range', header: t('positions.mark.range'), tip: t('positions.mark.rangeTip'), width: 96, priority: 2,
      cell: (p) => {
        const bar = rangeBar(String(p.direction), num(p.sl) ?? 0, num(p.tp) ?? 0, num(p.entry) ?? 0, markOf(p)?.price);
        return bar ? <RangeBar {...bar} label={t('positions.mark.rangeLabel', { pct: Math.round(bar.to * 100) })} /> : DASH;
      },
    },
  ];
}

export function useMarks(): (p: OpenPosition) => Mark | undefined {
  const d = useDesk();
  const marks = marksOf(d.desk.status);
  return (p) => marks.get(markKey(p.botKind, p.signalId));
}

/** Close of one position: paper at the live price; real with "CLOSE"; held rows get the held text. */
export function useCloseFlow(): { closing: string | null; error: string | null; ask: (p: OpenPosition) => void; dialog: ReactNode } {
  const { t } = useI18n();
  const d = useDesk();
  const [asked, setAsked] = useState<OpenPosition | null>(null);
  const [closing, setClosing] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const resetAt = num(d.desk.status.vaultResetLiveAt) ?? 0;
  const bot = asked ? t(kindLabelKey(asked.botKind)) : '';
  const symbol = asked ? String(asked.symbol ?? '') : '';
  const held = asked ? heldAfterReset(asked, resetAt) : false;
  const real = asked?.live === true;
  const confirm = async () => {
    const p = asked;
    setAsked(null);
    if (!p) return;
    setClosing(posKey(p));
    setError(null);
    const failure = await d.desk.closePosition(String(p.signalId), p.botKind);
    if (failure) setError(`${String(p.symbol ?? '')}: ${failure}`);
    else void d.desk.refresh().catch(() => {});
    setClosing(null);
  };
  const dialog = (
    <ConfirmDialog
      open={asked !== null}
      danger
      live={real && !held}
      word={real ? 'CLOSE' : undefined}
      title={t('positions.closeBotTitle', { symbol, bot })}
      body={held ? t('positions.closeHeldBody', { symbol }) : real ? t('positions.closeLiveBody', { symbol }) : t('positions.closePaperBody')}
      confirmLabel={t('positions.close')}
      onConfirm={() => void confirm()}
      onCancel={() => setAsked(null)}
    />
  );
  return { closing, error, ask: setAsked, dialog };
}

export function CloseButton({ p, flow }: { p: OpenPosition; flow: ReturnType<typeof useCloseFlow> }) {
  const { t } = useI18n();
  return (
    <Button variant="danger" size="xs" disabled={flow.closing !== null} onClick={() => flow.ask(p)}>
      {flow.closing === posKey(p) ? t('positions.closing') : t('positions.close')}
    </Button>
  );
}

export function BotPositionsTable({ positions, showBot, closable, empty }: { positions: OpenPosition[]; showBot?: boolean; closable?: boolean; empty?: ReactNode }) {
  const { t, locale } = useI18n();
  const d = useDesk();
  const now = useTick(5000);
  const markOf = useMarks();
  const flow = useCloseFlow();
  const resetAt = num(d.desk.status.vaultResetLiveAt) ?? 0;
  const anyReal = positions.some((p) => p.live === true);
  const order = (id: unknown) => (typeof id === 'string' && id !== '' ? t('positions.protection.placed', { id }) : t('positions.protection.none'));
  const orderTone = (p: OpenPosition, id: unknown) => (p.live === true && !(typeof id === 'string' && id !== '') ? 'down' : undefined);
  const price = (x: unknown) => formatPrice(num(x), locale);
  const columns: Column<OpenPosition>[] = [
    ...(showBot ? [{ id: 'bot', header: t('table.bot'), priority: 2 as const, cell: (p: OpenPosition) => t(kindLabelKey(p.botKind)) }] : []),
    { id: 'symbol', header: t('table.symbol'), keep: true, cell: (p) => <SymbolCell p={p} held={heldAfterReset(p, resetAt)} /> },
    { id: 'side', header: t('table.side'), cell: (p) => t(p.direction === 'short' ? 'signalDesk.direction.short' : 'signalDesk.direction.long') },
    { id: 'notional', header: t('table.notional'), numeric: true, priority: 2, cell: (p) => ((num(p.notionalUsdt) ?? 0) > 0 ? formatNumber(num(p.notionalUsdt), locale, { maximumFractionDigits: 0 }) : DASH) },
    { id: 'entry', header: t('table.entry'), numeric: true, cell: (p) => price(p.entry) },
    { id: 'sl', header: t('table.sl'), numeric: true, cell: (p) => price(p.sl) },
    { id: 'tp', header: t('table.tp'), numeric: true, cell: (p) => price(p.tp) },
    ...(anyReal
      ? ([
          { id: 'qty', header: t('positions.protection.qty'), numeric: true, priority: 2, cell: (p) => (p.live === true ? formatNumber(num(p.qty), locale, { maximumFractionDigits: 8 }) : DASH) },
          { id: 'stopOrder', header: t('positions.protection.stop'), tip: t('positions.protection.tip'), cell: (p) => (p.live === true ? order(p.stopAlgoId) : DASH), tone: (p) => orderTone(p, p.stopAlgoId) },
          { id: 'tpOrder', header: t('positions.protection.tp'), tip: t('positions.protection.tip'), priority: 2, cell: (p) => (p.live === true ? order(p.tpAlgoId) : DASH), tone: (p) => orderTone(p, p.tpAlgoId) },
        ] as Column<OpenPosition>[])
      : []),
    ...markColumns(markOf, now, t, locale),
    { id: 'leverage', header: t('table.leverage'), numeric: true, priority: 3, cell: (p) => `${formatNumber(num(p.leverage), locale)}x` },
    { id: 'age', header: t('table.age'), numeric: true, priority: 2, cell: (p) => formatAge((now - (num(p.openedAt) ?? now)) / 1000, locale) },
  ];
  return (
    <>
      {flow.error && <p className="vq-error" role="alert">{flow.error}</p>}
      <DataTable
        label={t('bots.openPositions')}
        compact
        columns={columns}
        rows={positions}
        rowKey={posKey}
        rowTone={(p) => (p.live === true && p.unprotected === true ? 'danger' : undefined)}
        empty={empty ?? t('positions.noPaper')}
        actions={closable ? (p) => <CloseButton p={p} flow={flow} /> : undefined}
      />
      {flow.dialog}
    </>
  );
}
