// The test page in Debian's Chromium through velmora-devhost: the page runs unchanged, with the bridge injected
// the way a browser test injects it, against the real back end; without the bridge it behaves as outside the shell.
//   node devhost.test.mjs <velmora-devhost> <expected results json> <artefact dir>
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runTest, startDevhost } from './harness.mjs';

const [devhostPath, expectedPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const { url, bridgeScript, context, stop } = await startDevhost(devhostPath);

async function runPage(label) {
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('body[data-done]', { timeout: 15000 });
  const results = await page.evaluate(() => window.smokeResults);
  await page.screenshot({ path: join(artefacts, `${label}.png`) });
  assert.deepEqual(pageErrors, [], `${label}: page errors`);
  await page.close();
  return results;
}

await runTest(stop, async () => {
  const outside = await runPage('outside-shell');
  assert.deepEqual(outside, { theme: 'light', unhashedScriptBlocked: true, inShell: false });

  await context.addInitScript({ content: bridgeScript });
  const inside = await runPage('devhost');
  assert.deepEqual(inside, JSON.parse(readFileSync(expectedPath, 'utf8')));
  console.log(`screenshots in ${artefacts}`);
});
