// The positions page through velmora-devhost against the real back end, the maker's service fake and the fake
// Binance: a streamed signal on the dashboard tiles and the open positions, a paper trade from the new-trade panel,
// close all paper with "CLOSE", a real position closed on the exchange tab with "CLOSE", then the close buttons
// waiting once the account read fails and the page clock is past 60 s. Every route without console errors or
// content-security-policy violations; screenshots in light and dark stay as artefacts.
//   node portfolio.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { drawn, runTest, signInWithNewVault, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
// The fake Binance speaks on standard input like the price fake and prints its endpoints the same way.
const { url, bridgeScript, context, stopAll, maker, prices: binance } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  makerLines: [
    'btc-macro {"price":65000,"trend":"up","market_phase":"markup"}',
    'funding {"rates":[{"symbol":"BTCUSDT","rate":0.01},{"symbol":"ETHUSDT","rate":0.01}]}',
    'depth BTCUSDT 500000 500000',
    'depth ETHUSDT 500000 500000',
  ],
  pricesLines: [
    'price futures BTCUSDT 100',
    'price spot BTCUSDT 100',
    'price futures ETHUSDT 2000',
    'rules BTCUSDT 0.001 0.001 0.01 1000 5',
    'rules ETHUSDT 0.001 0.001 0.01 1000 5',
    'hmac e2e-key e2e-secret',
    'live 1000',
    'position ETHUSDT 0.5 1900',
  ],
});

