// The tokenizer and parser: layout, literals, operators, expectations, unsupported syntax and the nesting limit.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain } = require('./harness');
const engine = load();

function failure(src) {
  try {
    engine.parse(src);
  } catch (e) {
    if (!e.info) throw e;
    return e.info;
  }
  return null;
}

const U = ' is not supported in Zare-daro v1';
const nested = (n) => 'x = ' + '('.repeat(n) + '1' + ')'.repeat(n);

test('refuses with the first error at its place', () => {
  const rows = [
    // [source, kind, message, line, col]
    ['x = 1\n  y = 2', 'syntax', "Expected end of line but found 'y'", 2, 3],
    ['    x = 1\n    y = 2', 'syntax', 'Unexpected indentation', 2, 5],
    ['x = a\n    + b', 'syntax', 'Unexpected indentation', 2, 5],
    ['if c\n    x = 1\n  y = 2', 'syntax', 'Indentation does not match any enclosing block', 3, 3],
    ['x = #abc', 'syntax', 'Colour literals must be #RRGGBB or #RRGGBBAA', 1, 5],
    ['x = "ab\ncd"', 'syntax', 'Unterminated string literal', 1, 5],
    ["x = 'ab", 'syntax', 'Unterminated string literal', 1, 5],
    ['x = !y', 'syntax', "Unexpected character '!'", 1, 5],
    ['x = a && b', 'syntax', "Unexpected character '&'", 1, 7],
    ['x = {', 'syntax', "Unexpected character '{'", 1, 5],
    ['x = 1;', 'syntax', "Unexpected character ';'", 1, 6],
    ['\tx = 1 @', 'syntax', "Unexpected character '@'", 1, 8],
    ['f(a=1, 2)', 'syntax', 'Positional arguments cannot follow named arguments', 1, 8],
    ['x = 1 y = 2', 'syntax', "Expected end of line but found 'y'", 1, 7],
    ['x = (1', 'syntax', "Expected ')' but found end of line", 1, 7],
    ['x =', 'syntax', 'Expected an expression but found end of line', 1, 4],
    ['if c\nx = 1', 'syntax', 'Expected an indented block but found \'x\'', 2, 1],
    ['for i = 0 til 3\n    x = 1', 'syntax', "Expected 'to' but found 'til'", 1, 11],
    ['switch x\n1 => 2', 'syntax', "Expected an indented list of cases but found '1'", 2, 1],
    ['var [a, b] = f()', 'syntax', "Tuple declarations cannot use 'var'", 1, 1],
    ['array<float> a = x', 'unsupported', 'array: arrays' + U, 1, 1],
    ['int[] a = x', 'unsupported', 'int[]: arrays' + U, 1, 1],
    ['MyType t = x', 'unsupported', 'User-defined types (MyType)' + U, 1, 1],
    ['chart.point p = x', 'syntax', "Expected end of line but found 'p'", 1, 13],
    ['label l = x', 'unsupported', 'label: drawing objects (label)' + U, 1, 1],
    ['x = array.new<float>(3)', 'unsupported', 'array.new<...> (collections)' + U, 1, 5],
    ['for x in xs\n    y = x', 'unsupported', 'for...in loops (arrays)' + U, 1, 1],
    ['for [i, x] in xs\n    y = x', 'unsupported', 'for...in loops (arrays)' + U, 1, 1],
    ['varip x = 1', 'unsupported', 'varip' + U, 1, 1],
    ['import a/b/1', 'unsupported', 'import' + U, 1, 1],
    ['export f() => 1', 'unsupported', 'export' + U, 1, 1],
    ['method m(x) => x', 'unsupported', 'Methods (method)' + U, 1, 1],
    ['type Point', 'unsupported', 'User-defined types (type)' + U, 1, 1],
    [nested(120), 'limit', 'Script is nested more than 120 levels deep', 1, 125],
    ['f() =>\n    ' + nested(119), 'limit', 'Script is nested more than 120 levels deep', 2, 128],
  ];
  for (const [src, kind, message, line, col] of rows) {
    assert.deepEqual({ ...failure(src) }, { kind, message, line, col }, src.slice(0, 60));
  }
  assert.equal(failure(nested(119)), null);
  assert.equal(failure('f() =>\n    ' + nested(118)), null);
});

