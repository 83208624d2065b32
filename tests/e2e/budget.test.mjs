// A new user's second bot on the default simulated balance, through velmora-devhost against the real back end, the
// maker's service fake and the fake Binance: after the recommended DCA bot has taken the free budget, the grid
// template's page says so and links to Risk & safety; once the balance is raised there, the same page fits its
// budget and creates the bot.
//   node budget.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { openWorkspace, pageSteps, runPageTest, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'nina@example.com', password: 'correct horse', name: 'Nina Berg' };
const { url, bridgeScript, context, stopAll } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  makerLines: ['btc-macro {"price":65000,"trend":"up","market_phase":"markup"}', 'history-walk 3600000 800 7'],
  pricesLines: ['price futures BTCUSDT 65000', 'price spot BTCUSDT 65000', 'rules BTCUSDT 0.001 0.001 0.1 1000 5'],
});

const watched = await watchedPage(context, bridgeScript);
const { page, problems } = watched;
await runPageTest(stopAll, watched, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);
  const { invoke, visit, shoot, pageAction } = pageSteps(page, problems, artefacts);
  const card = (name) => page.locator(`.vq-typecard[aria-label="${name}"]`);
  const created = () => page.waitForFunction(() => /^#\/bots\/(?!dca|grid|new)[^/?]+$/.test(window.location.hash), null, { timeout: 30_000 });
  const createEnabled = () =>
    page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Create bot' && !b.disabled), null, { timeout: 30_000 });
  const banner = page.locator('.vq-banner', { hasText: 'free under the DCA/Grid budget cap' });

  // New bot › DCA (recommended) › Create and start: the running bot holds the free budget of the default balance.
  await visit('#/bots/new', 'New bot');
  await card('DCA bot').getByRole('button', { name: /^Start with / }).click();
  await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'New DCA bot');
  await createEnabled();
  await pageAction('Create and start');
  await created();
  const risk = await invoke('strategy_risk_get');
  assert.ok((risk.balance * risk.budgetCapPct) / 100 - risk.reservedBudget < 1, `the first bot took the free budget: ${JSON.stringify(risk)}`);

  // New bot › Grid › a template: the page says the budget is short and where it comes from.
  const openGridTemplate = async () => {
    await visit('#/bots/new', 'New bot');
    await card('Grid bot').getByRole('button', { name: 'From a template' }).click();
    await page.waitForFunction(() => window.location.hash === '#/presets?type=grid');
    await page.locator('.vq-dt tbody tr').first().click();
    await pageAction('Use preset');
    const anyway = page.locator('.vq-dialog__confirm', { hasText: 'Use anyway' });
    await Promise.race([anyway.click(), page.waitForFunction(() => /^#\/bots\/grid\/new\?preset=/.test(window.location.hash))]);
    await page.waitForFunction(() => /^#\/bots\/grid\/new\?preset=/.test(window.location.hash));
    await page.locator('.vq-sform').waitFor();
  };
  await openGridTemplate();
  await banner.waitFor({ timeout: 30_000 });
  assert.match(await banner.textContent(), /0\.00\u00a0USDT free under the DCA\/Grid budget cap\. Raise the simulated balance or the risk level: Risk & safety$/);
  await shoot('grid-short');

  // Risk & safety through the banner's link: the balance raised to 2,000 USDT.
  await banner.getByRole('link', { name: 'Risk & safety' }).click();
  await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'Risk & safety');
  const balance = page.getByLabel('Simulated balance (USDT)');
  await page.waitForFunction(() => !document.querySelector('#vq-risk-balance')?.disabled);
  await balance.fill('2000');
  await balance.press('Enter');
  await page.waitForFunction(async () => (await window.__velmora.invoke('risk_get', {})).balance === 2000, null, { timeout: 30_000, polling: 500 });

  // The template opened again fits its budget and creates the bot.
  await openGridTemplate();
  await createEnabled();
  assert.equal(await banner.count(), 0, 'no short-budget banner once the budget fits');
  await shoot('grid-fits');
  const before = (await invoke('strategy_list')).length;
  await pageAction('Create bot');
  await created();
  assert.equal((await invoke('strategy_list')).length, before + 1);
  console.log(`screenshots in ${artefacts}`);
}
