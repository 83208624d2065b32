// The state building blocks of the `ta` functions: value buffers, step cells, smoothers, the window arithmetic and
// the length rule. A call site keeps its blocks for the whole run; a second call on the same bar replaces that
// bar's contribution instead of adding one.

var TA_BUFFER_MAX = 10002;
var TA_BUFFER_KEEP = 5001;
var TA_DEVIATION_ZERO = 1e-10;

// Entries (value, bar position), oldest first. In na-skipping mode na values are never stored.
class ValueBuffer {
  constructor(skipNa) {
    this.skipNa = skipNa;
    this.vals = [];
    this.bars = [];
  }

  push(v, bar) {
    var vals = this.vals;
    var bars = this.bars;
    var last = vals.length - 1;
    if (last >= 0 && bars[last] === bar) {
      if (v === null && this.skipNa) {
        vals.pop();
        bars.pop();
      } else {
        vals[last] = v;
      }
      return;
    }
    if (v === null && this.skipNa) return;
    vals.push(v);
    bars.push(bar);
    if (last + 2 > TA_BUFFER_MAX) {
      vals.splice(0, vals.length - TA_BUFFER_KEEP);
      bars.splice(0, bars.length - TA_BUFFER_KEEP);
    }
  }

  // The k-th newest value, na when there are not that many.
  get(k) {
    var i = this.vals.length - 1 - k;
    return i >= 0 ? this.vals[i] : null;
  }

  barAt(k) {
    return this.bars[this.bars.length - 1 - k];
  }

  // Whether the raw window of n exists: n of at least 1 and that many entries.
  hasRaw(n) {
    return n >= 1 && this.vals.length >= n;
  }

  // Whether the window of n exists: the raw window, without an na value.
  has(n) {
    if (!this.hasRaw(n)) return false;
    if (this.skipNa) return true;
    var vals = this.vals;
    for (var i = vals.length - n; i < vals.length; i++) if (vals[i] === null) return false;
    return true;
  }
}

// The numbers of an na-skipping buffer in a typed array, newest at `len - 1`: what the averages read on every bar,
// without a plain array's pushes and without the bar of every entry (only the newest entry's bar is ever asked).
// It keeps as many entries as a ValueBuffer does.
class NumberWindow {
  constructor() {
    this.vals = new Float64Array(64);
    this.len = 0;
    this.bar = -1;
  }

  push(v, bar) {
    if (this.bar === bar) {
      if (v === null) {
        this.len--;
        this.bar = -1;
      } else {
        this.vals[this.len - 1] = v;
      }
      return;
    }
    if (v === null) return;
    if (this.len === this.vals.length) this.makeRoom();
    this.vals[this.len++] = v;
    this.bar = bar;
  }

  makeRoom() {
    var vals = this.vals;
    if (this.len + 1 > TA_BUFFER_MAX) {
      vals.copyWithin(0, this.len - (TA_BUFFER_KEEP - 1), this.len);
      this.len = TA_BUFFER_KEEP - 1;
      return;
    }
    var bigger = new Float64Array(Math.min(vals.length * 2, TA_BUFFER_MAX));
    bigger.set(vals);
    this.vals = bigger;
  }
}

// `prev` is the value of the last step on an earlier bar (the initial value before the first step), so a step
// repeated on one bar recomputes from the same `prev`. Callers advance, then set `cur`.
class StepCell {
  constructor(initial) {
    this.prev = initial;
    this.cur = initial;
    this.bar = -1;
  }

  advance(bar) {
    if (bar > this.bar) {
      if (this.bar >= 0) this.prev = this.cur;
      this.bar = bar;
    }
    return this.prev;
  }
}

// The ema or rma smoother, seeded by the mean of the first full window: a step (x, n, bar) over state of its own.
// `prev` is the value of the last step on an earlier bar, as in StepCell, so a step repeated on one bar recomputes
// from the same `prev`. Every average and oscillator built on a smoother steps it on every bar, so its state lives
// in the step's variables rather than in an object's fields.
function smoother(rma) {
  var buf = new ValueBuffer(true);
  var prev = null;
  var cur = null;
  var last = -1;
  var length = 0;
  var alpha = 0;
  var beta = 1;
  return (x, n, bar) => {
    if (bar > last) {
      if (last >= 0) prev = cur;
      last = bar;
    }
    if (prev === null) {
      // Once seeded on an earlier bar the smoother never reads its buffer again.
      buf.push(x, bar);
      cur = x === null ? null : windowMean(buf, n);
    } else if (x === null) {
      cur = prev;
    } else {
      if (n !== length) {
        length = n;
        alpha = rma ? 1 / n : 2 / (n + 1);
        beta = 1 - alpha;
      }
      cur = alpha * x + beta * prev;
    }
    return cur;
  };
}

