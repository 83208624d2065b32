// Every route of the front end through velmora-devhost against the real back end, the maker's service fake (with a
// briefing and the presets' live document), the fake Binance and the OpenRouter fake, signed in, with a paper DCA
// bot, a stored backtest run and presets for the routes that take an id: each route shows its title, no section is
// left in the pending state once its loading notices are gone, no command answers "Command … not found" and no such
// text is shown, and there is no console error and no content-security-policy violation. One screenshot per route
// stays as an artefact.
//   node routes.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-binance> <velmora-fake-openrouter>
//        <briefing fixtures> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { pageSteps, runPageTest } from './harness.mjs';
import { seedRoutes, settle, startRouteWorld } from './route_world.mjs';

const [devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const world = await startRouteWorld({ devhostPath, fakeMakerPath, fakeBinancePath, fakeOpenRouterPath, fixtures });
const { page, problems } = world.watched;
// Every command reply that says the command does not exist, whenever it arrives.
const missing = [];
page.on('response', async (r) => {
  if (!r.url().includes('/__bridge/invoke')) return;
  const body = await r.text().catch(() => '');
  if (/Command \S+ not found/.test(body)) missing.push(`${r.request().postData()?.slice(0, 120)} -> ${body.slice(0, 200)}`);
});
await runPageTest(world.stopAll, world.watched, artefacts, steps);

async function steps() {
  const started = Date.now();
  const routes = await seedRoutes(world, artefacts);
  const { visit, shoot } = pageSteps(page, problems, artefacts);
  for (const [id, hash, title] of routes) {
    await visit(hash, title);
    if (id === 'accounts') await page.waitForFunction(() => window.location.hash === '#/settings?tab=keys');
    await settle(page, id);
    const shown = await page.evaluate(() => document.body.textContent.match(/Command \S+ not found/g));
    assert.equal(shown, null, `${id}: shown`);
    assert.deepEqual(missing, [], `${id}: missing commands`);
    await shoot(id);
  }
  assert.deepEqual(missing, [], 'missing commands after the last route');
  console.log(`27 routes in ${Math.round((Date.now() - started) / 1000)} s; screenshots in ${artefacts}`);
}
