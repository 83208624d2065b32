// The entry points of the engine script: each takes one text and answers one compact JSON text.

var MAX_SOURCE_UNITS = 500000;

// Parses and checks a script: { checked } or { error }. An engine stack exhausted by a deeply nested tree is a
// limit of the script, not a fault of the engine.
function compileScript(source, limits) {
  var maxSource = limits && limits.maxSourceBytes !== undefined ? limits.maxSourceBytes : MAX_SOURCE_UNITS;
  if (source.length > maxSource) {
    return {
      error: errorInfo('limit', 'Script is too large: ' + groupThousands(source.length) + ' characters (limit ' +
        groupThousands(maxSource) + ')', 1, 1),
    };
  }
  try {
    var checked = check(parse(source), limits && limits.maxPlots !== undefined ? limits.maxPlots : MAX_PLOTS);
    return { meta: checked.meta, inputs: checked.inputs, checked: checked };
  } catch (e) {
    return { error: engineError(e) };
  }
}

function engineError(e) {
  if (e instanceof PineError) return e.info;
  if (e instanceof RangeError) return errorInfo('limit', 'Script is nested too deeply to evaluate', 1, 1);
  // QuickJS-ng may report exhausted memory by throwing null.
  var what = e === null ? 'out of memory' : e !== undefined && e.message !== undefined ? e.message : String(e);
  return errorInfo('runtime', 'Internal Zare-daro error: ' + what, 1, 1);
}

function compileReply(source) {
  var compiled = compileScript(source);
  if (compiled.error) {
    return { ok: false, error: compiled.error, title: '', overlay: false, inputs: [], triggers: [] };
  }
  return { ok: true, error: null, title: compiled.meta.title, overlay: compiled.meta.overlay, inputs: compiled.inputs,
    triggers: triggerList(compiled.checked) };
}

// Two one-minute bars of ones: enough for the output sites to make their records.
var TRIAL_BARS = [{ t: 0, o: 1, h: 1, l: 1, c: 1, v: 1 }, { t: 60000, o: 1, h: 1, l: 1, c: 1, v: 1 }];

// The triggers in output order, from a trial run; a script whose trial run fails is scanned instead.
function triggerList(checked) {
  var trial = runScript(checked, TRIAL_BARS, { quick: true });
  var found = trial.error ? scannedOutputs(checked.program.body) : trial.outputs;
  return numberedTriggers(found).map((t) => ({ id: t.id, kind: t.kind, title: t.output.title, line: t.output.line }));
}

// The trigger outputs with their ids, numbered for each kind from 0 in output order.
function numberedTriggers(outputs) {
  var counts = { alert: 0, shape: 0 };
  var triggers = [];
  for (var o of outputs) {
    var kind = TRIGGER_KINDS[o.kind];
    if (kind !== undefined) triggers.push({ id: kind + '#' + counts[kind]++, kind: kind, output: o });
  }
  return triggers;
}

// The trigger calls that stand as top-level statements, with a title only when it is written as a literal.
function scannedOutputs(body) {
  var found = [];
  for (var s of body) {
    var e = s.kind === 'ExprStmt' ? s.expr : null;
    if (e === null || e.kind !== 'Call' || TRIGGER_KINDS[e.callee] === undefined) continue;
    var title = e.bound && e.bound[1];
    found.push({ kind: e.callee, title: title && title.kind === 'Str' ? title.value : '', line: e.line });
  }
  return found;
}

// QuickJS-ng lets objects share a shape only while some object holds it, and an object that adds a member to a shape
// of its own changes that shape in place. Objects holding the shapes that a bar passes through on its way to its six
// members, alive while the request is read, let every bar of the request take those shapes instead of making its own.
function readRunRequest(text) {
  var barShapes = [{ t: 0 }, { t: 0, o: 0 }, { t: 0, o: 0, h: 0 }, { t: 0, o: 0, h: 0, l: 0 },
    { t: 0, o: 0, h: 0, l: 0, c: 0 }];
  var req = JSON.parse(text);
  barShapes = null;
  if (req === null || typeof req !== 'object' || !Array.isArray(req.bars)) throw new Error('run request without bars');
  return req;
}

function failureReply(error) {
  return JSON.stringify({ ok: false, error: error });
}

// Compiles the request's source and runs it over its bars: { run } or { error }.
function runRequest(req) {
  var compiled = compileScript(String(req.source));
  if (compiled.error) return { error: compiled.error };
  var bars = req.bars;
  var host = { ticker: typeof req.symbol === 'string' ? req.symbol : '' };
  var intervalMs = typeof req.intervalMs === 'number' ? req.intervalMs : null;
  if (intervalMs !== null) host.intervalMs = intervalMs;
  // bar_index counts whole intervals since 1970, whatever the number of bars sent.
  host.barIndexBase = intervalMs && bars.length > 0 && Number.isFinite(bars[0] && bars[0].t) ?
    Math.floor(bars[0].t / intervalMs) : 0;
  var run = runScript(compiled.checked, bars, { inputs: req.inputs, limits: { maxWallMs: req.wallMs }, host: host });
  return run.error ? { error: run.error } : { run: run };
}

var TRIGGER_KINDS = { alertcondition: 'alert', plotshape: 'shape', plotchar: 'shape', plotarrow: 'shape' };

// The ids of the triggers that fire on the last bar, in output order.
function firedTriggers(outputs, last) {
  var fired = [];
  for (var t of numberedTriggers(outputs)) {
    var o = t.output;
    var fires = t.kind === 'alert' ? o.fired.includes(last) :
      typeof o.values[last] === 'number' && o.values[last] !== 0;
    if (fires) fired.push(t.id);
  }
  return fired;
}

function numericInputs(records, overrides) {
  var pairs = [];
  for (var r of records.slice().sort((a, b) => a.id - b.id)) {
    if (r.kind !== 'int' && r.kind !== 'float') continue;
    var given = overrides ? overrides[String(r.id)] : undefined;
    pairs.push([r.title, typeof given === 'number' ? given : r.defval]);
  }
  return pairs;
}

var PineHost = {
  compile: function (source) {
    return JSON.stringify(compileReply(String(source)));
  },
  run: function (request) {
    var req = readRunRequest(request);
    var done = runRequest(req);
    if (done.error) return failureReply(done.error);
    return JSON.stringify({ ok: true, fired: firedTriggers(done.run.outputs, req.bars.length - 1), bars: req.bars.length,
      numeric_inputs: numericInputs(done.run.inputs, req.inputs) });
  },
  outputs: function (request) {
    var req = readRunRequest(request);
    var done = runRequest(req);
    if (done.error) return failureReply(done.error);
    var outputs = [];
    for (var o of done.run.outputs) {
      if (o.kind === 'alertcondition') outputs.push({ kind: o.kind, title: o.title, fired: o.fired });
      else if (o.kind === 'plot' || TRIGGER_KINDS[o.kind] === 'shape') {
        outputs.push({ kind: o.kind, title: o.title, values: o.values });
      }
    }
    return JSON.stringify({ ok: true, outputs: outputs });
  },
};
