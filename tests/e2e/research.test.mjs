// The presets and backtest pages through velmora-devhost against the real back end, the maker's service fake and
// the fake Binance: the presets list and a failed preset's detail, whose "Use anyway" opens the new DCA page with it;
// a 15m backtest over 180 days held at its first history page so its "Fetching 0/2" progress shows while another
// run's events (another token) are ignored, then its report, then its deletion from the report. Every route without
// console errors or content-security-policy violations; screenshots in light and dark stay as artefacts.
//   node research.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { openWorkspace, pageSteps, runPageTest, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const { url, bridgeScript, context, stopAll, maker } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  makerLines: [
    'btc-macro {"price":65000,"trend":"up","market_phase":"markup"}',
    // 15-minute candles for 230 days: a 180-day window at 15m takes two history pages
    'history-walk 900000 22080 7',
    'presets-text 200 {"t0":"2026-11-01T00:00:00Z","updated_at":"2026-11-13T09:00:00Z","data_end":"2026-11-13","days":12.7,"min_days_for_ranking":30,"templates":[{"id":"dca_long_classic","return_pct":1.5,"bots":5,"cycles":9,"open_cycles":2,"worst_dd_pct":-3.1,"median_dd_pct":-1.2}]}',
  ],
  pricesLines: ['price futures BTCUSDT 100', 'price spot BTCUSDT 100', 'rules BTCUSDT 0.001 0.001 0.01 1000 5'],
});

