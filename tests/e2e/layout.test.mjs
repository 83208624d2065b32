// Every route (and the bot page's and settings page's tabs) as a trader sees it, in English, Russian and Hindi, at 1280 × 800, 1440 × 900 and 1920 × 1080, with
// seeded data (a paper signal bot holding a position, DCA and grid bots with their cycles and orders, a backtest
// run): no text cut at the edge of its box, no word or number wrapped inside, no control under the shared sizes,
// no menu entry that is not a menu item, numbers in the language's marks, and the page's "More" menu opening at
// its trigger (layout_checks.mjs). Every fault found is listed before the test fails. One screenshot per route,
// language and width stays as an artefact.
//   node layout.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <velmora-fake-openrouter>
//        <briefing fixtures> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { runPageTest } from './harness.mjs';
import { layoutFaults } from './layout_checks.mjs';
import { seedRoutes, settle, startRouteWorld } from './route_world.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const world = await startRouteWorld({ devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures });
const { page, problems } = world.watched;
const languages = [
  ['en', null],
  ['ru', ','],
  ['hi', '.lakh'],
];
const sizes = [
  [1280, 800],
  [1440, 900],
  [1920, 1080],
];
// the creating actions of the new-bot pages, in every language of the translation tables beside the route table
const i18nDir = join(dirname(world.routeFile), '../i18n');
const allLanguages = ['en', 'ru', 'hi', 'es', 'id', 'pt-BR', 'tr', 'vi'];
const creating = (lang) => {
  const form = JSON.parse(readFileSync(join(i18nDir, `${lang}.json`), 'utf8')).strategy.form;
  return [form.createAndStart, form.create];
};
const keptRoutes = ['dcaNew', 'gridNew'];
const keptWidths = [1280, 1440];

/**
 * The layout after a resize, once what measures it has drawn again: three frames, then every drawn table has
 * folded for the width it now has (a table notes the width it last folded for; it folds within that render).
 */
async function frames() {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
  // (the width is empty until the first measure); with `list`, the tables that have not: names and widths
  const unfolded = (list) => {
    const late = [...document.querySelectorAll('.vq-dt[data-width]')]
      .filter((t) => t.getClientRects().length && t.dataset.width !== String(Math.round(t.clientWidth)))
      .map((t) => `${t.querySelector('table')?.getAttribute('aria-label')}: folded for ${t.dataset.width}, now ${t.clientWidth} wide`);
    return list ? late : late.length === 0;
  };
  try {
    await page.waitForFunction(unfolded, false, { polling: 'raf', timeout: 20_000 });
  } catch (e) {
    throw new Error(`tables not folded for their width: ${(await page.evaluate(unfolded, true)).join('; ')}`, { cause: e });
  }
}

/** The page's "More" menus in the header: each opens below its trigger, right-aligned with it, inside the window. */
async function menuFaults() {
  const faults = [];
  const triggers = await page.$$('.vq-header .vq-more > .vq-iconbtn');
  for (const t of triggers) {
    if (!(await t.isVisible())) continue;
    await t.click();
    await page.waitForSelector('.vq-more__pop');
    faults.push(
      ...(await page.evaluate(() => {
        const pop = document.querySelector('.vq-more__pop');
        const trigger = pop.parentElement.querySelector('.vq-iconbtn').getBoundingClientRect();
        const r = pop.getBoundingClientRect();
        const out = [];
        if (Math.abs(r.top - trigger.bottom - 6) > 2 || Math.abs(r.right - trigger.right) > 2 || r.left < 0 || r.right > window.innerWidth)
          out.push({ kind: 'menu', text: `opens at ${Math.round(r.left)},${Math.round(r.top)} for a trigger at ${Math.round(trigger.left)},${Math.round(trigger.bottom)}`, where: 'header .vq-more' });
        return out;
      })),
    );
    await page.keyboard.press('Escape');
    await page.waitForSelector('.vq-more__pop', { state: 'detached' });
  }
  return faults;
}

/** The given actions stand in the header, clear of its global area, not in the "More" menu; the title is whole. */
async function keptFaults(labels) {
  // the page offers them once its form is loaded (the measuring copy holds every action, inline or folded)
  await page.waitForFunction(
    (ls) => ls.every((l) => [...document.querySelectorAll('.vq-header .vq-pageactions__measure .vq-btn')].some((b) => b.textContent === l)),
    labels,
    { timeout: 20_000 },
  );
  return page.evaluate((labels) => {
    const header = document.querySelector('.vq-header');
    const global = header.querySelector('.vq-header__global').getBoundingClientRect();
    const inline = [...header.querySelectorAll('.vq-pageactions .vq-btn')].filter((b) => !b.closest('.vq-pageactions__measure, .vq-more__pop') && b.getClientRects().length);
    const out = [];
    for (const label of labels) {
      const b = inline.find((x) => x.textContent === label);
      if (!b) out.push({ kind: 'fold', text: `${label}: in the "More" menu`, where: 'header .vq-pageactions' });
      else if (b.getBoundingClientRect().right > global.left) out.push({ kind: 'fold', text: `${label}: under the global area`, where: 'header .vq-pageactions' });
    }
    const title = header.querySelector('.vq-pagehead__title');
    if (title.scrollWidth > title.clientWidth + 1) out.push({ kind: 'fold', text: `title cut: ${title.textContent}`, where: 'header .vq-pagehead__title' });
    return out;
  }, labels);
}

