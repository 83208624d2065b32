// The bot pages through velmora-devhost against the real back end, the maker's service fake and the price fake:
// configure and start the paper futures bot from its form, the overview's sort surviving a reload, the
// not-found view, and every bot route without console errors or content-security-policy violations.
// Screenshots of each route in the light and dark themes stay as artefacts.
//   node bots.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-prices> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { drawn, runTest, signInWithNewVault, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakePricesPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const { url, bridgeScript, context, stopAll, maker, prices } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath,
  accounts: [account],
  makerLines: [
    'combos [{"id":"c1","name":"Trend","sequenceHuman":"A → B","status":"best","live":{"n":12,"winRate":0.5},"backtest":{"n":0}}]',
    'btc-macro {"price":65000,"trend":"up","market_phase":"markup"}',
    'funding {"rates":[{"symbol":"BTCUSDT","rate":0.01}]}',
    'depth BTCUSDT 500000 500000',
  ],
  pricesLines: [
    'price binance-futures BTCUSDT 100',
    'price binance-spot BTCUSDT 100',
  ],
});

await runTest(stopAll, async () => {
  const { page, problems } = await watchedPage(context, bridgeScript);
  await page.goto(url);
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'light'));
  await page.reload();
  await signInWithNewVault(page, account);
  await page.waitForSelector('.vq-shell .vq-pagehead__title');

  const visit = async (hash, title) => {
    await page.evaluate((h) => (window.location.hash = h), hash);
    await page.waitForFunction((t) => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === t, title);
    await drawn(page, '.vq-shell__main', { loaded: true });
  };
  const shoot = async (name) => {
    await page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true });
    assert.deepEqual(await page.evaluate(() => window.__violations), [], `${name}: policy violations`);
    assert.deepEqual(problems, [], `${name}: console errors`);
  };

  // Configure and start the paper futures bot from its form: the defaults fill it, Start saves and starts.
  await visit('#/bots/signal', 'Signal bots');
  const start = page.locator('.vq-botform .vq-btn', { hasText: /^Start$/ });
  await start.waitFor();
  await page.waitForSelector('.vq-botform input[aria-label="Trend"]');
  await start.click();
  await page.waitForFunction(() => {
    const row = document.querySelector('.vq-dt tr[data-selected]');
    return row?.textContent?.includes('Running');
  });
  const form = page.locator('.vq-botform');
  await form.locator('.vq-btn', { hasText: /^Stop$/ }).waitFor();
  // The defaults were brought within the new user's risk level and saved as shown.
  const shownLeverage = Number(await form.getByLabel(/^Max leverage \(cap \d+x\)$|^Leverage \(max \d+x\)$/).inputValue());
  const futures = (await page.evaluate(() => window.__velmora.invoke('bot_status'))).futures;
  assert.equal(futures.leverage, shownLeverage);
  assert.ok(futures.leverage <= (await page.evaluate(() => window.__velmora.invoke('risk_get'))).limits.maxLeverage);
  await shoot('signal-bots-light');

  // A streamed signal becomes a position row with its mark and range bar; closing it books a trade.
  const now = Date.now();
  const signal = {
    id: 'e2e-long', symbol: 'BTCUSDT', direction: 'long', entry: 100, sl: 95, tp: [105, 110],
    created_at: new Date(now - 5000).toISOString(), expires_at: new Date(now + 3_600_000).toISOString(),
  };
  maker.send(`event signal ${JSON.stringify(signal)}`);
  const positions = page.locator('section:has(h2:has-text("Open positions"))');
  const row = positions.locator('tbody tr', { hasText: 'BTCUSDT' });
  await row.waitFor({ timeout: 60_000 }).catch(async (e) => {
    await page.screenshot({ path: join(artefacts, 'no-position.png'), fullPage: true });
    throw new Error(`no position row; skips: ${await page.locator('section:has(h2:has-text("Skipped trades"))').textContent()}`, { cause: e });
  });
  await positions.locator('svg.vq-range').waitFor({ timeout: 30_000 });
  assert.match(await row.textContent(), /Paper|BTCUSDT/);
  await shoot('position-light');
  // A figure, not a check: bot_status through the bridge with a position open.
  const ms = await page.evaluate(async () => {
    const times = [];
    for (let i = 0; i < 50; i++) {
      const t0 = performance.now();
      await window.__velmora.invoke('bot_status');
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { median: times[25], p90: times[45] };
  });
  console.log(`bot_status through the bridge, 1 open position: median ${ms.median.toFixed(2)} ms, p90 ${ms.p90.toFixed(2)} ms`);
  await row.locator('.vq-btn', { hasText: 'Close' }).click();
  await page.click('.vq-dialog .vq-dialog__confirm');
  await row.waitFor({ state: 'detached', timeout: 30_000 });

  // The trade in the detail's trades tab, and its export.
  await visit('#/bots/signal-futures?tab=deals', 'Futures');
  await page.locator('.vq-dt tbody tr', { hasText: 'BTCUSDT' }).waitFor({ timeout: 30_000 });
  await page.click('.vq-btn:has-text("Export CSV")');
  await page.locator('text=/Exported to/').waitFor();
  await shoot('trades-light');

  // At 4 USDT per position every order is under the exchange minimum: three refused signals show the banner.
  await visit('#/bots/signal', 'Signal bots');
  await page.locator('.vq-botform .vq-btn', { hasText: /^Stop$/ }).click();
  await start.waitFor();
  await page.fill('.vq-botform input[inputmode=decimal] >> nth=0', '4');
  await start.click();
  await page.locator('.vq-botform .vq-btn', { hasText: /^Stop$/ }).waitFor();
  for (const n of [1, 2, 3]) {
    const at = Date.now();
    const small = { ...signal, id: `e2e-min-${n}`, created_at: new Date(at - 5000).toISOString(), expires_at: new Date(at + 3_600_000).toISOString() };
    maker.send(`event signal ${JSON.stringify(small)}`);
  }
  await page.locator('.vq-banner', { hasText: /^Signals refused: 3\. The order would be .*\sUSDT on BTCUSDT \(latest\), under the exchange minimum of 5\sUSDT\./ })
    .waitFor({ timeout: 60_000 });

  // A trade-only key arms the futures bot: a lower-case "live" keeps the confirm disabled, "LIVE" arms it;
  // then back to paper.
  prices.send('hmac e2e-key e2e-secret');
  const keys = await page.evaluate(() => window.__velmora.invoke('vault_add_credential', { input: { exchangeId: 'binance', label: 'main', apiKey: 'e2e-key', apiSecret: 'e2e-secret' } }));
  assert.equal(keys[0]?.permission, 'tradeOnly');
  await page.reload(); // the vault's key list is read when the workspace opens
  await visit('#/bots/signal', 'Signal bots');
  await page.locator('.vq-botform .vq-btn', { hasText: /^Stop$/ }).click();
  await start.waitFor();
  const mode = page.locator('.vq-panel:has(h2:text-is("Mode"))');
  await mode.locator('[role=radio]:has-text("Live"):not([aria-disabled])').waitFor({ timeout: 30_000 }).catch(async (e) => {
    throw new Error(`Live stays disabled: ${await mode.textContent()}`, { cause: e });
  });
  await mode.locator('[role=radio]:has-text("Live")').click();
  await page.locator('.vq-botform .vq-btn--danger', { hasText: /Start with real money|Start on testnet/ }).click();
  const typed = page.locator('.vq-dialog input');
  await typed.fill('live');
  assert.equal(await page.locator('.vq-dialog .vq-dialog__confirm').isDisabled(), true, 'lower-case live');
  await typed.fill('LIVE');
  await page.click('.vq-dialog .vq-dialog__confirm');
  await mode.locator('.vq-chip', { hasText: /^LIVE$/ }).waitFor({ timeout: 30_000 });
  await shoot('armed-light');
  await page.locator('.vq-botform .vq-btn', { hasText: /^Stop$/ }).click().catch(() => {});
  await mode.locator('[role=radio]:has-text("Paper")').click();
  await page.locator('.vq-dialog .vq-dialog__confirm', { hasText: 'Switch to Paper' }).click();
  await mode.locator('.vq-chip', { hasText: /^Paper$/ }).waitFor({ timeout: 30_000 });

  // The strategy section: its table, and no error banner.
  await visit('#/bots', 'All bots');
  const strategies = page.locator('section:has(h2:has-text("DCA and Grid bots"))');
  await strategies.locator('table[aria-label="Bots"]').waitFor();
  assert.deepEqual(await page.locator('.vq-banner[data-tone=danger]').count(), 0, 'no error banner');

  // The overview: a sort survives a reload (wide enough for the Capital column to stay in the header).
  await page.setViewportSize({ width: 1920, height: 1000 });
  await visit('#/bots', 'All bots');
  await page.click('th button:has-text("Capital")');
  assert.equal(await page.getAttribute('th:has(button:has-text("Capital"))', 'aria-sort'), 'descending');
  await page.reload();
  await page.waitForSelector('th:has(button:has-text("Capital"))');
  assert.equal(await page.getAttribute('th:has(button:has-text("Capital"))', 'aria-sort'), 'descending');
  await shoot('bots-light');

  await visit('#/bots/signal-futures', 'Futures');
  await shoot('detail-light');
  await visit('#/bots/sb_xyz', 'Bot not found');
  assert.equal(await page.textContent('.vq-empty__detail'), 'sb_xyz');

  // The same routes in the dark theme.
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  for (const [hash, title, name] of [
    ['#/bots/signal', 'Signal bots', 'signal-bots-dark'],
    ['#/bots', 'All bots', 'bots-dark'],
    ['#/bots/signal-futures', 'Futures', 'detail-dark'],
  ]) {
    await visit(hash, title);
    await shoot(name);
  }
  console.log(`screenshots in ${artefacts}`);
});