// A running mean or sum over an na-skipping buffer.
class RunningWindow {
  constructor(sum) {
    this.sum = sum;
    this.buf = new ValueBuffer(true);
  }

  step(x, n, bar) {
    this.buf.push(x, bar);
    return this.sum ? windowSum(this.buf, n) : windowMean(this.buf, n);
  }
}

// Newest first, every term divided by n. The window test of `has` is written out: the averages run it on every bar.
function windowMean(buf, n) {
  var vals = buf.vals;
  var len = vals.length;
  if (!(n >= 1 && len >= n) || (!buf.skipNa && !buf.has(n))) return null;
  return meanOf(vals, len, n);
}

// The mean of the n values before `len`, newest first, every term divided by n: the order the reference tables
// were made in, so it cannot become a running sum.
function meanOf(vals, len, n) {
  var s = 0;
  var i = len - 1;
  var end = len - n;
  // Four terms a pass: the engine has no JIT, and the loop's own steps cost as much as the sum's.
  for (; i - 3 >= end; i -= 4) s = s + vals[i] / n + vals[i - 1] / n + vals[i - 2] / n + vals[i - 3] / n;
  for (; i >= end; i--) s += vals[i] / n;
  return s;
}

function windowSum(buf, n) {
  var vals = buf.vals;
  var len = vals.length;
  if (!(n >= 1 && len >= n) || (!buf.skipNa && !buf.has(n))) return null;
  var s = 0;
  for (var i = len - 1, end = len - n; i >= end; i--) s += vals[i];
  return s;
}

function weightedMean(buf, n) {
  var vals = buf.vals;
  var len = vals.length;
  if (!(n >= 1 && len >= n) || (!buf.skipNa && !buf.has(n))) return null;
  return weightedMeanOf(vals, len, n);
}

// The k-th newest value weighs (n - k) * n. The weights are whole numbers below 2^53 (n never exceeds the buffer),
// so their sum in closed form is exactly the sum term by term.
function weightedMeanOf(vals, len, n) {
  var i = len - 1;
  var end = len - n;
  var sum = 0;
  var w = n * n;
  var n2 = 2 * n;
  var n3 = 3 * n;
  var n4 = 4 * n;
  var n5 = 5 * n;
  var n6 = 6 * n;
  var n7 = 7 * n;
  var n8 = 8 * n;
  // Eight terms a pass, for the same reason as the mean's four: the wider windows of wma make it pay.
  for (; i - 7 >= end; i -= 8, w -= n8) {
    sum = sum + vals[i] * w + vals[i - 1] * (w - n) + vals[i - 2] * (w - n2) + vals[i - 3] * (w - n3) +
      vals[i - 4] * (w - n4) + vals[i - 5] * (w - n5) + vals[i - 6] * (w - n6) + vals[i - 7] * (w - n7);
  }
  for (; i >= end; i--, w -= n) sum += vals[i] * w;
  return sum / (n * n * (n + 1) / 2);
}

// The step of one global call of ta.sma or ta.wma whose length is a whole-number literal n, as the text of an
// expression for the compiled program. The n + 1 newest values live in the step's own variables (r0 the newest;
// the one past the window lets a second call on the same bar take its push back), and the sum is written out term
// by term in the order of meanOf and weightedMeanOf, so the results are theirs, without a buffer, a loop or an
// index. The sma keeps each value already divided by n, the division meanOf makes anew on every bar. The step is
// called as the direct steps are, (x, n, bar), and reads no n but its own. `once` makes the step of a program whose
// sites each run at most once a bar: it keeps n values and tests no bar. The text is made of the engine's own names
// and whole numbers only; longer windows keep the buffer.
var FIXED_WINDOW_MAX = 200;

// The texts made so far, by length and kind: the compiler writes a program more than once while it learns the kinds
// of its slots, and the text of a window depends on nothing else.
var fixedWindowTexts = new Map();

function fixedWindowText(n, weighted, once, barCount) {
  if (!(Number.isInteger(n) && n >= 1 && n <= FIXED_WINDOW_MAX)) return null;
  var blocked = once && n >= WINDOW_BLOCK_FROM && barCount >= WINDOW_BLOCK_BARS;
  var key = (weighted ? 'w' : 's') + (blocked ? 'b' : once ? 'o' : '') + n;
  var made = fixedWindowTexts.get(key);
  if (made === undefined) {
    made = blocked ? blockedWindowText(n, weighted) : windowStepText(n, weighted, once);
    fixedWindowTexts.set(key, made);
  }
  return made;
}