await runTest(stopAll, async () => {
  const { page, problems } = await watchedPage(context, bridgeScript);
  await page.clock.install();
  // Wide enough for the three columns: filters, the page and the totals.
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(url);
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'light'));
  await page.reload();
  await signInWithNewVault(page, account);
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__velmora.invoke(c, a), [cmd, args]);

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

  // The paper futures bot with its defaults, running.
  const config = await invoke('bot_default_config', { kind: 'futures', exchangeId: 'binance' });
  await invoke('bot_configure', { config });
  await invoke('bot_start', { kind: 'futures' });

  // A streamed signal: the dashboard's open-position tile and panel, then the positions table.
  const now = Date.now();
  const signal = {
    id: 'e2e-long', symbol: 'BTCUSDT', direction: 'long', entry: 100, sl: 95, tp: [105, 110],
    created_at: new Date(now - 5000).toISOString(), expires_at: new Date(now + 3_600_000).toISOString(),
  };
  await page.waitForFunction(() => window.__velmora.invoke('signal_health').then((h) => h.connected), null, { timeout: 60_000, polling: 500 });
  maker.send(`event signal ${JSON.stringify(signal)}`);
  await visit('#/dashboard', 'Dashboard');
  await page.locator('table tr', { hasText: 'BTCUSDT' }).first().waitFor({ timeout: 60_000 }).catch(async (e) => {
    await page.screenshot({ path: join(artefacts, 'no-position.png'), fullPage: true });
    throw new Error(`no position row; status: ${JSON.stringify(await invoke('bot_status')).slice(0, 1500)}`, { cause: e });
  });
  await page.locator('.vq-kpi', { hasText: 'Capital in use' }).getByText('20 USDT').waitFor();
  await shoot('dashboard-light');

  await visit('#/positions', 'Positions & orders');
  const open = page.locator('section:has(h2:has-text("Open positions"))');
  await open.locator('tbody tr', { hasText: 'BTCUSDT' }).waitFor({ timeout: 30_000 });
  await page.locator('.vq-panel:has-text("Totals")').getByText('Capital in use').waitFor();

  // A filter lives in the query and survives a reload.
  await page.locator('.vq-filter', { hasText: 'Direction' }).locator('button', { hasText: 'Short' }).click();
  await page.waitForFunction(() => window.location.hash.includes('side=short'));
  await open.getByText('No open Paper positions').waitFor();
  await page.reload();
  await open.getByText('No open Paper positions').waitFor();
  await visit('#/positions', 'Positions & orders');

  // A paper trade from the new-trade panel.
  await page.click('.vq-btn:has-text("New trade")');
  await page.waitForFunction(() => window.location.hash.includes('new=1'));
  const form = page.locator('form.vq-newtrade');
  // Another pair: the bot holds BTCUSDT already, one position a market.
  await form.getByLabel('Pair').fill('ethusdt');
  await form.getByLabel('Take-profit price').fill('2200');
  await form.getByLabel('Stop-loss price').fill('1900');
  const preview = page.locator('.vq-newtrade__preview');
  await preview.locator('.vq-btn', { hasText: 'Open paper trade' }).waitFor({ timeout: 30_000 }).catch(async (e) => {
    throw new Error(`no preview: ${await preview.textContent()}`, { cause: e });
  });
  assert.match(await preview.textContent(), /Fill now/);
  await shoot('new-trade-light');
  await preview.locator('.vq-btn', { hasText: 'Open paper trade' }).click();
  await preview.getByText(/^Opened · ETHUSDT at .* · paper$/).waitFor({ timeout: 30_000 });
  await open.locator('tbody tr', { hasText: 'Own' }).waitFor({ timeout: 30_000 });

  // Close all paper: "CLOSE" typed, every paper position gone, the counts shown.
  await page.click('.vq-btn:has-text("Close all (2)")');
  await page.fill('.vq-dialog input', 'CLOSE');
  await page.click('.vq-dialog .vq-dialog__confirm');
  await page.getByText('Closed: 2 · not closed: 0').waitFor({ timeout: 30_000 });
  await open.getByText('No open Paper positions').waitFor();
  await shoot('positions-light');

  // The signals page: a new signal (the stopped bot leaves it) selected with its ladder, then taken on paper from
  // Execute; Escape closes the dialog and focus returns to the row's button.
  const at = Date.now();
  const take = { ...signal, id: 'e2e-take', created_at: new Date(at - 5000).toISOString(), expires_at: new Date(at + 3_600_000).toISOString() };
  maker.send(`event signal ${JSON.stringify(take)}`);
  await visit('#/signals', 'Signals');
  await page.locator('.vq-kpi', { hasText: 'Active now' }).waitFor({ timeout: 30_000 });
  const signalRow = page.locator('.vq-dt tbody tr', { hasText: 'BTCUSDT' }).first();
  await signalRow.waitFor({ timeout: 30_000 });
  await signalRow.locator('td', { hasText: /^BTCUSDT$/ }).click();
  await page.waitForFunction(() => window.location.hash.includes('id='));
  await page.locator('figure.vq-ladder svg[role=img]').waitFor();
  await shoot('signals-light');
  const execute = page.locator('.vq-dt tbody tr', { hasText: 'BTCUSDT' }).first().getByRole('button', { name: 'Execute BTCUSDT' });
  await execute.click();
  const dialog = page.locator('.vq-exec');
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Execute BTCUSDT', 'focus returned');
  // The newest signal is the first row: take it on the futures bot.
  await execute.click();
  const futuresTake = dialog.locator('.vq-exec__take[data-kind=futures]');
  await futuresTake.locator('.vq-btn', { hasText: 'Open position' }).waitFor({ timeout: 30_000 }).catch(async (e) => {
    throw new Error(`no take preview: ${await futuresTake.textContent()}`, { cause: e });
  });
  await shoot('execute-light');
  await futuresTake.locator('.vq-btn', { hasText: 'Open position' }).click();
  await futuresTake.getByText(/^Opened · BTCUSDT at .* · paper$/).waitFor({ timeout: 30_000 });
  await futuresTake.getByRole('link', { name: 'Positions & orders' }).click();
  await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'Positions & orders');
  await open.locator('tbody tr', { hasText: 'Manual' }).waitFor({ timeout: 30_000 });

  // The exchange tab: a real position closed with "CLOSE" and the account read again.
  await invoke('vault_add_credential', { input: { exchangeId: 'binance', label: 'main', apiKey: 'e2e-key', apiSecret: 'e2e-secret' } });
  await page.reload();
  await visit('#/positions?tab=exchange', 'Positions & orders');
  const card = page.locator('.vq-acctpanel[data-exchange=binance]');
  const row = card.locator('li', { hasText: 'ETHUSDT' });
  await row.waitFor({ timeout: 30_000 });
  await shoot('exchange-light');
  await row.locator('.vq-btn', { hasText: 'Close' }).click();
  const confirm = page.locator('.vq-dialog .vq-dialog__confirm');
  await page.fill('.vq-dialog input', 'close');
  assert.equal(await confirm.isDisabled(), true, 'lower-case close');
  await page.fill('.vq-dialog input', 'CLOSE');
  await confirm.click();
  await card.getByText('No open positions').waitFor({ timeout: 30_000 });

  // A second position, then a failing read: past 60 s since the last good one the close buttons wait.
  binance.send('position ETHUSDT -0.2 2100');
  await page.clock.fastForward(16_000);
  await card.locator('li', { hasText: 'ETHUSDT' }).waitFor({ timeout: 30_000 });
  binance.send('reply futures GET /fapi/v2/account 500 {"code":-1000,"msg":"down"}');
  await page.clock.fastForward(16_000);
  await card.getByText(/Stale · last refresh failed/).waitFor({ timeout: 30_000 });
  await page.clock.fastForward(61_000);
  await card.getByText('Snapshot older than 60 s: the close buttons wait for a fresh one.').waitFor({ timeout: 30_000 });
  assert.equal(await card.locator('li .vq-btn', { hasText: 'Close' }).isDisabled(), true, 'close waits for a fresh read');
  // The failing read's error is expected here; later routes must add none.
  problems.length = 0;

  // Both tabs in the dark theme.
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  for (const [hash, name] of [['#/positions', 'positions-dark'], ['#/positions?tab=exchange', 'exchange-dark'], ['#/dashboard', 'dashboard-dark']]) {
    await visit(hash, hash.startsWith('#/dash') ? 'Dashboard' : 'Positions & orders');
    await shoot(name);
  }
  console.log(`screenshots in ${artefacts}`);
});
