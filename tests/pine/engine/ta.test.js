// The ta built-ins: their values over the candle fixture against the reference tables, and the edge cases of
// their state, length and na rules. probe(x) records x on every bar at its call site.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { withTestDefinitions, plain } = require('./harness');

const engine = withTestDefinitions();
const FIXTURES = path.join(__dirname, '..', 'fixtures');
const candles = JSON.parse(fs.readFileSync(path.join(FIXTURES, 'candles.json'), 'utf8'));
const reference = JSON.parse(fs.readFileSync(path.join(FIXTURES, 'reference.json'), 'utf8'));

function run(src, bars, version = 6) {
  const compiled = engine.compileScript('//@version=' + version + '\nindicator("T")\n' + src);
  if (compiled.error) return { error: plain(compiled.error) };
  return plain(engine.runScript(compiled.checked, bars, { limits: { maxWallMs: 60000 } }));
}

function probes(src, bars) {
  const r = run(src, bars);
  if (r.error) throw new Error(JSON.stringify(r.error));
  return r.outputs.map((o) => o.values);
}

function failure(src, bars) {
  const r = run(src, bars);
  assert.ok(r.error, 'expected a failure for ' + src);
  return r.error.message;
}

// Hourly bars from closes; bars are always finite, so the cases build their na sources in the script.
function bars(closes, { hi = (c) => c + 1, lo = (c) => c - 1, volume = () => 10, hour = 3600000 } = {}) {
  return closes.map((c, i) => ({ t: i * hour, o: c, h: hi(c, i), l: lo(c, i), c: c, v: volume(i) }));
}

// One probe per column of every table, in table order.
function referenceScript() {
  return reference.map((t, i) => {
    if (t.columns.length === 1) return 'probe(' + t.call + ')';
    const names = t.columns.map((_, j) => 't' + i + '_' + j);
    return '[' + names.join(', ') + '] = ' + t.call + '\n' + names.map((n) => 'probe(' + n + ')').join('\n');
  }).join('\n');
}

test('the reference tables over the candle fixture', () => {
  const got = probes(referenceScript(), candles);
  let o = 0;
  for (const t of reference) {
    for (let j = 0; j < t.columns.length; j++, o++) {
      const want = t.columns[j];
      const values = got[o];
      assert.equal(values.length, want.length, t.call);
      for (let i = 0; i < want.length; i++) {
        const same = t.relative === 0 || want[i] === null || values[i] === null ? values[i] === want[i] :
          Math.abs(values[i] - want[i]) <= t.relative * Math.abs(want[i]);
        if (!same) assert.fail(t.call + ' column ' + j + ' bar ' + i + ': got ' + values[i] + ', want ' + want[i]);
      }
    }
  }
  assert.equal(o, got.length);
});

const closes = (n) => Array.from({ length: n }, (_, i) => i + 1);

