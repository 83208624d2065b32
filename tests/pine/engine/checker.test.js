// What the checker leaves for the evaluator: slots and history depths, bindings, integer division and folding.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { withTestDefinitions, plain } = require('./harness');

const engine = withTestDefinitions();
const checked = (src) => engine.check(engine.parse('indicator("T")\n' + src));
const decl = (c, name) => c.program.body.find((s) => s.kind === 'VarDecl' && s.name === name);

test('history depths: literal offsets, 5000 otherwise, hidden slots, none for built-in variables', () => {
  const c = checked('n = input.int(3)\ny = close\nz = y[2] + y[1]\nw = y[n]\nv = close[n]\nu = (close + 1)[4]');
  // Slots: n, y, z, w, v, then the hidden one of the sum, then u.
  assert.deepEqual(plain(c.globalDepths), [0, 5000, 0, 0, 0, 4, 0]);
  const hidden = decl(c, 'u').init.hidden;
  assert.deepEqual(plain(hidden), { global: true, slot: 5 });
  assert.equal(decl(c, 'v').init.hidden, undefined);
});

test('slots are never reused across sibling blocks; functions have their own frames', () => {
  const c = checked('if true\n    a = 1\nelse\n    b = 2\nf(p, q) =>\n    r = p[3]\n    r\nx = f(1, 2)');
  assert.equal(c.globalDepths.length, 3);
  assert.equal(c.funcs.length, 1);
  assert.deepEqual(plain(c.funcs[0].depths), [3, 0, 0]);
  assert.equal(decl(c, 'x').slot, 2);
  assert.equal(decl(c, 'x').init.user, 0);
});

test('integer division under version 5 only between constant integers', () => {
  const value = (version, src) => {
    const c = engine.check(engine.parse('//@version=' + version + '\nindicator("T")\n' + src));
    return c.program.body[c.program.body.length - 1];
  };
  const rows = [
    // [version, source, intDiv]
    [5, 'x = 7 / 2', true],
    [6, 'x = 7 / 2', false],
    [5, 'a = 7\nx = a / 2', true],
    [5, 'n = input.int(7)\nx = n / 2', false],
    [5, 'x = 7.0 / 2', false],
  ];
  for (const [version, src, intDiv] of rows) assert.equal(!!value(version, src).init.intDiv, intDiv, version + ': ' + src);
});

test('constant folding reaches the declaration', () => {
  const meta = (args) => engine.check(engine.parse('//@version=5\nindicator(' + args + ')')).meta;
  assert.equal(meta('"a" + "b", precision=7 / 2').precision, 3);
  assert.equal(engine.check(engine.parse('indicator("x", precision=7 / 2)')).meta.precision, 3.5);
  assert.equal(meta('"t", overlay=1 > 0 and not na').overlay, false);
  assert.equal(engine.check(engine.parse('indicator("t", overlay=1 > 0 and not na)')).meta.overlay, true);
  assert.equal(meta('"t", shorttitle="s", format="price"').shorttitle, 's');
  assert.equal(meta('"t", format="price"').format, 'price');
  assert.equal(meta('"t", overlay=na ? true : 1 == 1').overlay, true);
  const c = checked('a = color.rgb(300, 0, 0)\nb = color.new(color.red, 150)\nc = input.color(color.new(#2962FF, 80))');
  assert.equal(c.inputs[0].defval, '#2962FF33');
});

test('argument binding follows the signatures', () => {
  const c = checked('a = ta.highest(10)\nb = ta.highest(close, 10)\nc = ta.sma(length=3, source=open)\nd = math.max(1, 2, 3, 4)');
  const bound = (name) => decl(c, name).init.bound.map((e) => e && (e.name || e.value));
  assert.deepEqual(plain(bound('a')), [null, 10]);
  assert.deepEqual(plain(bound('b')), ['close', 10]);
  assert.deepEqual(plain(bound('c')), ['open', 3]);
  assert.deepEqual(plain(bound('d')), [1, 2, 3, 4]);
});

test('a variable keeps its constant value until it is assigned; var declarations have none', () => {
  const message = (src) => {
    try {
      checked(src);
    } catch (e) {
      return e.info.message;
    }
    return null;
  };
  const refused = "input.int: argument 'defval' must be a constant";
  assert.equal(message('k = 7\ni = input.int(k)'), null);
  assert.equal(message('var k = 7\ni = input.int(k)'), refused);
  assert.equal(message('k = 7\nk := 8\ni = input.int(k)'), refused);
  assert.equal(message('k = 7\nx = ta.ema(close, k)\nk := 8'), null);
});
