// The Pine bot page through velmora-devhost against the real back end, the maker's service fake and the fake Binance:
// a pasted script compiled once after typing stops, a trigger mapped to Buy, saved and started on paper, the
// results read again at once on "pine:result", and no read left running once the page is left. No console error and
// no content-security-policy violation; screenshots in light and dark stay as artefacts.
//   node pine.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { commandsSent, openWorkspace, pageSteps, runClock, runPageTest, sentWhileClockRuns, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'pine@example.com', password: 'correct horse', name: 'Pia Berg' };
const hour = 3_600_000;
const firstOpen = Math.floor(Date.now() / hour) * hour - 1200 * hour;
const { url, bridgeScript, context, stopAll } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  pricesLines: [
    'price futures BTCUSDT 100',
    'rules BTCUSDT 0.001 0.001 0.01 1000 5',
    `series BTCUSDT 1h ${firstOpen} 0 100`,
  ],
});

// The page runs on the test's clock and counts its command calls, so the test can tell how often it compiled and
// read, and show a stopped timer by running the clock past its period.
const { page, problems } = await watchedPage(context, bridgeScript, { clock: true });
const calls = async (name) => (await commandsSent(page))[name] ?? 0;
const sentMore = (name, than, timeout) =>
  page.waitForFunction(([n, c]) => (window.__commands.sent[n] ?? 0) > c, [name, than], { timeout });

