// The compile corpus, shared with the run under QuickJS-ng in velmora_tests: each script and its compile reply.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { withTestDefinitions } = require('./harness');

const engine = withTestDefinitions();
const corpus = require(path.join(__dirname, '..', 'corpus', 'compile.json'));

// A source is its text, or a list of [text, count] pairs joined (long scripts stay short in the file).
function sourceOf(c) {
  return typeof c.source === 'string' ? c.source : c.source.map(([text, n]) => text.repeat(n)).join('');
}

test('compile replies of the corpus', () => {
  for (const c of corpus) {
    const reply = JSON.parse(engine.PineHost.compile(sourceOf(c)));
    const want = c.reply || { ok: false, error: c.error, title: '', overlay: false, inputs: [], triggers: [] };
    assert.deepEqual(reply, want, c.name);
  }
});
