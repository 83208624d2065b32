// The built front end through velmora-devhost against the real back end, whose maker's service is the fake:
// sign in, create the vault, land on the dashboard route; no console errors and no content-security-policy
// violations on the way. Screenshots of the workspace in the light and dark themes stay as artefacts.
//   node workspace.test.mjs <velmora-devhost> <velmora-fake-maker> <artefact dir>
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

/** Waits for the workspace on the dashboard route and checks its frame. */
async function expectDashboard(page) {
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  assert.equal(new URL(page.url()).hash, '#/dashboard');
  assert.equal(await page.textContent('.vq-shell .vq-pagehead__title'), 'Dashboard');
  await drawn(page, '.vq-shell', { loaded: true }); // entrance animations and the first reads
}

await runTest(stopAll, async () => {
  const { page, problems } = await watchedPage(context, bridgeScript);

  await page.goto(url);
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'light'));
  await page.reload();
  await page.waitForSelector('.vq-login');
  await page.fill('input[type=email]', account.email);
  await page.fill('input[type=password]', account.password);
  await page.click('.vq-login button[type=submit]');

  // A new data folder has no vault: the create form follows the sign-in.
  await page.waitForSelector('.vq-vaultlock');
  assert.equal(await page.textContent('.vq-vaultlock__title'), 'Create your vault');
  const fields = await page.$$('.vq-vaultlock input[type=password]');
  assert.equal(fields.length, 2);
  for (const f of fields) await f.fill('vault password 1');
  await page.click('.vq-vaultlock button[type=submit]');

  await expectDashboard(page);
  assert.equal(await page.textContent('.vq-sidebar .vq-navitem__initial'), 'A', "the account's initial in the sidebar");
  // The signal stream panel's rows: no signal yet, so "Waiting for first event".
  const stream = page.locator('.vq-panel', { has: page.locator('h2', { hasText: /^Signal stream$/ }) });
  await stream.locator('dt', { hasText: 'Last signal' }).waitFor();
  await stream.locator('dd', { hasText: 'Waiting for first event' }).waitFor();
  // The replies the front end's record types describe, as the real back end sends them.
  const reply = (name) => page.evaluate((n) => window.__velmora.invoke(n), name);
  assert.deepEqual(await reply('membership_status'), {
    authenticated: true, email: account.email, displayName: account.name, admin: false,
  });
  assert.deepEqual(await reply('vault_status'), { state: 'unlocked', credentialCount: 0, idleTimeoutMinutes: 30 });
  assert.deepEqual(await reply('vault_touch'), { state: 'unlocked', credentialCount: 0, idleTimeoutMinutes: 30 });
  assert.deepEqual(await reply('vault_list_credentials'), []);
  assert.equal(await reply('vault_ed25519_pending'), null);
  await page.screenshot({ path: join(artefacts, 'workspace-light.png') });
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'light: policy violations');

  // A reload keeps the back end's session and open vault: straight back to the workspace, now dark.
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  await expectDashboard(page);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  await page.screenshot({ path: join(artefacts, 'workspace-dark.png') });
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'dark: policy violations');

  assert.deepEqual(problems, [], 'console errors');
  console.log(`screenshots in ${artefacts}`);
});
