// A failed create on the new DCA and grid bot pages, through velmora-devhost against the real back end, the maker's
// service fake and the fake Binance, whose pair list cannot be read (GET /fapi/v1/exchangeInfo answers 500): for
// "Create and start" and "Create bot" in the header, pressed from the keyboard at the top of the page, the
// submit-error banner stands at the end of the form, inside the 900 px window, and holds focus.
//   node create_failed.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { openWorkspace, pageSteps, runPageTest, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'nina@example.com', password: 'correct horse', name: 'Nina Berg' };
const { url, bridgeScript, context, stopAll } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeBinancePath,
  accounts: [account],
  makerLines: ['btc-macro {"price":65000,"trend":"up","market_phase":"markup"}', 'history-walk 3600000 800 7'],
  pricesLines: [
    'price futures BTCUSDT 65000',
    'price spot BTCUSDT 65000',
    'rules BTCUSDT 0.001 0.001 0.1 1000 5',
    'reply futures GET /fapi/v1/exchangeInfo 500 {"code":-1000,"msg":"An unknown error occurred while processing the request."}',
  ],
});

const watched = await watchedPage(context, bridgeScript);
const { page, problems } = watched;
await runPageTest(stopAll, watched, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);
  const { visit, shoot } = pageSteps(page, problems, artefacts);
  await page.setViewportSize({ width: 1440, height: 900 });
  const header = (name) => page.locator('.vq-header button:not(.vq-pageactions__measure *)', { hasText: name });
  const toTop = () => page.evaluate(() => [document.scrollingElement, ...document.querySelectorAll('*')].forEach((el) => el.scrollTop && (el.scrollTop = 0)));

  for (const [kind, hash, title] of [
    ['dca', '#/bots/dca/new?preset=dca_long_classic', 'New DCA bot'],
    ['grid', '#/bots/grid/new?preset=grid_neutral&symbol=BTCUSDT', 'New grid bot'],
  ]) {
    await visit(hash, title);
    await page.locator('.vq-sform').waitFor();
    for (const name of ['Create and start', 'Create bot']) {
      const button = header(new RegExp(`^${name}$`));
      await button.and(page.locator(':enabled')).waitFor({ timeout: 30_000 });
      await toTop();
      // the end of the form is out of view from the top of the page
      assert.ok(await page.evaluate(() => document.querySelector('.vq-sform').getBoundingClientRect().bottom > window.innerHeight), `${kind}: a form longer than the window`);
      await button.focus();
      await page.keyboard.press('Enter');
      const banner = page.locator('.vq-sform > .vq-banner[role=alert]', { hasText: "The exchange's pair list could not be read" });
      await banner.waitFor({ timeout: 30_000 });
      await page.waitForFunction(() => document.activeElement?.matches('.vq-sform > .vq-banner[role=alert]'), null, { timeout: 5_000 }).catch(async (e) => {
        throw new Error(`${kind} ${name}: focus on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`, { cause: e });
      });
      const seen = await banner.evaluate((b) => {
        const r = b.getBoundingClientRect();
        const sections = [...b.parentElement.querySelectorAll(':scope > section')];
        return {
          inside: r.top >= 0 && r.bottom <= window.innerHeight,
          last: sections.length > 0 && sections.every((s) => s.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING),
          tabIndex: b.getAttribute('tabindex'),
        };
      });
      assert.deepEqual(seen, { inside: true, last: true, tabIndex: '-1' }, `${kind} ${name}: the banner`);
      await shoot(`${kind}-${name === 'Create bot' ? 'create' : 'create-and-start'}-failed`);
    }
  }
  console.log(`screenshots in ${artefacts}`);
}
