// Loads the engine sources the way the bundle joins them (one strict function scope, name order) and hands the
// internals to the tests; the shipped bundle exposes only PineHost.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const INTERNALS = ['tokenize', 'parse', 'check', 'compileScript', 'PineHost', 'PineError', 'registry', 'defineBuiltin',
  'defineBuiltinVar', 'defineNamedConstant', 'colorFromText', 'colorToText', 'runScript', 'ValueBuffer', 'StepCell',
  'smoother', 'windowExtreme'];

function load(extraDirs = []) {
  const dirs = [path.resolve(__dirname, '..', '..', '..', 'pine-engine'), ...extraDirs];
  const files = dirs.flatMap((d) => fs.readdirSync(d).filter((n) => n.endsWith('.js')).map((n) => ({ n, d })));
  files.sort((a, b) => (a.n < b.n ? -1 : a.n > b.n ? 1 : 0));
  const text = files.map(({ n, d }) => fs.readFileSync(path.join(d, n), 'latin1')).join('\n');
  const exportsList = INTERNALS.map((n) => `${n}: typeof ${n} === 'undefined' ? undefined : ${n}`).join(', ');
  const script = `"use strict";\n(function () {\n"use strict";\n${text}\nreturn { ${exportsList} };\n})()`;
  return vm.runInContext(script, vm.createContext({}));
}

// The engine with the test definitions of built-ins loaded beside it.
function withTestDefinitions() {
  return load([path.join(__dirname, 'defs')]);
}

// Values made inside the engine's context, as plain values of this one (deep equality checks prototypes).
function plain(v) {
  return JSON.parse(JSON.stringify(v));
}

module.exports = { load, withTestDefinitions, plain };
