// Every route of the front end through velmora-devhost against the real back end, the maker's service fake (with a
// briefing and the presets' live document), the fake Binance and the OpenRouter fake, signed in, with a paper DCA
// bot, a stored backtest run and presets for the routes that take an id: each route shows its title, no section is
// left in the pending state once its loading notices are gone, no command answers "Command … not found" and no such
// text is shown, and there is no console error and no content-security-policy violation. One screenshot per route
// stays as an artefact.
//   node routes.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <velmora-fake-openrouter>
//        <briefing fixtures> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspace, pageSteps, runPageTest, startDevhost, startFakeMaker, startFakePrices, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const maker = await startFakeMaker(fakeMakerPath, [account]);
for (const line of [
  'btc-macro {"price":65000,"trend":"up","market_phase":"markup"}',
  'history-walk 3600000 800 7',
  `briefing en 200 ${fixtures}/en.json`,
  'presets-text 200 {"t0":"2026-11-01T00:00:00Z","updated_at":"2026-11-13T09:00:00Z","data_end":"2026-11-13","days":12.7,"min_days_for_ranking":30,"templates":[{"id":"dca_long_classic","return_pct":1.5,"bots":5,"cycles":9,"open_cycles":2,"worst_dd_pct":-3.1,"median_dd_pct":-1.2}]}',
])
  maker.send(line);
const binance = await startFakePrices(fakeBinancePath);
for (const line of [
  'price futures BTCUSDT 100',
  'price spot BTCUSDT 100',
  'price futures ETHUSDT 2000',
  'rules BTCUSDT 0.001 0.001 0.01 1000 5',
  'rules ETHUSDT 0.001 0.001 0.01 1000 5',
])
  binance.send(line);
const openrouter = await startFakePrices(fakeOpenRouterPath);
const devhost = await startDevhost(devhostPath, {
  VELMORA_API_BASE: maker.baseUrl,
  VELMORA_TEST_ENDPOINTS: `${binance.endpoints},${openrouter.endpoints}`,
});
const { url, bridgeScript, context } = devhost;
const stopAll = async () => {
  const code = await devhost.stop();
  await Promise.all([maker.stop(), binance.stop(), openrouter.stop()]);
  return code;
};

const watched = await watchedPage(context, bridgeScript);
const { page, problems } = watched;
// Every command reply that says the command does not exist, whenever it arrives.
const missing = [];
page.on('response', async (r) => {
  if (!r.url().includes('/__bridge/invoke')) return;
  const body = await r.text().catch(() => '');
  if (/Command \S+ not found/.test(body)) missing.push(`${r.request().postData()?.slice(0, 120)} -> ${body.slice(0, 200)}`);
});
await runPageTest(stopAll, watched, artefacts, steps);

/** Waits until no section has been in the pending state for a while (a loading notice shown first must go). */
async function settle(id) {
  try {
    await page.waitForFunction(
      () => {
        const now = performance.now();
        window.__settleFrom ??= now;
        if (document.querySelector('.vq-empty[data-tone=pending]')) window.__pendingAt = now;
        return now - Math.max(window.__pendingAt ?? 0, window.__settleFrom) > 750;
      },
      null,
      { polling: 100, timeout: 20_000 },
    );
  } catch (e) {
    const left = await page.evaluate(() => [...document.querySelectorAll('.vq-empty[data-tone=pending]')].map((x) => x.textContent));
    throw new Error(`${id}: still pending: ${JSON.stringify(left)}`, { cause: e });
  }
}

