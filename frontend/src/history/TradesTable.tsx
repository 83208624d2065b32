import { useI18n } from '../i18n';
import { DASH, formatSigned, formatSignedPercent, toneOf } from '../i18n/format';
import { LiveBadge } from '../components/controls';
import { kindLabelKey } from '../bots/model';
import type { Trade } from '../lib/types';
import { pnlOf } from './stats';

/** Closed trades, newest first, as the dashboard and the history page list them. */
export function TradesTable({ trades }: { trades: Trade[] }) {
  const { t, locale } = useI18n();
  if (trades.length === 0) return <p className="vq-muted">{t('dashboard.trades.none')}</p>;
  return (
    <div className="vq-table-wrap">
      <table className="vq-table vq-table--compact">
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
          {trades.map((tr, i) => {
            const reason = String(tr.exitReason ?? '');
            const kind = String(tr.botKind ?? '');
            return (
              <tr key={String(tr.id ?? i)}>
                <td>{tr.closedAt ? new Date(tr.closedAt).toLocaleString(locale) : DASH}</td>
                <td>{String(tr.symbol ?? '')} {tr.live === true && <LiveBadge />}</td>
                <td>{tr.direction === 'short' ? t('history.short') : t('history.long')}</td>
                <td>{t(kindLabelKey(kind), { defaultValue: kind })}</td>
                <td>{t(`pnl.exit.${reason}`, { defaultValue: reason })}</td>
                <td className="tabular" data-tone={toneOf(tr.pnlPct)}>{formatSignedPercent(tr.pnlPct, locale)}</td>
                <td className="tabular" data-tone={toneOf(pnlOf(tr))}>{formatSigned(pnlOf(tr), locale, 2)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
