// The output built-ins' records over repeated runs of one checked script: call nodes keep their argument lists
// between runs.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain } = require('./harness');

const engine = load();

test('a checked script runs twice with the same outputs', () => {
  const src = '//@version=6\nindicator("T")\np = plot(close, "c")\nq = plot(open)\nfill(p, q)\nplotshape(close > 2, "s")';
  const compiled = engine.compileScript(src);
  const bars = [1, 2, 3].map((c, i) => ({ t: i * 60000, o: c, h: c, l: c, c: c, v: 1 }));
  const first = plain(engine.runScript(compiled.checked, bars, {}));
  const second = plain(engine.runScript(compiled.checked, bars, {}));
  assert.equal(first.error, undefined);
  assert.deepEqual(second, first);
  assert.deepEqual(first.outputs.map((o) => [o.kind, o.values]),
    [['plot', [1, 2, 3]], ['plot', [1, 2, 3]], ['fill', undefined], ['plotshape', [null, null, 1]]]);
});
