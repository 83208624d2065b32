// Shared set-up of the browser tests: velmora-devhost on 127.0.0.1 with its own data folder, and Debian's Chromium;
// the maker's service fake as a process for the tests that sign in.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

/** An init script that records the page's content-security-policy violations in window.__violations. */
export const watchPolicy = `window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`;

/** Starts a helper program that prints one line once it is ready and ends when its standard input closes. */
async function startHelper(path, args, env) {
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`${path} ended early with ${code}`)));
  });
  /** Closes its input; answers its exit code. */
  const stop = async () => {
    child.stdin.end();
    return exited;
  };
  /** Writes one command line to its standard input. */
  const send = (line) => child.stdin.write(`${line}\n`);
  return { first, stop, send };
}

/** The maker's service fake with these accounts ({ email, password, name }); answers its base URL and a stop. */
export async function startFakeMaker(fakeMakerPath, accounts) {
  const args = accounts.flatMap((a) => ['--account', `${a.email}:${a.password}:${a.name}`]);
  const { first, stop, send } = await startHelper(fakeMakerPath, args, {});
  return { baseUrl: first.trim(), stop, send };
}

/** The price fake: answers the VELMORA_TEST_ENDPOINTS value of its hosts, a command sender and a stop. */
export async function startFakePrices(fakePricesPath) {
  const { first, stop, send } = await startHelper(fakePricesPath, [], {});
  return { endpoints: first.trim(), stop, send };
}

/** The devhost with its own data folder and the browser; env adds to the devhost's environment. */
export async function startDevhost(devhostPath, env = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
  const devhost = await startHelper(devhostPath, [], { ...env, XDG_DATA_HOME: join(scratch, 'data') });
  const { url, token } = JSON.parse(devhost.first);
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
  /** Closes the browser and the devhost; answers the devhost's exit code. */
  const stop = async () => {
    await context.close();
    const code = await devhost.stop();
    rmSync(scratch, { recursive: true, force: true });
    return code;
  };
  return { url, bridgeScript, context, stop, dataDir: join(scratch, 'data') };
}

/** A new page with the bridge, recording console errors and uncaught exceptions in `problems`. */
export async function watchedPage(context, bridgeScript) {
  await context.addInitScript({ content: watchPolicy });
  await context.addInitScript({ content: bridgeScript });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  return { page, problems };
}

/** Signs in on the start gate and creates the vault that a new data folder lacks. */
export async function signInWithNewVault(page, account, vaultPassword = 'vault password 1') {
  await page.waitForSelector('.vq-login');
  await page.fill('input[type=email]', account.email);
  await page.fill('input[type=password]', account.password);
  await page.click('.vq-login button[type=submit]');
  await page.waitForSelector('.vq-vaultlock');
  for (const f of await page.$$('.vq-vaultlock input[type=password]')) await f.fill(vaultPassword);
  await page.click('.vq-vaultlock button[type=submit]');
}

/** Runs the test body, then stops everything and exits with the outcome. */
export async function runTest(stop, body) {
  let failed = false;
  try {
    await body();
  } catch (e) {
    failed = true;
    console.error(e);
  } finally {
    const code = await stop();
    if (code !== 0) {
      console.error(`velmora-devhost ended with ${code}`);
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
}