test('the error text names the place with an em dash', () => {
  try {
    engine.parse('x = 1 y');
    assert.fail('parsed');
  } catch (e) {
    assert.equal(e.message, "line 1:7 \u2014 Expected end of line but found 'y'");
  }
});

test('reads the first version annotation wherever it stands', () => {
  const rows = [
    ['x = 1\n//@version=5', 5, { line: 2, col: 1 }],
    ['x = 1 // @version=5', null, null],
    ['//@version = 6\n//@version=5', 6, { line: 1, col: 1 }],
    ['// @version=5\n  //@version=5', 5, { line: 2, col: 3 }],
  ];
  for (const [src, version, pos] of rows) {
    const out = engine.parse(src);
    assert.equal(out.version, version, src);
    assert.deepEqual(out.versionPos === null ? null : { ...out.versionPos }, pos, src);
  }
});

test('reads literals', () => {
  const lit = (src) => engine.parse('x = ' + src).body[0].init;
  const rows = [
    ['1.', { kind: 'Num', value: 1, isInt: false }],
    ['.5', { kind: 'Num', value: 0.5, isInt: false }],
    ['2e3', { kind: 'Num', value: 2000, isInt: false }],
    ['1.5e-2', { kind: 'Num', value: 0.015, isInt: false }],
    ['42', { kind: 'Num', value: 42, isInt: true }],
    ['#2962ff', { kind: 'Color', hex: '#2962FF' }],
    ['#2962FF33', { kind: 'Color', hex: '#2962FF33' }],
    ['"a\\"b"', { kind: 'Str', value: 'a"b' }],
    ["'x\\q'", { kind: 'Str', value: 'xq' }],
    ["'a\\\\b\\n\\t'", { kind: 'Str', value: 'a\\b\n\t' }],
    ['na', { kind: 'Na' }],
  ];
  for (const [src, want] of rows) {
    const got = lit(src);
    for (const key of Object.keys(want)) assert.equal(got[key], want[key], src + ' ' + key);
  }
  const call = lit('na(y)');
  assert.equal(call.kind, 'Call');
  assert.equal(call.callee, 'na');
});

test('layout: continuation lines, brackets and tabs', () => {
  const shape = (src) => plain(engine.parse(src).body.map((s) => s.kind));
  assert.deepEqual(shape('x = a +\n  b\ny = 1'), ['VarDecl', 'VarDecl']);
  assert.deepEqual(shape('x = a +\n    b\ny = 1'), ['VarDecl', 'VarDecl']);
  assert.deepEqual(shape('x = a\n  + b'), ['VarDecl']);
  assert.deepEqual(shape('x = f(1,\n        2,\n  3)\ny = [1,\n2]'), ['VarDecl', 'VarDecl']);
  assert.deepEqual(shape('  x = 1\ny = 2'), ['VarDecl', 'VarDecl']);
  const tabbed = engine.parse('if c\n\tx = 1 +\n\t\t2\ny = 3');
  assert.equal(tabbed.body[0].expr.then[0].col, 2);
  assert.equal(tabbed.body.length, 2);
  const toks = plain(engine.tokenize('x = 1\n').tokens.map((t) => t.kind + ':' + t.line + ':' + t.col));
  assert.deepEqual(toks, ['ident:1:1', 'op:1:3', 'num:1:5', 'nl:2:1', 'eof:2:1']);
});

