// The guide's worked examples and template results, held to what the engine answers for the same settings.
// Usage: node worked_examples.mjs <velmora-cli> <folder of guide.en.md and guide.tr.md>
// Exit 0 when every figure matches, 1 on a difference, 2 when the check itself cannot run.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The settings the guide's text states for its two examples.
const DCA = { preset: 'dca_long_classic', orders: 9, price: 100, budget: 200 };
const GRID = { preset: 'grid_neutral', lower: 90, upper: 110, intervals: 20, price: 100, budget: 200 };
const SYMBOL = 'BTCUSDT';

const LANGS = {
  en: { file: 'guide.en.md', locale: 'en-US', decimal: '.', sides: { Buy: 'buy', Sell: 'sell', 'At price': 'none' }, failed: 'Did not pass' },
  tr: { file: 'guide.tr.md', locale: 'tr-TR', decimal: ',', sides: { Al: 'buy', Sat: 'sell', Fiyatta: 'none' }, failed: 'Geçemedi' },
};

function die(message) {
  console.error(`worked_examples: ${message}`);
  process.exit(2);
}

// The engine no longer has what the guide's text says: a difference, not a failure of the check.
function differs(message) {
  console.error(`The guide differs from the engine: ${message}`);
  process.exit(1);
}

const [cli, docsDir] = process.argv.slice(2);
if (!cli || !docsDir) die('usage: node worked_examples.mjs <velmora-cli> <guide docs folder>');

// ---- the engine ----

