// The entry points of the engine script: each takes one text and answers one compact JSON text.

var MAX_SOURCE_UNITS = 500000;

// Checks a script; evaluation of the language is not part of this engine yet, so every script that passes the
// size limit is refused as unsupported.
function compileScript(source) {
  if (source.length > MAX_SOURCE_UNITS) {
    return {
      error: errorInfo('limit', 'Script is too large: ' + groupThousands(source.length) + ' characters (limit ' +
        groupThousands(MAX_SOURCE_UNITS) + ')', 1, 1),
    };
  }
  return { error: errorInfo('unsupported', 'Script evaluation is not supported in Zare-daro v1', 1, 1) };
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
    var compiled = compileScript(String(source));
    return JSON.stringify({ ok: false, error: compiled.error, title: '', overlay: false, inputs: [], triggers: [] });
  },
  run: function (request) {
    var req = readRunRequest(request);
    return failureReply(compileScript(String(req.source)).error);
  },
  outputs: function (request) {
    var req = readRunRequest(request);
    return failureReply(compileScript(String(req.source)).error);
  },
};