await runPageTest(stopAll, { page, problems }, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);
  const { invoke, visit, shoot, pageAction } = pageSteps(page, problems, artefacts);

  await visit('#/bots/pine', 'Pine bot');
  await page.locator('.vq-pine__compile', { hasText: 'No script yet.' }).waitFor();
  await page.locator('.vq-banner', { hasText: 'Save and Start stay off until this is fixed: Paste or import a script' }).waitFor();
  await shoot('pine-empty-light');

  // Import refuses a file above 500 KB before reading it, and bytes that are not text.
  const importFile = (name, buffer) => page.setInputFiles('input[data-pine-import]', { name, mimeType: 'text/plain', buffer });
  await importFile('big.pine', Buffer.alloc(500 * 1024 + 1, 'a'));
  await page.locator('.vq-error', { hasText: 'Script too large: at most 500 KB' }).waitFor();
  await importFile('bad.pine', Buffer.from([0x2f, 0x2f, 0xff, 0xfe, 0x0a]));
  await page.locator('.vq-error', { hasText: 'The file could not be read as text.' }).waitFor();
  assert.equal(await page.locator('textarea.vq-pine__script').inputValue(), '');

  // Paste a script, then type a few more characters: one compile, 400 ms after the last key.
  const before = await calls('pine_compile');
  const script = page.locator('textarea.vq-pine__script');
  assert.equal(await script.getAttribute('spellcheck'), 'false');
  assert.equal(await script.getAttribute('rows'), '14');
  await script.fill('//@version=5\nindicator("E2E cross", overlay=true)\nlen = input.int(14, "Length", minval=1)\nalertcondition(close > 0, "Always")\n');
  await script.press('End');
  await page.keyboard.type('// go', { delay: 60 });
  await page.locator('.vq-pine__compile', { hasText: 'Compiles' }).waitFor({ timeout: 30_000 });
  // The compile waits 400 ms after the last key: a second one would come within two seconds of the page's clock.
  await runClock(page, 2_000);
  assert.equal((await calls('pine_compile')) - before, 1, 'one compile after typing stops');
  await page.locator('.vq-pine__compile', { hasText: 'E2E cross on the price chart · 1 inputs · 1 triggers' }).waitFor();

  // Every trigger on Ignore blocks Save with the trigger text; mapping it to Buy clears that.
  await page.locator('.vq-panel', { hasText: 'Triggers' }).locator('.vq-banner', { hasText: 'Map at least one trigger' }).waitFor();
  await page.getByLabel('Always', { exact: true }).selectOption('buy');
  await page.getByLabel('Pairs', { exact: true }).fill('btcusdt');
  // The first form opens within the lowest risk level: the default leverage of 3 shows as its cap of 2x, and the
  // default budget of 100 as 60, its capital cap of 20 USDT per position over 3 positions; both caps are named.
  assert.equal(await page.getByLabel('Max leverage', { exact: true }).inputValue(), '2');
  assert.equal(await page.getByLabel('Budget', { exact: true }).inputValue(), '60');
  await page.locator('.vq-field__hint', { hasText: 'The risk level allows up to 2x.' }).waitFor();
  await page.locator('.vq-field__hint', { hasText: 'Cap per position at your risk level: 20.00 USDT' }).waitFor();
  await page.locator('.vq-banner', { hasText: 'Save and Start stay off' }).waitFor({ state: 'detached' });
  // The pair minimum arrives 600 ms after the pairs changed.
  await page.locator('.vq-field__hint', { hasText: 'Binance minimum per entry now (USDT): BTCUSDT' }).waitFor({ timeout: 15_000 });
  await shoot('pine-mapped-light');

  await pageAction('Save');
  await page.locator('.vq-panel', { hasText: 'Now' }).locator('dd', { hasText: 'Stopped' }).waitFor({ timeout: 15_000 });
  const saved = (await invoke('bot_status')).pine;
  assert.deepEqual(saved.pine.triggers, { 'alert#0': 'buy' });
  assert.deepEqual(saved.symbols, ['BTCUSDT']);
  assert.deepEqual(saved.pine.inputs, {}, 'an input left at its default is not saved');
  assert.equal(saved.pine.scriptHash.length, 64);
  assert.equal(saved.capital, 20);
  assert.equal(saved.leverage, 2, 'the leverage shown is the leverage saved');
  await page.locator('.vq-panel', { hasText: 'Now' }).locator('dd', { hasText: saved.pine.scriptHash.slice(0, 12) }).waitFor();

  // Start on paper.
  await pageAction('Start');
  await page.locator('.vq-panel', { hasText: 'Now' }).locator('dd', { hasText: 'Running' }).waitFor({ timeout: 15_000 });
  assert.equal((await invoke('bot_status')).pineRunning, true);

  // "pine:result" reads the results at once, long before the 30 s period.
  await sentMore('pine_results', 0, 10_000);
  const reads = await calls('pine_results');
  await invoke('test_emit', { event: 'pine:result', count: 1 });
  await sentMore('pine_results', reads, 5_000);
  await page.locator('.vq-panel', { hasText: 'Results' }).locator('.vq-dt, .vq-empty, table').first().waitFor();
  await shoot('pine-running-light');

  // The status read's timer runs on the page's clock (what the check after leaving rests on).
  assert.ok((await sentWhileClockRuns(page, 6_000)).pine_status >= 1, 'a status read in six seconds of the page clock');

  // Leaving the page ends its reads: no status read and no results read on an event afterwards.
  await visit('#/dashboard', 'Dashboard');
  const statusReads = await calls('pine_status');
  const resultReads = await calls('pine_results');
  // A listener of the test's own gets the event in the same delivery as any listener the page left behind.
  await page.evaluate(() =>
    window.__velmora.listen('pine:result', () => (window.__pineResults = (window.__pineResults ?? 0) + 1)).then(() => true),
  );
  await invoke('test_emit', { event: 'pine:result', count: 1 });
  await page.waitForFunction(() => window.__pineResults === 1, null, { timeout: 10_000 });
  // None in seven status periods (5 s), nor at the results' own 30 s.
  await runClock(page, 35_000);
  assert.equal(await calls('pine_status'), statusReads, 'no status read after leaving');
  assert.equal(await calls('pine_results'), resultReads, 'no results read after leaving');

  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  await visit('#/bots/pine', 'Pine bot');
  await page.locator('.vq-pine__compile', { hasText: 'Compiles' }).waitFor({ timeout: 30_000 });
  await shoot('pine-dark');
  console.log(`screenshots in ${artefacts}`);
}
