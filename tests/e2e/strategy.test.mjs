// The strategy pages through velmora-devhost against the real back end, the maker's service fake and the fake
// Binance: a DCA bot created from a proven preset with "Create and start", the discard question when leaving an
// edited form, a btcOnly preset refused on another pair, live creation blocked without a key, the chooser's pilot
// sentence against the back end's pilot terms, a live DCA bot created with a trade-only key and typed LIVE, its
// real-money card through End pilot, Back to paper, Switch to real money and Arm with LIVE, and the new-bot
// routes without console errors or content-security-policy violations. Screenshots in light and dark stay as
// artefacts.
//   node strategy.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { openWorkspace, pageSteps, runPageTest, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
// A trade-only key and a futures account for the live part at the end; the vault holds no key until then.
const { url, bridgeScript, context, stopAll, maker } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  makerLines: [
    'btc-macro {"price":65000,"trend":"up","market_phase":"markup"}',
    'history-walk 3600000 800 7',
  ],
  pricesLines: [
    'price futures BTCUSDT 100',
    'price spot BTCUSDT 100',
    'price futures ETHUSDT 2000',
    'rules BTCUSDT 0.001 0.001 0.01 1000 5',
    'rules ETHUSDT 0.001 0.001 0.01 1000 5',
    'hmac e2e-key e2e-secret',
    'live 1000',
  ],
});

