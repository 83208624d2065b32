// The evaluator over closed bars: values, slots and history, frames, loops, inputs, limits and failures.
// probe(x) records x on every bar at its call site; the tests read those records.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { withTestDefinitions, plain } = require('./harness');

const engine = withTestDefinitions();

function makeBars(n, intervalMs = 60000, close = (i) => i + 1) {
  const bars = [];
  for (let i = 0; i < n; i++) {
    const c = close(i);
    bars.push({ t: i * intervalMs, o: c, h: c + 1, l: c - 1, c: c, v: 10 });
  }
  return bars;
}

function run(src, { version = 6, bars = makeBars(3), options = {} } = {}) {
  const compiled = engine.compileScript('//@version=' + version + '\nindicator("T")\n' + src);
  if (compiled.error) throw new Error('compile: ' + compiled.error.message);
  return plain(engine.runScript(compiled.checked, bars, options));
}

// The values of every probe, in output order.
function probes(src, opts) {
  const r = run(src, opts);
  if (r.error) throw new Error('run: ' + JSON.stringify(r.error));
  return r.outputs.map((o) => o.values);
}

function failure(src, opts) {
  const r = run(src, opts);
  assert.ok(r.error, 'expected a failure for ' + src);
  return r.error;
}

test('value rules per bar under versions 5 and 6', () => {
  const rows = [
    // [version, expression, value on the first bar]
    [6, 'close == na', false],
    [6, 'close != na', false],
    [5, 'close == na', null],
    [5, 'close != na', null],
    [6, 'not na', true],
    [5, 'not na', null],
    [6, '5 / 0', null],
    [6, '5 % 0', null],
    [6, '-7 % 3', -1],
    [6, "'a' + 'b'", 'ab'],
    [6, "'a' - 'b'", null],
    [6, 'true + 1', 2],
    [5, '7 / 2', 3],
    [6, '7 / 2', 3.5],
    [6, 'close > 0 ? 1 : 2', 1],
    // A built-in's NaN is na; its zero, falsy like NaN, stays 0.
    [6, 'math.sqrt(close - 2)', null],
    [6, 'math.sqrt(close - 1)', 0],
    [6, 'math.log(close)', 0],
  ];
  for (const [version, expr, want] of rows) {
    assert.deepEqual(probes('probe(' + expr + ')', { version, bars: makeBars(1) })[0], [want], version + ': ' + expr);
  }
});

test('and/or evaluate the right side only when needed under version 6', () => {
  const src = 'f() =>\n    probe(1)\n    true\nx = false and f()\ny = true or f()\nprobe(x)';
  assert.deepEqual(probes(src, { version: 6, bars: makeBars(2) }), [[false, false]]);
  // Version 5 calls f for both operators on every bar.
  assert.deepEqual(probes(src, { version: 5, bars: makeBars(2) }), [[1, 1], [1, 1], [false, false]]);
});

test('var keeps its value across bars; a plain declaration starts again', () => {
  assert.deepEqual(probes('var count = 0\ncount += 1\nprobe(count)'), [[1, 2, 3]]);
  assert.deepEqual(probes('count = 0\ncount += 1\nprobe(count)'), [[1, 1, 1]]);
  // v6 bool declarations turn na into false.
  assert.deepEqual(probes('bool b = na\nprobe(b)', { bars: makeBars(1) }), [[false]]);
  assert.deepEqual(probes('bool b = na\nprobe(b)', { version: 5, bars: makeBars(1) }), [[null]]);
});

