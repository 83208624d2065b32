// The service chip of the connection checks through velmora-devhost against the real back end and the maker's
// service fake: signed in, a click issues a stream ticket; with the ticket refused, the refusal and its status.
// No console errors and no content-security-policy violations on the way.
//   node cockpit.test.mjs <velmora-devhost> <velmora-fake-maker> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { drawn, runTest, startDevhost, startFakeMaker, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const maker = await startFakeMaker(fakeMakerPath, [account]);
const { url, bridgeScript, context, stop } = await startDevhost(devhostPath, { VELMORA_API_BASE: maker.baseUrl });
const stopAll = async () => {
  const code = await stop();
  await maker.stop();
  return code;
};

/** Clicks the service chip, waits for the check to end and answers the text of its tooltip. */
async function checkService(page) {
  const chip = page.locator('.vq-shell .vq-cockpit .vq-conn').nth(1);
  await chip.click();
  await page.waitForFunction(() => {
    const c = document.querySelectorAll('.vq-shell .vq-cockpit .vq-conn')[1];
    return c && !c.textContent.includes('checking');
  });
  await page.mouse.move(0, 0);
  await chip.hover();
  const tip = page.locator('.vq-tip');
  await tip.waitFor();
  return tip.textContent();
}

await runTest(stopAll, async () => {
  const { page, problems } = await watchedPage(context, bridgeScript);

  await page.goto(url);
  await page.waitForSelector('.vq-login');
  await page.fill('input[type=email]', account.email);
  await page.fill('input[type=password]', account.password);
  await page.click('.vq-login button[type=submit]');
  await page.waitForSelector('.vq-vaultlock');
  for (const f of await page.$$('.vq-vaultlock input[type=password]')) await f.fill('vault password 1');
  await page.click('.vq-vaultlock button[type=submit]');
  await page.waitForSelector('.vq-shell .vq-cockpit');
  await drawn(page, '.vq-shell', { loaded: true }); // entrance animations and the first reads

  const ready = await checkService(page);
  assert.ok(ready.includes('Signed in, stream ticket issued'), ready);
  await page.screenshot({ path: join(artefacts, 'cockpit-ready.png') });

  maker.send('ticket-refuse 401');
  const refused = await checkService(page);
  assert.ok(refused.includes('Stream ticket refused (401)'), refused);
  await page.screenshot({ path: join(artefacts, 'cockpit-refused.png') });
  maker.send('ticket-serve');

  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'policy violations');
  assert.deepEqual(problems, [], 'console errors');
});
