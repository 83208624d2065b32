// The run corpus, shared with the run under QuickJS-ng in velmora_tests: each request and the reply of its entry
// point (probe() records a value per bar as a plot); a case that depends on the clock compares only the message.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { withTestDefinitions } = require('./harness');

const engine = withTestDefinitions();
const corpus = require(path.join(__dirname, '..', 'corpus', 'run.json'));

test('run and outputs replies of the corpus', () => {
  for (const c of corpus) {
    const reply = JSON.parse(engine.PineHost[c.entry](JSON.stringify(c.request)));
    if (c.message !== undefined) assert.equal(reply.error && reply.error.message, c.message, c.name);
    else assert.deepEqual(reply, c.reply, c.name);
  }
});