// The once-a-bar step keeps its registers in blocks of WINDOW_BLOCK from this length on (blockedWindowText), in
// a run of at least WINDOW_BLOCK_BARS bars: in shorter windows or runs the extra sums cost the compile more than
// the moves they save the bars.
var WINDOW_BLOCK_FROM = 16;
var WINDOW_BLOCK_BARS = 2500;
var WINDOW_BLOCK = 4;

function windowStepText(n, weighted, once) {
  var top = once ? n - 1 : n;
  var regs = [];
  var ahead = [];
  var back = [];
  var terms = [];
  for (var k = 0; k <= top; k++) regs.push('r' + k + ' = 0');
  for (var k = top; k > 0; k--) ahead.push('r' + k + ' = r' + (k - 1) + ';');
  for (var k = 0; k < n; k++) back.push('r' + k + ' = r' + (k + 1) + ';');
  for (var k = 0; k < n; k++) terms.push(weighted ? 'r' + k + ' * ' + (n - k) * n : 'r' + k);
  var value = weighted ? 'x' : 'x / ' + n;
  var sum = '0 + ' + terms.join(' + ');
  var result = 'return count >= ' + n + ' ? ' + (weighted ? '(' + sum + ') / ' + n * n * (n + 1) / 2 : sum) +
    ' : null;';
  if (once) {
    return ['(function () {', 'var ' + regs.join(', ') + ', count = 0;', 'return function (x) {',
      'if (x !== null) {'].concat(ahead, ['r0 = ' + value + ';', 'if (count < ' + n + ') count++;', '}', result, '};',
      '})()']).join('\n');
  }
  return ['(function () {', 'var ' + regs.join(', ') + ', count = 0, last = -1;', 'return function (x, n, bar) {',
    'if (bar !== last) {',
    'if (x !== null) {'].concat(ahead, ['r0 = ' + value + ';', 'if (count <= ' + n + ') count++;', 'last = bar;', '}',
    '} else if (x !== null) {', 'r0 = ' + value + ';',
    '} else {'], back, ['count--;', 'last = -1;', '}', result, '};', '})()']).join('\n');
}

// The once-a-bar window with its values moved less: each new value goes one register lower than the one before
// (q[B - 1] down to q0 over a block of B = WINDOW_BLOCK values), so the window of n is q[b]..q[b + n - 1] for the
// register b of the newest, and only when a block starts does the window move B registers up, its n - 1 older
// values with it. Each position of the block has its own sum, written out in the same order of terms as the
// unblocked step's, so the results are the same.
function blockedWindowText(n, weighted) {
  var regs = [];
  for (var k = 0; k < n + WINDOW_BLOCK - 1; k++) regs.push('q' + k + ' = 0');
  var value = weighted ? 'x' : 'x / ' + n;
  var lines = ['(function () {', 'var ' + regs.join(', ') + ', count = 0, at = 0, s = null;', 'return function (x) {',
    'if (x !== null) {', 'if (count < ' + n + ') count++;', 'switch (at) {'];
  for (var p = 0; p < WINDOW_BLOCK; p++) {
    var b = WINDOW_BLOCK - 1 - p;
    lines.push('case ' + p + ':');
    if (p === 0) for (var k = n - 2; k >= 0; k--) lines.push('q' + (k + WINDOW_BLOCK) + ' = q' + k + ';');
    lines.push('q' + b + ' = ' + value + ';', 'at = ' + ((p + 1) % WINDOW_BLOCK) + ';');
    var terms = [];
    for (var j = 0; j < n; j++) terms.push(weighted ? 'q' + (b + j) + ' * ' + (n - j) * n : 'q' + (b + j));
    var sum = '0 + ' + terms.join(' + ');
    lines.push('if (count >= ' + n + ') s = ' + (weighted ? '(' + sum + ') / ' + n * n * (n + 1) / 2 : sum) + ';',
      'break;');
  }
  lines.push('}', '}', 'return s;', '};', '})()');
  return lines.join('\n');
}

// The greatest (or smallest) value of the raw window of n and its position k; on ties the newest wins.
var taExtremeAt = 0;

