// A measurement, not a test: trades_list of 10,000 trades through the page bridge (time and bytes), and the
// history page's statistics and charts over them in Chromium. The trades go straight into the SQLite file.
//   node measure_history.mjs <velmora-devhost> <velmora-fake-maker> <artefact dir> [<velmora-fake-prices>]
// With the price fake the exchanges' public hosts answer locally; without it their probes wait for time-outs.
// Needs a reachable Secret Service (run it under tests/with-keyring) and the sqlite3 program.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { runTest, signInWithNewVault, startDevhost, startFakeMaker, startFakePrices, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, artefacts, fakePricesPath] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const maker = await startFakeMaker(fakeMakerPath, [account]);
const prices = fakePricesPath ? await startFakePrices(fakePricesPath) : null;
const env = { VELMORA_API_BASE: maker.baseUrl, ...(prices ? { VELMORA_TEST_ENDPOINTS: prices.endpoints } : {}) };
const { url, bridgeScript, context, stop, dataDir } = await startDevhost(devhostPath, env);
const stopAll = async () => {
  const code = await stop();
  await maker.stop();
  await prices?.stop();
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

  // What a small reply costs on the same bridge at the same moment, for comparison.
  const small = await page.evaluate(async () => {
    const time = async (cmd, args) => {
      const t0 = performance.now();
      await window.__velmora.invoke(cmd, args);
      return performance.now() - t0;
    };
    return { status: await time('bot_status'), hundred: await time('trades_list', { limit: 100 }) };
  });
  console.log(`bot_status ${small.status.toFixed(1)} ms, trades_list {limit 100} ${small.hundred.toFixed(1)} ms`);
  // The same request as the bridge script sends it, split into the HTTP answer, the body and the parse.
  const raw = await page.evaluate(async (token) => {
    if (!token) return null;
    const t0 = performance.now();
    const r = await fetch('/__bridge/invoke', { method: 'POST', headers: { 'content-type': 'application/json', 'x-velmora-token': token }, body: JSON.stringify({ cmd: 'trades_list', args: { limit: 10000 } }) });
    const t1 = performance.now();
    const text = await r.text();
    const t2 = performance.now();
    JSON.parse(text);
    return { head: t1 - t0, body: t2 - t1, parse: performance.now() - t2 };
  }, bridgeScript.match(/TOKEN = "([0-9a-f]+)"/)?.[1]);
  if (raw) console.log(`raw fetch: answer ${raw.head.toFixed(1)} ms, body ${raw.body.toFixed(1)} ms, parse ${raw.parse.toFixed(1)} ms`);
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
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => (window.location.hash = '#/dashboard'));
    await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'Dashboard');
    const ms = await page.evaluate(async () => {
      const t0 = performance.now();
      window.location.hash = '#/history';
      const drawn = await new Promise((resolve) => {
        const done = () => document.querySelector('.vq-pnlchart__bars svg') && document.querySelectorAll('.vq-table tbody tr').length > 0;
        const poll = () => (done() ? resolve(true) : performance.now() - t0 > 120_000 ? resolve(false) : requestAnimationFrame(poll));
        poll();
      });
      return drawn ? performance.now() - t0 : Infinity;
    });
    shown.push(ms);
  }
  shown.sort((a, b) => a - b);
  console.log(`history page over 10,000 trades, from navigation to tiles, charts and table drawn: median ${shown[1].toFixed(0)} ms, worst ${shown[2].toFixed(0)} ms (Infinity: not within 120 s)`);
  // From the page's own trades_list reply to its first table rows, then the table scrolled from top to bottom in
  // 20 steps, one frame each, with the longest main-thread task meanwhile.
  await page.evaluate(() => (window.location.hash = '#/dashboard'));
  await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'Dashboard');
  const rows = await page.evaluate(async () => {
    // the reply is the bridge request that brings megabytes: trades_list of 10,000
    performance.setResourceTimingBufferSize(100_000);
    performance.clearResourceTimings();
    const start = performance.now();
    const replyAt = () =>
      performance.getEntriesByType('resource').find((e) => e.name.endsWith('/__bridge/invoke') && e.startTime >= start && e.encodedBodySize > 1e6)?.responseEnd ?? null;
    window.location.hash = '#/history';
    const firstRows = await new Promise((resolve) => {
      const t0 = performance.now();
      const poll = () =>
        replyAt() !== null && document.querySelectorAll('.vq-table tbody tr').length > 0
          ? resolve(performance.now() - replyAt())
          : performance.now() - t0 > 120_000 ? resolve(Infinity) : requestAnimationFrame(poll);
      poll();
    });
    const table = [...document.querySelectorAll('.vq-table')].at(-1);
    let box = table.parentElement;
    while (box && !(box.scrollHeight > box.clientHeight + 1 && getComputedStyle(box).overflowY !== 'visible')) box = box.parentElement;
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
    });
    observer.observe({ type: 'longtask', buffered: false });
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const t1 = performance.now();
    for (let i = 1; i <= 20 && box; i++) {
      box.scrollTop = ((box.scrollHeight - box.clientHeight) * i) / 20;
      await frame();
    }
    const scrollMs = performance.now() - t1;
    await new Promise((r) => setTimeout(r, 100));
    observer.disconnect();
    return { firstRows, scrollMs, longest, drawn: table.querySelectorAll('tbody tr').length };
  });
  console.log(`history page: first table rows ${rows.firstRows.toFixed(0)} ms after its trades_list reply, ${rows.drawn} table rows in the page; scrolled top to bottom in 20 steps in ${rows.scrollMs.toFixed(0)} ms, longest task ${rows.longest.toFixed(0)} ms`);
  // A filter change recomputes every figure.
  const filter = await page.evaluate(async () => {
    const t0 = performance.now();
    window.location.hash = '#/history?kind=futures';
    const drawn = await new Promise((resolve) => {
      const poll = () => (document.body.textContent.includes('Showing 2000 of 10000') ? resolve(true) : performance.now() - t0 > 60_000 ? resolve(false) : requestAnimationFrame(poll));
      poll();
    });
    return drawn ? performance.now() - t0 : Infinity;
  });
  console.log(`history page filter to one bot kind, figures redrawn: ${filter.toFixed(0)} ms`);
  await page.screenshot({ path: join(artefacts, 'history-10000.png'), fullPage: true });
});
