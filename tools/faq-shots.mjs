// The FAQ page's screenshots: the application through velmora-devhost against the fakes, a seeded scenario with
// sample data, then one picture per page and language, 1440 × 900, as WebP.
//   node faq-shots.mjs <build dir> <front-end source dir> [lang …] [--only name …] [--quality n]
// The pictures go to <front-end source dir>/guide/shots/<lang>/<name>.webp.
// Run through tools/faq-shots, which installs playwright-core and starts a private keyring.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { signInWithNewVault, startDevhost, startFakeMaker, startFakePrices, watchedPage } from './harness.mjs';

const MINUTE = 60_000;
const DAY = 86_400_000;
const viewport = { width: 1440, height: 900 };
const account = { email: 'anna.berg@example.com', password: 'sample password', name: 'Anna Berg' };
const vaultPassword = 'sample vault password';
const apiKey = 'sample-trade-key';
const apiSecret = 'sample-trade-secret';

/** Deterministic numbers (mulberry32): the sample data is the same on every run. */
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Prices the signal bots fill at (open: at or better than the signal's entry, as a signal older than a few minutes
// needs) and the prices they show afterwards (final). The BTC and ETH finals are also where the DCA and grid bots'
// one-minute candles end.
const market = {
  BTCUSDT: { open: 62410, final: 62840, tick: '0.10', step: '0.0001' },
  ETHUSDT: { open: 3126.0, final: 3152.4, tick: '0.01', step: '0.001' },
  SOLUSDT: { open: 148.4, final: 146.85, tick: '0.01', step: '0.01' },
  BNBUSDT: { open: 587.6, final: 585.3, tick: '0.01', step: '0.01' },
  LINKUSDT: { open: 14.58, final: 15.11, tick: '0.001', step: '0.01' },
  DOGEUSDT: { open: 0.12405, final: 0.12011, tick: '0.00001', step: '1' },
  AVAXUSDT: { open: 27.45, final: 26.44, tick: '0.001', step: '0.1' },
  XRPUSDT: { open: 0.5821, final: 0.5821, tick: '0.0001', step: '0.1' },
};

const combos = [
  { id: 'trend-retest', name: 'Trend + retest', sequenceHuman: 'Trend → Breakout → Retest', status: 'best', live: { n: 48, winRate: 0.56 }, backtest: { n: 312, winRate: 0.53 } },
  { id: 'range-reclaim', name: 'Range reclaim', sequenceHuman: 'Range → Sweep → Reclaim', status: 'good', live: { n: 31, winRate: 0.52 }, backtest: { n: 204, winRate: 0.51 } },
  { id: 'momentum', name: 'Momentum', sequenceHuman: 'Volume → Momentum', status: 'watch', live: { n: 12, winRate: 0.42 }, backtest: { n: 96, winRate: 0.47 } },
];

/** Daily BTC spot candles, a seeded walk that crossed above its 50-day average a few weeks ago and ends at `last`. */
function dailyCandles(now, last) {
  const rnd = random(11);
  const n = 420;
  const closes = [];
  let p = 1;
  for (let i = 0; i < n; i++) {
    const drift = i < n - 60 ? -0.0004 : 0.0032;
    p *= 1 + drift + (rnd() - 0.5) * 0.028;
    closes.push(p);
  }
  const scale = last / closes[n - 1];
  const today = now - (now % DAY);
  return closes.map((c, i) => {
    const open = today - (n - i) * DAY;
    const close = c * scale;
    const prev = (i ? closes[i - 1] : c) * scale;
    const hi = Math.max(prev, close) * (1 + rnd() * 0.012);
    const lo = Math.min(prev, close) * (1 - rnd() * 0.012);
    return [open, prev.toFixed(2), hi.toFixed(2), lo.toFixed(2), close.toFixed(2), '12500.0', open + DAY - 1, '790000000.0', 910000, '6200.0', '395000000.0', '0'];
  });
}

/** One-minute rows as Binance sends them: [open ms, o, h, l, c] per bar, with `digits` decimals. */
function minuteRows(bars, digits) {
  return bars.map(([open, o, h, l, c]) => [open, o.toFixed(digits), h.toFixed(digits), l.toFixed(digits), c.toFixed(digits), '85.0', open + MINUTE - 1, '5400000.0', 1200, '42.0', '2700000.0', '0']);
}

/**
 * The DCA bot's one-minute path on BTCUSDT from the minute `c` it is created in: flat, a rise through the take
 * profit (the first cycle closes), a new cycle, a drop through two safety orders, then a flat end at the final
 * price, below the take profit, so that the second cycle stays open.
 */
function dcaPath(c, final) {
  const start = final / (1.021 * 0.958);
  const top = start * 1.021;
  const rnd = random(5);
  const bars = [];
  for (let m = -15; m <= 150; m++) {
    const open = c + m * MINUTE;
    let bar;
    if (m <= 0) bar = [start, start * 1.0004, start * 0.9996, start];
    else if (m === 1) bar = [start, start * 1.023, start * 0.9995, top];
    else if (m === 2) bar = [top, top * 1.0004, top * 0.936, final];
    else {
      const wiggle = (rnd() - 0.5) * 0.0006;
      bar = [final, final * (1.0004 + Math.abs(wiggle)), final * (0.9996 - Math.abs(wiggle)), final];
    }
    bars.push([open, ...bar]);
  }
  return minuteRows(bars, 1);
}

/**
 * The grid bot's path on ETHUSDT: flat where the grid starts, two wide swings through several levels, then flat
 * at the final price a little lower, so that the grid holds some of its buys.
 */
function gridPath(c, final) {
  const start = final * 1.009;
  const swing = { 1: [1.016, 0.984, 1.004], 2: [1.013, 0.985, final / start] };
  const bars = [];
  let prev = start;
  for (let m = -15; m <= 150; m++) {
    const open = c + m * MINUTE;
    const s = swing[m];
    const flat = m > 2 ? final : start;
    if (s) bars.push([open, prev, start * s[0], start * s[1], start * s[2]]);
    else bars.push([open, prev, flat * 1.0004, flat * 0.9996, flat]);
    prev = bars.at(-1)[4];
  }
  return minuteRows(bars, 2);
}

/** The presets' live document: the forward run of the templates since the start of the ghost period. */
function presetsLive(now) {
  const t0 = new Date(now - 19 * DAY - (now % DAY));
  const iso = (d) => d.toISOString().replace(/\.\d{3}Z$/, 'Z');
  const day = (d) => iso(d).slice(0, 10);
  const updated = new Date(now - (now % DAY) + 6 * 3_600_000);
  return {
    t0: iso(t0),
    updated_at: iso(updated),
    data_end: day(updated),
    days: 19.3,
    min_days_for_ranking: 30,
    templates: [
      { id: 'dca_long_classic', return_pct: 1.62, bots: 5, cycles: 11, open_cycles: 2, worst_dd_pct: -3.4, median_dd_pct: -1.1 },
      { id: 'dca_long_safe', return_pct: 1.18, bots: 5, cycles: 9, open_cycles: 1, worst_dd_pct: -2.6, median_dd_pct: -0.9 },
      { id: 'dca_long_quick', return_pct: 0.71, bots: 5, cycles: 23, open_cycles: 3, worst_dd_pct: -4.9, median_dd_pct: -1.8 },
      { id: 'dca_long_btc', return_pct: 0.44, bots: 1, cycles: 4, open_cycles: 1, worst_dd_pct: -2.2, median_dd_pct: -2.2 },
      { id: 'dca_short_classic', return_pct: -0.86, bots: 5, cycles: 6, open_cycles: 3, worst_dd_pct: -6.1, median_dd_pct: -2.7 },
      { id: 'grid_neutral', return_pct: 0.93, bots: 5, cycles: 5, open_cycles: 5, worst_dd_pct: -3.8, median_dd_pct: -1.5 },
      { id: 'grid_neutral_tight', return_pct: 0.57, bots: 5, cycles: 8, open_cycles: 5, worst_dd_pct: -4.4, median_dd_pct: -2.0 },
    ],
  };
}

const updateFeed = (version) => ({
  version,
  notes: 'Current release.',
  pub_date: '2026-12-01T09:00:00Z',
  url: `https://ostrelquarven.com/downloads/velmora/velmora-${version}-linux-x86_64.tar.gz`,
  signature: Buffer.from('untrusted comment: sample\n').toString('base64'),
});

/**
 * The fakes and the devhost: the maker's service (account, market context, candle history, presets' document,
 * update feed) and the fake Binance (prices, rules, the daily BTC candles of the trend, a trade-only key and a
 * futures account with one position of its own). Answers the page and everything needed to drive the scenario.
 */
async function startScenario(buildDir) {
  const tests = join(buildDir, 'tests');
  const version = /^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m.exec(readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8'))?.[1];
  const now = Date.now();
  const maker = await startFakeMaker(join(tests, 'velmora-fake-maker'), [account]);
  const binance = await startFakePrices(join(tests, 'velmora-fake-binance'));
  const btc = market.BTCUSDT.final;
  for (const line of [
    `btc-macro ${JSON.stringify({ price: btc, trend: 'up', market_phase: 'markup' })}`,
    `funding ${JSON.stringify({ rates: Object.keys(market).map((s, i) => ({ symbol: s, rate: [0.01, 0.008, 0.012, 0.005][i % 4] })) })}`,
    ...Object.keys(market).map((s) => `depth ${s} 2500000 2500000`),
    `combos ${JSON.stringify(combos)}`,
    // Hourly candles for backtests: seed 7 ends at 1.49956 times its first price, near today's BTC price.
    `history-walk 3600000 9648 7 ${Math.round(62_500 / 1.49956)}`,
    `presets-text 200 ${JSON.stringify(presetsLive(now))}`,
    // The update feed offers the version installed: the About tab reads "Up to date".
    `feed 200 ${JSON.stringify(updateFeed(version))}`,
  ]) maker.send(line);
  for (const [s, m] of Object.entries(market)) {
    binance.send(`price futures ${s} ${m.open}`);
    binance.send(`price spot ${s} ${m.open}`);
    binance.send(`rules ${s} ${m.step} ${m.step} ${m.tick} 100000 5`);
  }
  binance.send(`klines spot BTCUSDT ${JSON.stringify(dailyCandles(now, btc))}`);
  binance.send(`hmac ${apiKey} ${apiSecret}`);
  binance.send('live 4000');
  binance.send('position ETHUSDT 0.35 3088.5');
  const devhost = await startDevhost(join(tests, 'velmora-devhost'), {
    VELMORA_API_BASE: maker.baseUrl,
    VELMORA_TEST_ENDPOINTS: `${binance.endpoints},https://ostrelquarven.com=${maker.baseUrl}`,
  });
  const { page, problems } = await watchedPage(devhost.context, devhost.bridgeScript);
  await page.setViewportSize(viewport);
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__velmora.invoke(c, a), [cmd, args ?? {}]);
  // The fake sends no heartbeats of its own; without them the stream counts as idle and reconnects.
  const beat = setInterval(() => maker.send('heartbeat'), 10_000);
  const stop = async () => {
    clearInterval(beat);
    const code = await devhost.stop();
    await maker.stop();
    await binance.stop();
    return code;
  };
  return { ...devhost, page, problems, maker, binance, invoke, stop };
}

const isoAgo = (now, ms) => new Date(now - ms).toISOString();

/** A signal as the maker's service sends it, created `agoMin` minutes ago and valid for `leftMin` more. */
function signal(now, id, symbol, direction, entry, sl, tp, agoMin, extra = {}) {
  const rr = Math.abs(tp[0] - entry) / Math.abs(entry - sl);
  return {
    id, symbol, direction, entry, sl, tp, timeframe: '1h', market_type: null, mode: 'swing',
    confidence: extra.confidence ?? 0.64, rr: Number(rr.toFixed(2)), combo: extra.combo ?? 'Trend + retest',
    confluence: [{ source: 'ema_trend', score: 0.7, weighted: 0.28 }, { source: 'retest', score: 0.6, weighted: 0.21 }, { source: 'volume', score: 0.5, weighted: 0.12 }],
    management_plan: { breakeven_at_r: 1, partial_at_r: null, partial_fraction: null },
    created_at: isoAgo(now, agoMin * MINUTE), expires_at: isoAgo(now, -(extra.leftMin ?? 240 - agoMin) * MINUTE),
  };
}

async function until(page, what, test, timeout = 90_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await page.waitForTimeout(500);
  }
}