test('sma and wma of a literal length give the values of the same length held in a variable', () => {
  // The literal takes the site's own step written into the program; the variable takes the window buffer.
  const compiledText = (src, over = bars([1, 2])) => {
    const { checked } = engine.compileScript('//@version=6\nindicator("T")\n' + src);
    engine.runScript(checked, over, {});
    return checked.compiled.text;
  };
  const pairs = [];
  for (const t of reference) {
    const m = /^(ta\.[sw]ma)\((\w+), (\d+)\)$/.exec(t.call);
    if (m) pairs.push(['probe(' + t.call + ')', 'n = ' + m[3] + '\nprobe(' + m[1] + '(' + m[2] + ', n))', candles]);
  }
  assert.ok(pairs.length >= 2);
  const calls = (f, n) => ['ta.sma', 'ta.wma'].map((name) => f(name, n)).join('\n');
  for (const n of [1, 2, 3, 16, 50, 200, 201]) {
    // Na sources skipped, and a loop's calls on one bar that replace or take back that bar's value.
    const src = (len) => 'x = close % 3 == 0 ? na : close\n' + calls((name) => 'probe(' + name + '(x, ' + len + '))') +
      '\ns = 0.0\nw = 0.0\nfor i = 0 to 3\n    s := ta.sma(i == 1 ? na : close + i, ' + len + ')\n' +
      '    w := ta.wma(i == 3 ? na : close * i, ' + len + ')\nprobe(s)\nprobe(w)';
    pairs.push([src(n), 'n = ' + n + '\n' + src('n'), candles.slice(0, 600)]);
    // Without a loop each site runs once a bar: its written step tests no bar, and over a long run it moves its
    // registers in blocks.
    const straight = (len) => 'x = close % 3 == 0 ? na : close\n' +
      calls((name) => 'probe(' + name + '(x, ' + len + '))');
    pairs.push([straight(n), 'n = ' + n + '\n' + straight('n'), candles.slice(0, 600)]);
    pairs.push([straight(n), 'n = ' + n + '\n' + straight('n'), candles]);
  }
  for (const [literal, variable, b] of pairs) {
    assert.deepEqual(probes(literal, b), probes(variable, b), literal);
  }
  assert.ok(compiledText('probe(ta.wma(close, 200))').includes('count >= 200'));
  assert.ok(!compiledText('probe(ta.wma(close, 200))').includes('bar !== last'));
  assert.ok(compiledText('for i = 0 to 1\n    probe(ta.wma(close, 200))').includes('bar !== last'));
  assert.ok(!compiledText('probe(ta.wma(close, 201))').includes('count >='));
  assert.ok(!compiledText('probe(ta.wma(close, 50))', candles.slice(0, 2499)).includes('switch (at)'));
  assert.ok(compiledText('probe(ta.wma(close, 50))', candles.slice(0, 2500)).includes('switch (at)'));
  assert.ok(!compiledText('probe(ta.wma(close, 15))', candles).includes('switch (at)'));
});

test('averages, events and oscillators: warm-up, na and state rules', () => {
  const rows = [
    // [script, bars, the values of each probe]
    ['x = close == 3 ? na : close\nprobe(ta.sma(x, 3))', bars([1, 2, 3, 4]), [[null, null, null, 4 / 3 + 2 / 3 + 1 / 3]]],
    ['x = close == 5 ? na : close\nprobe(ta.ema(x, 3))', bars([1, 2, 3, 4, 5]),
      [[null, null, 1.9999999999999998, 3, 3]]],
    ['probe(ta.sma(close, 2.7))\nprobe(ta.sma(close, na))', bars([1, 2, 3]), [[null, 1.5, 2.5], [null, null, null]]],
    // A length of na pushes nothing into vwma's means: the window fills from the bars with a length.
    ['probe(ta.vwma(close, close == 2 ? na : 2))', bars([1, 2, 3, 4]), [[null, null, 2, 3.5]]],
    ['probe(ta.rsi(close, 2))\nprobe(ta.rsi(close * 0 + 5, 2))', bars(closes(4)),
      [[null, null, 100, 100], [null, null, 100, 100]]],
    ['probe(ta.crossover(close, 2))\nprobe(ta.crossunder(close, 2))\nprobe(ta.cross(close, 2))', bars([3, 2, 2, 3, 1]),
      [[false, false, false, true, false], [false, false, false, false, true], [false, false, false, true, true]]],
    ['probe(ta.rising(close, 2))\nprobe(ta.falling(close, 1))\nprobe(ta.rising(close, na))', bars([1, 2, 3, 2]),
      [[false, false, true, false], [false, false, false, true], [false, false, false, false]]],
    ['probe(ta.barssince(close == 2 or close == 5))', bars(closes(6)), [[null, 0, 1, 2, 0, 1]]],
    ['probe(ta.valuewhen(close % 2 == 0, close, 1))\nprobe(ta.valuewhen(close % 2 == 0, close, 0))', bars(closes(6)),
      [[null, null, null, 2, 2, 4], [null, 2, 2, 4, 4, 6]]],
    ['probe(ta.pivothigh(2, 2))\nprobe(ta.pivothigh(high, 2, 2))\nprobe(ta.pivotlow(close, 1, 1))',
      bars([1, 3, 5, 3, 1], { hi: (c) => c }),
      [[null, null, null, null, 5], [null, null, null, null, 5], [null, null, null, null, null]]],
    // An equal value on the older side disqualifies the pivot, one on the newer side does not.
    ['probe(ta.pivothigh(2, 2))\nprobe(ta.pivotlow(1, 1))', bars([1, 5, 5, 3, 1], { hi: (c) => c, lo: (c) => -c }),
      [[null, null, null, null, null], [null, null, -5, null, null]]],
    ['probe(ta.change(close, 0))\nprobe(ta.change(close))\nprobe(ta.change(close > 2))\nprobe(ta.change(close > 2, na))',
      bars([1, 2, 3, 3]), [[0, 0, 0, 0], [null, 1, 1, 0], [false, false, true, false], [false, false, true, false]]],
    ['probe(ta.mom(close, 2))\nprobe(ta.roc(close, 1))\nprobe(ta.cum(close == 2 ? na : close))', bars([1, 2, 4]),
      [[null, null, 3], [null, 100, 100], [1, 1, 5]]],
    ['[m, s, h] = ta.macd(close, 1, 2, na)\nprobe(m)', bars([1, 2]), [[null, null]]],
    ['probe(ta.swma(close))\nprobe(ta.linreg(close, 3, 0))\nprobe(ta.wma(close, 2))', bars(closes(4)),
      [[null, null, null, 1 / 6 + 4 / 6 + 6 / 6 + 4 / 6], [null, null, 3, 4], [null, 10 / 6, 16 / 6, 22 / 6]]],
    // A call repeated on one bar inside a loop replaces that bar's contribution.
    ['s = 0.0\ne = 0.0\nc = 0.0\nfor i = 0 to 2\n    s := ta.sma(close + i, 2)\n    e := ta.ema(close + i, 1)\n' +
      '    c := ta.cum(1)\nprobe(s)\nprobe(e)\nprobe(c)', bars([1, 2, 3]), [[null, 3.5, 4.5], [3, 4, 5], [1, 2, 3]]],
    // The same for the crossings and rsi, which compare with the last value of the previous bar, na included.
    ['x = false\nr = 0.0\nfor i = 0 to 2\n    x := ta.crossover(close + i, close == 3 ? na : 5)\n' +
      '    r := ta.rsi(close == 4 ? na : close - i, 2)\nprobe(x)\nprobe(r)', bars([1, 5, 3, 1, 4, 0, 6, 2]),
      [[false, true, false, false, true, false, true, false],
        [null, null, 66.66666666666666, 39.99999999999999, 39.99999999999999, 39.99999999999999, 82.3529411764706,
          42.42424242424243]]],
  ];
  for (const [src, b, want] of rows) assert.deepEqual(probes(src, b), want, src);
});

