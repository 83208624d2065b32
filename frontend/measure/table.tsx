// A measurement page, not shipped: a 200-row data table folding into a 600 px box. Open it through
// `npx vite measure` and read window.__fold (milliseconds from the first render to the last fold).
import { createRoot } from 'react-dom/client';
import { useLayoutEffect } from 'react';
import '../src/styles/tokens.css';
import '../src/styles/base.css';
import '../src/styles/components.css';
import '../src/styles/widgets.css';
import { DataTable, type Column } from '../src/widgets/DataTable';

interface Row { id: number; [k: string]: number }
const rows: Row[] = Array.from({ length: 200 }, (_, i) => ({ id: i, a: i * 1.5, b: i * 2.25, c: i * 3.125, d: i * 4, e: i * 5.5, f: i * 6.75 }));
const columns: Column<Row>[] = ['id', 'a', 'b', 'c', 'd', 'e', 'f'].map((k, i) => ({
  id: k, header: `Column ${k}`, numeric: true, priority: (1 + (i % 3)) as 1 | 2 | 3, keep: i === 0,
  cell: (r: Row) => r[k].toFixed(4),
}));

const w = window as unknown as { __fold: number | null; __start: number };
w.__fold = null;
w.__start = performance.now();
function Probe() {
  useLayoutEffect(() => {
    let last = performance.now();
    const mo = new MutationObserver(() => (last = performance.now()));
    mo.observe(document.getElementById('root') as HTMLElement, { subtree: true, childList: true });
    setTimeout(() => {
      mo.disconnect();
      w.__fold = last - w.__start;
    }, 1000);
  }, []);
  return null;
}
createRoot(document.getElementById('root') as HTMLElement).render(
  <>
    <DataTable label="measure" columns={columns} rows={rows} rowKey={(r) => String(r.id)} />
    <Probe />
  </>,
);
