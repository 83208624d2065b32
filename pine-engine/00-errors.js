// The engine's error record, shared with the host: {kind, message, line, col}, positions 1-based.
function errorInfo(kind, message, line, col) {
  return { kind: kind, message: message, line: line, col: col };
}

// A whole number with "," between groups of three digits (no locale support in the engine).
function groupThousands(n) {
  var digits = String(Math.trunc(Math.abs(n)));
  var out = '';
  for (var i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += ',';
    out += digits[i];
  }
  return (n < 0 ? '-' : '') + out;
}

var UNSUPPORTED_ENDING = 'is not supported in Zare-daro v1';

// The one error of the engine: raising it ends the compile or run; `info` is the record that leaves the engine.
class PineError extends Error {
  constructor(kind, message, line, col) {
    super('line ' + line + ':' + col + ' \u2014 ' + message);
    this.info = errorInfo(kind, message, line, col);
  }
}

// Raises at a token or node (anything with line and col); without one, at line 1, col 1.
function raise(kind, message, at) {
  throw new PineError(kind, message, at ? at.line : 1, at ? at.col : 1);
}

function raiseUnsupported(lead, at) {
  raise('unsupported', lead + ' ' + UNSUPPORTED_ENDING, at);
}
