// Every route (and the bot page's and settings page's tabs) as a trader sees it, in English, Russian and Hindi, at 1280 × 800, 1440 × 900 and 1920 × 1080, with
// seeded data (a paper signal bot holding a position, DCA and grid bots with their cycles and orders, a backtest
// run): no text cut at the edge of its box, no word or number wrapped inside, no control under the shared sizes,
// no menu entry that is not a menu item, numbers in the language's marks, and the page's "More" menu opening at
// its trigger (layout_checks.mjs); the dashboard's bot counts on one line from 1440 px up; the Risk page in Turkish
// at 1440 × 900 too. Every fault found is listed before the test fails. One screenshot per route, language and
// width stays as an artefact.
//   node layout.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <velmora-fake-openrouter>
//        <briefing fixtures> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { runPageTest } from './harness.mjs';
import { layoutFaults } from './layout_checks.mjs';
import { faultLines, frames, menuFaults, openRoute, useLanguage } from './layout_tour.mjs';
import { seedRoutes, startRouteWorld } from './route_world.mjs';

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

/** The dashboard's bot counts, each on one line from 1440 px up (its cards have room for them there). */
const countFaults = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('.vq-dashbots dd')]
      .filter((dd) => {
        const range = document.createRange();
        range.selectNodeContents(dd);
        return new Set([...range.getClientRects()].filter((r) => r.width > 0.5).map((r) => Math.round(r.top))).size > 1;
      })
      .map((dd) => ({ kind: 'broken', text: `count on two lines: ${dd.textContent}`, where: 'dl.vq-dashbots > dd' })),
  );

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
    await useLanguage(page, lang);
    for (const [id, hash] of tours) {
      await openRoute(page, id, hash);
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        await frames(page);
        const faults = [...(await page.evaluate(layoutFaults, [lang, decimal])), ...(await menuFaults(page))];
        if (keptRoutes.includes(id) && keptWidths.includes(width)) faults.push(...(await keptFaults(creating(lang))));
        if (id === 'dashboard' && width >= 1440) faults.push(...(await countFaults()));
        for (const f of faults) found.push({ lang, width, route: id, ...f });
        await page.screenshot({ path: join(artefacts, `${lang}-${width}-${id}.png`) });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.deepEqual(problems, [], `${lang} ${id}: console errors`);
    }
  }
  // the creating actions in the other languages too, whose words are longer or shorter
  for (const lang of allLanguages.filter((l) => !languages.some(([x]) => x === l))) {
    await useLanguage(page, lang);
    for (const [id, hash] of tours.filter(([x]) => keptRoutes.includes(x))) {
      await openRoute(page, id, hash);
      for (const [width, height] of sizes.filter(([w]) => keptWidths.includes(w))) {
        await page.setViewportSize({ width, height });
        await frames(page);
        for (const f of await keptFaults(creating(lang))) found.push({ lang, width, route: id, ...f });
        await page.screenshot({ path: join(artefacts, `${lang}-${width}-${id}.png`) });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.deepEqual(problems, [], `${lang} ${id}: console errors`);
    }
  }
  // the Risk page in Turkish, whose texts put the percent sign before a signed figure ("−%2")
  await useLanguage(page, 'tr');
  await openRoute(page, 'risk', tours.find(([x]) => x === 'risk')[1]);
  await page.setViewportSize({ width: 1440, height: 900 });
  await frames(page);
  for (const f of await page.evaluate(layoutFaults, ['tr', ','])) found.push({ lang: 'tr', width: 1440, route: 'risk', ...f });
  await page.screenshot({ path: join(artefacts, 'tr-1440-risk.png') });
  assert.deepEqual(problems, [], 'tr risk: console errors');
  writeFileSync(join(artefacts, 'faults.json'), JSON.stringify(found, null, 1));
  const lines = faultLines(found);
  console.log(`${tours.length} routes and tabs × ${languages.length} languages × ${sizes.length} sizes in ${Math.round((Date.now() - started) / 1000)} s; screenshots in ${artefacts}`);
  assert.deepEqual(lines, [], `${found.length} layout faults`);
}

await runPageTest(world.stopAll, world.watched, artefacts, steps);