test('history: previous values, assignments, declarations that skip bars, variable offsets', () => {
  assert.deepEqual(probes('x = close\ny = x[1]\nprobe(y)'), [[null, 1, 2]]);
  // A := later on a bar is what x[1] reads on the next bar.
  assert.deepEqual(probes('x = close\nprobe(x[1])\nx := x * 10'), [[null, 10, 20]]);
  // Declared only on bars 0, 2 and 4: [1] is the value from the last bar on which the block ran.
  const src = 'r = -1.0\nif bar_index % 2 == 0\n    a = close\n    r := a[1]\nprobe(r)';
  assert.deepEqual(probes(src, { bars: makeBars(5) }), [[null, -1, 1, -1, 3]]);
  // Built-in variables read by position, na before the first bar; a negative runtime offset fails.
  assert.deepEqual(probes('probe(close[2])\nprobe(time[1])', { bars: makeBars(3) }), [[null, null, 1], [null, 0, 60000]]);
  const e = failure('n = -1 * bar_index\nprobe(close[n])', { bars: makeBars(2) });
  assert.deepEqual(e, { kind: 'runtime', message: 'History offset must not be negative (got -1)', line: 4, col: 13 });
  // Hidden slots: an expression's own history.
  assert.deepEqual(probes('probe((close * 2)[1])'), [[null, 2, 4]]);
});

test('history is kept only as deep as it is read', () => {
  const bars = makeBars(5000);
  const compiled = engine.compileScript('indicator("T")\nx = close\ny = x[3]\nn = bar_index\nz = x[n]\nprobe(y)\nprobe(z)');
  // Reach the slots through a probe that sees the global frame on the last bar.
  let seen = null;
  const def = engine.registry.funcs.get('probe');
  const original = def.fn;
  def.fn = (rt, args) => {
    if (rt.bar === rt.bars.length - 1) seen = rt.global.slots.map((s) => s.hist.length);
    return original(rt, args);
  };
  try {
    const r = engine.runScript(compiled.checked, bars, {});
    assert.equal(r.error, undefined);
    assert.deepEqual(plain(r.outputs[0].values.slice(-2)), [4996, 4997]);
    assert.deepEqual(plain(r.outputs[1].values.slice(-1)), [1]);
  } finally {
    def.fn = original;
  }
  // x is read at [3] and at a variable offset (depth 5000): 4,999 past values; y and n keep none.
  assert.deepEqual(plain(seen), [4999, 0, 0, 0]);
  const shallow = engine.compileScript('indicator("T")\nx = close\nprobe(x[3])');
  def.fn = (rt, args) => {
    const len = rt.global.slots[0].hist.length;
    assert.ok(len <= 2 * 3 + 16, 'trimmed at ' + len);
    return original(rt, args);
  };
  try {
    const r = engine.runScript(shallow.checked, bars, {});
    assert.deepEqual(plain(r.outputs[0].values.slice(0, 5)), [null, null, null, 1, 2]);
    assert.deepEqual(plain(r.outputs[0].values.slice(-1)), [4997]);
  } finally {
    def.fn = original;
  }
});

test('each call site of a user function keeps its own frame', () => {
  const src = 'counter(step) =>\n    var n = 0\n    n += step\n    prev = n[1]\n    probe(prev)\n    n\nprobe(counter(1))\nprobe(counter(10))';
  assert.deepEqual(probes(src), [[null, 1, 2], [1, 2, 3], [null, 10, 20], [10, 20, 30]]);
  // Omitted arguments take the parameter's default; built-ins take the bar's source named by `src`.
  assert.deepEqual(probes('f(a, b = 5) => a + b\nprobe(f(1))\nprobe(probe.src())', { bars: makeBars(1) }), [[6], [2]]);
});

test('tuples', () => {
  assert.deepEqual(probes('f() => [close, close * 2]\n[a, b] = f()\nprobe(b)', { bars: makeBars(1) }), [[2]]);
  // The checker knows f's tuple size, so a size mismatch is made at run time through a conditional.
  const mism = failure('f() => [close, 1]\ng() => [close, 1, 2]\n[a, b] = close > 0 ? g() : f()', { bars: makeBars(1) });
  assert.deepEqual(mism, { kind: 'runtime', message: 'Expected 2 values from the right-hand side, got 3', line: 5,
    col: 1 });
});

