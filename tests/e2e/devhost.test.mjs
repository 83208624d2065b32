// The test page in Debian's Chromium through velmora-devhost: the page runs unchanged, with the bridge injected
// the way a browser test injects it, against the real back end; without the bridge it behaves as outside the shell.
//   node devhost.test.mjs <velmora-devhost> <expected results json> <artefact dir>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const [devhostPath, expectedPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));

const devhost = spawn(devhostPath, [], {
  env: { ...process.env, XDG_DATA_HOME: join(scratch, 'data') },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const exited = new Promise((resolve) => devhost.on('exit', (code) => resolve(code)));
const first = await new Promise((resolve, reject) => {
  createInterface({ input: devhost.stdout }).once('line', resolve);
  devhost.once('exit', (code) => reject(new Error(`velmora-devhost ended early with ${code}`)));
});
const { url, token } = JSON.parse(first);
const bridgeScript = await (await fetch(`${url}__bridge/bridge.js?token=${token}`)).text();

const context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ],
});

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

let failed = false;
try {
  const outside = await runPage('outside-shell');
  assert.deepEqual(outside, { theme: 'light', unhashedScriptBlocked: true, inShell: false });

  await context.addInitScript({ content: bridgeScript });
  const inside = await runPage('devhost');
  assert.deepEqual(inside, JSON.parse(readFileSync(expectedPath, 'utf8')));
  console.log(`screenshots in ${artefacts}`);
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await context.close();
  devhost.stdin.end();
  const code = await exited;
  rmSync(scratch, { recursive: true, force: true });
  if (code !== 0) {
    console.error(`velmora-devhost ended with ${code}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