test('statistics, volatility and trend: warm-up, na and state rules', () => {
  const day = 24 * 3600000;
  const rows = [
    ['probe(ta.stdev(close, 3))\nprobe(ta.stdev(close, 3, false))\nprobe(ta.variance(close, 1, false))',
      bars([2, 2, 2]), [[null, null, 0], [null, null, 0], [null, null, null]]],
    ['probe(ta.stdev(close, 3, false))\nprobe(ta.median(close, 3))\nprobe(ta.dev(close, 3))', bars([1, 2, 3]),
      [[null, null, 1], [null, null, 2], [null, null, 1 / 3 + 0 + 1 / 3 + 0]]],
    ['probe(ta.median(close, 4))', bars([1, 7, 3, 5]), [[null, null, null, 4]]],
    ['probe(ta.highestbars(3))\nprobe(ta.highest(3))\nprobe(ta.highest(close, 3))\nprobe(ta.lowestbars(low, 2))',
      bars([5, 9, 9], { hi: (c) => c }), [[null, null, 0], [null, null, 9], [null, null, 9], [null, -1, 0]]],
    ['probe(ta.highestbars(3))\nprobe(ta.range(close, 3))', bars([9, 5, 4], { hi: (c) => c }),
      [[null, null, -2], [null, null, 5]]],
    // The na-skipping buffer counts real bars back over the bars without a value.
    ['probe(ta.highestbars(close == 5 ? na : close, 2))', bars([9, 5, 4]), [[null, null, -2]]],
    ['probe(ta.percentrank(close, 2))', bars([1, 2, 3]), [[null, null, 100]]],
    ['probe(ta.percentrank(close, 2))', bars([3, 2, 1]), [[null, null, 0]]],
    ['probe(ta.tr())\nprobe(ta.tr(true))\nprobe(ta.tr)\nprobe(ta.tr[1])', bars([1, 4]), [[null, 4], [2, 4], [null, 4],
      [null, null]]],
    ['probe(ta.bbw(close * 0 + 5, 3, 2))\nprobe(ta.bbw(close * 0, 3, 2))', bars(closes(3)), [[null, null, 0],
      [null, null, null]]],
    ['[b, u, l] = ta.bb(close, 2, na)\nprobe(b)', bars([1, 2]), [[null, null]]],
    ['probe(ta.sar(0.02, 0.02, 0.2))', bars([1, 2, 3]), [[null, 0, 0]]],
    // The bar with high equal to low adds nothing to accdist.
    ['probe(ta.obv)\nprobe(ta.accdist)',
      bars([2, 3, 3, 1], { hi: (c, i) => (i === 1 ? c : i === 3 ? c + 3 : c + 1), lo: (c, i) => (i === 1 ? c : c - 1) }),
      [[0, 10, 10, 0], [0, 0, 0, -5]]],
    // A new UTC day restarts the sums; a bar without volume after the restart has no value.
    ['probe(ta.vwap(close))\nprobe(ta.vwap)', bars([1, 3, 5, 7], { hour: day / 2, volume: (i) => (i === 2 ? 0 : 10) }),
      [[1, 2, null, 7], [1, 2, null, 7]]],
    ['probe(ta.vwap(close))', bars([1, 3], { volume: () => 0 }), [[null, null]]],
  ];
  for (const [src, b, want] of rows) assert.deepEqual(probes(src, b), want, src);
});