async function steps() {
  const started = Date.now();
  await openWorkspace(page, url, account);
  const { invoke, visit, shoot } = pageSteps(page, problems, artefacts);

  // A started paper DCA bot and a stored backtest run.
  const preset = (await invoke('strategy_presets')).find((p) => p.id === 'dca_long_classic');
  // the budget fitted into the free part of the budget cap, as the new-bot page does
  const risk = await invoke('strategy_risk_get');
  const free = Math.floor((risk.balance * risk.budgetCapPct) / 100 - risk.reservedBudget);
  const config = { ...preset.config, symbol: 'BTCUSDT', presetId: preset.id, budget: Math.min(preset.config.budget, free) };
  const { id: botId } = await invoke('strategy_create', { config: { ...config, name: 'Route DCA' } });
  await invoke('strategy_start', { id: botId });
  const now = Date.now();
  const { id: runId } = await invoke('backtest_run', {
    config: { ...config, name: 'Route run' }, symbol: 'BTCUSDT', market: 'futures', interval: '1h',
    startMs: now - 20 * 86_400_000, endMs: now, runToken: 'rt-routes',
  });
  assert.ok(runId, 'a stored run');
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');

  // [route id, address, title]: the 27 routes of the route table.
  const routes = [
    ['dashboard', '#/dashboard', 'Dashboard'],
    ['beforeYouTrade', '#/before-you-trade', 'Before you trade'],
    ['assistant', '#/assistant', 'Assistant'],
    ['botNew', '#/bots/new', 'New bot'],
    ['signalBots', '#/bots/signal', 'Signal bots'],
    ['tvBot', '#/bots/tradingview', 'TradingView bot'],
    ['pineBot', '#/bots/pine', 'Pine bot'],
    ['dcaNew', '#/bots/dca/new?preset=dca_long_classic', 'New DCA bot'],
    ['dcaBots', '#/bots/dca', 'DCA bots'],
    ['gridNew', '#/bots/grid/new?preset=grid_neutral&symbol=BTCUSDT', 'New grid bot'],
    ['gridBots', '#/bots/grid', 'Grid bots'],
    ['botDetail', `#/bots/${botId}`, 'Route DCA'],
    ['bots', '#/bots', 'All bots'],
    ['signals', '#/signals', 'Signals'],
    ['presetDetail', '#/presets/dca_long_classic', 'DCA Long Classic'],
    ['presets', '#/presets', 'Presets'],
    ['backtestReport', `#/backtest/${encodeURIComponent(runId)}`, 'Route run'],
    ['backtest', '#/backtest', 'Backtest'],
    ['guide', '#/guide', 'DCA and Grid bots guide'],
    ['faq', '#/faq', 'Frequently asked questions'],
    ['positions', '#/positions', 'Positions & orders'],
    ['history', '#/history', 'History & stats'],
    ['accounts', '#/accounts', 'Settings'],
    ['risk', '#/risk', 'Risk & safety'],
    ['settings', '#/settings', 'Settings'],
    ['account', '#/account', 'Account'],
    ['notFound', '#/not-found', 'Page not found'],
  ];
  // the route table itself, beside the fixtures in the source tree
  const table = readFileSync(join(fixtures, '../../../../frontend/src/router/routes.ts'), 'utf8');
  const ids = [...table.matchAll(/\{ id: '(\w+)', pattern: '/g)].map((m) => m[1]);
  assert.equal(ids.length, 27);
  assert.deepEqual(routes.map((r) => r[0]).sort(), ids.sort());
  for (const [id, hash, title] of routes) {
    await page.evaluate(() => {
      delete window.__settleFrom;
      delete window.__pendingAt;
    });
    await visit(hash, title);
    if (id === 'accounts') await page.waitForFunction(() => window.location.hash === '#/settings?tab=keys');
    await settle(id);
    const shown = await page.evaluate(() => document.body.textContent.match(/Command \S+ not found/g));
    assert.equal(shown, null, `${id}: shown`);
    assert.deepEqual(missing, [], `${id}: missing commands`);
    await shoot(id);
  }
  assert.deepEqual(missing, [], 'missing commands after the last route');
  console.log(`27 routes in ${Math.round((Date.now() - started) / 1000)} s; screenshots in ${artefacts}`);
}
