// The DCA ladder and the grid levels of a preview. A grid may have 65,536 levels: only the rows in view are drawn.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice } from '../i18n/format';
import { DataTable, type Column } from '../widgets/DataTable';
import { rowWindow } from '../widgets/layout';
import type { DcaPreview, DcaRung, GridLevel, GridPreview } from './config';

export function LadderTable({ dca }: { dca: DcaPreview }) {
  const { t, locale } = useI18n();
  const pct = (x: number) => `${formatNumber(x, locale, { maximumFractionDigits: 2 })}%`;
  const cols: Column<DcaRung>[] = [
    { id: 'n', header: '#', keep: true, cell: (r) => (r.index === 0 ? t('strategy.preview.base') : t('strategy.preview.so', { n: r.index })) },
    { id: 'dev', header: t('strategy.preview.deviation'), numeric: true, cell: (r) => pct(r.deviationPct) },
    { id: 'price', header: t('strategy.preview.price'), numeric: true, keep: true, cell: (r) => formatPrice(r.price, locale) },
    { id: 'notional', header: t('strategy.preview.notional'), numeric: true, cell: (r) => formatNumber(r.notional, locale, { maximumFractionDigits: 2 }) },
    { id: 'avg', header: t('strategy.preview.avgEntry'), numeric: true, cell: (r) => formatPrice(r.avgEntry, locale) },
    { id: 'tp', header: t('strategy.preview.tpPrice'), numeric: true, cell: (r) => formatPrice(r.tpPrice, locale) },
  ];
  if (dca.rungs.some((r) => r.liqPrice !== null))
    cols.push({ id: 'liq', header: t('strategy.preview.liqPrice'), numeric: true, cell: (r) => formatPrice(r.liqPrice, locale) });
  return (
    <section className="vq-sform__section">
      <h3>{t('strategy.preview.ladder')}</h3>
      <DataTable label={t('strategy.preview.ladder')} columns={cols} rows={dca.rungs} rowKey={(r) => String(r.index)} bare compact />
    </section>
  );
}

export const LEVEL_ROW_PX = 30;
export const LEVEL_VIEW_ROWS = 12;


export function LevelTable({ grid }: { grid: GridPreview }) {
  const { t, locale } = useI18n();
  const [top, setTop] = useState(0);
  // Top price first.
  const n = grid.levels.length;
  const at = (i: number): GridLevel => grid.levels[n - 1 - i];
  const { from, to } = rowWindow(n, top, LEVEL_ROW_PX, LEVEL_VIEW_ROWS);
  const rows = [];
  for (let i = from; i < to; i++) {
    const l = at(i);
    const tone = l.side === 'buy' ? 'up' : l.side === 'sell' ? 'down' : 'muted';
    rows.push(
      <tr key={l.index} style={{ height: LEVEL_ROW_PX }}>
        <td className="tabular">{l.index}</td>
        <td className="tabular">{formatPrice(l.price, locale)}</td>
        <td data-tone={tone}>{t(`strategy.preview.levelSide.${l.side === 'buy' || l.side === 'sell' ? l.side : 'none'}`)}</td>
        <td className="tabular">{formatNumber(l.notional, locale, { maximumFractionDigits: 2 })}</td>
      </tr>,
    );
  }
  return (
    <section className="vq-sform__section">
      <h3>{t('strategy.preview.grid')}</h3>
      <div
        className="vq-dt vq-levels"
        data-bare=""
        data-compact=""
        style={{ maxHeight: LEVEL_ROW_PX * LEVEL_VIEW_ROWS + 34, overflowY: 'auto' }}
        onScroll={(e) => setTop(e.currentTarget.scrollTop)}
        tabIndex={0}
        aria-label={t('strategy.preview.grid')}
      >
        <table aria-rowcount={n + 1}>
          <thead>
            <tr>
              <th>#</th>
              <th>{t('strategy.preview.price')}</th>
              <th>{t('strategy.preview.side')}</th>
              <th>{t('strategy.preview.notional')}</th>
            </tr>
          </thead>
          <tbody>
            {from > 0 && <tr aria-hidden="true" style={{ height: from * LEVEL_ROW_PX }} />}
            {rows}
            {to < n && <tr aria-hidden="true" style={{ height: (n - to) * LEVEL_ROW_PX }} />}
          </tbody>
        </table>
      </div>
    </section>
  );
}
