// The value rules shared by the evaluator and the checker's constant folding. na is null.

class PineColor {
  constructor(r, g, b, t) {
    this.r = r;
    this.g = g;
    this.b = b;
    this.t = t;
  }
}

// NaN is the only value unequal to itself: cheaper than a call of Number.isNaN on the hot path.
function isNa(v) {
  return v === null || v === undefined || v !== v;
}

function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

// "#RRGGBB" or "#RRGGBBAA"; without the alpha pair the colour is opaque.
function colorFromText(text) {
  var rgb = parseInt(text.slice(1, 7), 16);
  var alpha = text.length === 9 ? parseInt(text.slice(7, 9), 16) : 255;
  return new PineColor(rgb >> 16, (rgb >> 8) & 255, rgb & 255, (255 - alpha) / 255 * 100);
}

function colorToText(c) {
  var hex = (x) => {
    var v = clamp(Math.floor(x + 0.5), 0, 255);
    return (v < 16 ? '0' : '') + v.toString(16).toUpperCase();
  };
  return '#' + hex(c.r) + hex(c.g) + hex(c.b) + hex((100 - c.t) / 100 * 255);
}

function colorNew(c, transp) {
  if (!(c instanceof PineColor) || isNa(toNumber(transp))) return null;
  return new PineColor(c.r, c.g, c.b, clamp(toNumber(transp), 0, 100));
}

function colorRgb(r, g, b, transp) {
  var parts = [r, g, b, transp].map(toNumber);
  if (parts.some(isNa)) return null;
  return new PineColor(clamp(parts[0], 0, 255), clamp(parts[1], 0, 255), clamp(parts[2], 0, 255), clamp(parts[3], 0, 100));
}

function toNumber(v) {
  if (typeof v === 'number') return v !== v ? null : v;
  if (v === true) return 1;
  if (v === false) return 0;
  return null;
}

function truth(v) {
  if (isNa(v)) return false;
  if (typeof v === 'boolean') return v;
  if (typeof v === 'number') return v !== 0;
  return true;
}

function finiteOrNa(x) {
  return Number.isFinite(x) ? x : null;
}

function arithmetic(op, a, b, intDiv) {
  if (typeof a === 'string' || typeof b === 'string') {
    return op === '+' && typeof a === 'string' && typeof b === 'string' ? a + b : null;
  }
  var x = toNumber(a);
  var y = toNumber(b);
  if (x === null || y === null) return null;
  switch (op) {
    case '+': return finiteOrNa(x + y);
    case '-': return finiteOrNa(x - y);
    case '*': return finiteOrNa(x * y);
    case '/':
      if (y === 0) return null;
      return intDiv ? finiteOrNa(Math.trunc(x / y)) : finiteOrNa(x / y);
    default:
      return y === 0 ? null : finiteOrNa(x % y);
  }
}

function equality(op, a, b, version) {
  if (isNa(a) || isNa(b)) return version >= 6 ? false : null;
  var same;
  if (a instanceof PineColor && b instanceof PineColor) same = a.r === b.r && a.g === b.g && a.b === b.b && a.t === b.t;
  else if (typeof a === 'boolean' || typeof b === 'boolean') same = truth(a) === truth(b);
  else same = a === b;
  return op === '==' ? same : !same;
}

function ordering(op, a, b, version) {
  var none = version >= 6 ? false : null;
  if (isNa(a) || isNa(b)) return none;
  var x;
  var y;
  if (typeof a === 'string' && typeof b === 'string') {
    x = a;
    y = b;
  } else {
    x = typeof a === 'string' ? a : toNumber(a);
    y = typeof b === 'string' ? b : toNumber(b);
    if (x === null || y === null) return none;
    // A text against a number compares as the number it spells; one that spells none compares false.
    if (typeof x === 'string') x = x.trim() === '' ? NaN : Number(x);
    if (typeof y === 'string') y = y.trim() === '' ? NaN : Number(y);
    if (Number.isNaN(x) || Number.isNaN(y)) return false;
  }
  switch (op) {
    case '<': return x < y;
    case '>': return x > y;
    case '<=': return x <= y;
    default: return x >= y;
  }
}

function binaryValue(op, a, b, version, intDiv) {
  switch (op) {
    case 'and': return truth(a) && truth(b);
    case 'or': return truth(a) || truth(b);
    case '==':
    case '!=': return equality(op, a, b, version);
    case '<':
    case '>':
    case '<=':
    case '>=': return ordering(op, a, b, version);
    default: return arithmetic(op, a, b, intDiv);
  }
}

function unaryValue(op, v, version) {
  if (op === 'not') return isNa(v) ? (version >= 6 ? true : null) : !truth(v);
  if (op === '-') return typeof v === 'number' && !Number.isNaN(v) ? -v : null;
  return toNumber(v);
}
