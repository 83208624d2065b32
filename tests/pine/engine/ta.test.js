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

// Bars from closes (null: an na close is not possible, so the source is built in the script instead).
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