/** Opens a route of the tour and waits for its fresh title and its settled sections. */
async function openRoute(id, hash) {
  // a new path mounts a fresh page with a fresh title; a new query on the same path keeps it
  await page.evaluate((h) => {
    const path = (x) => x.split('?')[0];
    window.__oldTitle = path(window.location.hash) === path(h) ? null : document.querySelector('.vq-shell .vq-pagehead__title');
    window.location.hash = h;
  }, hash);
  await page.waitForFunction((h) => {
    const t = document.querySelector('.vq-shell .vq-pagehead__title');
    const at = h === '#/accounts' || window.location.hash.split('?')[0] === h.split('?')[0];
    return at && t && t !== window.__oldTitle && t.textContent;
  }, hash);
  if (id === 'accounts') await page.waitForFunction(() => window.location.hash === '#/settings?tab=keys');
  await settle(page, id);
}

/** Reloads the page in a language (the stored choice, applied before the first drawing). */
async function useLanguage(lang) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate((l) => localStorage.setItem('velmora-lang', l), lang);
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
}

async function steps() {
  const started = Date.now();
  const routes = await seedRoutes(world, artefacts, { rich: true });
  // besides the routes, the bot page's tables and the settings tabs with switches and cards
  const bot = routes.find((r) => r[0] === 'botDetail')[1];
  const tours = [
    ...routes,
    ['botCycles', `${bot}?tab=cycles`],
    ['botOrders', `${bot}?tab=orders`],
    ['settingsNotifications', '#/settings?tab=notifications'],
    ['settingsTradingView', '#/settings?tab=tradingview'],
    ['settingsAbout', '#/settings?tab=about'],
  ];
  const found = [];
  for (const [lang, decimal] of languages) {
    await useLanguage(lang);
    for (const [id, hash] of tours) {
      await openRoute(id, hash);
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        await frames();
        const faults = [...(await page.evaluate(layoutFaults, [lang, decimal])), ...(await menuFaults())];
        if (keptRoutes.includes(id) && keptWidths.includes(width)) faults.push(...(await keptFaults(creating(lang))));
        for (const f of faults) found.push({ lang, width, route: id, ...f });
        await page.screenshot({ path: join(artefacts, `${lang}-${width}-${id}.png`) });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.deepEqual(problems, [], `${lang} ${id}: console errors`);
    }
  }
  // the creating actions in the other languages too, whose words are longer or shorter
  for (const lang of allLanguages.filter((l) => !languages.some(([x]) => x === l))) {
    await useLanguage(lang);
    for (const [id, hash] of tours.filter(([x]) => keptRoutes.includes(x))) {
      await openRoute(id, hash);
      for (const [width, height] of sizes.filter(([w]) => keptWidths.includes(w))) {
        await page.setViewportSize({ width, height });
        await frames();
        for (const f of await keptFaults(creating(lang))) found.push({ lang, width, route: id, ...f });
        await page.screenshot({ path: join(artefacts, `${lang}-${width}-${id}.png`) });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.deepEqual(problems, [], `${lang} ${id}: console errors`);
    }
  }
  writeFileSync(join(artefacts, 'faults.json'), JSON.stringify(found, null, 1));
  // one line per fault, with the languages, widths and routes it was seen in
  const byFault = new Map();
  for (const f of found) {
    const key = `${f.kind} ${JSON.stringify(f.text)} at ${f.where}`;
    const seen = byFault.get(key) ?? { lang: new Set(), width: new Set(), route: new Set() };
    seen.lang.add(f.lang);
    seen.width.add(f.width);
    seen.route.add(f.route);
    byFault.set(key, seen);
  }
  const lines = [...byFault].map(([k, s]) => `${k} [${[...s.lang]}] [${[...s.width]}] [${[...s.route]}]`);
  console.log(`${tours.length} routes and tabs × ${languages.length} languages × ${sizes.length} sizes in ${Math.round((Date.now() - started) / 1000)} s; screenshots in ${artefacts}`);
  assert.deepEqual(lines, [], `${found.length} layout faults`);
}

await runPageTest(world.stopAll, world.watched, artefacts, steps);
