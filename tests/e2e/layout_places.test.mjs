// The places a trader's walk found cut or drawn over, in English, Russian and Turkish at 1280, 1440 and 1920 px:
// the dashboard's bot facts, the history page's breakdown tables and chart, the guide's code names, the backtest
// report's equity line, the bot page with its confirmation dialogs and "More" menu, the live-bots chip's popover
// (no tooltip over its title), the positions page's close-all dialog; and the New DCA bot and New grid bot forms
// at 200 % zoom (1280 × 800 at 200 %: 640 × 400 CSS pixels). Checks: layoutFaults and overlapFaults on each, with
// zoomFaults at the zoom (layout_checks.mjs). Every fault found is listed before the test fails.
//   node layout_places.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <velmora-fake-openrouter>
//        <briefing fixtures> <artefact dir>
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { runPageTest } from './harness.mjs';
import { layoutFaults, overlapFaults, zoomFaults } from './layout_checks.mjs';
import { faultLines, frames, menuFaults, openRoute, useLanguage } from './layout_tour.mjs';
import { seedRoutes, startRouteWorld } from './route_world.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const world = await startRouteWorld({ devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures });
const { page, problems } = world.watched;
const languages = [
  ['en', null],
  ['ru', ','],
  ['tr', ','],
];
const sizes = [1280, 1440, 1920];
const places = ['dashboard', 'history', 'guide', 'backtestReport', 'botDetail', 'positions'];
const zoomed = ['dcaNew', 'gridNew'];
const i18nDir = join(dirname(world.routeFile), '../i18n');
const table = (lang) => JSON.parse(readFileSync(join(i18nDir, `${lang}.json`), 'utf8'));

/** A button's whole text from its table text, any value in place of a placeholder. */
const whole = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{\\\{\w+\\\}\\\}/g, '.+')}$`);

/** Opens a dialog by the button of that text, checks it and closes it with Escape. */
async function dialogFaults(lang, label) {
  const button = page.locator('.vq-shell button', { hasText: whole(label) }).filter({ visible: true }).first();
  assert.ok(await button.count(), `${lang}: no button "${label}"`);
  await button.click();
  await page.waitForSelector('.vq-dialog__box');
  await frames(page);
  const faults = [...(await page.evaluate(layoutFaults, [lang, languages.find(([l]) => l === lang)[1]])), ...(await page.evaluate(overlapFaults))];
  await page.keyboard.press('Escape');
  await page.waitForSelector('.vq-dialog__box', { state: 'detached' });
  return faults;
}

/** Opens the live-bots chip's popover with the pointer resting on the chip: no tooltip may cover it. */
async function liveChipFaults() {
  const chip = page.locator('.vq-header__scope').first();
  if (!(await chip.isVisible())) return [];
  await chip.hover();
  await chip.click();
  await page.waitForSelector('.vq-liverun__menu');
  await page.waitForTimeout(700); // past the tooltip's delay
  const faults = await page.evaluate(overlapFaults);
  await chip.click();
  await page.waitForSelector('.vq-liverun__menu', { state: 'detached' });
  return faults;
}

async function steps() {
  const started = Date.now();
  const routes = await seedRoutes(world, artefacts, { rich: true });
  // a closed trade for the history page's breakdown tables and chart, when the signal bot took the signal
  await page.evaluate(async () => {
    const { openPositions } = await window.__velmora.invoke('bot_status');
    const held = openPositions.find((p) => p.botKind === 'futures');
    if (held) await window.__velmora.invoke('bot_close_position', { signalId: held.signalId, kind: 'futures' });
  });
  const address = (id) => routes.find((r) => r[0] === id)[1];
  const found = [];
  const note = (lang, width, route, faults) => faults.forEach((f) => found.push({ lang, width, route, ...f }));
  for (const [lang, decimal] of languages) {
    const texts = table(lang);
    await useLanguage(page, lang);
    for (const id of places) {
      await openRoute(page, id, address(id));
      for (const width of sizes) {
        await page.setViewportSize({ width, height: Math.round(width * 0.5625) });
        await frames(page);
        note(lang, width, id, [...(await page.evaluate(layoutFaults, [lang, decimal])), ...(await page.evaluate(overlapFaults)), ...(await menuFaults(page))]);
        if (id === 'botDetail') {
          note(lang, width, id, await dialogFaults(lang, texts.strategy.actions.stop));
          note(lang, width, id, await liveChipFaults());
        }
        if (id === 'positions') note(lang, width, id, await dialogFaults(lang, texts.positions.closeAllPaper.button));
        await page.screenshot({ path: join(artefacts, `${lang}-${width}-${id}.png`) });
      }
      assert.deepEqual(problems, [], `${lang} ${id}: console errors`);
    }
    for (const id of zoomed) {
      await page.setViewportSize({ width: 1280, height: 800 });
      await openRoute(page, id, address(id));
      await page.setViewportSize({ width: 640, height: 400 });
      await frames(page);
      note(lang, '200%', id, [...(await page.evaluate(layoutFaults, [lang, decimal])), ...(await page.evaluate(zoomFaults))]);
      await page.screenshot({ path: join(artefacts, `${lang}-200pc-${id}.png`), fullPage: true });
      assert.deepEqual(problems, [], `${lang} ${id}: console errors`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  }
  writeFileSync(join(artefacts, 'faults.json'), JSON.stringify(found, null, 1));
  const lines = faultLines(found);
  console.log(`${places.length} places and ${zoomed.length} zoomed forms × ${languages.length} languages in ${Math.round((Date.now() - started) / 1000)} s; screenshots in ${artefacts}`);
  assert.deepEqual(lines, [], `${found.length} layout faults`);
}

await runPageTest(world.stopAll, world.watched, artefacts, steps);
