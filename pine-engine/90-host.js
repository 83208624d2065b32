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
    triggers: [] };
}

// Evaluation is not part of this engine yet: a script that compiles is refused as unsupported when run.
function runScriptUnsupported(source) {
  var compiled = compileScript(source);
  return compiled.error || errorInfo('unsupported', 'Script evaluation ' + UNSUPPORTED_ENDING, 1, 1);
}

function readRunRequest(text) {
  var req = JSON.parse(text);
  if (req === null || typeof req !== 'object' || !Array.isArray(req.bars)) throw new Error('run request without bars');
  return req;
}

function failureReply(error) {
  return JSON.stringify({ ok: false, error: error });
}

var PineHost = {
  compile: function (source) {
    return JSON.stringify(compileReply(String(source)));
  },
  run: function (request) {
    var req = readRunRequest(request);
    return failureReply(runScriptUnsupported(String(req.source)));
  },
  outputs: function (request) {
    var req = readRunRequest(request);
    return failureReply(runScriptUnsupported(String(req.source)));
  },
};
