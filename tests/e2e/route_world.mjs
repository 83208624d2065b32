// The world of the route tours: the maker's service fake (with a briefing and the presets' live document), the fake
// Binance and the OpenRouter fake, velmora-devhost on all three, signed in with a new vault, a started paper DCA
// bot and a stored backtest run; with `rich`, a simulated balance in five figures, the DCA bot opening its cycle at
// once, a started grid bot and a running paper signal bot holding a position. Answers the route table with the ids it needs filled in.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspace, pageSteps, startDevhost, startFakeMaker, startFakePrices, watchedPage } from './harness.mjs';

export const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };

/** Starts the fakes and the devhost; `steps` gets the world once the page is signed in and seeded. */
export async function startRouteWorld({ devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures }) {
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
    'price futures SOLUSDT 150',
    'rules BTCUSDT 0.001 0.001 0.01 1000 5',
    'rules ETHUSDT 0.001 0.001 0.01 1000 5',
    'rules SOLUSDT 0.01 0.01 0.01 1000 5',
  ])
    binance.send(line);
  const openrouter = await startFakePrices(fakeOpenRouterPath);
  const devhost = await startDevhost(devhostPath, {
    VELMORA_API_BASE: maker.baseUrl,
    VELMORA_TEST_ENDPOINTS: `${binance.endpoints},${openrouter.endpoints}`,
  });
  const stopAll = async () => {
    const code = await devhost.stop();
    await Promise.all([maker.stop(), binance.stop(), openrouter.stop()]);
    return code;
  };
  const watched = await watchedPage(devhost.context, devhost.bridgeScript);
  return { ...devhost, maker, binance, stopAll, watched, routeFile: join(fixtures, '../../../../frontend/src/router/routes.ts') };
}

/** Signs in and seeds the world; answers the 27 routes as [route id, address, English title]. */
export async function seedRoutes(world, artefacts, { rich = false } = {}) {
  const { page, problems } = world.watched;
  await openWorkspace(page, world.url, account);
  const { invoke } = pageSteps(page, problems, artefacts);
  // the budget fitted into the free part of the budget cap, as the new-bot page does
  const free = async () => {
    const risk = await invoke('strategy_risk_get');
    return Math.floor((risk.balance * risk.budgetCapPct) / 100 - risk.reservedBudget);
  };

  // A simulated balance in five figures: grouped amounts, and room for a grid bot beside the DCA bot.
  if (rich) await invoke('risk_set_balance', { balance: 12500 });
  // A started paper DCA bot and a stored backtest run.
  const preset = (await invoke('strategy_presets')).find((p) => p.id === 'dca_long_classic');
  // rich: a budget whose every order clears the exchange minimum at the klines' prices
  const budget = rich ? Math.floor((await free()) * 0.6) : Math.min(preset.config.budget, await free());
  const config = { ...preset.config, symbol: 'BTCUSDT', presetId: preset.id, budget };
  const { id: botId } = await invoke('strategy_create', {
    config: rich
      ? { ...config, name: 'Route DCA', start: { type: 'immediately' }, pauseOnBtcBreak: false, pauseInBtcDowntrend: false }
      : { ...config, name: 'Route DCA' },
  });
  await invoke('strategy_start', { id: botId });
  const now = Date.now();
  const { id: runId } = await invoke('backtest_run', {
    config: { ...config, name: 'Route run' }, symbol: 'BTCUSDT', market: 'futures', interval: '1h',
    startMs: now - 20 * 86_400_000, endMs: now, runToken: 'rt-routes',
  });
  assert.ok(runId, 'a stored run');

  if (rich) {
    // A grid bot on a third pair, started.
    const grid = await invoke('strategy_default', { kind: 'grid', exchangeId: 'binance', symbol: 'SOLUSDT' });
    const { id: gridId } = await invoke('strategy_create', {
      config: { ...grid, name: 'Route grid', budget: Math.min(grid.budget, await free()), pauseOnBtcBreak: false, pauseInBtcDowntrend: false },
    });
    await invoke('strategy_start', { id: gridId });
    // The paper signal bot with its defaults, running, and a streamed signal it takes.
    await invoke('bot_configure', { config: await invoke('bot_default_config', { kind: 'futures', exchangeId: 'binance' }) });
    await invoke('bot_start', { kind: 'futures' });
    await page.waitForFunction(() => window.__velmora.invoke('signal_health').then((h) => h.connected), null, { timeout: 60_000, polling: 500 });
    const signal = {
      id: 'route-long', symbol: 'ETHUSDT', direction: 'long', entry: 2000, sl: 1900, tp: [2100, 2200],
      created_at: new Date(now - 5000).toISOString(), expires_at: new Date(now + 3_600_000).toISOString(),
    };
    world.maker.send(`event signal ${JSON.stringify(signal)}`);
    await page.waitForFunction(
      () => window.__velmora.invoke('bot_status').then((s) => JSON.stringify(s).includes('route-long')),
      null,
      { timeout: 60_000, polling: 250 },
    );
    // The DCA bot's first cycle with its orders.
    await page
      .waitForFunction(
        (id) => window.__velmora.invoke('strategy_list').then((l) => l.some((b) => b.id === id && b.openCycle)),
        botId,
        { timeout: 60_000, polling: 250 },
      )
      .catch(async (e) => {
        throw new Error(`no open cycle: ${JSON.stringify(await invoke('strategy_list')).slice(0, 1500)}`, { cause: e });
      });
  }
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
  const ids = [...readFileSync(world.routeFile, 'utf8').matchAll(/\{ id: '(\w+)', pattern: '/g)].map((m) => m[1]);
  assert.equal(ids.length, 27);
  assert.deepEqual(routes.map((r) => r[0]).sort(), ids.sort());
  return routes;
}

/** Waits until no section has been in the pending state for a while (a loading notice shown first must go). */
export async function settle(page, id) {
  await page.evaluate(() => {
    delete window.__settleFrom;
    delete window.__pendingAt;
  });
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
