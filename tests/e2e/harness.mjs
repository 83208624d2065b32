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

/**
 * An init script that counts, in the page, the commands it sends over the bridge as they leave
 * (window.__commands.sent, by name) and those whose reply has not been read yet (window.__commands.open, and by
 * name in window.__commands.waiting). It wraps
 * the page's fetch; the page's own code is unchanged. A reply counts as read once its text is in: what the caller
 * does with it follows in the same task.
 */
export const watchCommands = `window.__commands = { sent: {}, open: 0, waiting: {} };
{
  const counts = window.__commands;
  const fetch0 = window.fetch;
  window.fetch = function (input, init) {
    const reply = fetch0.apply(this, arguments);
    if (!String(input).endsWith('/__bridge/invoke')) return reply;
    let name = '?';
    try {
      name = JSON.parse(init.body).cmd;
    } catch {}
    counts.sent[name] = (counts.sent[name] ?? 0) + 1;
    counts.open += 1;
    counts.waiting[name] = (counts.waiting[name] ?? 0) + 1;
    let open = true;
    const done = () => {
      if (open) {
        counts.open -= 1;
        if (--counts.waiting[name] === 0) delete counts.waiting[name];
      }
      open = false;
    };
    return reply.then(
      (r) => {
        if (!r.ok) {
          done();
          return r;
        }
        const text = r.text.bind(r);
        r.text = () => {
          const t = text();
          t.then(done, done);
          return t;
        };
        return r;
      },
      (e) => {
        done();
        throw e;
      },
    );
  };
}`;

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

/** Debian's Chromium, headless, kept off the network except for the devhost. */
export const browserOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ],
};

/** The devhost with its own data folder and the browser; env adds to the devhost's environment. */
export async function startDevhost(devhostPath, env = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
  const devhost = await startHelper(devhostPath, [], { ...env, XDG_DATA_HOME: join(scratch, 'data') });
  const { url, token } = JSON.parse(devhost.first);
  const bridgeScript = await (await fetch(`${url}__bridge/bridge.js?token=${token}`)).text();
  const context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
    ...browserOptions,
    viewport: { width: 1280, height: 800 },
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

/**
 * The maker's service fake and a price or exchange fake, each given its first command lines, then the devhost on
 * both. stopAll ends the three and answers the devhost's exit code.
 */
export async function startWorld({ devhostPath, fakeMakerPath, fakePricesPath, accounts, makerLines = [], pricesLines = [] }) {
  const maker = await startFakeMaker(fakeMakerPath, accounts);
  const prices = await startFakePrices(fakePricesPath);
  for (const line of makerLines) maker.send(line);
  for (const line of pricesLines) prices.send(line);
  const devhost = await startDevhost(devhostPath, {
    VELMORA_API_BASE: maker.baseUrl,
    VELMORA_TEST_ENDPOINTS: prices.endpoints,
  });
  const stopAll = async () => {
    const code = await devhost.stop();
    await maker.stop();
    await prices.stop();
    return code;
  };
  return { ...devhost, maker, prices, stopAll };
}

/**
 * A new page with the bridge, recording console errors and uncaught exceptions in `problems`. With `clock`, the
 * page's time functions are Playwright's test clock from its start (it runs with the wall clock until a test stops
 * it: see runClock) and the page's commands are counted (watchCommands).
 */
export async function watchedPage(context, bridgeScript, { clock = false } = {}) {
  if (clock) {
    await context.clock.install();
    await context.addInitScript({ content: watchCommands });
  }
  await context.addInitScript({ content: watchPolicy });
  await context.addInitScript({ content: bridgeScript });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  return { page, problems };
}

/**
 * Waits, at most `timeout` ms, until the part of the page under `selector` is drawn as it stays: none of its
 * entrance animations or theme transitions still running (an endless one, or one with more than five seconds to
 * go, as a countdown's, belongs to the page) and, with `loaded`, none of its placeholders left (skeletons, busy
 * tables): its first reads have answered. Two frames first, so that a change just made has begun its own.
 */
export async function drawn(page, selector, { loaded = false, timeout = 20_000 } = {}) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForFunction(
    ([s, l]) => {
      const root = document.querySelector(s);
      if (!root) return false;
      if (l && root.querySelector('.vq-skeleton, .vq-skelrows, [aria-busy="true"]')) return false;
      return root.getAnimations({ subtree: true }).every((a) => {
        if (a.playState !== 'running') return true;
        const t = a.effect?.getComputedTiming();
        return !t || !Number.isFinite(t.endTime) || t.endTime - (t.localTime ?? 0) > 5_000;
      });
    },
    [selector, loaded],
    { timeout },
  );
}