function setPrice(w, symbol, price) {
  w.binance.send(`price futures ${symbol} ${price}`);
  w.binance.send(`price spot ${symbol} ${price}`);
}

/**
 * The sample scenario, through the application's own pages and commands: sign-in and vault, risk level, a
 * Binance key, the futures and spot signal bots on paper with closed trades, open positions and skipped signals,
 * a DCA bot with a closed and an open cycle, a grid bot with fills, and two stored backtests.
 */
async function seed(w, log = () => {}) {
  const { page, invoke, maker } = w;
  await page.goto(w.url);
  await page.evaluate(() => {
    localStorage.setItem('velmora-theme', 'light');
    localStorage.setItem('velmora-lang', 'en');
  });
  await page.reload();
  await signInWithNewVault(page, account, vaultPassword);
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  log('signed in');

  await invoke('risk_set_level', { level: 'balanced' });
  await invoke('risk_set_balance', { balance: 5000 });
  await invoke('vault_add_credential', { input: { exchangeId: 'binance', label: 'Main account', apiKey, apiSecret } });
  for (const kind of ['futures', 'spot']) {
    const config = await invoke('bot_default_config', { kind, exchangeId: 'binance' });
    await invoke('bot_configure', { config });
    await invoke('bot_start', { kind });
  }
  await until(page, 'the signal stream', () => invoke('signal_health').then((h) => h.connected));
  log('signal bots running');

  // The DCA and grid bots first, as their paths take minutes. Their first bar is the one of this minute or the one
  // before, both flat before the path.
  const c = Date.now() - (Date.now() % MINUTE);
  w.binance.send(`klines futures BTCUSDT ${JSON.stringify(dcaPath(c, market.BTCUSDT.final))}`);
  w.binance.send(`klines futures ETHUSDT ${JSON.stringify(gridPath(c, market.ETHUSDT.final))}`);
  const presets = await invoke('strategy_presets');
  const classic = presets.find((p) => p.id === 'dca_long_classic').config;
  const dca = await invoke('strategy_create', { config: { ...classic, symbol: 'BTCUSDT', budget: 500 } });
  await invoke('strategy_start', { id: dca.id });
  const gridDefault = await invoke('strategy_default', { kind: 'grid', exchangeId: 'binance', symbol: 'ETHUSDT' });
  const gridConfig = {
    ...gridDefault,
    name: 'Grid ETHUSDT',
    budget: 400,
    params: { ...gridDefault.params, range: { type: 'relative', lowerPct: 6, upperPct: 6 }, nGrids: 24 },
  };
  const grid = await invoke('strategy_create', { config: gridConfig });
  await invoke('strategy_start', { id: grid.id });
  log('strategy bots created');

  // The service's open signals: its pending page, read again when the stream reconnects, hands them to the
  // bots oldest first; the stream then carries them too.
  const now = Date.now();
  const status = () => invoke('bot_status');
  const publish = async (signals) => {
    maker.send(`pending ${JSON.stringify({ signals, total: signals.length })}`);
    await invoke('signal_disconnect');
    await invoke('signal_connect');
    await until(page, 'the signal stream', () => invoke('signal_health').then((h) => h.connected));
    for (const s of signals) maker.send(`event signal ${JSON.stringify(s)}`);
  };
  const holds = async (id, n) => (await status()).openPositions.filter((p) => p.signalId === id).length >= n;

  // Three trades that close: two targets and one stop.
  const closing = [
    [signal(now, 'sig-link-0412', 'LINKUSDT', 'long', 14.6, 14.18, [15.05, 15.4], 95, { combo: 'Range reclaim', confidence: 0.71 }), 2, 15.11],
    [signal(now, 'sig-doge-0413', 'DOGEUSDT', 'long', 0.1242, 0.1205, [0.129, 0.1325], 88, { confidence: 0.58 }), 2, 0.12011],
    [signal(now, 'sig-avax-0414', 'AVAXUSDT', 'short', 27.43, 28.3, [26.5, 25.9], 80, { combo: 'Momentum', confidence: 0.66 }), 1, 26.44],
  ];
  await publish(closing.map(([s]) => s));
  for (const [s, n] of closing) await until(page, `positions of ${s.id}`, () => holds(s.id, n));
  for (const [s, , exit] of closing) setPrice(w, s.symbol, exit);
  await until(page, 'the closed trades', async () => (await status()).openPositions.length === 0);
  log('closed trades booked');

  // Open positions, then signals the bots skip: one too old, one on a pair they hold, one past the futures bot's
  // position limit, shorts for the spot bot. In two steps, so that no two signals race for the last place.
  // The closed trades' signals stay open at the service, as they would until it books their outcome.
  const opening = [
    [signal(now, 'sig-btc-0420', 'BTCUSDT', 'long', 62450, 60900, [64200, 65600], 42, { confidence: 0.73 }), 2],
    [signal(now, 'sig-eth-0421', 'ETHUSDT', 'long', 3128.5, 3045, [3230, 3310], 35, { combo: 'Range reclaim', confidence: 0.68 }), 2],
    [signal(now, 'sig-sol-0422', 'SOLUSDT', 'short', 148.35, 152.6, [143.1, 139.8], 27, { confidence: 0.61 }), 1],
  ];
  const later = [
    signal(now, 'sig-xrp-0401', 'XRPUSDT', 'long', 0.5794, 0.561, [0.598, 0.612], 400, { confidence: 0.6, leftMin: 150 }),
    signal(now, 'sig-bnb-0423', 'BNBUSDT', 'long', 587.9, 574.2, [603.5, 615], 18, { combo: 'Momentum', confidence: 0.55 }),
    signal(now, 'sig-btc-0424', 'BTCUSDT', 'long', 62610, 61400, [63900, 64800], 9, { confidence: 0.69 }),
  ];
  const open = [...closing, ...opening].map(([s]) => s);
  await publish(open);
  for (const [s, n] of opening) await until(page, `positions of ${s.id}`, () => holds(s.id, n));
  const skips = (await status()).recentSkips.length;
  await publish([...open, ...later].sort((x, y) => x.created_at.localeCompare(y.created_at)));
  await until(page, 'the skipped signals', async () => (await status()).recentSkips.length >= skips + 5);
  for (const [s, m] of Object.entries(market)) if (!['LINKUSDT', 'DOGEUSDT', 'AVAXUSDT'].includes(s)) setPrice(w, s, m.final);
  log('open positions and skips');

  // Two stored backtests of the proven DCA template on the hourly history.
  const end = Date.now() - (Date.now() % 3_600_000);
  for (const [days, budget, name] of [[180, 500, 'DCA Long Classic · 180 d'], [90, 500, 'DCA Long Classic']]) {
    await invoke('backtest_run', {
      config: { ...classic, symbol: 'BTCUSDT', budget, name },
      symbol: 'BTCUSDT', market: 'futures', interval: '1h', startMs: end - days * DAY, endMs: end, runToken: `rt-shots-${days}`,
    });
  }
  const runs = await invoke('backtest_list');
  log(`backtests stored: ${runs.length}`);

  // The paths take three bars: the DCA bot's second cycle with two safety orders, the grid's fills, both marked at
  // the final prices.
  await until(page, 'the DCA and grid paths', async () => {
    const bots = await invoke('strategy_list');
    const d = bots.find((b) => b.id === dca.id), g = bots.find((b) => b.id === grid.id);
    return d?.cyclesDone >= 1 && d.openCycle?.soFilled >= 2 && d.markPrice === market.BTCUSDT.final &&
      g?.openCycle?.gridClosingFills >= 4 && g.markPrice === market.ETHUSDT.final;
  }, 8 * MINUTE);
  // The workspace reads the risk level, the keys and the bots when it opens: open it again on the seeded state.
  await page.reload();
  await page.waitForSelector('.vq-shell .vq-pagehead__title');
  log('strategy bots filled');
  return { dcaId: dca.id, gridId: grid.id, backtests: runs.map((r) => r.id) };
}

