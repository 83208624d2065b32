// Every translation table in the built front end, through velmora-devhost against the real back end and the fakes:
// for each language a new browser context whose locale is that language (the first start picks it up), the start
// gate, then the dashboard, signal bots, positions, history, risk and settings routes with no visible bare
// translation key, no console error and no content-security-policy violation; the language survives a reload; the
// General tab's number preview follows the locale. pt-PT reads the pt-BR texts. Screenshots of the gate and of the
// dashboard in light and dark per language stay as artefacts. Passes with any set of tables, English alone included.
//   node languages.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <i18n dir> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { browserOptions, drawn, pageSteps, reportFailure, runTest, signInWithNewVault, startWorld, watchPolicy } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, i18nDir, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };

const flatten = (tree, prefix = '', out = new Map()) => {
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === 'string') out.set(prefix + k, v);
    else flatten(v, `${prefix}${k}.`, out);
  }
  return out;
};
const trees = Object.fromEntries(
  readdirSync(i18nDir).filter((f) => f.endsWith('.json')).map((f) => [f.slice(0, -5), JSON.parse(readFileSync(join(i18nDir, f), 'utf8'))]),
);
const tables = Object.fromEntries(Object.entries(trees).map(([c, t]) => [c, flatten(t)]));
const codes = ['en', ...Object.keys(tables).filter((c) => c !== 'en').sort()];
const namespaces = Object.keys(trees.en);
/** The text the page should show: the language's own table, pt-* through pt-BR, then English. */
const text = (lang, key) => {
  const chain = [lang, ...(lang.startsWith('pt') ? ['pt-BR'] : []), 'en'];
  for (const c of chain) if (tables[c]?.has(key)) return tables[c].get(key);
  throw new Error(`no text for ${key}`);
};
const routes = [
  ['#/dashboard', 'nav.dashboard'],
  ['#/bots/signal', 'nav.signalBots'],
  ['#/positions', 'nav.positions'],
  ['#/history', 'nav.history'],
  ['#/risk', 'nav.risk'],
  ['#/settings', 'nav.settings'],
];

const world = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  pricesLines: ['price futures BTCUSDT 100', 'price spot BTCUSDT 100'],
});
const browser = await chromium.launch(browserOptions);
const stopAll = async () => {
  await browser.close();
  return world.stopAll();
};

/** Visible texts, placeholders and labels that are a translation key as written. */
const bareKeys = (page) =>
  page.evaluate((ns) => {
    const key = new RegExp(`^(${ns.join('|')})\\.[A-Za-z0-9_.]*[A-Za-z0-9_]$`);
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n.textContent.trim();
      if (key.test(t) && n.parentElement?.getClientRects().length) found.push(t);
    }
    for (const el of document.querySelectorAll('[placeholder], [aria-label], [title]'))
      for (const a of ['placeholder', 'aria-label', 'title']) if (key.test(el.getAttribute(a) ?? '')) found.push(el.getAttribute(a));
    return found;
  }, namespaces);

async function runLanguage(lang, first) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: lang });
  await context.addInitScript({ content: watchPolicy });
  await context.addInitScript({ content: world.bridgeScript });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(`${lang}: ${m.text()}`));
  const { invoke, visit, shoot } = pageSteps(page, problems, artefacts);
  const clean = async (where) => {
    assert.deepEqual(await bareKeys(page), [], `${lang} ${where}: bare keys`);
    assert.deepEqual(await page.evaluate(() => window.__violations), [], `${lang} ${where}: policy violations`);
    assert.deepEqual(problems, [], `${lang} ${where}: console errors`);
  };
  try {
    await page.goto(world.url);
    if (first) {
      await page.waitForSelector('.vq-login');
      assert.equal(await page.textContent('.vq-login__title'), text(lang, 'membership.signInTitle'));
      await drawn(page, '.vq-login'); // the form's entrance
      await clean('gate');
      await shoot(`${lang}-gate`);
      // The menu offers the languages that have a table.
      await page.click('.vq-lang__trigger');
      const offered = await page.$$eval('.vq-lang__menu [role=option]', (xs) => xs.map((x) => x.getAttribute('lang')));
      assert.deepEqual([...offered].sort(), [...codes].sort());
      await page.click('.vq-lang__trigger');
      await signInWithNewVault(page, account);
    } else {
      // Signed in already: the gate is the unlock form.
      await page.waitForSelector('.vq-shell .vq-pagehead__title', { state: 'attached' });
      await invoke('vault_lock');
      await page.reload();
      await page.waitForSelector('.vq-vaultlock');
      assert.equal(await page.textContent('.vq-vaultlock__title'), text(lang, 'vault.unlockTitle'));
      await drawn(page, '.vq-vaultlock');
      await clean('gate');
      await shoot(`${lang}-gate`);
      await page.fill('.vq-vaultlock input[type=password]', 'vault password 1');
      await page.click('.vq-vaultlock button[type=submit]');
    }
    await page.waitForSelector('.vq-shell .vq-pagehead__title', { state: 'attached' });
    for (const [hash, titleKey] of routes) {
      await visit(hash, text(lang, titleKey));
      await drawn(page, '.vq-shell__main', { loaded: true }); // the first reads answer
      await clean(hash);
      if (hash === '#/dashboard') await shoot(`${lang}-dashboard-light`);
    }

    // The General tab's number preview in the locale of the language shown.
    const number = await page.textContent('.vq-facts__row dd');
    const resolved = tables[lang] ? lang : lang.startsWith('pt') && tables['pt-BR'] ? 'pt-BR' : 'en';
    const expected = { en: '1,234,567.89', ru: '1\u00a0234\u00a0567,89', 'pt-BR': '1.234.567,89' }[resolved];
    if (expected) assert.equal(number, expected, `${lang}: number preview`);

    // Chosen once, kept: a reload in the dark theme shows the same language.
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora-lang')), lang);
    await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
    await visit('#/dashboard', text(lang, 'nav.dashboard'));
    await page.reload();
    await page.waitForFunction((t) => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === t, text(lang, 'nav.dashboard'));
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await drawn(page, '.vq-shell__main', { loaded: true });
    await clean('dashboard after reload');
    await shoot(`${lang}-dashboard-dark`);

  } catch (e) {
    await reportFailure(page, problems, artefacts);
    throw e;
  } finally {
    await context.close();
  }
}

await runTest(stopAll, async () => {
  const started = Date.now();
  for (const [i, lang] of [...codes, 'pt-PT'].entries()) await runLanguage(lang, i === 0);
  console.log(`${codes.length} tables (${codes.join(', ')}) and pt-PT in ${Math.round((Date.now() - started) / 1000)} s; screenshots in ${artefacts}`);
});