function windowExtreme(buf, n, greatest) {
  taExtremeAt = 0;
  if (!buf.hasRaw(n)) return null;
  var vals = buf.vals;
  var last = vals.length - 1;
  var held = null;
  for (var k = 0; k < n; k++) {
    var v = vals[last - k];
    if (v === null) continue;
    if (held === null || (greatest ? v > held : v < held)) {
      held = v;
      taExtremeAt = k;
    }
  }
  return held;
}

// The sum of squared deviations from the window's mean over the divisor; deviations within 1e-10 count as 0.
function windowDeviation(buf, n, biased) {
  var mean = windowMean(buf, n);
  if (mean === null) return null;
  var vals = buf.vals;
  var s = 0;
  for (var i = vals.length - 1, end = vals.length - n; i >= end; i--) {
    var d = vals[i] - mean;
    if (Math.abs(d) <= TA_DEVIATION_ZERO) d = 0;
    s += d * d;
  }
  var divisor = biased ? n : n - 1;
  return divisor > 0 ? s / divisor : null;
}

function taSub(a, b) {
  return a === null || b === null ? null : a - b;
}

function taDiv(a, b) {
  if (a === null || b === null || b === 0) return null;
  var r = a / b;
  return Number.isFinite(r) ? r : null;
}

// An integer argument: na stays na, anything else is truncated toward zero and must reach the minimum.
function lengthArg(rt, fname, pname, v, min) {
  // A whole number at or above the minimum is its own answer.
  if (typeof v === 'number' && (v | 0) === v && v >= min) return v;
  var x = toNumber(v);
  if (x === null) return null;
  var n = Math.trunc(x);
  if (n < min) rt.fail(fname + ': ' + pname + ' must be at least ' + min + ' (got ' + String(x) + ')');
  return n;
}

// The true range of the bar at position p, read from the bar list.
function trueRange(rt, p, handleNa) {
  var bar = rt.bars[p];
  if (p === 0) return handleNa ? bar.h - bar.l : null;
  var pc = rt.bars[p - 1].c;
  return Math.max(bar.h - bar.l, Math.abs(bar.h - pc), Math.abs(bar.l - pc));
}

var MS_PER_DAY = 86400000;

function utcDay(t) {
  return Math.floor(t / MS_PER_DAY) * MS_PER_DAY;
}

// Shorthands for the tables of definitions.
function taReq(name) {
  return { name: name, req: true };
}

function taSimple(name) {
  return { name: name, req: true, simple: true };
}

// A built-in's steps for the calls of the compiled global code: `own(rt, site, n, node)` makes a site's step once
// per run, holding the site's state in its own variables, and the code calls it with the arguments and then the
// bar; n is the call's second argument when that is a whole-number literal, otherwise null. The step sets the
// runtime's node to the call's own before it fails or makes an output record. `args` says what each argument is
// turned into before the call ('num': a number or na, 'bool': true or false, 'any': as it is) and `kind` what the
// step answers ('num': a number or na, 'bool': true or false, 'na': na).
// `more` may give `fixed(n, once)`: for a call whose second argument is the whole-number literal n, the text of that
// site's step for the compiled program (with `once`, for a site that runs at most once a bar), or null;
// `quiet(n)`: whether the step of a call whose second argument is the literal n (null: any other argument) can
// neither fail nor make an output record; and `idleWhenFalse`: that after its first call, a call whose first
// argument is false changes nothing, so the code need not make it.
function taDirect(kind, args, own, more) {
  return Object.assign({ kind: kind, args: args, own: own }, more);
}

// Whether a length is a whole-number literal: then a length step cannot fail.
function taLiteralLength(n) {
  return n !== null;
}

// The length of a direct step that is not a whole number of at least 1, told at the call's node.
function siteLength(rt, node, fname, v) {
  rt.node = node;
  return lengthArg(rt, fname, 'length', v, 1);
}

// `params()` makes the parameter list, on the built-in's first lookup.
function taStateful(name, params, fn, more) {
  defineBuiltin(name, () => Object.assign({ params: params(), returns: 'float', stateful: true, fn: fn }, more));
}

// A built-in of two arguments taken as numbers or na, whose steps serve the direct calls and, kept as the state of
// the call's site, all others.
function taNumberPair(name, params, site, more) {
  defineBuiltin(name, () => {
    var own = (rt) => site.own(rt, rt.site, null, rt.node);
    return Object.assign({ params: params(), returns: 'float', stateful: true, direct: site,
      fn: (rt, a) => rt.state(own)(toNumber(a[0]), toNumber(a[1]), rt.bar) }, more);
  });
}
