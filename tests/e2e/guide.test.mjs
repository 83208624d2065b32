// The Guide and FAQ pages through velmora-devhost against the real back end: "/guide?s=real-money" opens at that
// section in English and Turkish, pt-BR shows the English guide with its note, "/faq?s=settings" opens at Settings,
// Russian shows the English FAQ with the English pictures and the note, Turkish its own pictures; a picture opens
// the lightbox and Escape closes it, focus back on the picture. No console error or policy violation; screenshots
// of both pages in light and dark stay as artefacts.
//   node guide.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-prices> <docs dir> <i18n dir> <artefact dir>
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspace, pageSteps, runPageTest, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakePricesPath, docsDir, i18nDir, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };

/** The first h1 and the text of the h2 with this slug, read from the document as the page reads it. */
const docFacts = (name, slug) => {
  const lines = readFileSync(join(docsDir, name), 'utf8').split(/\r\n|\r|\n/).map((l) => l.trim());
  const title = lines.find((l) => l.startsWith('# ')).slice(2).trim();
  const h2 = lines.find((l) => l.startsWith('## ') && l.endsWith(`{#${slug}}`));
  return { title, section: h2.slice(3, h2.lastIndexOf('{#')).trim() };
};
const englishOnly = (lang) => JSON.parse(readFileSync(join(i18nDir, `${lang}.json`), 'utf8')).guide.englishOnly;

const world = await startWorld({ devhostPath, fakeMakerPath, fakePricesPath, accounts: [account] });
const watched = await watchedPage(world.context, world.bridgeScript);
const { page } = watched;
const { visit, shoot } = pageSteps(page, watched.problems, artefacts);

/** Reloads in a language (the stored choice) and opens the route at its title. */
const open = async (lang, hash, title) => {
  await page.evaluate((l) => localStorage.setItem('velmora-lang', l), lang);
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  await visit(hash, title);
  await page.waitForSelector('.vq-guide [data-slug]');
};

/** The section's heading sits at the top of the page's scrolling column (or the column is scrolled to its end). */
const sectionAtTop = async (slug, text) => {
  await page.waitForFunction(
    (s) => {
      const col = document.querySelector('.vq-page__center');
      const h = [...document.querySelectorAll('.vq-guide__h2')].find((x) => x.dataset.slug === s);
      if (!col || !h) return false;
      const off = h.getBoundingClientRect().top - col.getBoundingClientRect().top;
      return Math.abs(off) < 12 || (col.scrollTop > 0 && col.scrollTop + col.clientHeight >= col.scrollHeight - 2 && off >= 0);
    },
    slug,
    { timeout: 10_000 },
  );
  const shown = await page.evaluate((s) => [...document.querySelectorAll('.vq-guide__h2')].find((x) => x.dataset.slug === s).textContent, slug);
  assert.equal(shown, text);
  const current = await page.$$eval('.vq-guide__toc a[aria-current]', (xs) => xs.map((x) => x.getAttribute('href')));
  assert.equal(current.length, 1);
  assert.ok(current[0].endsWith(`?s=${slug}`), current[0]);
};

const note = () => page.$$eval('.vq-guide__toc p', (xs) => xs.map((x) => x.textContent));
const firstPicture = () => page.$eval('.vq-guide__zoom img', (x) => x.getAttribute('src'));

await runPageTest(world.stopAll, watched, artefacts, async () => {
  await openWorkspace(page, world.url, account);

  const guideEn = docFacts('guide.en.md', 'real-money');
  const guideTr = docFacts('guide.tr.md', 'real-money');
  await open('en', '#/guide?s=real-money', guideEn.title);
  await sectionAtTop('real-money', guideEn.section);
  assert.deepEqual(await note(), []);
  assert.equal(await page.$$eval('.vq-guide img', (xs) => xs.length), 0, 'the guide draws no pictures');
  await shoot('guide-en-light');

  await open('tr', '#/guide?s=real-money', guideTr.title);
  await sectionAtTop('real-money', guideTr.section);
  assert.deepEqual(await note(), []);
  await shoot('guide-tr-light');

  await open('pt-BR', '#/guide?s=real-money', guideEn.title);
  await sectionAtTop('real-money', guideEn.section);
  assert.deepEqual(await note(), [englishOnly('pt-BR')]);

  const faqEn = docFacts('faq.en.md', 'settings');
  const faqTr = docFacts('faq.tr.md', 'settings');
  await open('en', '#/faq?s=settings', faqEn.title);
  await sectionAtTop('settings', faqEn.section);
  assert.ok(await page.$eval('.vq-guide', (x) => x.classList.contains('vq-guide--wide')));
  const english = await firstPicture();
  await shoot('faq-en-light');

  // A picture opens the lightbox, labelled with its caption; Escape closes it and gives the focus back.
  const zoom = await page.$('.vq-guide__zoom');
  await zoom.scrollIntoViewIfNeeded();
  const caption = await zoom.getAttribute('aria-label');
  await zoom.click();
  await page.waitForSelector('[role=dialog].vq-guide__lightbox');
  assert.equal(await page.getAttribute('[role=dialog].vq-guide__lightbox', 'aria-label'), caption);
  await page.waitForFunction(() => document.querySelector('.vq-guide__lightbox img')?.complete);
  await shoot('faq-lightbox');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.vq-guide__lightbox', { state: 'detached' });
  assert.ok(await zoom.evaluate((b) => document.activeElement === b), 'focus is back on the picture');
  // With none open, Escape leaves the page as it is.
  await page.keyboard.press('Escape');
  assert.equal(await page.$$eval('.vq-guide__lightbox', (xs) => xs.length), 0);
  await page.waitForSelector('.vq-guide__zoom');
  // A click anywhere in the lightbox closes it too.
  await zoom.click();
  await page.click('.vq-guide__lightbox figcaption');
  await page.waitForSelector('.vq-guide__lightbox', { state: 'detached' });

  await open('ru', '#/faq?s=settings', faqEn.title);
  await sectionAtTop('settings', faqEn.section);
  assert.deepEqual(await note(), [englishOnly('ru')]);
  assert.equal(await firstPicture(), english, 'Russian shows the English pictures');

  await open('tr', '#/faq?s=settings', faqTr.title);
  await sectionAtTop('settings', faqTr.section);
  assert.notEqual(await firstPicture(), english, 'Turkish shows its own pictures');
  await shoot('faq-tr-light');

  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await open('en', '#/guide', guideEn.title);
  await shoot('guide-en-dark');
  await open('en', '#/faq', faqEn.title);
  await shoot('faq-en-dark');
});
