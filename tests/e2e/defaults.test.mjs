// A new user's first DCA and grid bot through velmora-devhost against the real back end, the maker's service fake
// and the fake Binance: each new-bot page opens with its defaults within the user's risk level, "Create bot" is
// enabled as the page opens, and the bot is saved with the values the form showed.
//   node defaults.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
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
  pricesLines: [
    'price futures BTCUSDT 100',
    'price spot BTCUSDT 100',
    'price futures ETHUSDT 2000',
    'rules BTCUSDT 0.001 0.001 0.01 1000 5',
    'rules ETHUSDT 0.001 0.001 0.01 1000 5',
  ],
});

const watched = await watchedPage(context, bridgeScript);
const { page, problems } = watched;
await runPageTest(stopAll, watched, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);
  const { invoke, visit, shoot, pageAction } = pageSteps(page, problems, artefacts);
  const risk = await invoke('strategy_risk_get');

  for (const [kind, title] of [['grid', 'New grid bot'], ['dca', 'New DCA bot']]) {
    await visit(`#/bots/${kind}/new`, title);
    const field = (f) => page.locator(`.vq-sform input[data-field="${f}"]`);
    await field('budget').waitFor();
    // Enabled once the form's checks have answered, without any edit.
    await page.waitForFunction(() => {
      const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Create bot');
      return b && !b.disabled;
    }, null, { timeout: 30_000 });
    const shown = { name: await field('name').inputValue(), budget: Number(await field('budget').inputValue()), leverage: Number(await field('leverage').inputValue()) };
    assert.ok(shown.leverage <= risk.maxLeverage, `${kind}: leverage ${shown.leverage} within ${risk.maxLeverage}x`);
    assert.ok(shown.budget <= (risk.balance * risk.budgetCapPct) / 100, `${kind}: budget ${shown.budget} within the cap`);
    await shoot(`${kind}-defaults`);
    const before = (await invoke('strategy_list')).length;
    await pageAction('Create bot');
    await page.waitForFunction(() => /^#\/bots\/(?!dca|grid|new)[^/?]+$/.test(window.location.hash), null, { timeout: 30_000 });
    const bots = await invoke('strategy_list');
    assert.equal(bots.length, before + 1);
    const id = page.url().split('#/bots/')[1];
    const { config } = await invoke('strategy_detail', { id });
    assert.equal(config.params.kind, kind);
    assert.deepEqual({ name: config.name, budget: config.budget, leverage: config.leverage }, shown, `${kind}: saved as shown`);
  }
  console.log(`screenshots in ${artefacts}`);
}