/** The translation tables, flattened, for waiting on texts in the language shown. */
function loadTexts(i18nDir, lang) {
  const flatten = (tree, prefix = '', out = new Map()) => {
    for (const [k, v] of Object.entries(tree)) {
      if (typeof v === 'string') out.set(prefix + k, v);
      else flatten(v, `${prefix}${k}.`, out);
    }
    return out;
  };
  const read = (code) => flatten(JSON.parse(readFileSync(join(i18nDir, `${code}.json`), 'utf8')));
  const own = read(lang);
  const en = lang === 'en' ? own : read('en');
  return (key) => own.get(key) ?? en.get(key) ?? key;
}

/** Chooses the language as a user does: the language menu on the General tab of the settings. */
async function chooseLanguage(page, lang) {
  await page.evaluate(() => (window.location.hash = '#/settings'));
  await page.click('.vq-lang__trigger');
  await page.click(`.vq-lang__menu [role=option][lang="${lang}"]`);
  await page.waitForFunction((l) => localStorage.getItem('velmora-lang') === l, lang);
}

// The label over every picture; the tool's own words, not the application's.
const sampleLabel = { en: 'Sample data', tr: 'Örnek veri' };

const shown = (page, selector, text) =>
  page.locator(selector, text ? { hasText: text } : {}).first().waitFor({ timeout: 60_000 });