const watched = await watchedPage(context, bridgeScript);
const { page, problems } = watched;
await runPageTest(stopAll, watched, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);
  const { invoke, visit, shoot, pageAction } = pageSteps(page, problems, artefacts);

  // A DCA bot from the proven preset: the preset banner, the preview's ladder, then "Create and start".
  await visit('#/bots/dca/new?preset=dca_long_classic', 'New DCA bot');
  await page.waitForSelector('.vq-sform');
  await page.locator('.vq-banner', { hasText: 'From preset DCA Long Classic' }).waitFor();
  await page.locator('.vq-sform h3', { hasText: 'Safety order ladder' }).waitFor({ timeout: 30_000 });
  await page.locator('.vq-panel', { hasText: 'Reference price' }).waitFor();
  // Live stays blocked without a trade-only key, and says why.
  await page.locator('.vq-livemode__blockers', { hasText: 'A verified trade-only Binance key' }).waitFor();
  assert.equal(await page.locator('.vq-segctl__opt', { hasText: /^Live$/ }).getAttribute('aria-disabled'), 'true');
  await shoot('dca-new-light');
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Create and start');
    return b && !b.disabled;
  }, null, { timeout: 30_000 });
  await pageAction('Create and start');
  const confirm = page.locator('.vq-dialog__confirm', { hasText: 'Continue without a stop' });
  await Promise.race([
    page.waitForFunction(() => /^#\/bots\/(?!dca)/.test(window.location.hash), null, { timeout: 30_000 }),
    confirm.waitFor({ timeout: 30_000 }).then(() => confirm.click()),
  ]);
  await page.waitForFunction(() => /^#\/bots\/(?!dca)[^/?]+$/.test(window.location.hash), null, { timeout: 30_000 });
  const bots = await invoke('strategy_list');
  assert.equal(bots.length, 1);
  assert.equal(bots[0].kind, 'dca');
  assert.equal(bots[0].acceptingNewCycles, true, `started: ${JSON.stringify(bots[0]).slice(0, 400)}`);
  const id = bots[0].id;
  assert.equal(page.url().split('#')[1], `/bots/${id}`);

  // Its page: facts and the overview; pause and start again through the confirmation dialog.
  await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'DCA Long Classic');
  await page.locator('.vq-panel', { hasText: 'Bot facts' }).waitFor();
  // At 1280 px the running bot's Pause stays in the header, not in the "More" menu.
  await page.waitForFunction(() => [...document.querySelectorAll('.vq-header .vq-pageactions > .vq-pageactions__group button')].some((b) => b.textContent === 'Pause' && b.offsetParent !== null));
  await page.locator('.vq-panel', { hasText: 'Closed cycles' }).waitFor({ timeout: 30_000 });
  const confirmDialog = async (label, word) => {
    if (word) await page.locator('.vq-dialog__input').fill(word);
    await page.locator('.vq-dialog__confirm', { hasText: new RegExp(`^${label}$`) }).click();
    await page.locator('.vq-dialog').waitFor({ state: 'detached' });
  };
  const botState = async () => (await invoke('strategy_list')).find((b) => b.id === id);
  await pageAction('Pause');
  await confirmDialog('Pause');
  await page.waitForFunction(async (bid) => (await window.__velmora.invoke('strategy_list')).find((b) => b.id === bid)?.acceptingNewCycles === false, id);
  // No cycle has run yet, so the bot still counts as never started: "Start", not "Resume".
  await pageAction('Start');
  await confirmDialog('Start');
  const startedAt = Date.now();
  await page.waitForFunction(async (bid) => (await window.__velmora.invoke('strategy_list')).find((b) => b.id === bid)?.acceptingNewCycles === true, id);
  await shoot('dca-detail-light');

  // The settings tab edits the running bot: a cooldown saved with "Saved.".
  await page.locator('.vq-tabs__tab, [role=tab]', { hasText: /^Settings$/ }).first().click();
  const cooldown = page.locator('.vq-sform input[data-field="cooldownMin"]');
  await cooldown.waitFor();
  await cooldown.fill('5');
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('.vq-sform__actions button')].find((x) => x.textContent === 'Save changes');
    return b && !b.disabled;
  }, null, { timeout: 30_000 });
  await page.locator('.vq-sform__actions button', { hasText: 'Save changes' }).click();
  await page.getByText('Saved.').waitFor();
  assert.equal((await invoke('strategy_detail', { id })).config.restart.cooldownMin, 5);
  await shoot('dca-settings-light');

  // The Orders tab: each order the back end sent, its role, side, price and state as sent.
  const en = {
    role: { base: 'Base order', safety: 'Safety order {{n}}', takeProfit: 'Take profit', stopLoss: 'Stop loss', gridBuy: 'Grid buy {{n}}', gridSell: 'Grid sell {{n}}', close: 'Close' },
    orderSide: { buy: 'Buy', sell: 'Sell' },
    orderState: { planned: 'Planned', submitted: 'Submitted', open: 'Open', partiallyFilled: 'Partly filled', filled: 'Filled', canceled: 'Canceled', rejected: 'Rejected', expired: 'Expired' },
  };
  // Checked against the very reply the page got (it reads again every 10 s). The first cycle opens on the first
  // one-minute bar that opens after the Start, once the engine has stepped it (1.5 s after its close, ticks 4 s
  // apart): up to about 2 min 10 s after the Start. Its replies are waited for until 4 minutes after the Start.
  const ordersReply = (r) => r.url().endsWith('/__bridge/invoke') && (r.request().postData() ?? '').includes('"strategy_orders"');
  const first = page.waitForResponse(ordersReply, { timeout: 30_000 });
  await page.getByRole('tab', { name: 'Orders' }).click();
  let orders = (await (await first).json()).ok;
  const openBy = startedAt + 240_000;
  while (orders.length === 0 && Date.now() < openBy)
    orders = (await (await page.waitForResponse(ordersReply, { timeout: 30_000 })).json()).ok;
  const ordersAfter = `${Math.round((Date.now() - startedAt) / 1000)} s after its start`;
  assert.ok(orders.length > 0, `the started bot shows its orders (${ordersAfter})`);
  console.log(`the bot's first orders shown ${ordersAfter}`);
  const exact = (text) => new RegExp('^' + text.replace(/[.*+?^$()|[\]\\{}]/g, '\\$&') + '$');
  for (const { order } of orders) {
    const role = en.role[order.role.role].replace('{{n}}', String(order.role.index ?? ''));
    const row = page
      .locator('.vq-dt tbody tr')
      .filter({ has: page.locator('td', { hasText: exact(role) }) })
      .filter({ has: page.locator('td', { hasText: exact(en.orderSide[order.side]) }) })
      .filter({ has: page.locator('td', { hasText: exact(en.orderState[order.state]) }) });
    await row.first().waitFor({ timeout: 8_000 });
    const price = Number((await row.first().locator('td[data-num]').first().textContent()).replace(/,/g, ''));
    assert.ok(Math.abs(price - order.price) <= Math.abs(order.price) * 0.005, `${role}: shown ${price}, sent ${order.price}`);
  }
  await shoot('dca-orders-light');
  await page.locator('[role=tab]', { hasText: /^Overview$/ }).first().click();

  // The DCA list shows it.
  await visit('#/bots/dca', 'DCA bots');
  await page.locator('.vq-dt tr', { hasText: 'DCA Long Classic' }).waitFor();
  await shoot('dca-list-light');

  // The next default name counts the existing bot; leaving an edited form asks first.
  await visit('#/bots/dca/new', 'New DCA bot');
  const name = page.locator('.vq-sform input[data-field="name"]');
  await name.waitFor();
  assert.equal(await name.inputValue(), 'DCA BTCUSDT #2');
  // While the name is not edited it follows the pair, typed key by key.
  const pair = page.locator('.vq-sform input[data-field="symbol"]');
  await pair.fill('');
  await pair.pressSequentially('ETHUSDT');
  assert.equal(await name.inputValue(), 'DCA ETHUSDT #2');
  await page.locator('.vq-banner', { hasText: 'Custom settings: no historical simulation. Proven:' }).waitFor();
  await name.fill('Edited');
  await page.evaluate(() => (window.location.hash = '#/bots'));
  const discard = page.locator('.vq-dialog__confirm', { hasText: 'Discard changes' });
  await discard.waitFor();
  assert.match(await page.locator('.vq-dialog__title').textContent(), /Discard unsaved changes\?/);
  await discard.click();
  await page.waitForFunction(() => window.location.hash === '#/bots');

  // A btcOnly preset does not open with another pair.
  await visit('#/bots/dca/new?preset=dca_long_btc&symbol=ETHUSDT', 'New DCA bot');
  await page.locator('.vq-empty', { hasText: 'was tested on BTCUSDT only and does not open with ETHUSDT' }).waitFor();
  assert.equal(await page.locator('.vq-sform').count(), 0);

  // The grid page with its level table.
  await visit('#/bots/grid/new', 'New grid bot');
  await page.locator('.vq-sform h3', { hasText: 'Grid levels' }).waitFor({ timeout: 30_000 });
  // The volatility suggestion from the maker's candle history, applied to the form.
  await page.getByRole('button', { name: 'Suggest from volatility' }).click();
  const suggest = page.locator('.vq-sform__suggest');
  await suggest.getByText('Suggested range').waitFor({ timeout: 60_000 }).catch(async (e) => {
    throw new Error(`no suggestion: ${await suggest.textContent()}`, { cause: e });
  });
  await suggest.getByRole('button', { name: 'Apply suggestion' }).click();
  await suggest.getByRole('button', { name: 'Applied' }).waitFor();
  await shoot('grid-new-light');

  // The chooser: the DCA card starts from the proven template, the grid card has none. The applied suggestion
  // is an unsaved change: leaving asks first.
  await page.evaluate(() => (window.location.hash = '#/bots/new'));
  await page.locator('.vq-dialog__confirm', { hasText: 'Discard changes' }).click();
  await visit('#/bots/new', 'New bot');
  const dcaCard = page.locator('.vq-typecard[aria-label="DCA bot"]');
  await dcaCard.locator('button', { hasText: 'Start with DCA Long Classic' }).waitFor();
  assert.match(await dcaCard.textContent(), /Proven template DCA Long Classic, historical TEST/);
  const gridCard = page.locator('.vq-typecard[aria-label="Grid bot"]');
  assert.match(await gridCard.textContent(), /No proven template/);
  assert.equal(await gridCard.locator('button', { hasText: /^Start with/ }).count(), 0);
  assert.match(await page.locator('.vq-newbot__fine').textContent(), /Bybit, OKX: real money stays off/);
  await shoot('new-bot-light');

  // Execute on a signal: a template that did not pass asks "Use anyway"; Escape and Tab stay with that question.
  const at = Date.now();
  const signal = {
    id: 'e2e-eth', symbol: 'ETHUSDT', direction: 'long', entry: 2000, sl: 1900, tp: [2100, 2200],
    created_at: new Date(at - 5000).toISOString(), expires_at: new Date(at + 3_600_000).toISOString(),
  };
  await page.waitForFunction(() => window.__velmora.invoke('signal_health').then((h) => h.connected), null, { timeout: 60_000, polling: 500 });
  // The fake sends no heartbeats, so the app renews an idle stream every 45 s; an event pushed onto the stream it
  // is just leaving is lost there, and, as with the real service, the renewed session's backfill brings it.
  maker.send(`pending ${JSON.stringify({ signals: [signal], total: 1 })}`);
  maker.send(`event signal ${JSON.stringify(signal)}`);
  await visit('#/signals', 'Signals');
  const execute = page.locator('.vq-dt tbody tr', { hasText: 'ETHUSDT' }).first().getByRole('button', { name: 'Execute ETHUSDT' });
  await execute.waitFor({ timeout: 75_000 });
  await execute.click();
  const exec = page.locator('.vq-exec');
  const quick = exec.locator('.vq-exec__row', { hasText: 'DCA Long Quick' });
  await quick.waitFor();
  assert.match(await exec.locator('.vq-exec__row').first().textContent(), /DCA Long Classic/, 'proven first');
  await shoot('execute-templates-light');
  await quick.getByRole('button', { name: 'Open with ETHUSDT' }).click();
  const ask = page.locator('.vq-dialog__box[role=alertdialog]', { hasText: 'Use DCA Long Quick?' });
  await ask.waitFor();
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await ask.evaluate((box) => box.contains(document.activeElement)), 'Tab stays in the question');
  }
  await page.keyboard.press('Escape');
  await ask.waitFor({ state: 'detached' });
  await exec.waitFor();
  await quick.getByRole('button', { name: 'Open with ETHUSDT' }).click();
  await ask.locator('.vq-dialog__confirm', { hasText: 'Use anyway' }).click();
  await page.waitForFunction(() => window.location.hash === '#/bots/dca/new?preset=dca_long_quick&symbol=ETHUSDT');
  await page.locator('.vq-banner', { hasText: 'This template did not pass its checks' }).waitFor();
  assert.equal(await page.locator('.vq-exec').count(), 0);

  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  await visit(`#/bots/${id}`, 'DCA Long Classic');
  await page.locator('.vq-panel', { hasText: 'Closed cycles' }).waitFor({ timeout: 30_000 });
  await shoot('dca-detail-dark');
  await visit('#/bots/dca', 'DCA bots');
  await page.locator('.vq-dt tr', { hasText: 'DCA Long Classic' }).waitFor();
  await shoot('dca-list-dark');
  await visit('#/bots/new', 'New bot');
  await page.locator('.vq-typecard[aria-label="DCA bot"] button', { hasText: 'Start with DCA Long Classic' }).waitFor();
  await shoot('new-bot-dark');
  for (const [hash, title, shot] of [
    ['#/bots/dca/new?preset=dca_long_classic', 'New DCA bot', 'dca-new-dark'],
    ['#/bots/grid/new', 'New grid bot', 'grid-new-dark'],
  ]) {
    await visit(hash, title);
    await page.locator('.vq-panel', { hasText: 'Reference price' }).waitFor({ timeout: 30_000 });
    await shoot(shot);
  }

  // Delete with "DELETE" from the bot's page: the list of the kind opens.
  await visit(`#/bots/${id}`, 'DCA Long Classic');
  await pageAction('Delete');
  await confirmDialog('Delete', 'DELETE');
  await page.waitForFunction(() => window.location.hash === '#/bots/dca');
  await page.locator('.vq-empty', { hasText: 'No DCA bots yet' }).waitFor();
  assert.deepEqual(await invoke('strategy_list'), []);
  await shoot('dca-list-empty-dark');

  // The chooser's pilot sentence states the figures of the back end's pilot terms, for signal and strategy bots.
  const dcaDefault = await invoke('strategy_default', { kind: 'dca', exchangeId: 'binance', symbol: 'BTCUSDT' });
  const strategyTerms = await invoke('strategy_live_terms', { config: dcaDefault, venue: 'binance' });
  // The signal bot's terms are read for its saved configuration: the default one, saved as a paper bot.
  await invoke('bot_configure', { config: await invoke('bot_default_config', { kind: 'futures', exchangeId: 'binance' }) });
  const signalTerms = await invoke('bot_live_terms', { kind: 'futures' });
  await visit('#/bots/new', 'New bot');
  const pilotLine = await page.locator('.vq-newbot__steps li', { hasText: 'Pilot:' }).textContent();
  assert.ok(
    pilotLine.includes(`first ${signalTerms.pilotCount} real entries are capped at ${signalTerms.pilotNotionalUsdt} USDT`),
    `${pilotLine} against ${JSON.stringify(signalTerms)}`,
  );
  assert.ok(
    pilotLine.includes(`first ${strategyTerms.pilotCount} cycles are sized to about ${strategyTerms.pilotNotionalUsdt} USDT`),
    `${pilotLine} against ${JSON.stringify(strategyTerms)}`,
  );

  // Live creation with a trade-only key: the drawdown stop lifts the last blocker, the terms ask for LIVE, and
  // the bot is created live and armed with the terms' margin at risk.
  const keys = await invoke('vault_add_credential', { input: { exchangeId: 'binance', label: 'main', apiKey: 'e2e-key', apiSecret: 'e2e-secret' } });
  assert.equal(keys.find((k) => k.exchangeId === 'binance')?.permission, 'tradeOnly', JSON.stringify(keys));
  await page.reload();
  await visit('#/bots/dca/new', 'New DCA bot');
  await page.locator('.vq-sform label.vq-check', { hasText: 'Bot drawdown stop' }).locator('input').check();
  const liveOpt = page.locator('.vq-segctl__opt', { hasText: /^Live$/ });
  await page.waitForFunction(
    () => [...document.querySelectorAll('.vq-segctl__opt')].some((b) => b.textContent === 'Live' && !b.hasAttribute('aria-disabled')),
    null,
    { timeout: 30_000 },
  );
  await liveOpt.click();
  await page.locator('.vq-livemode__note', { hasText: 'Create checks the key' }).waitFor();
  const liveName = await page.locator('.vq-sform input[data-field="name"]').inputValue();
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Create bot');
    return b && !b.disabled;
  }, null, { timeout: 30_000 });
  await pageAction('Create bot');
  const createDialog = page.locator('.vq-dialog', { hasText: `New Live bot: ${liveName}` });
  await createDialog.waitFor({ timeout: 30_000 });
  assert.match(await createDialog.textContent(), /Most margin at risk/);
  await shoot('dca-create-live-dark');
  await confirmDialog('Create Live bot', 'LIVE');
  await page.waitForFunction(() => /^#\/bots\/sb_[a-z2-7]{12}$/.test(window.location.hash), null, { timeout: 30_000 });
  const liveBots = await invoke('strategy_list');
  assert.equal(liveBots.length, 1);
  const liveId = liveBots[0].id;
  const liveView = async () => (await invoke('strategy_live_status')).find((v) => v.botId === liveId);
  let v = await liveView();
  assert.equal(v?.enabled, true, JSON.stringify(v));
  assert.equal(v.armed, true);
  assert.equal(v.venue, 'binance');

  // Its real-money card: LIVE with the pilot, then End pilot.
  // At this window width the card sits in the summary panel, shown with its header button.
  const summary = page.getByRole('button', { name: 'Summary panel' });
  if ((await summary.isVisible()) && (await summary.getAttribute('aria-expanded')) !== 'true') await summary.click();
  const card = page.locator('.vq-panel', { has: page.locator('.vq-panel__title', { hasText: /^Real money$/ }) });
  await card.getByText(`Pilot: ${v.pilotCyclesLeft} cycles left at ${Math.round(v.cycleFactor * 100)}% of the simulated size.`).waitFor({ timeout: 30_000 });
  assert.ok(v.pilotCyclesLeft > 0);
  assert.equal(await card.getByText('Before real money').count(), 0, 'no requirements while live');
  await card.getByText('Order exchange').waitFor();
  await shoot('dca-live-card-dark');
  await card.getByRole('button', { name: 'End pilot' }).click();
  await card.getByText(/^Pilot:/).waitFor({ state: 'detached' });
  assert.equal((await liveView()).pilotCyclesLeft, 0);

  // Back to paper, then the requirements and the switch with typed LIVE.
  await card.getByRole('button', { name: 'Back to paper' }).click();
  await card.getByText('Before real money').waitFor();
  assert.equal((await liveView()).enabled, false);
  for (const line of ['✓ A verified trade key for the exchange', '✓ A stop loss, grid stop-out or drawdown stop', '✓ No open paper cycle'])
    await card.getByText(line).waitFor();
  await card.getByRole('button', { name: 'Switch to real money' }).click();
  const switchDialog = page.locator('.vq-dialog', { hasText: `Real money for ${liveName}` });
  await switchDialog.waitFor({ timeout: 30_000 });
  assert.match(await switchDialog.textContent(), /sent to Binance futures as a market order on BTCUSDT, isolated margin/);
  await page.locator('.vq-dialog__input').fill('live');
  assert.equal(await page.locator('.vq-dialog__confirm').isDisabled(), true, 'lower-case live');
  await confirmDialog('Switch to real money', 'LIVE');
  await card.getByRole('button', { name: 'Back to paper' }).waitFor({ timeout: 30_000 });
  v = await liveView();
  assert.equal(v.enabled && v.armed, true, JSON.stringify(v));

  // Stop all live disarms it: the card asks for LIVE again and arms with it.
  await invoke('live_stop_all');
  await card.getByText('Not armed this session: new cycles start only after LIVE.', { exact: false }).waitFor({ timeout: 30_000 });
  await card.getByText('Needs LIVE').waitFor();
  await shoot('dca-live-needs-arm-dark');
  await card.getByRole('button', { name: 'Arm with LIVE' }).click();
  await page.locator('.vq-dialog', { hasText: `Arm ${liveName} for this session` }).waitFor({ timeout: 30_000 });
  await confirmDialog('Arm with LIVE', 'LIVE');
  await card.getByRole('button', { name: 'Back to paper' }).waitFor({ timeout: 30_000 });
  assert.equal((await liveView()).armed, true);
  assert.equal(await card.getByText('Needs LIVE').count(), 0);

  // A live bot has the "Real vs paper" tab: its report before any real fill.
  const closeSummary = page.getByRole('button', { name: 'Close summary' });
  if (await closeSummary.isVisible()) await closeSummary.click();
  await page.getByRole('tab', { name: 'Real vs paper' }).click();
  const real = page.locator('.vq-panel', { has: page.locator('.vq-panel__title', { hasText: /^Real vs simulated fills$/ }) });
  await real.waitFor({ timeout: 30_000 });
  await real.getByText('0 / 0').waitFor();
  await page.getByText('No real fills yet.').waitFor();
  await shoot('dca-real-vs-paper-dark');
}
