// Shared set-up of the browser tests: velmora-devhost on 127.0.0.1 with its own data folder, and Debian's Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export async function startDevhost(devhostPath) {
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
  /** Closes the browser and the devhost; answers the devhost's exit code. */
  const stop = async () => {
    await context.close();
    devhost.stdin.end();
    const code = await exited;
    rmSync(scratch, { recursive: true, force: true });
    return code;
  };
  return { url, bridgeScript, context, stop };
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
