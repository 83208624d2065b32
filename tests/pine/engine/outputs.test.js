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

test('alert conditions keep their records in call order and their firing bars, false on the first bars or not', () => {
  const src = '//@version=6\nindicator("T")\nalertcondition(close > 2, "A")\nplot(close)\n' +
    'alertcondition(close > 100, "B")\nalertcondition(close == 1 or close == 3, "C")\ny = alertcondition(true, "D")\n' +
    'plot(na(y) ? 1 : 0)';
  const bars = [1, 2, 3, 4].map((c, i) => ({ t: i * 60000, o: c, h: c, l: c, c: c, v: 1 }));
  const run = plain(engine.runScript(engine.compileScript(src).checked, bars, {}));
  assert.equal(run.error, undefined);
  assert.deepEqual(run.outputs.map((o) => [o.kind, o.title, o.fired || o.values]), [['alertcondition', 'A', [2, 3]],
    ['plot', '', [1, 2, 3, 4]], ['alertcondition', 'B', []], ['alertcondition', 'C', [0, 2]],
    ['alertcondition', 'D', [0, 1, 2, 3]], ['plot', '', [1, 1, 1, 1]]]);
});