/** The page's commands sent so far, by name (watchedPage with `clock`). */
export const commandsSent = (page) => page.evaluate(() => ({ ...window.__commands.sent }));

/**
 * Runs the page's clock `ms` further at once, every timer due in that span firing in turn: proof that a poll has
 * stopped, whatever its period, without waiting it out. The clock is stopped and the commands in flight answered
 * first, so that a poll which sets its next timer once its read is answered has set it. Afterwards the page's clock
 * reads the wall time again and runs on with it. Needs watchedPage's `clock`.
 */
export async function runClock(page, ms) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
  try {
    // A reply can take long when every test of the run shares the machine; one that never comes still fails.
    await page.waitForFunction(() => window.__commands.open === 0, null, { timeout: 90_000 });
  } catch (e) {
    // which replies never came is what a failure here has to say
    const waiting = await page.evaluate(() => window.__commands.waiting).catch(() => ({}));
    e.message += ` (commands still waiting for their reply: ${JSON.stringify(waiting)})`;
    throw e;
  }
  await page.clock.runFor(ms);
  await page.clock.setSystemTime(Date.now());
  await page.clock.resume();
}

/** The commands (name → how many) the page sent from now until runClock(page, ms) has run. */
export async function sentWhileClockRuns(page, ms) {
  const from = await commandsSent(page);
  await runClock(page, ms);
  const to = await commandsSent(page);
  return Object.fromEntries(Object.entries(to).flatMap(([name, n]) => (n > (from[name] ?? 0) ? [[name, n - (from[name] ?? 0)]] : [])));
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

/** Opens the page in a theme, signs in with a new vault and waits for the workspace. */
export async function openWorkspace(page, url, account, theme = 'light') {
  await page.goto(url);
  await page.evaluate((m) => localStorage.setItem('velmora-theme', m), theme);
  await page.reload();
  await signInWithNewVault(page, account);
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
}

/** Keeps a screenshot of a failed page and prints its console errors and the error lines it shows. */
export async function reportFailure(page, problems, artefacts) {
  await page.screenshot({ path: join(artefacts, 'failure.png'), fullPage: true }).catch(() => {});
  if (problems.length) console.error('page problems:', problems.join('\n').slice(0, 3000));
  const shown = await page.evaluate(() => [...document.querySelectorAll('.vq-error, .vq-banner')].map((x) => x.textContent)).catch(() => []);
  if (shown.length) console.error('errors shown:', shown.join('\n'));
}

/**
 * The usual steps of a page test: visit a route and wait for its title; a screenshot that also checks the page had
 * no console error and no policy violation; a page action clicked in the header or in its "More" menu when the
 * header is too narrow. Clicked in the page: the header measures its actions again on every store update.
 */
export function pageSteps(page, problems, artefacts) {
  const visit = async (hash, title) => {
    await page.evaluate((h) => (window.location.hash = h), hash);
    await page.waitForFunction((t) => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === t, title);
  };
  const shoot = async (name) => {
    await page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true });
    const violations = await page.evaluate(() => window.__violations);
    if (violations.length || problems.length) throw new Error(`${name}: ${JSON.stringify({ violations, problems })}`);
  };
  const clickShown = (label) =>
    page.evaluate((l) => {
      const b = [...document.querySelectorAll('button')].find((x) => x.textContent === l && x.offsetParent !== null && !x.disabled);
      b?.click();
      return Boolean(b);
    }, label);
  const pageAction = async (text) => {
    await page.waitForFunction((l) => [...document.querySelectorAll('button')].some((x) => (x.textContent === l && !x.disabled) || x.getAttribute('aria-label') === 'More'), text);
    if (await clickShown(text)) return;
    await page.evaluate(() => [...document.querySelectorAll('.vq-header button[aria-label="More"]')].find((x) => x.offsetParent !== null)?.click());
    await page.waitForFunction((l) => [...document.querySelectorAll('button')].some((x) => x.textContent === l && x.offsetParent !== null && !x.disabled), text);
    if (!(await clickShown(text))) throw new Error(`page action ${text} not shown`);
  };
  const invoke = (name, args) => page.evaluate(([n, a]) => window.__velmora.invoke(n, a), [name, args ?? {}]);
  return { invoke, visit, shoot, pageAction };
}

/** Runs the steps of a page test as `runTest` does, keeping a screenshot of the page if they fail. */
export async function runPageTest(stop, { page, problems }, artefacts, steps) {
  await runTest(stop, async () => {
    try {
      await steps();
    } catch (e) {
      await reportFailure(page, problems, artefacts);
      throw e;
    }
  });
}