// One run of the CLI over "<command> <json>" lines, in a data folder of its own.
function engine(calls) {
  const home = mkdtempSync(join(tmpdir(), 'velmora-guide-'));
  try {
    const input = calls.map(([name, args]) => `${name} ${JSON.stringify(args)}`).join('\n') + '\n';
    const run = spawnSync(cli, [], { input, encoding: 'utf8', env: { ...process.env, XDG_DATA_HOME: home }, timeout: 60_000 });
    if (run.error) die(`velmora-cli did not run: ${run.error.message}`);
    if (run.status !== 0) die(`velmora-cli exited with ${run.status}: ${run.stderr.trim()}`);
    // Event lines and anything else that is not a reply are passed over.
    const replies = run.stdout
      .split('\n')
      .map((l) => {
        try {
          return JSON.parse(l);
        } catch {
          return null;
        }
      })
      .filter((r) => r !== null && typeof r === 'object' && ('ok' in r || 'err' in r));
    if (replies.length !== calls.length) die(`velmora-cli answered ${replies.length} of ${calls.length} commands`);
    return replies.map((r, i) => {
      if ('err' in r) die(`${calls[i][0]} failed: ${JSON.stringify(r.err)}`);
      return r.ok;
    });
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const [presets] = engine([['strategy_presets', {}]]);
const presetOf = (id) => presets.find((p) => p.id === id) ?? differs(`strategy_presets has no template ${id}`);

const classic = presetOf(DCA.preset);
if (classic.config.params.maxSo + 1 !== DCA.orders)
  differs(`${DCA.preset} now has ${classic.config.params.maxSo + 1} orders; the guide's example shows ${DCA.orders}`);
const neutral = presetOf(GRID.preset);
const g = neutral.config.params;
const near = (a, b) => Math.abs(a - b) < 1e-9;
const rangeOk = g.range.type === 'relative' &&
  near(GRID.price * (1 - g.range.lowerPct / 100), GRID.lower) && near(GRID.price * (1 + g.range.upperPct / 100), GRID.upper);
if (!rangeOk || g.nGrids !== GRID.intervals || g.spacing !== 'geom')
  differs(`${GRID.preset} no longer has a range of ${GRID.lower} to ${GRID.upper} at ${GRID.price} in ${GRID.intervals} geometric intervals`);

const withBudget = (p, budget) => ({ ...p.config, symbol: SYMBOL, budget, presetId: p.id });
const [dcaPreview, gridPreview] = engine([
  ['strategy_preview', { config: withBudget(classic, DCA.budget), lastPrice: DCA.price, botId: null }],
  ['strategy_preview', { config: withBudget(neutral, GRID.budget), lastPrice: GRID.price, botId: null }],
]);
if (dcaPreview.error || !dcaPreview.dca) differs(`the DCA example does not validate: ${JSON.stringify(dcaPreview.error)}`);
if (gridPreview.error || !gridPreview.grid) differs(`the grid example does not validate: ${JSON.stringify(gridPreview.error)}`);

// ---- the documents ----

// The tables of each h2 section, keyed by its slug: the header line, an optional separator, then the rows.
function sectionTables(text) {
  const lines = text.split(/\r\n|\r|\n/).map((l) => l.trim());
  const out = new Map();
  let slug = null;
  for (let i = 0; i < lines.length; i++) {
    const h2 = /^## .*\{#([^\s{}]+)\}$/.exec(lines[i]);
    if (h2) {
      slug = h2[1];
      out.set(slug, []);
      continue;
    }
    if (slug === null || !lines[i].startsWith('|')) continue;
    i += 1;
    if (i < lines.length && /^\|?\s*:?-{2,}/.test(lines[i])) i += 1;
    const rows = [];
    for (; i < lines.length && lines[i].startsWith('|'); i++) rows.push(cells(lines[i]));
    out.get(slug).push(rows);
    i -= 1;
  }
  return out;
}

function cells(line) {
  let s = line;
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

// The numbers of a cell as written in the language: value and count of decimals. Percent signs stand on
// either side in the two languages and are dropped.
function numbers(cell, lang) {
  const tokens = cell.replace(/%/g, '').match(/[+\-−]?\d+(?:[.,]\d+)*/g) ?? [];
  return tokens.map((t) => {
    const negative = /^[-−]/.test(t);
    const digits = t.replace(/^[+\-−]/, '');
    const group = lang.decimal === '.' ? ',' : '.';
    const plain = digits.split(group).join('');
    const at = plain.lastIndexOf(lang.decimal);
    const decimals = at < 0 ? 0 : plain.length - at - 1;
    const value = Number(plain.replace(lang.decimal, '.'));
    return { value: negative ? -value : value, decimals, text: t };
  });
}

// ---- the comparison ----

const problems = [];

function check(where, written, expected, decimals) {
  if (written === undefined) {
    problems.push(`${where}: no number in the document, the engine gives ${fixed(expected, decimals)}`);
    return;
  }
  if (written.decimals !== decimals) {
    problems.push(`${where}: "${written.text}" has ${written.decimals} decimals, the guide writes this figure with ${decimals}`);
    return;
  }
  // A value halfway between two roundings may be written either way.
  const slack = 0.5 * 10 ** -decimals + 1e-9 * Math.max(1, Math.abs(expected));
  if (!(Math.abs(written.value - expected) <= slack))
    problems.push(`${where}: the document says ${written.text}, the engine gives ${fixed(expected, decimals)} (${expected})`);
}

const fixed = (x, n) => (typeof x === 'number' ? x.toFixed(n) : String(x));

function checkCell(where, cell, lang, expected) {
  const found = numbers(cell, lang);
  if (found.length !== expected.length) {
    problems.push(`${where}: "${cell}" holds ${found.length} numbers, expected ${expected.length}`);
    return;
  }
  expected.forEach(([value, decimals], i) => check(where, found[i], value, decimals));
}

// "a / b" where either side may be a word for none.
function checkPair(where, cell, lang, pair, decimals) {
  const sides = cell.split('/');
  if (sides.length !== 2) {
    problems.push(`${where}: "${cell}" is not of the form "low / high"`);
    return;
  }
  pair.forEach((value, i) => {
    const found = numbers(sides[i], lang);
    if (value === null) {
      if (found.length) problems.push(`${where}: the document gives ${found[0].text}, the engine gives none`);
    } else check(where, found[0], value, decimals);
  });
}

function table(tables, slug, index, rows, columns, name, file) {
  const t = tables.get(slug)?.[index];
  if (!t) {
    problems.push(`${file}: section "${slug}" has no ${name} table`);
    return null;
  }
  if (t.length !== rows) problems.push(`${file}: the ${name} table has ${t.length} rows, expected ${rows}`);
  const bad = t.findIndex((r) => r.length !== columns);
  if (bad >= 0) problems.push(`${file}: row ${bad + 1} of the ${name} table has ${t[bad].length} cells, expected ${columns}`);
  return t.length === rows && bad < 0 ? t : null;
}

const day = (text, locale) =>
  new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', timeZone: 'UTC' }).format(new Date(`${text}T00:00:00Z`));

function checkDca(tables, lang) {
  const rungs = dcaPreview.dca.rungs;
  const t = table(tables, 'dca', 0, rungs.length, 7, 'DCA example', lang.file);
  if (!t) return;
  const cols = ['Drop from start', 'Price', 'Order size', 'Total invested', 'Average entry', 'Sell price (take profit)'];
  rungs.forEach((r, i) => {
    const row = t[i];
    const at = (c) => `${lang.file}, DCA example row ${i + 1} (${row[0]}), ${c}`;
    const n = numbers(row[0], lang);
    if (i === 0 ? n.length !== 0 : n.length !== 1 || n[0].value !== i)
      problems.push(`${at('Order')}: expected ${i === 0 ? 'the base order' : `safety order ${i}`}`);
    [r.deviationPct, r.price, r.notional, r.cumNotional, r.avgEntry, r.tpPrice].forEach((v, c) =>
      checkCell(at(cols[c]), row[c + 1], lang, [[v, 2]]));
  });
}

function checkGrid(tables, lang) {
  const p = gridPreview.grid;
  const levels = [...p.levels].sort((a, b) => b.index - a.index);
  const t = table(tables, 'grid', 0, levels.length, 4, 'grid levels', lang.file);
  if (t)
    levels.forEach((l, i) => {
      const row = t[i];
      const at = (c) => `${lang.file}, grid levels row ${i + 1}, ${c}`;
      checkCell(at('#'), row[0], lang, [[l.index, 0]]);
      checkCell(at('Price'), row[1], lang, [[l.price, 2]]);
      if (lang.sides[row[2]] !== l.side) problems.push(`${at('Order at start')}: the document says "${row[2]}", the engine gives ${l.side}`);
      checkCell(at('Order size'), row[3], lang, [[l.notional, 2]]);
    });

  const f = table(tables, 'grid', 1, 7, 2, 'grid figures', lang.file);
  if (!f) return;
  const at = (i) => `${lang.file}, grid figures row ${i + 1} (${f[i][0]})`;
  const steps = p.levels.slice(1).map((l, i) => (l.price / p.levels[i].price - 1) * 100);
  if (Math.max(...steps) - Math.min(...steps) > 1e-9) problems.push(`${at(1)}: the engine's steps are no longer equal`);
  if (fixed(p.profitPerGridMinPct, 2) !== fixed(p.profitPerGridMaxPct, 2))
    problems.push(`${at(2)}: the engine's profit per grid ranges from ${p.profitPerGridMinPct} to ${p.profitPerGridMaxPct}`);
  checkCell(at(0), f[0][1], lang, [[p.lower, 2], [p.upper, 2]]);
  checkCell(at(1), f[1][1], lang, [[steps[0], 2]]);
  checkCell(at(2), f[2][1], lang, [[p.profitPerGridMinPct, 2]]);
  checkCell(at(3), f[3][1], lang, [[p.qtyPerLevel, 4]]);
  checkCell(at(4), f[4][1], lang, [[p.buyOrders, 0], [p.sellOrders, 0]]);
  checkPair(at(5), f[5][1], lang, [p.stopLower, p.stopUpper], 2);
  checkPair(at(6), f[6][1], lang, [p.liqPriceBottom, p.liqPriceTop], 2);
}

function checkTemplates(tables, lang) {
  const t = table(tables, 'templates', 0, presets.length, 9, 'template results', lang.file);
  if (!t) return;
  const seen = new Set();
  for (const row of t) {
    const id = /`([a-z0-9_]+)`/.exec(row[0])?.[1];
    const p = presets.find((x) => x.id === id);
    if (!p) {
      problems.push(`${lang.file}: template row "${row[0]}" names no template of strategy_presets`);
      continue;
    }
    seen.add(id);
    const at = (c) => `${lang.file}, template ${id}, ${c}`;
    const split = (name) => p.history.splits.find((s) => s.split === name);
    const test = split('test');
    checkCell(at('Train'), row[1], lang, [[split('train').meanPerBotMonthPct, 2]]);
    checkCell(at('Validation'), row[2], lang, [[split('valid').meanPerBotMonthPct, 2]]);
    checkCell(at('Test'), row[3], lang, [[test.meanPerBotMonthPct, 2]]);
    checkCell(at('95% interval'), row[4], lang, [[test.ci95LowPct, 2], [test.ci95HighPct, 2]]);
    checkCell(at('Months positive'), row[5], lang, [[test.monthsPositive, 0], [test.months, 0]]);
    checkCell(at('Drawdown'), row[6], lang, [[p.history.testWorstBotDrawdownPct, 1]]);
    checkCell(at('Minimum budget'), row[8], lang, [[p.minBudget, 2]]);
    const verdict = row[7];
    if (p.verdict === 'failed') {
      if (verdict !== lang.failed) problems.push(`${at('Verdict')}: the template did not pass, the document says "${verdict}"`);
    } else if (verdict === lang.failed) {
      problems.push(`${at('Verdict')}: the template passed, the document says "${verdict}"`);
    } else if (p.history.recheck) {
      for (const date of [p.history.recheck.testWindowEnd, p.history.recheck.nextRead])
        if (!verdict.includes(day(date, lang.locale)))
          problems.push(`${at('Verdict')}: "${verdict}" lacks the date ${day(date, lang.locale)}`);
    }
  }
  for (const p of presets) if (!seen.has(p.id)) problems.push(`${lang.file}: the template results lack ${p.id}`);
}

for (const lang of Object.values(LANGS)) {
  let text;
  try {
    text = readFileSync(join(docsDir, lang.file), 'utf8');
  } catch (e) {
    die(`cannot read ${lang.file}: ${e.message}`);
  }
  const tables = sectionTables(text);
  checkDca(tables, lang);
  checkGrid(tables, lang);
  checkTemplates(tables, lang);
}

if (problems.length) {
  console.error(`The guide differs from the engine in ${problems.length} place(s):`);
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
console.log('The guide\'s worked examples and template results match the engine in both languages.');
