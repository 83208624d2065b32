// The keyboard user's focus through velmora-devhost against the real back end, the maker's service fake and the
// fake Binance: a visible ring on every control focused from the keyboard (primary buttons and selected segment
// options included, dialogs and menus open); focus kept on a pressed control or moved to what the action produced,
// never left on the page body, also where the control stays disabled once its action is done (Stop all bots, Pause
// all and Close all cycles on Risk & safety, Close all on the positions page) and where an action takes 3 s; the
// "More" menu announced as a menu, with its arrow keys; the locked screen's password field; the document's
// language; a working secondary button drawn unlike a disabled one.
//   node focus.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { drawn, pageSteps, runPageTest, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'nina@example.com', password: 'correct horse', name: 'Nina Berg' };
const { url, bridgeScript, context, stopAll } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  makerLines: ['btc-macro {"price":65000,"trend":"up","market_phase":"markup"}', 'history-walk 3600000 800 7'],
  pricesLines: ['price futures BTCUSDT 65000', 'price spot BTCUSDT 65000', 'rules BTCUSDT 0.001 0.001 0.1 1000 5'],
});

const watched = await watchedPage(context, bridgeScript);
const { page, problems } = watched;

/**
 * The controls under `scope` that, focused from the keyboard, draw no ring: neither a box shadow ring of at least
 * 2 px around them nor an outline of at least 2 px. Each shown, enabled control is focused in turn.
 */
function ringless(scope) {
  return page.evaluate((s) => {
    const ring = (shadow) =>
      shadow
        .split(/,(?![^(]*\))/)
        .map((x) => x.trim())
        .some((x) => {
          const m = /^(rgba?\([^)]*\)) (-?[\d.]+)px (-?[\d.]+)px ([\d.]+)px ([\d.]+)px$/.exec(x);
          return m && m[2] === '0' && m[3] === '0' && Number(m[5]) >= 2 && !/,\s*0\)$/.test(m[1]);
        });
    const sel = 'button, a[href], input:not([type=hidden]), select, textarea, [tabindex="0"]';
    const out = [];
    for (const el of document.querySelector(s).querySelectorAll(sel)) {
      if (el.disabled || el.getClientRects().length === 0 || el.closest('[inert], [aria-hidden="true"]')) continue;
      if (el.classList.contains('vq-page__center')) continue;
      el.focus({ preventScroll: true });
      if (document.activeElement !== el) continue;
      const cs = getComputedStyle(el);
      const outline = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2;
      if (!el.matches(':focus-visible') || !(outline || ring(cs.boxShadow)))
        out.push(`${el.tagName.toLowerCase()}.${el.className} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 40)}" ${cs.boxShadow}`);
    }
    return out;
  }, scope);
}

/** What holds focus: "body" when nothing does. */
const focused = () =>
  page.evaluate(() => {
    const a = document.activeElement;
    return !a || a === document.body ? 'body' : `${a.tagName.toLowerCase()} ${(a.textContent || a.getAttribute('aria-label') || a.getAttribute('type') || '').trim().slice(0, 60)}`;
  });