test('loops: direction from the bounds, step sign ignored, na bounds, break and continue', () => {
  const loop = (head, body = 'probe(i)') => probes('x = for ' + head + '\n    ' + body + '\nprobe(x)',
    { bars: makeBars(1) });
  assert.deepEqual(loop('i = 5 to 1'), [[5, 4, 3, 2, 1], [1]]);
  assert.deepEqual(loop('i = 0 to 10 by -2'), [[0, 2, 4, 6, 8, 10], [10]]);
  assert.deepEqual(loop('i = 0 to na'), [[null]]);
  assert.deepEqual(failure('for i = 0 to 3 by 0\n    probe(i)'),
    { kind: 'runtime', message: 'for loop step must not be 0', line: 3, col: 19 });
  const src = 'for i = 0 to 9\n    if i == 2\n        continue\n    if i == 4\n        break\n    probe(i)';
  assert.deepEqual(probes(src, { bars: makeBars(1) }), [[0, 1, 3]]);
});

test('the loop limit holds before the 10,001st pass', () => {
  const w = (n) => 'i = 0\nwhile i < ' + n + '\n    i += 1\nprobe(i)';
  assert.deepEqual(probes(w(10000), { bars: makeBars(1) }), [[10000]]);
  assert.deepEqual(failure(w(10001), { bars: makeBars(2) }),
    { kind: 'limit', message: 'Run stopped: a loop ran more than 10,000 iterations on bar 0', line: 4, col: 1 });
  // Each loop counts from 0 each time it starts.
  const nested = 'for i = 1 to 200\n    for j = 1 to 100\n        probe(0)\n';
  assert.equal(run(nested, { bars: makeBars(1), options: { limits: { maxNodesPerBar: 10000000 } } }).error, undefined);
});

test('switch: version 6 equality, na never matches, default and subjectless cases', () => {
  const rows = [
    ['switch close\n    1 => probe(10)\n    2 => probe(20)\n    => probe(0)', [[10], [20], [0]]],
    ['s = close > 9 ? 1 : na\nswitch s\n    na => probe(1)\n    => probe(2)', [[2, 2, 2]]],
    ['switch\n    close > 2 => probe(3)\n    close > 1 => probe(2)', [[3], [2]]],
  ];
  for (const [src, want] of rows) {
    const got = probes(src);
    // Every probe site records only the bars on which it ran.
    assert.deepEqual(got.map((v) => v[0]).sort(), want.map((v) => v[0]).sort(), src);
  }
});

test('only the branch taken is evaluated', () => {
  assert.deepEqual(probes('x = close > 1 ? probe(1) : probe(2)'), [[2], [1, 1]]);
  assert.deepEqual(probes('if close > 2\n    probe(1)\nelse\n    probe(2)'), [[2, 2], [1]]);
});

