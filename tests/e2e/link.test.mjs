// The Telegram card and the Devices tab through velmora-devhost against the real back end, the maker's service fake
// and the Telegram Bot API fake: the own bot linked with a code sent from a chat, a test message, then a pairing QR
// code with its countdown, cancelled. Each tab stops its polls once it is left. Screenshots in both themes; no
// console errors and no content-security-policy violations on the way.
//   node link.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-telegram> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one): the bot token goes to the keychain.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { drawn, runTest, sentWhileClockRuns, signInWithNewVault, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeTelegramPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const botToken = '123456789:AAFakeTokenOfTheLocalTelegramBot01';
// The Telegram fake prints its VELMORA_TEST_ENDPOINTS value first, as the price fake does, so it takes that place.
const world = await startWorld({ devhostPath, fakeMakerPath, fakePricesPath: fakeTelegramPath, accounts: [account] });
const telegram = world.prices;
const { url, bridgeScript, context, stopAll } = world;

await runTest(stopAll, async () => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
  // The page runs on the test's clock: a stopped poll is shown by running that clock past its period.
  const { page, problems } = await watchedPage(context, bridgeScript, { clock: true });
  const shots = async (name) => {
    for (const theme of ['light', 'dark']) {
      await page.evaluate((m) => document.documentElement.setAttribute('data-theme', m), theme);
      await drawn(page, 'html'); // the theme's transitions
      await page.screenshot({ path: join(artefacts, `${name}-${theme}.png`), fullPage: true });
    }
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  };

  await page.goto(url);
  await signInWithNewVault(page, account);
  await page.waitForSelector('.vq-shell');

  // Telegram: the official bot is chosen first; the own bot's token is checked with Telegram and never shown back.
  await page.goto(`${url}#/settings?tab=notifications`);
  const card = page.locator('.vq-tg');
  await card.getByRole('radio', { name: 'Your own bot' }).waitFor();
  assert.equal(await card.getByRole('radio', { name: /^Official bot \(@/ }).getAttribute('aria-checked'), 'true');
  await card.getByRole('radio', { name: 'Your own bot' }).click();
  const tokenField = page.locator('#vq-tg-token');
  await tokenField.waitFor();
  assert.equal(await tokenField.getAttribute('type'), 'password');
  assert.equal(await page.getByRole('button', { name: 'Save token' }).isDisabled(), true);
  await tokenField.fill(botToken);
  await page.getByRole('button', { name: 'Save token' }).click();
  await page.getByRole('button', { name: 'Get a code' }).waitFor();
  assert.equal(await tokenField.count(), 0);
  assert.ok((await page.textContent('.vq-panel:has(.vq-tg)')).includes('@velmora_test_bot'));
  const chip = (text) => page.locator('.vq-panel:has(.vq-tg) .vq-status').filter({ hasText: new RegExp(`^${text}$`) });
  await chip('No chat linked').waitFor();

  // A code, sent from a private chat as "/start <code>", links that chat on the next read.
  await page.getByRole('button', { name: 'Get a code' }).click();
  const message = page.locator('.vq-tg__code');
  await message.waitFor();
  const startLine = (await message.textContent()).trim();
  assert.match(startLine, /^\/start [A-Z0-9]{4,}$/);
  await chip('Waiting for /start').waitFor();
  await page.getByRole('button', { name: 'Copy code' }).click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), startLine);
  await shots('telegram-waiting');
  telegram.send(`update 4242 ${startLine}`);
  await chip('Linked').waitFor({ timeout: 40_000 });
  await page.getByRole('switch', { name: 'Send notifications' }).waitFor();
  await page.getByRole('button', { name: 'Send test' }).click();
  await page.getByText('Test message sent.').waitFor();
  await shots('telegram-linked');

  // The card reads nothing once the tab is left: not in three of its longest periods (15 s).
  await page.goto(`${url}#/settings?tab=general`);
  await page.waitForSelector('.vq-themecards');
  assert.equal((await sentWhileClockRuns(page, 45_000)).telegram_status, undefined, 'the Telegram card still polls');

  // Devices: a single-use QR code with its countdown, then cancelled.
  await page.goto(`${url}#/settings?tab=devices`);
  await page.getByRole('button', { name: 'Create QR' }).click();
  const qr = page.getByRole('img', { name: 'Pairing QR code' });
  await qr.waitFor();
  assert.ok((await qr.locator('rect').count()) > 100);
  const secs = async () => Number(await page.textContent('.vq-pair__secs'));
  const first = await secs();
  assert.ok(first > 100 && first <= 120, `countdown ${first}`);
  // The countdown moves on by itself: waited for, at most five of its seconds.
  const moved = await page
    .waitForFunction((f) => Number(document.querySelector('.vq-pair__secs')?.textContent) < f, first, { timeout: 5_000 })
    .then(() => true, () => false);
  assert.ok(moved, 'the countdown does not move');
  assert.equal(await page.locator('.vq-pair__live.is-urgent').count(), 0);
  const fill = await page.locator('.vq-pair__bar-fill').evaluate((e) => e.style.transform);
  assert.match(fill, /^scaleX\(0\.9\d*\)$/);
  const pairing = await page.evaluate(() => window.__velmora.invoke('link_pairing_status'));
  assert.match(pairing.qr, /^velmora:\/\/pair\?relay=.+&desk=.+&k=.+$/);
  await page.getByText('Single-use · expires · carries the pairing key · do not share or screenshot').waitFor();
  await shots('devices-qr');
  // Its reads run on the page's clock: three seconds of it bring three (what the check after leaving rests on).
  const reads = (await sentWhileClockRuns(page, 3_000)).link_pairing_status ?? 0;
  assert.ok(reads >= 3, `${reads} pairing reads in three seconds of the page's clock`);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Create QR' }).waitFor();
  assert.equal(await qr.count(), 0);
  assert.equal(await page.evaluate(() => window.__velmora.invoke('link_pairing_status')), null);
  await shots('devices');

  // Its reads stop with the tab: none in three of its longest periods (the relay check's 30 s).
  await page.goto(`${url}#/settings?tab=about`);
  await page.waitForSelector('.vq-settings__title');
  const after = await sentWhileClockRuns(page, 90_000);
  assert.ok(!after.link_pairing_status && !after.link_relay_health, `the Devices tab still polls: ${JSON.stringify(after)}`);

  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'policy violations');
  assert.deepEqual(problems, [], 'console errors');
});