async function steps() {
  const { invoke, visit, shoot } = pageSteps(page, problems, artefacts);
  const noRinglessIn = async (scope, where) => assert.deepEqual(await ringless(scope), [], `${where}: every control draws its focus ring`);
  /** Presses the button of that text with the keyboard, as a keyboard user does. */
  const press = async (locator) => {
    await locator.focus();
    await page.keyboard.press('Enter');
  };
  /** After an action: focus not on the body, and (with `on`) on what it names. */
  const settled = async (what, on) => {
    await page.waitForTimeout(300);
    const f = await focused();
    assert.notEqual(f, 'body', `${what}: focus left on the page body`);
    if (on) assert.match(f, on, `${what}: focus on ${on}`);
  };

  await page.goto(url);
  await page.waitForSelector('.vq-login');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.keyboard.press('Tab');
  await noRinglessIn('body', 'sign-in form');

  // Sign in failing: focus stays on the button, enabled again with the error shown.
  await page.fill('input[type=email]', account.email);
  await page.fill('input[type=password]', 'wrong password');
  const signIn = page.locator('.vq-login button[type=submit]');
  await press(signIn);
  await page.locator('.vq-login__error').waitFor();
  await settled('sign in failing', /^button Sign in$/);

  // Signed in, the vault made: focus goes to the heading of what follows.
  await page.fill('input[type=password]', account.password);
  await press(signIn);
  await page.waitForSelector('.vq-vaultlock');
  await settled('signed in');
  for (const f of await page.$$('.vq-vaultlock input[type=password]')) await f.fill('vault password 1');
  await noRinglessIn('body', 'vault form');
  await press(page.locator('.vq-vaultlock button[type=submit]'));
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  await settled('vault made');

  // The dashboard and the new DCA bot page, with its Paper/Live switch.
  await noRinglessIn('.vq-shell', 'dashboard');
  await visit('#/bots/dca/new', 'New DCA bot');
  await page.locator('.vq-sform').waitFor();
  await page.keyboard.press('Shift');
  await noRinglessIn('.vq-shell', 'new DCA bot');
  const create = page.locator('.vq-header button:not(.vq-pageactions__measure *)', { hasText: /^Create bot$/ });
  await page.waitForFunction(() => [...document.querySelectorAll('.vq-header button')].some((b) => b.textContent === 'Create bot' && !b.disabled), null, { timeout: 30_000 });
  await press(create);
  await page.waitForFunction(() => /^#\/bots\/(?!dca|grid|new)[^/?]+$/.test(window.location.hash), null, { timeout: 30_000 });
  const id = page.url().split('#/bots/')[1];

  // The bot page: Start, then Pause through its dialog (rings drawn in the dialog); focus never on the body.
  const title = await page.evaluate(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent);
  await visit(`#/bots/${id}`, title);
  const header = (name) => page.locator('.vq-header button:not(.vq-pageactions__measure *)', { hasText: name });
  await header(/^Start/).waitFor();
  await press(header(/^Start/));
  const dialog = page.locator('.vq-dialog__box');
  await dialog.waitFor();
  await page.keyboard.press('Shift');
  await noRinglessIn('.vq-dialog__box', 'Start dialog');
  await press(dialog.locator('.vq-dialog__confirm'));
  const pause = header(/^Pause$/);
  await pause.waitFor({ timeout: 30_000 });
  await settled('Start');
  // A working secondary button is not drawn as a disabled one, at rest and with the pointer on it: its fill and
  // its text both differ from a disabled twin's.
  const look = () =>
    pause.evaluate((b) => {
      const probe = b.cloneNode(true);
      probe.disabled = true;
      b.parentElement.append(probe);
      const seen = (el) => {
        const cs = getComputedStyle(el);
        return { fill: cs.backgroundColor, text: `${cs.color} ${cs.opacity}` };
      };
      const r = { working: seen(b), disabled: seen(probe) };
      probe.remove();
      return r;
    });
  for (const pointer of ['away', 'on']) {
    if (pointer === 'on') await pause.hover();
    await drawn(page, '.vq-header');
    const { working, disabled } = await look();
    const seen = `pointer ${pointer}: ${JSON.stringify({ working, disabled })}`;
    assert.notEqual(working.fill, disabled.fill, `Pause filled as a disabled button, ${seen}`);
    assert.notEqual(working.text, disabled.text, `Pause lettered as a disabled button, ${seen}`);
  }
  await page.mouse.move(0, 0);
  await press(pause);
  await dialog.waitFor();
  await page.keyboard.press('Shift');
  await noRinglessIn('.vq-dialog__box', 'Pause dialog');
  await shoot('pause-dialog');
  await press(dialog.locator('.vq-dialog__confirm'));
  await header(/^Start/).waitFor({ timeout: 30_000 });
  await settled('Pause');

  // Risk & safety with the DCA bot running again (it opens a cycle on its first one-minute bar after the start) and
  // the paper signal bot running.
  await invoke('strategy_start', { id });
  await invoke('bot_configure', { config: await invoke('bot_default_config', { kind: 'futures', exchangeId: 'binance' }) });
  await invoke('bot_start', { kind: 'futures' });
  await visit('#/risk', 'Risk & safety');
  const button = (name) => page.getByRole('button', { name, exact: true });
  const enabled = (name) => button(name).and(page.locator(':enabled')).waitFor({ timeout: 150_000 });
  // A check that takes 3 s and enables its button again: focus waits on the button.
  await enabled('Check now');
  const slow = async (route) => {
    if ((route.request().postData() ?? '').includes('"live_preflight"')) await new Promise((r) => setTimeout(r, 3000));
    await route.fallback();
  };
  await page.route('**/__bridge/invoke', slow);
  await press(button('Check now'));
  await page.locator('button[aria-busy="true"]', { hasText: 'Checking…' }).waitFor();
  await enabled('Check now');
  await settled('a 3 s check', /^button Check now$/);
  await page.unroute('**/__bridge/invoke', slow);
  // Actions whose control stays disabled once they are done: focus goes on to the message the action produced,
  // else to the page title. Pause all, then Close all cycles ("CLOSE" typed), each through its dialog.
  await enabled('Close all DCA and Grid cycles (1)');
  await press(button('Pause all DCA and Grid bots (1)'));
  await dialog.waitFor();
  await press(dialog.locator('.vq-dialog__confirm'));
  await button('Pause all DCA and Grid bots (0)').waitFor({ timeout: 30_000 });
  await settled('Pause all', /^p Paused: 1$/);
  await press(button('Close all DCA and Grid cycles (1)'));
  await dialog.waitFor();
  await page.keyboard.type('CLOSE');
  await page.keyboard.press('Enter');
  await button('Close all DCA and Grid cycles (0)').waitFor({ timeout: 30_000 });
  await settled('Close all cycles', /^p Closed: 1/);
  // Stop all bots, no message: the page title.
  await press(button('Stop all bots (1 running)'));
  await button('Stop all bots (0 running)').waitFor({ timeout: 30_000 });
  await settled('Stop all bots', /^h1 Risk & safety$/);
  // Close all on the positions page, the signal bot running again ("CLOSE" typed).
  await invoke('bot_start', { kind: 'futures' });
  await visit('#/positions', 'Positions & orders');
  const closeAll = page.locator('.vq-shell__main .vq-btn', { hasText: /^Close all \(\d+\)$/ });
  await closeAll.and(page.locator(':enabled')).waitFor({ timeout: 30_000 });
  await press(closeAll);
  await dialog.waitFor();
  await page.keyboard.type('CLOSE');
  await page.keyboard.press('Enter');
  await page.getByText(/^Closed: \d+ · not closed: 0$/).waitFor({ timeout: 30_000 });
  await closeAll.and(page.locator(':disabled')).waitFor({ timeout: 30_000 });
  await settled('Close all', /^span Closed: \d+ · not closed: 0$/);
  await visit(`#/bots/${id}`, title);

  // The "More" menu, at a width that folds the header's actions into it: Up and Down wrap, Home and End, the
  // focused entry drawn as a hovered one, with its ring.
  await page.setViewportSize({ width: 780, height: 800 });
  const more = page.locator('.vq-header .vq-more > button[aria-label="More"]');
  await more.waitFor();
  assert.equal(await more.getAttribute('aria-haspopup'), 'menu', 'the More button says it opens a menu');
  await drawn(page, '.vq-header');
  await press(more);
  const items = page.locator('.vq-more__pop [role=menuitem]:not([disabled])');
  await items.first().waitFor();
  const n = await items.count();
  assert.ok(n >= 2, 'the menu has entries');
  const at = () => page.evaluate(() => [...document.querySelectorAll('.vq-more__pop [role=menuitem]:not([disabled])')].indexOf(document.activeElement));
  await page.waitForFunction(() => document.activeElement?.closest('.vq-more__pop'));
  assert.equal(await at(), 0, `focus on opening: ${await focused()}`);
  await page.keyboard.press('ArrowUp');
  assert.equal(await at(), n - 1, 'Up from the first entry wraps to the last');
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 0, 'Down from the last entry wraps to the first');
  await page.keyboard.press('End');
  assert.equal(await at(), n - 1);
  await page.keyboard.press('Home');
  assert.equal(await at(), 0);
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 1);
  await drawn(page, '.vq-more__pop');
  const fills = await items.nth(1).evaluate((el) => {
    const focusedFill = getComputedStyle(el).backgroundColor;
    const probe = document.createElement('div');
    probe.style.background = 'var(--surface-2)';
    document.body.append(probe);
    const hoverFill = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return { focusedFill, hoverFill };
  });
  assert.equal(fills.focusedFill, fills.hoverFill, 'the focused entry is drawn as hovered');
  await noRinglessIn('.vq-more__pop', 'More menu');
  await shoot('more-menu');
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1280, height: 800 });

  // The locked screen focuses its password field.
  await invoke('vault_lock');
  await page.reload();
  await page.waitForSelector('.vq-vaultlock');
  await page.waitForFunction(() => document.activeElement?.matches('.vq-vaultlock input[type=password]'));

  // The document's language follows the interface language, pt-PT reading the Brazilian texts.
  for (const [stored, lang] of [['ru', 'ru'], ['pt-PT', 'pt-BR'], ['tr', 'tr']]) {
    await page.evaluate((s) => localStorage.setItem('velmora-lang', s), stored);
    await page.reload();
    await page.waitForSelector('.vq-vaultlock, .vq-login');
    assert.equal(await page.evaluate(() => document.documentElement.lang), lang, `${stored}: <html lang>`);
  }
  console.log(`screenshots in ${artefacts}`);
}

await runPageTest(stopAll, watched, artefacts, steps);