test('grammar: calls, grouping, declarations and control expressions', () => {
  const body = (src) => engine.parse(src).body;
  const call = body('f(1, 2,)')[0].expr;
  assert.equal(call.args.length, 2);
  const t = body('x = a ? b : c ? d : e')[0].init;
  assert.equal(t.kind, 'Ternary');
  assert.equal(t.b.kind, 'Ternary');
  const g = body('x = a or b ? y : z')[0].init;
  assert.equal(g.cond.kind, 'Binary');
  assert.equal(g.cond.op, 'or');
  const n = body('x = not a == b')[0].init;
  assert.equal(n.op, '==');
  assert.equal(n.left.op, 'not');
  const m = body('x = -a * b - c[1][2]')[0].init;
  assert.deepEqual([m.op, m.left.op, m.left.left.op, m.right.kind, m.right.target.kind], ['-', '*', '-', 'Index', 'Index']);
  assert.equal(m.line + ':' + m.col, '1:12');
  const d = body('const int n = 5')[0];
  assert.deepEqual([d.kind, d.name, d.type, d.mode], ['VarDecl', 'n', 'int', null]);
  const v = body('var float x = 1')[0];
  assert.deepEqual([v.name, v.type, v.mode], ['x', 'float', 'var']);
  const tuple = body('[a, b] = f()')[0];
  assert.deepEqual([tuple.kind, ...plain(tuple.names)], ['TupleDecl', 'a', 'b']);
  const fd = body('f(float a, b = 2) =>\n    c = a + b\n    c\nplot(f(1))');
  assert.equal(fd[0].kind, 'FuncDef');
  assert.deepEqual(plain(fd[0].params.map((p) => [p.name, p.type, p.def && p.def.value])), [['a', 'float', null], ['b', null, 2]]);
  assert.equal(fd[0].body.length, 2);
  const sites = body('plot(ta.sma(close, input.int(10)))')[0].expr;
  assert.deepEqual([sites.site, sites.args[0].site, sites.args[0].args[1].site], [2, 1, 0]);
  const sw = body('y = switch x\n    1 => "a"\n\n    => "b"\nz = 1');
  assert.deepEqual(plain(sw[0].init.cases.map((c) => c.match && c.match.value)), [1, null]);
  assert.equal(sw.length, 2);
  const chain = body('if a\n    1\nelse if b\n    2\nelse\n    3')[0].expr;
  assert.equal(chain.else[0].expr.kind, 'If');
  assert.equal(chain.else[0].expr.else.length, 1);
  const loop = body('for i = 0 to 9 by 2\n    if i > 4\n        break\n    continue')[0].expr;
  assert.deepEqual([loop.varName, loop.step.value, loop.body[1].kind], ['i', 2, 'Continue']);
  const a = body('x := 1\ny += 2')[0];
  assert.deepEqual([a.kind, a.op], ['Assign', ':=']);
});

test('a block closed at a dedent ends its expression; else still continues an if', () => {
  const body = (src) => engine.parse(src).body;
  const blocks = ['if c\n    1', 'if c\n    1\nelse\n    2', 'x = switch\n    c => 1', 'for i = 0 to 2\n    1',
    'while c\n    1', 'f() =>\n    if c\n        1'];
  for (const block of blocks) {
    for (const next of ['-1', '+1', '[1]']) {
      const stmts = body(block + '\n' + next);
      assert.equal(stmts.length, 2, block + ' / ' + next);
      assert.equal(stmts[1].expr.kind, next === '[1]' ? 'Tuple' : 'Unary', block + ' / ' + next);
    }
  }
  const inner = body('f() =>\n    if c\n        1\n    -1')[0];
  assert.deepEqual(plain(inner.body.map((s) => s.expr.kind)), ['If', 'Unary']);
  assert.equal(body('if c\n    1\nelse\n    2')[0].expr.else.length, 1);
});

test('unpaired surrogates never reach a message or a text', () => {
  assert.equal(engine.parse('x = "a\ud800b"').body[0].init.value, 'a\ufffdb');
  assert.equal(engine.parse('x = "\ud83d\ude00"').body[0].init.value, '\ud83d\ude00');
  assert.throws(() => engine.parse('x = \udc00'), (e) => e.info.message === "Unexpected character '\ufffd'");
  assert.throws(() => engine.parse('x = \ud83d\ude00'), (e) => e.info.message === "Unexpected character '\ud83d\ude00'");
});
