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
