// A measurement, not a test: trades_list of 10,000 trades through the page bridge (time and bytes), and the
// history page's statistics and charts over them in Chromium. The trades go straight into the SQLite file.
//   node measure_history.mjs <velmora-devhost> <velmora-fake-maker> <artefact dir>
// Needs a reachable Secret Service (run it under tests/with-keyring) and the sqlite3 program.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { runTest, signInWithNewVault, startDevhost, startFakeMaker, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const maker = await startFakeMaker(fakeMakerPath, [account]);
const { url, bridgeScript, context, stop, dataDir } = await startDevhost(devhostPath, { VELMORA_API_BASE: maker.baseUrl });
const stopAll = async () => {
  const code = await stop();
  await maker.stop();
  return code;
};

const findDb = (dir) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) {
      const hit = findDb(p);
      if (hit) return hit;
    } else if (e.name === 'velm.db') return p;
  }
  return null;
};

await runTest(stopAll, async () => {
  const { page } = await watchedPage(context, bridgeScript);
  await page.goto(url);
  await signInWithNewVault(page, account);
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  const db = findDb(dataDir);
  if (!db) throw new Error('no database file');
  // 10,000 trades over 200 days, five bot kinds, four exit reasons, one in ten live.
  const now = Date.now();
  execFileSync('sqlite3', [db, `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
    INSERT INTO trades (signal_id, bot_kind, symbol, direction, entry, exit, leverage, capital, pnl_pct, pnl_quote,
                        exit_reason, fr_at_open, opened_at, closed_at, live)
    SELECT 'm-' || i, (ARRAY) , 'BTCUSDT', CASE WHEN i % 3 = 0 THEN 'short' ELSE 'long' END, 64123.5, 64500.25, 5, 100,
           ((i * 7919) % 2000 - 950) / 200.0, ((i * 7919) % 2000 - 950) / 100.0,
           CASE i % 4 WHEN 0 THEN 'tp' WHEN 1 THEN 'sl' WHEN 2 THEN 'breakeven' ELSE 'horizon' END, 0.0001,
           ${now} - 17280000000 + i * 1728000 - 3600000, ${now} - 17280000000 + i * 1728000, 0 FROM n;`
    .replace('(ARRAY)', "CASE i % 5 WHEN 0 THEN 'futures' WHEN 1 THEN 'spot' WHEN 2 THEN 'pump' WHEN 3 THEN 'tradingview' ELSE 'pine' END")]);

  const bridge = await page.evaluate(async () => {
    const runs = [];
    let bytes = 0;
    for (let i = 0; i < 10; i++) {
      const t0 = performance.now();
      const list = await window.__velmora.invoke('trades_list', { limit: 10000 });
      runs.push(performance.now() - t0);
      bytes = JSON.stringify(list).length;
    }
    runs.sort((a, b) => a - b);
    return { median: runs[5], worst: runs[9], bytes };
  });
  console.log(`trades_list {limit 10000} through the bridge: median ${bridge.median.toFixed(1)} ms, worst ${bridge.worst.toFixed(1)} ms, ${bridge.bytes} bytes of JSON`);

  const shown = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => (window.location.hash = '#/dashboard'));
    await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'Dashboard');
    const ms = await page.evaluate(async () => {
      const t0 = performance.now();
      window.location.hash = '#/history';
      await new Promise((resolve) => {
        const done = () => document.querySelector('.vq-pnlchart__bars svg') && document.querySelectorAll('.vq-dt tbody tr').length > 0;
        const poll = () => (done() ? resolve() : requestAnimationFrame(poll));
        poll();
      });
      return performance.now() - t0;
    });
    shown.push(ms);
  }
  shown.sort((a, b) => a - b);
  console.log(`history page over 10,000 trades, from navigation to tiles, charts and table drawn: median ${shown[2].toFixed(0)} ms, worst ${shown[4].toFixed(0)} ms`);
  // A filter change recomputes every figure.
  const filter = await page.evaluate(async () => {
    const t0 = performance.now();
    window.location.hash = '#/history?kind=futures';
    await new Promise((resolve) => {
      const poll = () => (document.body.textContent.includes('Showing 2000 of 10000') ? resolve() : requestAnimationFrame(poll));
      poll();
    });
    return performance.now() - t0;
  });
  console.log(`history page filter to one bot kind, figures redrawn: ${filter.toFixed(0)} ms`);
  await page.screenshot({ path: join(artefacts, 'history-10000.png'), fullPage: true });
});
