// The update banner through velmora-devhost installed as 0.3.23 in a temporary install root, against the maker's
// service fake: the fake's newer version is shown; a tampered package's install error is shown and the version
// stays offered. A screenshot of the banner with its error stays as an artefact.
//   node update.test.mjs <velmora-devhost> <velmora-fake-maker> <artefact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { runTest, signInWithNewVault, startDevhost, startFakeMaker } from './harness.mjs';

const [devhostPath, fakeMakerPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), 'velmora-e2e-update-'));

// The devhost as an installed copy, so the install reaches the download and the signature check.
const bin = join(scratch, 'root/versions/0.3.23/bin');
mkdirSync(bin, { recursive: true });
try {
  linkSync(devhostPath, join(bin, 'velmora-devhost'));
} catch {
  copyFileSync(devhostPath, join(bin, 'velmora-devhost'));
}
symlinkSync('versions/0.3.23', join(scratch, 'root/current'));

// A key made now; the package served differs from the one signed by one byte.
execFileSync('minisign', ['-G', '-W', '-p', join(scratch, 'key.pub'), '-s', join(scratch, 'key.sec')], { stdio: 'ignore' });
const signed = join(scratch, 'package.tar.gz');
writeFileSync(signed, Buffer.alloc(4096, 7));
execFileSync('minisign', ['-S', '-s', join(scratch, 'key.sec'), '-m', signed], { stdio: 'ignore' });
const tampered = join(scratch, 'tampered.tar.gz');
const bytes = readFileSync(signed);
bytes[100] ^= 1;
writeFileSync(tampered, bytes);

const account = { email: 'anna@example.com', password: 'correct horse', name: 'Anna Berg' };
const maker = await startFakeMaker(fakeMakerPath, [account]);
const packagePath = '/downloads/velmora/velmora-0.3.24-linux-x86_64.tar.gz';
const feed = {
  version: '0.3.24',
  notes: 'Faster charts.',
  pub_date: '2026-12-17T10:20:30Z',
  url: `https://ostrelquarven.com${packagePath}`,
  signature: readFileSync(`${signed}.minisig`).toString('base64'),
};
maker.send(`feed 200 ${JSON.stringify(feed)}`);
maker.send(`package ${packagePath} ${tampered}`);

const { url, bridgeScript, context, stop } = await startDevhost(join(scratch, 'root/current/bin/velmora-devhost'), {
  VELMORA_API_BASE: maker.baseUrl,
  VELMORA_TEST_ENDPOINTS: `https://ostrelquarven.com=${maker.baseUrl}`,
  VELMORA_TEST_UPDATE_PUBKEY: readFileSync(join(scratch, 'key.pub')).toString('base64'),
});
const stopAll = async () => {
  const code = await stop();
  await maker.stop();
  rmSync(scratch, { recursive: true, force: true });
  return code;
};

await runTest(stopAll, async () => {
  await context.addInitScript({ content: bridgeScript });
  const page = await context.newPage();
  await page.goto(url);
  await signInWithNewVault(page, account);

  // The first check runs 15 s after the workspace shows.
  await page.waitForSelector('.vq-update', { timeout: 60_000 });
  assert.match(await page.textContent('.vq-update strong'), /0\.3\.24/);
  await page.click('.vq-update .vq-update__actions .vq-btn--primary');
  await page.waitForSelector('.vq-update .vq-error', { timeout: 60_000 });
  assert.match(await page.textContent('.vq-update .vq-error'), /signature does not match the package/);
  assert.match(await page.textContent('.vq-update strong'), /0\.3\.24/, 'the version is still offered');
  await page.screenshot({ path: join(artefacts, 'update-error.png') });
  console.log(`screenshot in ${artefacts}`);
});