test('warm-up of the smoothed indicators on steady bars', () => {
  const rising = bars(closes(40));
  const [atr, plus, minus, adx, line, direction] = probes('probe(ta.atr(14))\n[p, m, a] = ta.dmi(14, 14)\nprobe(p)\n' +
    'probe(m)\nprobe(a)\n[s, d] = ta.supertrend(3, 10)\nprobe(s)\nprobe(d)', rising);
  assert.equal(atr.findIndex((v) => v !== null), 13);
  // Both highs and lows rise: -DM is 0, so -DI is 0 and dx is 1 once the smoothers are warm.
  assert.equal(plus[13], null);
  assert.deepEqual([...new Set(minus.slice(14))], [0]);
  assert.equal(adx.findIndex((v) => v !== null), 27);
  // dx of 1 on every bar smooths to 100, up to the rounding of the seed's fourteen fourteenths.
  assert.ok(adx.slice(27).every((v) => Math.abs(v - 100) < 1e-12));
  assert.equal(line.findIndex((v) => v !== null), 9);
  assert.equal(direction[9], 1);
  assert.deepEqual(direction.slice(0, 9), new Array(9).fill(null));
});

test('the length rule and the checker against the real definitions', () => {
  const b = bars(closes(3));
  const errors = [
    ['ta.sma(close, 0)', 'ta.sma: length must be at least 1 (got 0)'],
    ['ta.sma(close, 0.5)', 'ta.sma: length must be at least 1 (got 0.5)'],
    ['ta.hma(close, 1)', 'ta.hma: length must be at least 2 (got 1)'],
    ['ta.change(close, -1)', 'ta.change: length must be at least 0 (got -1)'],
    ['ta.pivothigh(2, -1)', 'ta.pivothigh: rightbars must be at least 0 (got -1)'],
    ['ta.dmi(14, 0)', 'ta.dmi: adxSmoothing must be at least 1 (got 0)'],
    ['ta.supertrend(3, 0)', 'ta.supertrend: atrPeriod must be at least 1 (got 0)'],
    ['ta.valuewhen(true, close, -2)', 'ta.valuewhen: occurrence must be at least 0 (got -2)'],
  ];
  for (const [call, message] of errors) assert.equal(failure('x = ' + call, b), message, call);
  // A failure on a bar is told at its own line, after calls that set no line of their own.
  const late = 'a = ta.crossover(close, open)\nm = ta.sma(close, 2) + ta.wma(close, 300) + ta.ema(close, 3)\n' +
    'r = ta.rsi(close, 2)\nn = ta.sma(close, bar_index == 2 ? 0 : 2)';
  const r = run(late, b);
  assert.deepEqual([r.error && r.error.message, r.error && r.error.line], ['ta.sma: length must be at least 1 (got 0)',
    6]);
  const compiles = [
    ['ta.ema(close, bar_index)', "ta.ema: argument 'length' must be a simple value, but a series was given"],
    ['ta.sma(close, bar_index)', null],
    ['ta.highest(10)', null],
    ['ta.highest(close, 10)', null],
    ['ta.pivotlow(low, 2, 3)', null],
    ['ta.highest(close, 10, 5)', 'ta.highest: too many arguments (expected at most 2)'],
    ['ta.sma(close, 10, length=5)', "ta.sma: argument 'length' is given twice"],
    ['ta.sma(close)', "ta.sma: missing argument 'length'"],
    ['ta.sma(close, len=5)', "ta.sma: unknown argument 'len'"],
    ['ta.tr(true) + ta.tr + ta.obv[2] + ta.vwap', null],
  ];
  for (const [call, message] of compiles) {
    const r = engine.compileScript('//@version=6\nindicator("T")\nx = ' + call);
    assert.equal(r.error ? r.error.message : null, message, call);
  }
  const [x, y, z] = ['ta.macd(close, 12, 26, 9)', 'ta.supertrend(3, 10)', 'ta.bb(close, 20, 2)'];
  assert.equal(engine.compileScript('indicator("T")\n[a, b] = ' + x).error.message,
    'ta.macd returns 3 values, but 2 names are declared');
  assert.equal(engine.compileScript('indicator("T")\n[a, b] = ' + y).error, undefined);
  assert.equal(engine.compileScript('indicator("T")\n[a, b, c] = ' + z).error, undefined);
});

