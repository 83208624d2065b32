// The steps of the layout tours, shared by the layout tests: settling after a resize, opening a route, choosing the
// language, and the header's "More" menus opening at their trigger.
import { settle } from './route_world.mjs';

/**
 * The layout after a resize, once what measures it has drawn again: three frames, then every drawn table has
 * folded for the width it now has (a table notes the width it last folded for; it folds within that render).
 */
export async function frames(page) {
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
export async function menuFaults(page) {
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

/** Opens a route of the tour and waits for its fresh title and its settled sections. */
export async function openRoute(page, id, hash) {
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
export async function useLanguage(page, lang) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate((l) => localStorage.setItem('velmora-lang', l), lang);
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
}

/** One line per fault, with the languages, widths and routes it was seen in. */
export function faultLines(found) {
  const byFault = new Map();
  for (const f of found) {
    const key = `${f.kind} ${JSON.stringify(f.text)} at ${f.where}`;
    const seen = byFault.get(key) ?? { lang: new Set(), width: new Set(), route: new Set() };
    seen.lang.add(f.lang);
    seen.width.add(f.width);
    seen.route.add(f.route);
    byFault.set(key, seen);
  }
  return [...byFault].map(([k, s]) => `${k} [${[...s.lang]}] [${[...s.width]}] [${[...s.route]}]`);
}
