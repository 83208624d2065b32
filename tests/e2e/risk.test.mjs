// The risk page through velmora-devhost against the real back end, the maker's service fake and the fake Binance:
// the page opened at a section with ?s=, live readiness with a trade-only key against the fake Binance, a paper
// position's at-stop result in the summary, the navigation, the open-risk table and the recomputed stress view, the
// crash replay's windows, each risk level chosen on the page (greedy only after its inline confirmation, which
// another level closes) with the level table's row held to the limits risk_get answers, the daily loss limit
// refusing 0, the balance committed on Enter, and "Stop all bots" stopping the running paper bot. No console errors
// or content-security-policy violations; screenshots in light and dark stay as artefacts.
//   node risk.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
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
    'funding {"rates":[{"symbol":"BTCUSDT","rate":0.01}]}',
    'depth BTCUSDT 500000 500000',
  ],
  pricesLines: [
    'price futures BTCUSDT 100',
    'price spot BTCUSDT 100',
    'rules BTCUSDT 0.001 0.001 0.01 1000 5',
    'hmac e2e-key e2e-secret',
    'live 1000',
  ],
});

const { page, problems } = await watchedPage(context, bridgeScript);
await runPageTest(stopAll, { page, problems }, artefacts, steps);

async function steps() {
  // Wide enough for all three columns and every column of the level table.
  await page.setViewportSize({ width: 1920, height: 1200 });
  await openWorkspace(page, url, account);
  const tools = pageSteps(page, problems, artefacts);
  const { invoke, shoot } = tools;
  const visit = (hash) => tools.visit(hash, 'Risk & safety');

  // A trade-only key and the paper futures bot running.
  const keys = await invoke('vault_add_credential', { input: { exchangeId: 'binance', label: 'main', apiKey: 'e2e-key', apiSecret: 'e2e-secret' } });
  assert.equal(keys[0]?.permission, 'tradeOnly', JSON.stringify(keys));
  await invoke('bot_configure', { config: await invoke('bot_default_config', { kind: 'futures', exchangeId: 'binance' }) });
  await invoke('bot_start', { kind: 'futures' });

  // ?s= opens the page scrolled to that section.
  await visit('#/risk?s=replay');
  const replay = page.locator('#risk-replay');
  await replay.getByText("Today's open book through past crash windows", { exact: false }).waitFor();
  await page.waitForFunction(() => {
    const el = document.getElementById('risk-replay');
    const box = document.querySelector('.vq-page__center');
    return el && box && Math.abs(el.getBoundingClientRect().top - box.getBoundingClientRect().top) < 40;
  });

  // Live readiness against the fake Binance: the page's verdict is the one the back end answers.
  const readiness = page.locator('.vq-panel', { has: page.locator('.vq-panel__title', { hasText: /^Live readiness$/ }) });
  await readiness.getByText(/^Checked /).waitFor({ timeout: 30_000 });
  const checked = await invoke('live_preflight', { venue: 'binance' });
  const verdict = { ok: 'Ready', warn: 'Ready with warnings', fail: 'Not ready' }[checked.overall];
  assert.equal(await readiness.locator('.vq-panel__head .vq-chip').textContent(), verdict, JSON.stringify(checked));
  assert.equal(checked.checks.find((c) => c.id === 'key')?.verdict, 'ok', JSON.stringify(checked));
  await readiness.locator('tbody tr', { hasText: 'Trade-only key for Binance' }).getByText('OK', { exact: true }).waitFor();
  // Every check of the reply has its row.
  assert.equal(await readiness.locator('tbody tr').count(), checked.checks.length);
  await shoot('risk-light');

  // A streamed signal opens a paper position: the summary and the open-risk table show what its stop would book.
  await page.waitForFunction(() => window.__velmora.invoke('signal_health').then((h) => h.connected), null, { timeout: 60_000, polling: 500 });
  const now = Date.now();
  const signal = {
    id: 'e2e-risk', symbol: 'BTCUSDT', direction: 'long', entry: 100, sl: 95, tp: [105, 110],
    created_at: new Date(now - 5000).toISOString(), expires_at: new Date(now + 3_600_000).toISOString(),
  };
  maker.send(`event signal ${JSON.stringify(signal)}`);
  const openRow = page.locator('#risk-open tbody tr', { hasText: 'BTCUSDT' });
  await openRow.waitFor({ timeout: 60_000 });
  const { atStop } = await invoke('bot_status');
  assert.equal(atStop.length, 1, JSON.stringify(atStop));
  const signed = (x) => `${x < 0 ? '−' : x > 0 ? '+' : ''}${Math.abs(x).toFixed(2)}`;
  assert.ok(atStop[0].pnlUsdt < 0, JSON.stringify(atStop));
  await page.locator('.vq-kpi', { hasText: 'If every stop hits' }).getByText(`${signed(atStop[0].pnlUsdt)} USDT`).waitFor();
  await openRow.getByText(signed(atStop[0].pnlUsdt), { exact: true }).waitFor();
  await page.locator('.vq-setnav__item', { hasText: 'At risk now' }).getByText(`${signed(atStop[0].pnlUsdt)} at the stops`).waitFor();
  // Recomputed, the stress view holds the position in the paper book.
  const portfolio = page.locator('#risk-portfolio');
  await portfolio.getByRole('button', { name: 'Recompute' }).click();
  await portfolio.getByRole('table', { name: 'Open exposures' }).locator('tbody tr', { hasText: 'BTCUSDT' }).waitFor({ timeout: 180_000 });
  await portfolio.getByText('BTC −20%', { exact: true }).waitFor();
  await page.locator('.vq-page__right .vq-panel', { hasText: 'Portfolio stress' }).getByText('BTC −20%, Paper').waitFor();
  await page.locator('.vq-setnav__item', { hasText: 'Portfolio stress' }).click();
  await shoot('risk-portfolio-light');
  // The crash replay lists its five windows, each with a result or "Unavailable".
  await replay.getByRole('button', { name: 'Run replay' }).click();
  const windows = replay.getByRole('table', { name: 'Crash replay' }).locator('tbody tr');
  await windows.first().waitFor({ timeout: 120_000 });
  assert.equal(await windows.count(), 5);
  await windows.filter({ hasText: 'FTX, 8-10 Nov 2022' }).waitFor();
  await shoot('risk-replay-light');
  // The section navigation scrolls a section to the top.
  await page.locator('.vq-setnav__item', { hasText: 'At risk now' }).click();
  await page.locator('.vq-kpi', { hasText: 'If every stop hits' }).waitFor();
  await shoot('risk-top-light');

  // Each level chosen on the page; the table's row of the chosen level equals what risk_get answers.
  const levelPanel = page.locator('.vq-panel', { has: page.locator('.vq-panel__title', { hasText: /^Risk level$/ }) });
  // The choice is disabled while a setter runs: wait for it before each click.
  const option = async (name) => {
    await page.waitForFunction(() => document.querySelector('.vq-risk [role=radio]') && !document.querySelector('.vq-risk [role=radio][aria-disabled]'));
    return levelPanel.getByRole('radio', { name });
  };
  const confirm = levelPanel.locator('.vq-risk__confirm');
  const names = { cautious: 'Cautious', calm: 'Calm', balanced: 'Balanced', ambitious: 'Ambitious', greedy: 'Greedy' };
  for (const [level, name] of Object.entries(names)) {
    await (await option(name)).click();
    if (level === 'greedy') {
      await page.waitForFunction(() => document.querySelector('.vq-risk__confirm')?.hasAttribute('data-open'));
      assert.match(await confirm.textContent(), /Greedy · up to 20x leverage · 20 concurrent positions · daily stop \u221215%/);
      assert.equal((await invoke('risk_get')).limits.level, 'ambitious', 'greedy waits for the confirmation');
      assert.equal(await levelPanel.locator('[role=radio][aria-checked=true]').textContent(), 'Ambitious', 'the level in force stays chosen');
      await shoot('risk-greedy-confirm-light');
      await confirm.getByRole('button', { name: 'I understand the risk' }).click();
    }
    await page.locator(`.vq-risk-table tr[data-level=${level}][data-selected]`).waitFor({ timeout: 30_000 });
    const { limits } = await invoke('risk_get');
    assert.equal(limits.level, level);
    const row = page.locator(`.vq-risk-table tr[data-level=${level}]`);
    const cell = (c) => row.locator(`[data-cell=${c}]`).textContent();
    assert.deepEqual(
      {
        leverage: await cell('leverage'), positions: await cell('positions'), capital: await cell('capital'),
        dailyLoss: await cell('dailyLoss'), funding: await cell('funding'), depth: await cell('depth'),
      },
      {
        leverage: `${limits.maxLeverage}x`, positions: String(limits.maxConcurrentPositions), capital: `${limits.maxCapitalPct}%`,
        dailyLoss: `\u2212${limits.dailyLossLimitPct}%`, funding: `${limits.frThresholdPct}%`, depth: `${limits.maxDepthSharePct}%`,
      },
      `the ${level} row`,
    );
  }
  // Greedy asked again from another level, then another level closes the question and is saved instead.
  await (await option('Calm')).click();
  await page.locator('.vq-risk-table tr[data-level=calm][data-selected]').waitFor();
  await (await option('Greedy')).click();
  await page.waitForFunction(() => document.querySelector('.vq-risk__confirm')?.hasAttribute('data-open'));
  await (await option('Cautious')).click();
  await page.waitForFunction(() => !document.querySelector('.vq-risk__confirm')?.hasAttribute('data-open'));
  await page.locator('.vq-risk-table tr[data-level=cautious][data-selected]').waitFor();
  assert.equal((await invoke('risk_get')).limits.level, 'cautious');

  // A daily loss limit of 0 is refused and saves nothing.
  const loss = page.getByRole('textbox', { name: 'My daily loss limit (%)' });
  await loss.fill('0');
  await loss.blur();
  await levelPanel.getByText('Enter a number above 0.').waitFor();
  assert.equal((await invoke('risk_get')).dailyLossOverridePct ?? null, null);

  // The balance commits on Enter; the level line follows the reply.
  const balance = page.getByRole('textbox', { name: 'Simulated balance (USDT)' });
  await balance.fill('2500');
  await balance.press('Enter');
  await levelPanel.getByText('≤ 50 USDT per position', { exact: false }).waitFor({ timeout: 30_000 });
  assert.equal((await invoke('risk_get')).balance, 2500);

  // Stop all bots: the running paper bot stops.
  const stopAllButton = page.getByRole('button', { name: 'Stop all bots (1 running)' });
  await stopAllButton.waitFor({ timeout: 30_000 });
  await stopAllButton.click();
  await page.getByRole('button', { name: 'Stop all bots (0 running)' }).waitFor({ timeout: 30_000 });
  assert.equal((await invoke('bot_status')).futuresRunning, false);

  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  await visit('#/risk?s=level');
  await page.locator('.vq-risk-table tr[data-level=cautious][data-selected]').waitFor({ timeout: 30_000 });
  await page.locator('.vq-panel', { has: page.locator('.vq-panel__title', { hasText: /^Live readiness$/ }) }).getByText(/^Checked /).waitFor({ timeout: 30_000 });
  await shoot('risk-dark');
}