/**
 * The pictures: the address of each (from the seeded ids) and what must be on the page before the shot.
 * `before` runs after the page is ready; `after` undoes what it started.
 */
const pictures = [
  { name: 'dashboard', hash: () => '#/dashboard', ready: (p) => shown(p, '.vq-kpigrid').then(() => shown(p, 'table tr', 'SOLUSDT')) },
  { name: 'bots', hash: () => '#/bots', ready: (p) => shown(p, 'tr', 'DCA Long Classic') },
  { name: 'signal-bots', hash: () => '#/bots/signal', ready: (p) => shown(p, 'tbody tr', 'SOLUSDT') },
  { name: 'settings', hash: () => '#/bots/signal-futures?tab=settings', ready: (p) => shown(p, '.vq-botform input') },
  { name: 'bot-detail', hash: () => '#/bots/signal-futures', ready: (p) => shown(p, 'tbody tr', 'SOLUSDT') },
  { name: 'dca', hash: () => '#/bots/dca', ready: (p) => shown(p, '.vq-dt tr', 'DCA Long Classic') },
  { name: 'dca-detail', hash: (s) => `#/bots/${s.dcaId}`, ready: (p) => shown(p, 'svg.vq-equity polyline') },
  { name: 'grid', hash: () => '#/bots/grid', ready: (p) => shown(p, '.vq-dt tr', 'Grid ETHUSDT') },
  { name: 'grid-detail', hash: (s) => `#/bots/${s.gridId}`, ready: (p) => shown(p, 'svg.vq-equity polyline') },
  { name: 'bot-new', hash: () => '#/bots/new', ready: (p) => shown(p, '.vq-typecard button') },
  { name: 'dca-new', hash: () => '#/bots/dca/new?preset=dca_long_classic&symbol=SOLUSDT', ready: (p) => shown(p, '.vq-sform h3') },
  { name: 'signals', hash: () => '#/signals?id=sig-btc-0420', ready: (p) => shown(p, 'figure.vq-ladder svg[role=img]') },
  { name: 'presets', hash: () => '#/presets', ready: (p) => shown(p, '.vq-dt tbody tr:nth-child(8)') },
  { name: 'preset', hash: () => '#/presets/dca_long_classic', ready: (p) => shown(p, '.vq-dt tr') },
  { name: 'backtest', hash: () => '#/backtest', ready: (p) => shown(p, '.vq-dt tr', '180').then(() => shown(p, '.vq-sform')) },
  { name: 'backtest-report', hash: (s) => `#/backtest/${encodeURIComponent(s.backtests.at(-1))}`, ready: (p) => shown(p, 'svg.vq-equity polyline') },
  {
    name: 'guide',
    hash: () => '#/guide',
    // Until the guide's document is in the front end the route shows an empty state or no contents: no picture.
    ready: (p) =>
      p.locator('a[href^="#/guide?s="]').first().waitFor({ timeout: 15_000 }).then(() => true, () => false),
  },
  { name: 'positions', hash: () => '#/positions', ready: (p) => shown(p, 'tbody tr', 'SOLUSDT') },
  { name: 'positions-exchange', hash: () => '#/positions?tab=exchange', ready: (p) => shown(p, '.vq-acctpanel[data-exchange=binance] li', 'ETHUSDT') },
  { name: 'history', hash: () => '#/history', ready: (p) => shown(p, 'svg.vq-pnlchart__svg') },
  { name: 'risk', hash: () => '#/risk', ready: (p) => shown(p, '.vq-panel tbody tr') },
  { name: 'settings-page', hash: () => '#/settings', ready: (p) => shown(p, '.vq-themecards') },
  { name: 'accounts', hash: () => '#/settings?tab=keys', ready: (p) => shown(p, '.vq-panel', 'Main account') },
  {
    name: 'settings-devices',
    hash: () => '#/settings?tab=devices',
    ready: (p, t) => shown(p, 'button', t('link.start')),
    before: async (p, t) => {
      await p.getByRole('button', { name: t('link.start') }).click();
      await p.locator('.vq-pair__secs').waitFor({ timeout: 30_000 });
    },
    after: (p) => p.evaluate(() => window.__velmora.invoke('link_cancel_pairing')),
  },
  { name: 'settings-about', hash: () => '#/settings?tab=about', ready: (p, t) => shown(p, '.vq-panel', t('update.upToDate')) },
  { name: 'account', hash: () => '#/account', ready: (p) => shown(p, '.vq-page__center', account.name) },
  { name: 'dca-settings', hash: (s) => `#/bots/${s.dcaId}?tab=settings`, ready: (p) => shown(p, '.vq-sform input[data-field="name"]') },
];

