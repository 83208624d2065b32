// The built front end in Debian's Chromium through velmora-devhost: the start gate renders under the real
// content-security policy, in the light and dark themes, with and without the page bridge, and a sign-in
// shows the back end's answer in the form's error line; the language menu's entries take a click on the gate.
//   node gate.test.mjs <velmora-devhost> <artefact dir>
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { drawn, runTest, startDevhost, watchPolicy } from './harness.mjs';

const [devhostPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const { url, bridgeScript, context, stop } = await startDevhost(devhostPath);

async function signIn(label, theme) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(url);
  await page.evaluate((t) => localStorage.setItem('velmora-theme', t), theme);
  await page.reload();
  await page.waitForSelector('.vq-login');
  assert.equal(await page.getAttribute('html', 'data-theme'), theme, `${label}: theme from the inline script`);
  assert.equal(await page.textContent('.vq-login__title'), 'Sign in to Ostrel');
  await drawn(page, '.vq-login'); // the form's entrance
  await page.screenshot({ path: join(artefacts, `gate-${label}-${theme}.png`) });
  await page.fill('input[type=email]', 'anna@example.com');
  await page.fill('input[type=password]', 'correct horse');
  await page.click('.vq-login button[type=submit]');
  const error = await (await page.waitForSelector('.vq-login__error')).textContent();
  assert.deepEqual(await page.evaluate(() => window.__violations), [], `${label}: policy violations`);
  await page.close();
  return { error, problems };
}

await runTest(stop, async () => {
  await context.addInitScript({ content: watchPolicy });
  const outside = await signIn('outside-shell', 'light');
  assert.equal(outside.error, 'No browser fallback in this build. Run the desktop application.');
  assert.deepEqual(outside.problems, []);

  await context.addInitScript({ content: bridgeScript });
  for (const theme of ['light', 'dark']) {
    const inside = await signIn('devhost', theme);
    // The sign-in reaches the back end, whose answer (here a refusal) is shown in the error line.
    assert.notEqual(inside.error, outside.error);
    assert.ok(inside.error.length > 0);
    assert.deepEqual(inside.problems.filter((p) => !p.includes('Failed to load resource')), []);
  }

  // The language menu opens over the sign-in form, and its entries take a click there.
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('.vq-login');
  await page.click('.vq-lang__trigger');
  await page.click('.vq-lang__menu [role=option][lang=tr]', { timeout: 5000 });
  await page.waitForFunction(() => document.querySelector('.vq-login__title')?.textContent !== 'Sign in to Ostrel');
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora-lang')), 'tr');
  await page.close();
  console.log(`screenshots in ${artefacts}`);
});
