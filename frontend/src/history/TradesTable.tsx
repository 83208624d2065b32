import { useMemo, useState, type UIEvent } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatSigned, formatSignedPercent, toneOf } from '../i18n/format';
import { LiveBadge } from '../components/controls';
import { kindLabelKey } from '../bots/model';
import { rowWindow } from '../widgets/layout';
import type { Trade } from '../lib/commands';
import { pnlOf } from './stats';

// Above this many trades only the rows in view are drawn, in a box of its own that scrolls.
export const TRADES_WINDOWED_FROM = 200;
export const TRADE_ROW_PX = 32;
export const TRADE_VIEW_ROWS = 20;

/** Closed trades, newest first, as the dashboard and the history page list them. */
export function TradesTable({ trades }: { trades: Trade[] }) {
  const { t, locale } = useI18n();
  const [top, setTop] = useState(0);
  // one formatter for every row (as toLocaleString formats): a formatter per call is what a long list spends its time on
  const when = useMemo(
    () => new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' }),
    [locale],
  );
  if (trades.length === 0) return <p className="vq-muted">{t('dashboard.trades.none')}</p>;
  const n = trades.length;
  const windowed = n > TRADES_WINDOWED_FROM;
  const { from, to } = windowed ? rowWindow(n, top, TRADE_ROW_PX, TRADE_VIEW_ROWS) : { from: 0, to: n };
  const rows = [];
  for (let i = from; i < to; i++) {
    const tr = trades[i];
    const reason = String(tr.exitReason ?? '');
    const kind = String(tr.botKind ?? '');
    rows.push(
      <tr key={String(tr.id ?? i)} aria-rowindex={windowed ? i + 2 : undefined} style={windowed ? { height: TRADE_ROW_PX } : undefined}>
        <td>{tr.closedAt ? when.format(new Date(tr.closedAt)) : DASH}</td>
        <td>{String(tr.symbol ?? '')} {tr.live === true && <LiveBadge />}</td>
        <td>{tr.direction === 'short' ? t('history.short') : t('history.long')}</td>
        <td>{t(kindLabelKey(kind), { defaultValue: kind })}</td>
        <td>{t(`pnl.exit.${reason}`, { defaultValue: reason })}</td>
        <td className="tabular" data-tone={toneOf(tr.pnlPct)}>{formatSignedPercent(tr.pnlPct, locale)}</td>
        <td className="tabular" data-tone={toneOf(pnlOf(tr))}>{formatSigned(pnlOf(tr), locale, 2)}</td>
      </tr>,
    );
  }
  return (
    <div
      className="vq-table-wrap"
      {...(windowed
        ? {
            'data-windowed': '',
            style: { maxHeight: TRADE_ROW_PX * TRADE_VIEW_ROWS + 40, overflowY: 'auto' as const },
            onScroll: (e: UIEvent<HTMLDivElement>) => setTop(e.currentTarget.scrollTop),
            tabIndex: 0,
            'aria-label': t('history.trades'),
          }
        : {})}
    >
      <table className="vq-table vq-table--compact" aria-rowcount={windowed ? n + 1 : undefined}>
        <thead>
          <tr>
            <th scope="col">{t('dashboard.trades.closed')}</th>
            <th scope="col">{t('dashboard.positions.symbol')}</th>
            <th scope="col">{t('history.col.side')}</th>
            <th scope="col">{t('dashboard.positions.bot')}</th>
            <th scope="col">{t('dashboard.trades.reason')}</th>
            <th scope="col">{t('dashboard.trades.pct')}</th>
            <th scope="col">{t('dashboard.trades.usdt')}</th>
          </tr>
        </thead>
        <tbody>
          {from > 0 && <tr aria-hidden="true" style={{ height: from * TRADE_ROW_PX }} />}
          {rows}
          {to < n && <tr aria-hidden="true" style={{ height: (n - to) * TRADE_ROW_PX }} />}
        </tbody>
      </table>
    </div>
  );
}