test('inputs: overrides in id order, their rules, unknown ids ignored, the chart timeframe', () => {
  const src = 'len = input.int(3, "Length", minval=1, maxval=10)\nprobe(len)';
  const inputError = (overrides) => failure(src, { bars: makeBars(1), options: { inputs: overrides } });
  assert.deepEqual(probes(src, { bars: makeBars(1), options: { inputs: { 0: 7, 9: 'x' } } }), [[7]]);
  const rows = [
    [3.5, 'Input "Length" must be an integer'],
    [0, 'Input "Length" must be at least 1'],
    [11, 'Input "Length" must be at most 10'],
    ['4', 'Input "Length" must be an integer'],
  ];
  for (const [value, message] of rows) {
    assert.deepEqual(inputError({ 0: value }), { kind: 'input', message, line: 3, col: 7 }, String(value));
  }
  const others = [
    ['b = input.bool(true, "B")', 1, 'Input "B" must be true or false'],
    ['c = input.color(#ff0000, "C")', '#12345', 'Input "C" must be a colour like #RRGGBB or #RRGGBBAA'],
    ['s = input.source(close, "S")', 'median',
      'Input "S" must be one of open, high, low, close, volume, hl2, hlc3, ohlc4, hlcc4'],
    ['m = input.string("a", "M", options=["a", "b"])', 'c', 'Input "M" must be one of a, b'],
    ['f = input.float(1.5, "F", minval=0.25)', 0.125, 'Input "F" must be at least 0.25'],
  ];
  for (const [decl, value, message] of others) {
    assert.equal(failure(decl, { bars: makeBars(1), options: { inputs: { 0: value } } }).message, message, decl);
  }
  assert.deepEqual(probes('s = input.source(close, "S")\nprobe(s)', { bars: makeBars(1), options: { inputs: { 0: 'high' } } }),
    [[2]]);
  const tf = 'tf = input.timeframe("60")\nprobe(tf)';
  assert.deepEqual(failure(tf, { bars: makeBars(2, 15 * 60000) }), { kind: 'unsupported',
    message: 'input.timeframe: only the chart timeframe is supported in Zare-daro v1 (got "60")', line: 3, col: 6 });
  assert.deepEqual(probes(tf, { bars: makeBars(2, 3600000) }), [['60', '60']]);
});

test('host values and the names of intervals', () => {
  const host = (bars, given) => probes('probe(probe.host("timeframe"))\nprobe(probe.host("intervalMs"))\n' +
    'probe(probe.host("mintick"))\nprobe(bar_index)', { bars, options: { host: given } }).map((v) => v[0]);
  const names = [[15, '15'], [60, '60'], [240, '240'], [1440, '1D'], [10080, '1W'], [2880, '2D']];
  for (const [min, name] of names) assert.equal(host(makeBars(2, min * 60000))[0], name, String(min));
  assert.deepEqual(host(makeBars(1)), ['1', 60000, 0.01, 0]);
  assert.deepEqual(host(makeBars(1), { timeframe: 'X', mintick: 0.5, barIndexBase: 100 }), ['X', 60000, 0.5, 100]);
});

test('bars: zero bars, too many bars, a non-finite member before any statement', () => {
  assert.deepEqual(run('probe(close)', { bars: [] }).outputs, []);
  assert.deepEqual(run('probe(close)', { bars: makeBars(3), options: { limits: { maxBars: 2 } } }).error,
    { kind: 'limit', message: 'Too many bars: 3 (limit 2)', line: 1, col: 1 });
  const many = makeBars(5001);
  assert.equal(run('probe(close)', { bars: many }).error.message, 'Too many bars: 5,001 (limit 5,000)');
  const bad = makeBars(5);
  bad[3].h = Infinity;
  assert.deepEqual(run('probe(close)', { bars: bad }), {
    error: { kind: 'runtime', message: 'Bar 3 has a missing or non-finite value', line: 1, col: 1 } });
  delete bad[3].h;
  bad[3].h = 1;
  delete bad[3].v;
  assert.equal(run('probe(close)', { bars: bad }).error.message, 'Bar 3 has a missing or non-finite value');
});

test('bars: every member that is not a finite number fails the run, whatever its kind', () => {
  for (const value of [NaN, -Infinity, 1e308 * 10, '5', '', '0x1', true, false, null, undefined, [], [1], {}]) {
    for (const member of ['t', 'o', 'h', 'l', 'c', 'v']) {
      const bad = makeBars(3);
      bad[1][member] = value;
      assert.equal(run('probe(close)', { bars: bad }).error?.message, 'Bar 1 has a missing or non-finite value',
        member + ' = ' + JSON.stringify(value));
    }
  }
  for (const bar of [null, 5, 'bar', []]) {
    const bad = makeBars(3);
    bad[2] = bar;
    assert.equal(run('probe(close)', { bars: bad }).error?.message, 'Bar 2 has a missing or non-finite value');
  }
  const edge = makeBars(3);
  edge[1].v = -0;
  edge[1].o = -1.7976931348623157e308;
  assert.equal(run('probe(close)', { bars: edge }).error, undefined);
});