const watched = await watchedPage(context, bridgeScript);
const { page, problems } = watched;
await runPageTest(stopAll, watched, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);
  const { invoke, visit, shoot, pageAction } = pageSteps(page, problems, artefacts);
  const title = () => page.evaluate(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent);

  // The list: the recommendation, the ghost column before its ranking day, the type filter in the address.
  await visit('#/presets', 'Presets');
  await page.locator('.vq-banner', { hasText: 'Recommended: DCA Long Classic on' }).waitFor();
  await page.locator('.vq-dt tr', { hasText: 'DCA Long Quick' }).waitFor();
  await page.locator('.vq-kpi', { hasText: 'Day 12 / 30' }).waitFor();
  await shoot('presets-light');
  await page.locator('.vq-filter__opt', { hasText: 'Grid' }).click();
  await page.waitForFunction(() => window.location.hash === '#/presets?type=grid');
  await page.locator('.vq-dt tr', { hasText: 'Grid Neutral Tight' }).waitFor();
  assert.equal(await page.locator('.vq-dt tr', { hasText: 'DCA Long Quick' }).count(), 0);

  // A failed preset: its detail, then "Use anyway" opens the new DCA page with it.
  await visit('#/presets/dca_long_quick', 'DCA Long Quick');
  await page.locator('.vq-banner[data-tone="danger"]', { hasText: 'Did not pass its checks:' }).waitFor();
  await page.locator('.vq-panel', { hasText: 'Results by data window' }).waitFor();
  await shoot('preset-detail-light');
  await pageAction('Use preset');
  await page.locator('.vq-dialog', { hasText: 'Use DCA Long Quick?' }).waitFor();
  await page.locator('.vq-dialog__confirm', { hasText: 'Use anyway' }).click();
  await page.waitForFunction(() => window.location.hash === '#/bots/dca/new?preset=dca_long_quick');
  await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'New DCA bot');
  await page.locator('.vq-sform').waitFor();

  // A backtest held at its first history page: progress for its own token only.
  await visit('#/backtest', 'Backtest');
  await page.locator('.vq-sform').waitFor();
  await page.locator('.vq-panel', { hasText: 'No backtests yet' }).waitFor();
  await page.locator('.vq-segctl__opt', { hasText: /^15m$/ }).click();
  await page.locator('.vq-tfcost', { hasText: '68.6%' }).waitFor();
  await page.locator('.vq-segctl__opt', { hasText: /^180d$/ }).click();
  await shoot('backtest-light');
  await page.evaluate(() => {
    window.__progress = [];
    window.__velmora.listen('backtest:progress', (p) => window.__progress.push(p));
  });
  maker.send('history-hold');
  await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Run backtest' && !b.disabled), null, { timeout: 30_000 });
  await pageAction('Run backtest');
  const confirm = page.locator('.vq-dialog__confirm', { hasText: 'Continue without a stop' });
  const fetching = () => page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Fetching 0/2'), null, { timeout: 30_000 });
  await Promise.race([fetching(), confirm.waitFor({ timeout: 30_000 }).then(() => confirm.click())]);
  await fetching();
  const mine = await page.evaluate(() => window.__progress[0]?.runToken);
  assert.match(mine, /^rt-[0-9a-f-]{36}$/);

  // Another run (its own token, one page of daily candles) reports progress; the page keeps its own.
  const config = (await invoke('strategy_default', { kind: 'dca', exchangeId: 'binance', symbol: 'ETHUSDT' }));
  const now = Date.now();
  await page.evaluate(
    (a) => {
      window.__other = window.__velmora.invoke('backtest_run', a).then((r) => r.id, (e) => `failed: ${e}`);
    },
    { config: { ...config, symbol: 'ETHUSDT', name: 'Other run' }, symbol: 'ETHUSDT', market: 'futures', interval: '1d', startMs: now - 60 * 86_400_000, endMs: now, runToken: 'rt-other' },
  );
  await page.waitForFunction(() => window.__progress.some((p) => p.runToken === 'rt-other'), null, { timeout: 30_000 });
  // The page has drawn what it made of the other run's progress.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.ok(await page.evaluate(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Fetching 0/2')), 'own progress kept');
  // The page body shows the same progress as a bar.
  const bar = page.locator('.vq-bt [role=progressbar]');
  assert.deepEqual([await bar.getAttribute('aria-valuenow'), await bar.getAttribute('aria-valuemax'), await bar.getAttribute('aria-label')], ['0', '2', 'Fetching 0/2']);
  await shoot('backtest-running-light');

  maker.send('history-release');
  await page.waitForFunction(() => /^#\/backtest\/[^/?]+$/.test(window.location.hash), null, { timeout: 60_000 });
  const runId = decodeURIComponent(page.url().split('#/backtest/')[1]);
  await page.waitForFunction(() => document.querySelector('.vq-kpi')?.textContent?.includes('Net P&L'), null, { timeout: 30_000 });
  assert.equal(await page.locator('[role=progressbar]').count(), 0, 'no bar once the run ended');
  assert.equal(await title(), 'DCA BTCUSDT');
  await page.locator('.vq-panel', { hasText: 'Candles used' }).waitFor();
  await page.locator('.vq-metaline', { hasText: 'Drawdown read at 15m candle closes' }).waitFor();
  // The equity chart's labels: its low and high value in USDT and its first and last time, from the stored run.
  const stored = (await invoke('backtest_get', { id: runId })).result;
  assert.ok(stored.equity.length >= 2, `equity points: ${stored.equity.length}`);
  const values = stored.equity.map((p) => p.equity);
  const usdt = (x) => `${x.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })} USDT`;
  const axis = await page.locator('.vq-equity__figure [data-axis=value] span').allTextContents();
  assert.deepEqual(axis, [usdt(Math.max(stored.budget, ...values)), usdt(Math.min(stored.budget, ...values))]);
  const times = await page.locator('.vq-equity__figure [data-axis=time] span').allTextContents();
  const years = new Date(stored.equity[0].ts).getFullYear() !== new Date(stored.equity.at(-1).ts).getFullYear();
  const when = (ts) => new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', ...(years ? { year: 'numeric' } : {}) }).format(new Date(ts));
  assert.deepEqual(times, [when(stored.equity[0].ts), when(stored.equity.at(-1).ts)]);
  const otherId = await page.evaluate(() => window.__other);
  assert.ok(otherId && !otherId.startsWith('failed'), `other run: ${otherId}`);
  assert.ok(mine !== 'rt-other');
  await shoot('backtest-report-light');

  // Deleted from its report: back to the list, where only the other run is left.
  await pageAction('Delete run');
  await page.locator('.vq-dialog', { hasText: 'Delete this backtest run?' }).waitFor();
  await page.locator('.vq-dialog__confirm', { hasText: 'Delete run' }).click();
  await page.waitForFunction(() => window.location.hash === '#/backtest');
  await page.locator('.vq-dt tr', { hasText: 'Other run' }).waitFor();
  await page.locator('.vq-bt__runsaside', { hasText: '1 of 50 kept' }).waitFor();
  const left = await invoke('backtest_list');
  assert.deepEqual(left.map((r) => r.id), [otherId]);
  assert.ok(!left.some((r) => r.id === runId));

  // Dark: every route again.
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  await visit('#/presets', 'Presets');
  await page.locator('.vq-dt tr', { hasText: 'DCA Long Quick' }).waitFor();
  await shoot('presets-dark');
  await visit('#/presets/dca_long_classic', 'DCA Long Classic');
  await page.locator('.vq-panel', { hasText: 'Total return since' }).waitFor();
  await shoot('preset-detail-dark');
  await visit('#/backtest', 'Backtest');
  await page.locator('.vq-dt tr', { hasText: 'Other run' }).waitFor();
  await page.locator('.vq-sform').waitFor();
  await shoot('backtest-dark');
  await visit(`#/backtest/${encodeURIComponent(otherId)}`, 'Other run');
  await page.locator('.vq-panel', { hasText: 'Candles used' }).waitFor();
  await shoot('backtest-report-dark');
  await visit('#/backtest/bt_missing', 'Backtest report');
  await page.locator('.vq-empty', { hasText: 'Backtest run not found' }).waitFor();
  await shoot('backtest-report-missing-dark');
}