test('value buffer, step cell and smoother', () => {
  const skip = new engine.ValueBuffer(true);
  skip.push(1, 0);
  skip.push(2, 1);
  skip.push(null, 2);
  skip.push(5, 2);
  // An na on the bar of the newest entry removes it; a value replaces it.
  skip.push(null, 2);
  assert.deepEqual([skip.get(0), skip.get(1), skip.get(2), skip.barAt(0)], [2, 1, null, 1]);
  skip.push(3, 3);
  skip.push(4, 3);
  assert.deepEqual([skip.get(0), skip.barAt(0), skip.has(3), skip.has(4), skip.has(0)], [4, 3, true, false, false]);

  const keep = new engine.ValueBuffer(false);
  keep.push(1, 0);
  keep.push(null, 1);
  keep.push(3, 2);
  assert.deepEqual([keep.get(1), keep.has(2), keep.hasRaw(3), keep.has(1)], [null, false, true, true]);
  assert.equal(engine.windowExtreme(keep, 3, true), 3);
  keep.push(null, 2);
  assert.equal(engine.windowExtreme(keep, 2, true), null);

  const long = new engine.ValueBuffer(true);
  for (let b = 0; b < 10002; b++) long.push(b, b);
  assert.equal(long.vals.length, 10002);
  long.push(10002, 10002);
  assert.deepEqual([long.vals.length, long.bars.length, long.get(0), long.get(5000), long.get(5001)], [5001, 5001,
    10002, 5002, null]);

  const cell = new engine.StepCell(0);
  const step = (bar, add) => {
    cell.cur = cell.advance(bar) + add;
    return cell.cur;
  };
  assert.deepEqual([step(0, 1), step(0, 5), step(1, 1), step(1, 2), step(3, 10)], [1, 5, 6, 7, 17]);

  // Seeded by the mean of the first full window, then alpha * x + (1 - alpha) * prev; a repeated bar restarts
  // from the same prev.
  const ema = engine.smoother(false);
  assert.deepEqual([ema(1, 2, 0), ema(null, 2, 1), ema(3, 2, 2), ema(5, 2, 2), ema(6, 2, 3)],
    [null, null, 3 / 2 + 1 / 2, 5 / 2 + 1 / 2, 2 / 3 * 6 + (1 - 2 / 3) * 3]);
});