test('limits: steps per bar and the wall clock', () => {
  const steps = failure('for i = 1 to 9000\n    for j = 1 to 200\n        x = 1', { bars: makeBars(2) });
  assert.deepEqual(steps, { kind: 'limit', message: 'Run stopped: more than 1,000,000 evaluation steps on bar 0',
    line: 5, col: 13 });
  const wall = failure('while true\n    x = 1', { bars: makeBars(1),
    options: { limits: { maxWallMs: 50, maxLoopIterations: 1e12, maxNodesPerBar: 1e12 } } });
  assert.equal(wall.kind, 'limit');
  assert.equal(wall.message, 'Run stopped: wall time limit of 50 ms exceeded');
  // Limits around the clock's reading every 1,024 steps: the step past the limit is the one named.
  const src = 'x = 0.0\nfor i = 0 to close * 40\n    x := x + ta.sma(close, 2) * i\nplot(x)';
  const bars = makeBars(6, 3600000, (i) => i);
  for (const [limit, bar, line, col] of [[3, 0, 4, 9], [1023, 4, 5, 10], [1024, 4, 5, 31], [1025, 4, 5, 14]]) {
    assert.deepEqual(failure(src, { bars, options: { limits: { maxNodesPerBar: limit } } }), { kind: 'limit',
      message: 'Run stopped: more than ' + limit.toLocaleString('en-US') + ' evaluation steps on bar ' + bar, line, col });
  }
  assert.equal(run(src, { bars, options: { limits: { maxNodesPerBar: 2048 } } }).error, undefined);
  // Straight code makes at most 18 steps a bar here (the branch taken): its counts are left out only under a limit
  // that no bar can pass, and a lower limit still stops the run at the step past it.
  const straight = 'a = close + 1\nb = ta.sma(a, 2) * 2\nif b > 4\n    b := b - 3\nplot(b)';
  for (const [limit, bar, line, col] of [[3, 0, 3, 13], [15, 1, 6, 14], [17, 1, 7, 6]]) {
    assert.deepEqual(failure(straight, { options: { limits: { maxNodesPerBar: limit } } }), { kind: 'limit',
      message: 'Run stopped: more than ' + limit + ' evaluation steps on bar ' + bar, line, col });
  }
  assert.deepEqual(probes(straight, { options: { limits: { maxNodesPerBar: 18 } } }), [[null, 2, 4]]);
  const compiled = engine.compileScript('//@version=6\nindicator("T")\n' + straight);
  engine.runScript(compiled.checked, makeBars(3), {});
  assert.equal(compiled.checked.compiled.counted, null);
  assert.equal(compiled.checked.compiled.uncounted.toString().includes('S +='), false);
});

test('failures inside built-ins become records at line 1, col 1', () => {
  const rows = [
    ['range', { kind: 'limit', message: 'Script is nested too deeply to evaluate', line: 1, col: 1 }],
    ['null', { kind: 'runtime', message: 'Internal Zare-daro error: out of memory', line: 1, col: 1 }],
    ['boom', { kind: 'runtime', message: 'Internal Zare-daro error: boom', line: 1, col: 1 }],
    ['fail', { kind: 'runtime', message: 'probe failed', line: 3, col: 1 }],
  ];
  for (const [what, want] of rows) assert.deepEqual(failure('probe.raise("' + what + '")'), want, what);
});

test('runtime services: state per site and frame, the seeded generator, series built once', () => {
  const seq = (seed) => probes('probe(probe.random())', { options: seed === undefined ? {} : { seed } })[0];
  assert.deepEqual(seq(), seq(1));
  assert.notDeepEqual(seq(1), seq(2));
  for (const x of seq()) assert.ok(x >= 0 && x < 1);
  assert.deepEqual(probes('probe(probe.series())\nprobe(probe.series())'), [[1, 1, 1], [1, 1, 1]]);
});
