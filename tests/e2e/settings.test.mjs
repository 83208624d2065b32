// The settings, dashboard and history pages through velmora-devhost against the real back end and the maker's service fake: every tab in
// both themes, a notification switch that survives a reload, and an Ed25519 key pair made on the Exchange keys tab
// and copied to the clipboard. No console errors and no content-security-policy violations on the way.
//   node settings.test.mjs <velmora-devhost> <velmora-fake-maker> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { drawn, runTest, signInWithNewVault, startDevhost, startFakeMaker, watchedPage } from './harness.mjs';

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
const tabs = ['general', 'notifications', 'tradingview', 'devices', 'keys', 'backup', 'about'];

await runTest(stopAll, async () => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
  const { page, problems } = await watchedPage(context, bridgeScript);
  await page.goto(url);
  await signInWithNewVault(page, account);
  await page.waitForSelector('.vq-shell');

  for (const theme of ['light', 'dark']) {
    await page.evaluate((m) => localStorage.setItem('velmora-theme', m), theme);
    for (const tab of tabs) {
      await page.goto(`${url}#/settings${tab === 'general' ? '' : `?tab=${tab}`}`);
      await page.reload();
      await page.waitForSelector('.vq-settings__title');
      assert.equal(await page.getAttribute('.vq-setnav__item[aria-current=page]', 'class'), 'vq-setnav__item');
      await drawn(page, '.vq-shell__main', { loaded: true });
      await page.screenshot({ path: join(artefacts, `settings-${tab}-${theme}.png`), fullPage: true });
    }
  }

  // The portfolio pages this suite covers render in both themes without errors.
  for (const theme of ['light', 'dark']) {
    await page.evaluate((m) => localStorage.setItem('velmora-theme', m), theme);
    for (const path of ['dashboard', 'history']) {
      await page.goto(`${url}#/${path}`);
      await page.reload();
      await page.waitForSelector('.vq-kpigrid');
      await drawn(page, '.vq-shell__main', { loaded: true });
      await page.screenshot({ path: join(artefacts, `${path}-${theme}.png`), fullPage: true });
    }
  }

  // An unknown tab shows General; choosing General drops the parameter.
  await page.goto(`${url}#/settings?tab=nope`);
  await page.waitForSelector('.vq-themecards');
  await page.click('.vq-setnav__item >> nth=1');
  await page.waitForSelector('.vq-notify');
  await page.click('.vq-setnav__item >> nth=0');
  await page.waitForSelector('.vq-themecards');
  assert.equal(new URL(page.url()).hash, '#/settings');

  // A notification switch survives a reload, and the section list counts it.
  await page.goto(`${url}#/settings?tab=notifications`);
  await page.waitForSelector('.vq-notify');
  await page.getByRole('switch', { name: 'Trade closed' }).uncheck();
  await page.reload();
  await page.waitForSelector('.vq-notify');
  assert.equal(await page.getByRole('switch', { name: 'Trade closed' }).isChecked(), false);
  assert.ok((await page.textContent('.vq-setnav__status[data-attention]')).includes('8 of 9 shown'));
  await page.getByRole('button', { name: 'Show all' }).click();
  assert.equal(await page.getByRole('switch', { name: 'Trade closed' }).isChecked(), true);

  // An Ed25519 pair made here; its public key goes to the clipboard.
  await page.goto(`${url}#/settings?tab=keys`);
  await page.getByRole('radio', { name: 'Ed25519 key made here' }).click();
  await page.getByRole('button', { name: 'Create key pair' }).click();
  const pub = page.locator('#vq-ed-pub');
  await pub.waitFor();
  const key = await pub.inputValue();
  assert.match(key, /BEGIN PUBLIC KEY/);
  await page.getByRole('button', { name: 'Copy public key' }).click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);
  assert.equal(await page.locator('#vq-add-key').isDisabled(), false);
  await page.screenshot({ path: join(artefacts, 'settings-keys-ed25519.png'), fullPage: true });

  // The secret inputs are password fields the web view does not fill in or spell-check.
  await page.getByRole('radio', { name: 'Key and secret from Binance' }).click();
  const secret = page.locator('#vq-add-secret');
  assert.equal(await secret.getAttribute('type'), 'password');
  assert.equal(await secret.getAttribute('autocomplete'), 'off');
  assert.equal(await secret.getAttribute('spellcheck'), 'false');

  // The diagnostics go to the clipboard.
  await page.goto(`${url}#/settings?tab=about`);
  await page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  const diag = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
  assert.equal(diag.length, 10);
  assert.match(diag[2], /^System: Linux (x64|ARM64)$/);

  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'policy violations');
  assert.deepEqual(problems, [], 'console errors');
});
