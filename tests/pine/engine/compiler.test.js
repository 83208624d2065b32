// The compiled form of a script: script texts that would break out of a naive code generator either fail to
// compile or run as plain Zare-daro, and none of their text reaches the generated code; history read at offsets
// computed while the script runs.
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

const bars = [1, 2, 3].map((c, i) => ({ t: i * 60000, o: c, h: c + 1, l: c - 1, c: c, v: 10 }));

// { error } from the compile or the run, or { values, text } with the probes' values and the generated code.
function outcome(src, runBars = bars) {
  const compiled = engine.compileScript('//@version=6\nindicator("T")\n' + src);
  if (compiled.error) return { error: plain(compiled.error) };
  const run = engine.runScript(compiled.checked, runBars, { limits: { maxWallMs: 60000 } });
  if (run.error) return { error: plain(run.error) };
  return { values: plain(run.outputs.map((o) => o.values)), text: compiled.checked.compiled.text };
}

test('script texts aimed at the code generator run as plain values or fail to compile', () => {
  // [the literal as written in the script, the text it stands for]
  const hostile = [
    ['"\\";globalThis.pwned=1;//"', '";globalThis.pwned=1;//'],
    ["'\\'+globalThis.pwned+\\''", "'+globalThis.pwned+'"],
    ['"*/ globalThis.pwned = 1 /*"', '*/ globalThis.pwned = 1 /*'],
    ['"${globalThis.pwned}"', '${globalThis.pwned}'],
    ['"\\u0022);globalThis.pwned=(1"', 'u0022);globalThis.pwned=(1'],
    ['"</script>\u2028\u2029\\\\"', '</script>\u2028\u2029\\'],
    ['"})();(function(){ pwned\\n"', '})();(function(){ pwned\n'],
  ];
  for (const [literal, text] of hostile) {
    const got = outcome('s = ' + literal + '\nprobe(s)\nprobe(str.length(s))');
    assert.equal(got.error, undefined, literal);
    assert.deepEqual(got.values, [[text, text, text], [text.length, text.length, text.length]], literal);
    assert.equal(got.text.includes('pwned'), false, literal);
    assert.equal(got.text.includes('script'), false, literal);
  }
  // Names of the engine's own objects are plain variables and functions of the script.
  const names = 'constructor = 1\n__proto__ = 2\nglobalThis = 3\nprototype = 4\ntoString = 5\nhasOwnProperty = 6\n' +
    '$ = 7\nprobe(constructor + __proto__ + globalThis + prototype + toString + hasOwnProperty)\n' +
    'valueOf(__defineGetter__) => __defineGetter__ * 2\nprobe(valueOf(21))';
  const plainNames = outcome(names);
  if (plainNames.error) {
    assert.equal(plainNames.error.kind, 'syntax');
  } else {
    assert.deepEqual(plainNames.values, [[21, 21, 21], [42, 42, 42]]);
    for (const word of ['constructor', '__proto__', 'globalThis', 'prototype', 'toString', 'hasOwnProperty',
      'valueOf', '__defineGetter__']) {
      assert.equal(plainNames.text.includes(word), false, word);
    }
  }
  const rows = [
    // [script, the kind of its compile error; null when it must run]
    ['x = globalThis.pwned', 'name'],
    ['x = constructor.constructor("return 1")()', 'syntax'],
    ['x = constructor.constructor', 'name'],
    ['x = close.constructor', 'name'],
    ['x = `1`', 'syntax'],
    ['x = 1 */ 2', 'syntax'],
    ['x = "a" + "\\u0041"\nprobe(x)', null],
    ['x = 1e400\nprobe(x)', null],
    ['x = 0x10', 'syntax'],
  ];
  for (const [src, kind] of rows) {
    const got = outcome(src);
    if (kind === null) assert.equal(got.error, undefined, src);
    else assert.equal(got.error && got.error.kind, kind, src + ' gave ' + JSON.stringify(got.error));
  }
});

test('history at offsets computed on each bar, for variables, expressions and bar values', () => {
  const sma = reference.find((t) => t.call === 'ta.sma(close, 14)').columns[0];
  const close = candles.map((b) => b.c);
  const got = outcome('n = bar_index % 37 + (bar_index > 2000 ? 900 : 0)\nx = close\nm = ta.sma(close, 14)\n' +
    'probe(x[n])\nprobe(ta.sma(close, 14)[n])\nprobe(close[n])\nprobe(m[n * 2])', candles);
  assert.equal(got.error, undefined);
  const at = (col, i, k) => (i - k >= 0 ? col[i - k] : null);
  for (let i = 0; i < candles.length; i++) {
    const n = (i % 37) + (i > 2000 ? 900 : 0);
    assert.equal(got.values[0][i], at(close, i, n), 'x bar ' + i);
    assert.equal(got.values[1][i], at(sma, i, n), 'sma bar ' + i);
    assert.equal(got.values[2][i], at(close, i, n), 'close bar ' + i);
    assert.equal(got.values[3][i], at(sma, i, 2 * n), 'm bar ' + i);
  }
});
