// The pre-trade briefing and assistant pages through velmora-devhost against the real back end, the maker's service
// fake and the OpenRouter fake: the briefing loads from the fake, a Refresh with the fake failing keeps every block
// under the stale banner, a language without any copy shows the unavailable state until Refresh finds one,
// Turkish asks for the Turkish document and shows a news line's translation with its label;
// the assistant saves a key, chooses a model, sends a message with Ctrl+Enter, shows the answer's line breaks,
// cost and tools, and opens its draft in New bot. No console error and no content-security-policy violation on any
// route; screenshots in light and dark stay as artefacts.
//   node research_byt.test.mjs <velmora-devhost> <velmora-fake-maker> <velmora-fake-openrouter> <briefing fixtures> <artefact dir>
// Needs a reachable Secret Service (run.sh starts a private one).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspace, pageSteps, runPageTest, startWorld, watchedPage } from './harness.mjs';

const [devhostPath, fakeMakerPath, fakeOpenRouterPath, fixtures, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const models = {
  data: [
    { id: 'vendor/tool-model', name: 'Vendor: Tool Model', context_length: 128000, pricing: { prompt: '0.0000025', completion: '0.00001' }, supported_parameters: ['tools'] },
    { id: 'vendor/other', name: 'Vendor: Other', context_length: 32000, pricing: { prompt: '0.000001', completion: '0.000002' }, supported_parameters: ['tools'] },
  ],
};
const draftArgs = JSON.stringify({ bot_type: 'dca', preset_id: 'dca_long_safe', symbol: 'ethusdt', note: 'Smaller first order.' });
const rounds = [
  { role: 'assistant', content: null, tool_calls: [
    { id: 'c1', type: 'function', function: { name: 'pnl_summary', arguments: '{}' } },
    { id: 'c2', type: 'function', function: { name: 'draft_bot', arguments: draftArgs } },
  ] },
  { role: 'assistant', content: 'Here is a draft.\nCheck it in New bot. <b>not markup</b>' },
];

const { url, bridgeScript, context, stopAll, maker } = await startWorld({
  devhostPath,
  fakeMakerPath,
  fakePricesPath: fakeOpenRouterPath,
  accounts: [account],
  makerLines: [`briefing en 200 ${fixtures}/en.json`, `briefing tr 200 ${fixtures}/tr.json`],
  pricesLines: [`models ${JSON.stringify(models)}`, `chat ${JSON.stringify(rounds)}`],
});

const { page, problems } = await watchedPage(context, bridgeScript);
await runPageTest(stopAll, { page, problems }, artefacts, steps);

async function steps() {
  await openWorkspace(page, url, account);

  const { visit, shoot } = pageSteps(page, problems, artefacts);
  // Texts by key from a language's table: the Turkish and Vietnamese steps show the page in that language.
  const tables = join(fixtures, '../../../../frontend/src/i18n');
  const texts = (code) => {
    const tree = JSON.parse(readFileSync(join(tables, `${code}.json`), 'utf8'));
    return (key, detail) => key.split('.').reduce((t, k) => t[k], tree).replace('{{detail}}', detail ?? '');
  };
  let tx = texts('en');
  const blockKeys = ['byt.market.title', 'byt.models.title', 'byt.news.title', 'byt.listings.title'];
  const allBlocks = async () => {
    for (const key of blockKeys) await page.locator('.vq-panel__title', { hasText: tx(key) }).first().waitFor();
  };
  const clickButton = (text) =>
    page.evaluate((l) => {
      const b = [...document.querySelectorAll('button')].find((x) => x.textContent === l && x.offsetParent !== null && !x.disabled);
      b?.click();
      return Boolean(b);
    }, text);

  // The briefing from the fake, in English.
  await visit('#/before-you-trade', 'Before you trade');
  await allBlocks();
  await page.locator('.vq-byt__tname', { hasText: 'DCA Long Classic' }).waitFor();
  assert.equal(await page.locator('.vq-byt__trlabel').count(), 0, 'no translation label in English');
  assert.equal(await page.locator('.vq-banner').count(), 0);
  await shoot('briefing-light');
  for (const [i, key] of blockKeys.slice(1).entries()) {
    await page.locator('.vq-panel', { has: page.locator('.vq-panel__title', { hasText: tx(key) }) }).first().scrollIntoViewIfNeeded();
    await shoot(`briefing-light-${i + 2}`);
  }

  // A template's name opens its new-bot form with the preset chosen.
  await page.locator('.vq-byt__tname', { hasText: 'DCA Long Classic' }).click();
  await page.waitForFunction(() => window.location.hash === '#/bots/dca/new?preset=dca_long_classic');

  // Refresh while the service fails: the stale banner, the error and every block stay.
  await visit('#/before-you-trade', 'Before you trade');
  await allBlocks();
  maker.send('briefing-text en 503 down');
  await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Refresh' && !b.disabled));
  assert.ok(await clickButton('Refresh'));
  const banner = page.locator('.vq-banner[role="status"]', { hasText: 'Offline copy, received' });
  await banner.waitFor();
  assert.match(await banner.textContent(), /The last refresh failed: Ostrel answered with an error \(HTTP 503\)\./);
  await allBlocks();
  await shoot('briefing-stale-light');

  // Turkish: the page asks for the Turkish document (its links end in -tr) and shows the translated line.
  await page.evaluate(() => localStorage.setItem('velmora-lang', 'tr'));
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  tx = texts('tr');
  await visit('#/before-you-trade', tx('nav.beforeYouTrade'));
  await allBlocks();
  await page.locator('button[title$="/jobless-claims-tr"]').waitFor();
  const label = page.locator('.vq-byt__trlabel').first();
  await label.waitFor();
  assert.equal(await label.getAttribute('aria-label'), tx('byt.news.showOriginal'));
  assert.equal(await page.locator('td span[lang="tr"]').count() > 0, true);
  await label.click();
  await page.locator('.vq-byt__orig[lang="en"]').first().waitFor();
  await shoot('briefing-tr-light');
  // Vietnamese has no document and no copy yet: the unavailable state, whose Refresh loads it once it is served.
  await page.evaluate(() => localStorage.setItem('velmora-lang', 'vi'));
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  tx = texts('vi');
  await visit('#/before-you-trade', tx('nav.beforeYouTrade'));
  const unavailable = page.locator('.vq-empty[role="alert"]', { hasText: tx('byt.unavailableTitle') });
  await unavailable.waitFor();
  assert.ok((await unavailable.textContent()).includes(tx('byt.errors.bytHttp', '404')));
  await shoot('briefing-unavailable-light');
  maker.send(`briefing vi 200 ${fixtures}/en.json`);
  await unavailable.locator('button', { hasText: tx('byt.refresh') }).click();
  await allBlocks();
  await page.evaluate(() => localStorage.setItem('velmora-lang', 'en'));
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  tx = texts('en');

  // The assistant: key, model, one message, its draft.
  await visit('#/assistant', 'Assistant');
  await page.locator('.vq-empty__title', { hasText: 'Add your OpenRouter key to use the Assistant' }).waitFor();
  const keyField = page.locator('input[type="password"][autocomplete="off"][spellcheck="false"]');
  await keyField.fill('sk-or-short');
  assert.ok(await clickButton('Save key'));
  await page.locator('.vq-assist__error', { hasText: 'This does not look like an OpenRouter key' }).waitFor();
  assert.equal(await keyField.inputValue(), 'sk-or-short', 'a refused key stays in the field');
  await keyField.fill(`sk-or-v1-${'0123456789abcdef'.repeat(4)}`);
  assert.ok(await clickButton('Save key'));
  await page.locator('.vq-chip', { hasText: 'Saved' }).waitFor();
  assert.equal(await keyField.inputValue(), '', 'a saved key leaves the field');
  const select = page.locator('select');
  await page.waitForFunction(() => document.querySelector('select option')?.textContent === 'Choose one of 2');
  await select.selectOption('vendor/tool-model');
  await page.locator('.vq-muted', { hasText: 'Sends to Vendor: Tool Model through OpenRouter' }).waitFor();
  await page.locator('.vq-muted', { hasText: 'OpenRouter price: 2.5 USD in / 10 USD out per million tokens' }).waitFor();

  const composer = page.locator('textarea[placeholder="Ctrl+Enter sends"]');
  await composer.fill('   ');
  await composer.press('Control+Enter');
  assert.equal(await page.locator('.vq-assist__msg').count(), 0, 'a blank message is not sent');
  await composer.fill('Draft me a safer DCA bot on ETH.');
  await composer.press('Control+Enter');
  const answer = page.locator('.vq-assist__msg[data-role="assistant"]');
  await answer.waitFor({ timeout: 30_000 });
  assert.equal(await composer.inputValue(), '', 'a sent message leaves the field');
  const text = answer.locator('.vq-assist__text').first();
  assert.equal(await text.evaluate((el) => el.innerText), 'Here is a draft.\nCheck it in New bot. <b>not markup</b>');
  assert.equal(await text.locator('b').count(), 0, 'answers are text, not markup');
  const meta = await answer.locator('.vq-assist__meta').textContent();
  assert.match(meta, /fake\/model · 240 in \/ 80 out tokens · Cost 0\.008 USD \(reported by OpenRouter\) · Read: pnl_summary, draft_bot/);
  await answer.locator('.vq-assist__draft', { hasText: 'DCA Long Safe' }).waitFor();
  await shoot('assistant-light');

  // The master prompt, in the side panel at this width: a saved version, then back to the default.
  await page.locator('.vq-header button[aria-label="Summary panel"]').click();
  const prompt = page.locator('textarea[rows="12"]');
  await prompt.fill('Answer in short bullet points.');
  assert.ok(await clickButton('Save version'));
  await page.locator('.vq-assist__h3', { hasText: 'Saved versions (1 of 10)' }).waitFor();
  await page.locator('.vq-chip', { hasText: 'Edited' }).waitFor();
  assert.ok(await clickButton('Reset to default'));
  await page.locator('.vq-chip', { hasText: 'Default' }).waitFor();
  assert.notEqual(await prompt.inputValue(), 'Answer in short bullet points.');
  await shoot('assistant-prompt-light');
  await page.keyboard.press('Escape');
  await answer.locator('.vq-assist__draft button', { hasText: 'Open in New bot' }).click();
  await page.waitForFunction(() => window.location.hash === '#/bots/dca/new?preset=dca_long_safe&symbol=ETHUSDT');
  await page.waitForFunction(() => document.querySelector('.vq-shell .vq-pagehead__title')?.textContent === 'New DCA bot');

  // Dark theme.
  await page.evaluate(() => localStorage.setItem('velmora-theme', 'dark'));
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  await visit('#/before-you-trade', 'Before you trade');
  await allBlocks();
  await shoot('briefing-dark');
  await visit('#/assistant', 'Assistant');
  await page.locator('.vq-assist__msg[data-role="assistant"]').waitFor();
  await shoot('assistant-dark');

  // Deleting the conversation after its confirmation.
  assert.ok(await clickButton('Delete conversation'));
  await page.locator('.vq-dialog', { hasText: 'All messages (2) are removed from this computer.' }).waitFor();
  await page.locator('.vq-dialog button', { hasText: 'Delete conversation' }).click();
  await page.locator('.vq-empty__title', { hasText: 'No messages' }).waitFor();
  await shoot('assistant-empty-dark');
}
