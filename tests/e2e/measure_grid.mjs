// A measurement, not a test: the grid form with 65,535 intervals in Chromium. It times strategy_preview through
// the page bridge (time and bytes), then types the interval count into the form and times how long the level table
// takes to show the new levels, with the page's longest main-thread task meanwhile.
//   node measure_grid.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run it under tests/with-keyring).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { runTest, signInWithNewVault, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const { url, bridgeScript, context, stopAll } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  pricesLines: [
    'price futures BTCUSDT 100',
    'price spot BTCUSDT 100',
    'rules BTCUSDT 0.001 0.001 0.01 1000 5',
  ],
});

await runTest(stopAll, async () => {
  const { page } = await watchedPage(context, bridgeScript);
  await page.goto(url);
  await signInWithNewVault(page, account);
  await page.waitForSelector('.vq-shell .vq-pagehead__title');

  const bridge = await page.evaluate(async () => {
    const config = await window.__velmora.invoke('strategy_default', { kind: 'grid', exchangeId: 'binance', symbol: 'BTCUSDT' });
    config.params.nGrids = 65535;
    const times = [];
    let bytes = 0;
    let levels = 0;
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      const r = await window.__velmora.invoke('strategy_preview', { config, lastPrice: null, botId: null });
      times.push(performance.now() - t0);
      bytes = JSON.stringify(r).length;
      levels = r.grid?.levels?.length ?? 0;
    }
    times.sort((a, b) => a - b);
    return { medianMs: times[2], maxMs: times[4], bytes, levels };
  });
  console.log(`strategy_preview, 65,535 intervals, through the bridge: median ${bridge.medianMs.toFixed(0)} ms, max ${bridge.maxMs.toFixed(0)} ms, ${bridge.levels} levels, ${(bridge.bytes / 1e6).toFixed(2)} MB of JSON`);

  await page.evaluate(() => (window.location.hash = '#/bots/grid/new'));
  await page.locator('.vq-sform h3', { hasText: 'Grid levels' }).waitFor({ timeout: 60_000 });
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  const field = page.locator('.vq-sform input[data-field="nGrids"]');
  const t0 = Date.now();
  await field.fill('65535');
  await page.waitForFunction(() => document.querySelector('.vq-levels table')?.getAttribute('aria-rowcount') === '65537', null, { timeout: 120_000 });
  const shownMs = Date.now() - t0;
  const drawn = await page.evaluate(() => document.querySelectorAll('.vq-levels tbody tr').length);
  const scrollMs = await page.evaluate(async () => {
    const box = document.querySelector('.vq-levels');
    const t = performance.now();
    box.scrollTop = box.scrollHeight / 2;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - t;
  });
  const longest = await page.evaluate(() => window.__longest);
  console.log(`form: typed to levels shown ${shownMs} ms (incl. the 250 ms wait), ${drawn} table rows in the page, longest task ${longest.toFixed(0)} ms, scroll to the middle ${scrollMs.toFixed(0)} ms`);
  await page.screenshot({ path: join(artefacts, 'grid-65535.png'), fullPage: false });
});