/** The fixed "Sample data" label, laid over the page for the shot only. */
async function labelPage(page, text) {
  await page.evaluate((label) => {
    document.getElementById('faq-shots-label')?.remove();
    const el = document.createElement('div');
    el.id = 'faq-shots-label';
    el.textContent = label;
    el.setAttribute('aria-hidden', 'true');
    Object.assign(el.style, {
      position: 'fixed', left: '50%', bottom: '4px', transform: 'translateX(-50%)', zIndex: '2147483647',
      padding: '1px 10px', borderRadius: '999px', background: '#fff1c2', color: '#5c4400', border: '1px solid #d9b44a',
      font: '600 12px/18px system-ui, sans-serif', letterSpacing: '0.02em', pointerEvents: 'none',
    });
    document.body.appendChild(el);
  }, text);
}

/**
 * One language's pictures: the language chosen in the menu, then each page opened, made ready, labelled and shot.
 * Answers the names shot and those left out.
 */
async function shootLanguage(w, seeded, lang, names, { i18nDir, outDir, quality, log }) {
  const { page } = w;
  const t = loadTexts(i18nDir, lang);
  await chooseLanguage(page, lang);
  const dir = join(outDir, lang);
  mkdirSync(dir, { recursive: true });
  const scratch = mkdtempSync(join(tmpdir(), 'velmora-faq-shots-'));
  const made = [], left = [];
  try {
    for (const pic of pictures.filter((p) => names.includes(p.name))) {
      // Every scrolled box back at its top first, so that a page looks the same whichever page came before it.
      await page.evaluate((h) => {
        for (const el of document.querySelectorAll('*')) if (el.scrollTop > 0) el.scrollTop = 0;
        window.location.hash = h;
      }, pic.hash(seeded));
      await page.waitForSelector('.vq-shell .vq-pagehead__title');
      if ((await pic.ready(page, t)) === false) {
        left.push(pic.name);
        log(`${lang}/${pic.name}: left out (the page shows no document yet)`);
        continue;
      }
      // The status bar's first reads, the page's other reads and the web fonts.
      await page.waitForFunction((c) => !document.querySelector('.vq-statusbar')?.textContent?.includes(c), t('statusbar.connecting'));
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(1500);
      if (pic.before) await pic.before(page, t);
      await page.mouse.move(viewport.width - 1, viewport.height - 1);
      await labelPage(page, sampleLabel[lang]);
      const png = join(scratch, `${pic.name}.png`);
      await page.screenshot({ path: png, animations: 'disabled', caret: 'hide' });
      if (pic.after) await pic.after(page, t);
      const webp = join(dir, `${pic.name}.webp`);
      execFileSync('cwebp', ['-quiet', '-q', String(quality), '-m', '6', '-sharp_yuv', '-metadata', 'none', png, '-o', webp]);
      const info = execFileSync('webpinfo', [webp], { encoding: 'utf8' });
      const size = /Width: (\d+)[\s\S]*?Height: (\d+)/.exec(info);
      if (!size || `${size[1]}x${size[2]}` !== `${viewport.width}x${viewport.height}`) throw new Error(`${webp}: not ${viewport.width} × ${viewport.height}`);
      made.push(pic.name);
      log(`${lang}/${pic.name}.webp ${statSync(webp).size} bytes`);
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  return { made, left };
}

/** The size of every picture of a language's set on disk, in bytes. */
function setBytes(dir) {
  let total = 0;
  for (const pic of pictures) {
    try {
      total += statSync(join(dir, `${pic.name}.webp`)).size;
    } catch {
      // not made yet
    }
  }
  return total;
}

function usage(problem) {
  console.error(`faq-shots: ${problem}`);
  console.error(`pictures: ${pictures.map((p) => p.name).join(' ')}`);
  process.exit(2);
}

async function main() {
  const args = process.argv.slice(2);
  const [buildDir, frontendDir] = args;
  const langs = [], only = [];
  // 60 with -m 6 and sharp YUV keeps the small and the coloured text clean; 75 adds a tenth to the size.
  let quality = 60, into = langs;
  for (const a of args.slice(2)) {
    if (a === '--only') into = only;
    else if (a === '--quality') into = null;
    else if (into === null) (quality = Number(a)), (into = langs);
    else into.push(...a.split(',').filter(Boolean));
  }
  if (into === null || !(quality >= 0 && quality <= 100)) usage('--quality wants a number from 0 to 100');
  if (!langs.length) langs.push('en', 'tr');
  for (const lang of langs) if (!sampleLabel[lang]) usage(`no label text for the language ${lang}`);
  const names = only.length ? only : pictures.map((p) => p.name);
  const unknown = names.filter((n) => !pictures.some((p) => p.name === n));
  if (unknown.length) usage(`unknown picture: ${unknown.join(', ')}`);
  const i18nDir = join(frontendDir, 'i18n');
  const outDir = join(frontendDir, 'guide', 'shots');
  const started = Date.now();
  const log = (m) => console.log(`[${Math.round((Date.now() - started) / 1000)} s] ${m}`);

  const w = await startScenario(buildDir);
  let failed = false;
  const results = {};
  try {
    const seeded = await seed(w, log);
    for (const lang of langs) results[lang] = await shootLanguage(w, seeded, lang, names, { i18nDir, outDir, quality, log });
  } catch (e) {
    failed = true;
    console.error(e);
    const where = join(buildDir, 'faq-shots', 'failure.png');
    mkdirSync(join(buildDir, 'faq-shots'), { recursive: true });
    await w.page.screenshot({ path: where }).catch(() => {});
    console.error(`page at the failure: ${where}`);
  } finally {
    const code = await w.stop();
    if (code !== 0) console.error(`velmora-devhost ended with ${code}`);
  }
  if (w.problems.length) console.error(`console errors on the pages (the pictures may show them):\n${w.problems.join('\n').slice(0, 3000)}`);
  for (const [lang, r] of Object.entries(results)) {
    console.log(`${lang}: ${r.made.length} pictures made at quality ${quality}${r.left.length ? `, left out: ${r.left.join(', ')}` : ''}; the set on disk holds ${setBytes(join(outDir, lang))} bytes`);
  }
  process.exit(failed ? 1 : 0);
}

await main();
