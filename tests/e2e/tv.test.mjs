// The TradingView bot page and the TradingView tab through velmora-devhost against the real back end, the maker's
// service fake (with its TradingView relay) and the fake Binance: the bot saved with a new passphrase and started
// on paper, the Binance minimum of a pair, a webhook address created and shown once (gone after leaving the page),
// the message builder's default message, an alert read into the recent alerts, and both routes without console
// errors or content-security-policy violations. Screenshots in light and dark stay as artefacts.
//   node tv.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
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
  makerLines: ['btc-macro {"price":65000,"trend":"up","market_phase":"markup"}'],
  pricesLines: ['price futures BTCUSDT 100', 'price spot BTCUSDT 100', 'rules BTCUSDT 0.001 0.001 0.01 1000 5'],
});

const { page, problems } = await watchedPage(context, bridgeScript);
await runPageTest(stopAll, { page, problems }, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);
  const { invoke, visit, shoot, pageAction } = pageSteps(page, problems, artefacts);
  const now = page.locator('.vq-panel:has(h2:text-is("Now"))');
  const fact = (label) => now.locator('.vq-facts__row', { hasText: label }).locator('dd');

  // No bot yet: the defaults and "Not saved yet".
  await visit('#/bots/tradingview', 'TradingView bot');
  await page.locator('.vq-tvb input[value="TradingView"]').waitFor();
  assert.equal(await fact('State').textContent(), 'Not saved yet');
  assert.equal(await fact('Passphrase').textContent(), 'None');
  assert.equal(await page.locator('.vq-segctl__opt', { hasText: 'Remove' }).getAttribute('aria-disabled'), 'true');

  // The Binance minimum of a pair.
  await page.locator('.vq-tvb__check .vq-btn', { hasText: 'Check' }).click();
  await page.locator('.vq-tvb__check p', { hasText: /^BTCUSDT: at least [\d.,]+\sUSDT per order/ }).waitFor({ timeout: 30_000 });
  await shoot('tv-bot-light');

  // Saved with a new passphrase: "Set" in the Now card, the typed text gone and never shown back. The first form
  // opens within the starting risk level: the default leverage at most its cap and the default budget at most its
  // capital cap per position times the positions; the budget is then lowered by hand.
  const risk = await invoke('risk_get');
  const maxLeverage = risk.limits.maxLeverage;
  assert.equal(await page.getByLabel('Max leverage').inputValue(), String(Math.min(3, maxLeverage)));
  assert.equal(await page.getByLabel('Budget').inputValue(), String(Math.min(100, Math.floor(risk.maxCapitalQuote) * 3)));
  assert.equal(await page.locator('.vq-tvb > p.vq-error').count(), 0);
  await page.getByLabel('Budget').fill('54');
  await page.locator('.vq-segctl__opt', { hasText: 'Set new' }).click();
  await page.fill('.vq-tvb input[type=password]', 'alert secret');
  await pageAction('Save');
  await fact('Passphrase').filter({ hasText: /^Set$/ }).waitFor({ timeout: 30_000 });
  assert.equal(await fact('State').textContent(), 'Stopped');
  assert.equal(await fact('Margin in use').textContent(), '0.00\u00a0USDT / 54.00\u00a0USDT');
  assert.equal(await page.locator('.vq-tvb input[type=password]').count(), 0);
  assert.equal(await page.locator('.vq-segctl__opt[aria-checked=true]', { hasText: 'Keep' }).count(), 1);
  const saved = (await invoke('bot_status')).tradingview;
  assert.equal(saved.capital, 18);
  assert.equal(saved.leverage, Math.min(3, maxLeverage), 'the leverage shown is the leverage saved');
  assert.equal(saved.tv.passphrase, undefined);
  assert.match(saved.tv.passphraseHash, /argon2id\$v=19\$/);
  assert.ok(!JSON.stringify(saved).includes('alert secret'));

  // Started on paper.
  await pageAction('Start');
  await fact('State').filter({ hasText: /^Running$/ }).waitFor({ timeout: 30_000 });
  const status = await invoke('bot_status');
  assert.equal(status.tradingviewRunning, true);
  assert.notEqual(status.tradingview.live, true);
  await now.locator('.vq-chip', { hasText: /^Paper$/ }).waitFor();
  await fact('Passphrase').filter({ hasText: /^Set$/ }).waitFor();

  // The webhook address: shown once after Create URL, gone once the page is left.
  await visit('#/settings?tab=tradingview', 'Settings');
  const urlCard = page.locator('.vq-panel:has(h2:text-is("Webhook URL"))');
  await urlCard.locator('.vq-btn', { hasText: 'Create URL' }).click();
  const shown = urlCard.locator('.vq-tv__url code');
  await shown.waitFor({ timeout: 30_000 });
  assert.match(await shown.textContent(), /^https?:\/\/127\.0\.0\.1:\d+\/hook\/tv\//);
  await urlCard.locator('text=Shown once: the app does not store it').waitFor();
  await urlCard.locator('.vq-chip', { hasText: 'Active' }).waitFor();
  const builder = page.locator('.vq-panel:has(h2:text-is("Message builder")) .vq-tv__tpl code');
  assert.equal(await builder.textContent(), '{"action":"buy","symbol":"{{ticker}}","tp_pct":3,"sl_pct":1.5,"price":"{{close}}","id":"{{timenow}}"}');
  await shoot('tv-tab-light');
  await visit('#/bots/tradingview', 'TradingView bot');
  await visit('#/settings?tab=tradingview', 'Settings');
  await urlCard.locator('.vq-btn', { hasText: 'Rotate URL' }).waitFor({ timeout: 30_000 });
  assert.equal(await urlCard.locator('.vq-tv__url').count(), 0);

  // Execute on turns reading on as well; an alert at the address lands in the recent alerts.
  const alertsCard = page.locator('.vq-panel:has(h2:text-is("Alerts"))');
  // The switches follow the back end's reply, so they are clicked, not checked.
  await alertsCard.locator('.vq-switchrow', { hasText: 'Execute alerts' }).locator('input').click();
  await alertsCard.locator('.vq-switchrow', { hasText: 'Execute alerts' }).locator('input:checked').waitFor({ timeout: 30_000 });
  await alertsCard.locator('.vq-switchrow', { hasText: 'Receive alerts' }).locator('input:checked').waitFor({ timeout: 30_000 });
  assert.deepEqual((await invoke('tv_status')).prefs, { receive: true, execute: true });
  maker.send('tv-alert {"action":"buy","symbol":"BTCUSDT","tp_pct":3,"sl_pct":1.5,"passphrase":"wrong","id":"e2e-1"}');
  const results = page.locator('.vq-panel:has(h2:text-is("Recent alerts"))');
  await results.locator('tbody tr', { hasText: 'BTCUSDT' }).waitFor({ timeout: 60_000 });
  assert.match(await results.locator('tbody tr', { hasText: 'BTCUSDT' }).textContent(), /Wrong or missing passphrase/);

  // Both routes in the dark theme.
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  await visit('#/settings?tab=tradingview', 'Settings');
  await results.locator('tbody tr', { hasText: 'BTCUSDT' }).waitFor({ timeout: 30_000 });
  await shoot('tv-tab-dark');
  await visit('#/bots/tradingview', 'TradingView bot');
  await fact('State').filter({ hasText: /^Running$/ }).waitFor();
  await shoot('tv-bot-dark');
}
