// Evaluator: runs a checked script over closed bars, oldest first, one pass of the top-level statements per bar.
// Names, slots and definitions were resolved by the checker; a bar does no lookups by name.

var DEFAULT_LIMITS = {
  maxBars: 5000,
  maxWallMs: 2000,
  maxNodesPerBar: 1000000,
  maxLoopIterations: 10000,
  maxPlots: 64,
  maxSourceBytes: 500000,
};

// The step count of the bar being run and its limit: closure variables, cheaper on the hot path than members of
// the runtime. `stepCheckAt` is the next count at which the runtime checks its limits: the first past the limit or
// the next multiple of 1024, whichever comes first, so that a step tests one number.
var barSteps = 0;
var stepLimit = 0;
var stepCheckAt = 0;

function nextStepCheck() {
  var clock = (barSteps | 1023) + 1;
  var over = Math.floor(stepLimit) + 1;
  return over < clock ? over : clock;
}

// The nine source names of a bar.
function sourceOf(bar, name) {
  switch (name) {
    case 'open': return bar.o;
    case 'high': return bar.h;
    case 'low': return bar.l;
    case 'close': return bar.c;
    case 'volume': return bar.v;
    case 'hl2': return (bar.h + bar.l) / 2;
    case 'hlc3': return (bar.h + bar.l + bar.c) / 3;
    case 'ohlc4': return (bar.o + bar.h + bar.l + bar.c) / 4;
    default: return (bar.h + bar.l + 2 * bar.c) / 4;
  }
}

function intervalName(ms) {
  var m = Math.floor(ms / 60000 + 0.5);
  if (!(m > 0)) return '';
  if (m % 10080 === 0) return m / 10080 + 'W';
  if (m % 1440 === 0) return m / 1440 + 'D';
  return String(m);
}

function wallMessage(ms) {
  return 'Run stopped: wall time limit of ' + ms + ' ms exceeded';
}

// --- Slots and frames -------------------------------------------------------------------------------------------

// The history of a slot: the values it ended its earlier bars with, newest last, in a ring of the slot's depth (no
// more than the bars of the run). Numbers go to a typed ring with na as NaN; the first value of another kind turns
// it into a plain one.
var slotRingBars = MAX_HISTORY;

class SeriesSlot {
  constructor(depth) {
    this.depth = depth < 0 ? 0 : depth > MAX_HISTORY ? MAX_HISTORY : depth;
    this.cur = null;
    this.bar = -1;
    this.init = false;
    this.ring = null;
    this.typed = true;
    this.next = 0;
    this.count = 0;
  }

  // History advances once per bar on which the declaration ran, with the value the slot ended that bar with.
  declare(value, bar) {
    if (this.init && this.bar < bar && this.depth > 0) this.push(this.cur);
    this.cur = value;
    this.bar = bar;
    this.init = true;
  }

  push(v) {
    var ring = this.ring;
    if (ring === null) {
      var size = Math.max(1, Math.min(this.depth, slotRingBars));
      ring = this.ring = new Float64Array(size);
    }
    if (this.typed) {
      if (v === null) v = NaN;
      else if (typeof v !== 'number') {
        this.untype();
        ring = this.ring;
      }
    }
    ring[this.next] = v;
    this.next = this.next + 1 === ring.length ? 0 : this.next + 1;
    if (this.count < ring.length) this.count++;
  }

  untype() {
    var plain = new Array(this.ring.length);
    for (var i = 0; i < plain.length; i++) {
      var x = this.ring[i];
      plain[i] = x !== x ? null : x;
    }
    this.ring = plain;
    this.typed = false;
  }

  // The kept values, oldest first.
  get hist() {
    var out = [];
    for (var n = this.count; n >= 1; n--) out.push(this.read(n));
    return out;
  }

  read(n) {
    if (n === 0) return this.cur;
    if (n > this.depth || n > this.count) return null;
    var i = this.next - n;
    var v = this.ring[i < 0 ? i + this.ring.length : i];
    return v !== v ? null : v;
  }
}

class SlotFrame {
  constructor(depths) {
    this.slots = new Array(depths.length);
    for (var i = 0; i < depths.length; i++) this.slots[i] = new SeriesSlot(depths[i]);
    this.sites = new Map();
  }
}

var OP_CODES = { '+': 1, '-': 2, '*': 3, '/': 4, '%': 5, '==': 6, '!=': 7, '<': 8, '>': 9, '<=': 10, '>=': 11 };

// Two numbers (never NaN: na is null) under the value rules, without the general conversions.
function numericBinary(opc, x, y, intDiv) {
  var r;
  switch (opc) {
    case 1: r = x + y; break;
    case 2: r = x - y; break;
    case 3: r = x * y; break;
    case 4:
      if (y === 0) return null;
      r = intDiv ? Math.trunc(x / y) : x / y;
      break;
    case 5:
      if (y === 0) return null;
      r = x % y;
      break;
    case 6: return x === y;
    case 7: return x !== y;
    case 8: return x < y;
    case 9: return x > y;
    case 10: return x <= y;
    default: return x >= y;
  }
  return r - r === 0 ? r : null;
}

// A built-in variable on the bar at `pos`; na before the first bar.
function builtinVarAt(rt, def, pos) {
  if (pos < 0) return null;
  if (def.read) {
    var v = def.read(rt, pos);
    return v !== v ? null : v;
  }
  return SOURCE_NAMES.includes(def.name) ? sourceOf(rt.bars[pos], def.name) : null;
}

// --- Inputs ---------------------------------------------------------------------------------------------------

var COLOR_TEXT = /^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

// The first rule an override breaks, as the ending of its message; null when it passes.
function overrideFault(record, value) {
  var kind = record.kind;
  if (kind === 'int' || kind === 'float') {
    if (typeof value !== 'number' || !Number.isFinite(value)) return kind === 'int' ? 'must be an integer' : 'must be a number';
    if (kind === 'int' && !Number.isInteger(value)) return 'must be an integer';
    if (record.minval !== undefined && value < record.minval) return 'must be at least ' + String(record.minval);
    if (record.maxval !== undefined && value > record.maxval) return 'must be at most ' + String(record.maxval);
  } else if (kind === 'bool') {
    if (typeof value !== 'boolean') return 'must be true or false';
  } else if (kind === 'color') {
    if (typeof value !== 'string' || !COLOR_TEXT.test(value)) return 'must be a colour like #RRGGBB or #RRGGBBAA';
  } else if (kind === 'source') {
    if (typeof value !== 'string' || !SOURCE_NAMES.includes(value)) return 'must be one of ' + SOURCE_NAMES.join(', ');
  } else if (typeof value !== 'string') {
    return 'must be text';
  }
  if (record.options && !record.options.includes(value)) return 'must be one of ' + record.options.join(', ');
  return null;
}

function resolveInputs(records, overrides, timeframe) {
  var values = new Array(records.length);
  var sorted = records.slice().sort((a, b) => a.id - b.id);
  for (var record of sorted) {
    var value = record.defval;
    var key = String(record.id);
    if (overrides && Object.prototype.hasOwnProperty.call(overrides, key)) {
      value = overrides[key];
      var fault = overrideFault(record, value);
      if (fault !== null) raise('input', 'Input "' + record.title + '" ' + fault, record);
    }
    if (record.kind === 'color') {
      value = colorFromText(value);
    } else if (record.kind === 'timeframe') {
      if (value !== '' && value !== timeframe) {
        raise('unsupported', 'input.timeframe: only the chart timeframe is supported in Zare-daro v1 (got "' + value +
          '")', record);
      }
      value = timeframe;
    }
    values[record.id] = value;
  }
  return values;
}

// --- The run's random generator -----------------------------------------------------------------------------------

function runRandomNext(rt) {
  var a = (rt.seed = (rt.seed + 0x6d2b79f5) | 0);
  var t = Math.imul(a ^ (a >>> 15), 1 | a);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

// --- The runtime --------------------------------------------------------------------------------------------------

class PineRuntime {
  constructor(checked, bars, limits, host, inputValues, seed) {
    this.script = checked;
    this.version = checked.meta.version;
    this.bars = bars;
    this.host = host;
    this.bar = 0;
    this.limits = limits;
    this.global = new SlotFrame(checked.globalDepths);
    this.inputValues = inputValues;
    this.inputs = checked.inputs;
    this.outputs = [];
    this.seriesCache = new Map();
    this.seed = seed | 0;
    this.frame = this.global;
    this.site = -1;
    this.node = null;
    this.deadline = 0;
    this.maxNodes = limits.maxNodesPerBar;
  }

  state(factory) {
    var sites = this.frame.sites;
    var s = sites.get(this.site);
    if (s === undefined) {
      s = factory(this);
      sites.set(this.site, s);
    }
    return s;
  }

  fail(message) {
    raise('runtime', message, this.node);
  }

  random() {
    return runRandomNext(this);
  }

  series(name, compute) {
    var s = this.seriesCache.get(name);
    if (s === undefined) {
      s = compute(this);
      this.seriesCache.set(name, s);
    }
    return s;
  }

  addOutput(record) {
    record.id = this.outputs.length;
    record.line = this.node ? this.node.line : 1;
    this.outputs.push(record);
    return record.id;
  }

  output(id) {
    return this.outputs[id];
  }

  // Called when the step count passes the limit or reaches a multiple of 1024.
  checkSteps(at) {
    if (barSteps > this.maxNodes) {
      raise('limit', 'Run stopped: more than ' + groupThousands(this.maxNodes) + ' evaluation steps on bar ' + this.bar,
        at);
    }
    if (Date.now() > this.deadline) raise('limit', wallMessage(this.limits.maxWallMs), at);
    stepCheckAt = nextStepCheck();
  }

  // Each loop counts its own passes from 0; the one after the limit fails before its body runs.
  loopLimit(at) {
    raise('limit', 'Run stopped: a loop ran more than ' + groupThousands(this.limits.maxLoopIterations) +
      ' iterations on bar ' + this.bar, at);
  }

}

// --- The run ------------------------------------------------------------------------------------------------------

function runLimits(given) {
  var limits = Object.assign({}, DEFAULT_LIMITS);
  if (given) for (var k in DEFAULT_LIMITS) if (given[k] !== undefined && given[k] !== null) limits[k] = given[k];
  return limits;
}

// The position of the first bar with a member that is not a finite number, or -1. A number equals its own unary
// plus unless it is NaN (another kind of value never equals a number), and a finite number minus itself is 0, so one
// plus those differences is truthy only when all are finite: the test of Number.isFinite without its call, and
// without the typeof tests that cost the engine a string comparison each, on every member of every bar.
function firstBadBar(bars) {
  for (var i = 0, n = bars.length; i < n; i++) {
    var b = bars[i];
    // Any other value that is not an object has none of the members either, and fails their test below.
    if (b == null) return i;
    var t = b.t, o = b.o, h = b.h, l = b.l, c = b.c, v = b.v;
    if (!(t === +t && o === +o && h === +h && l === +l && c === +c && v === +v &&
      1 + (t - t) + (o - o) + (h - h) + (l - l) + (c - c) + (v - v))) return i;
  }
  return -1;
}

function hostValues(given, bars) {
  var g = given || {};
  var has = (k) => g[k] !== undefined && g[k] !== null;
  var intervalMs = has('intervalMs') ? g.intervalMs : bars.length >= 2 ? bars[1].t - bars[0].t : 60000;
  return {
    ticker: has('ticker') ? g.ticker : '',
    mintick: has('mintick') ? g.mintick : 0.01,
    timeframe: has('timeframe') ? g.timeframe : intervalName(intervalMs),
    intervalMs: intervalMs,
    barIndexBase: has('barIndexBase') ? g.barIndexBase : 0,
  };
}

// Runs a checked script: { meta, inputs, outputs } or { error }.
function runScript(checked, bars, options) {
  var opts = options || {};
  var outerSteps = barSteps;
  var outerLimit = stepLimit;
  try {
    var limits = runLimits(opts.limits);
    if (bars.length > limits.maxBars) {
      raise('limit', 'Too many bars: ' + groupThousands(bars.length) + ' (limit ' + groupThousands(limits.maxBars) + ')');
    }
    var bad = firstBadBar(bars);
    if (bad >= 0) raise('runtime', 'Bar ' + bad + ' has a missing or non-finite value');
    var host = hostValues(opts.host, bars);
    var inputValues = resolveInputs(checked.inputs, opts.inputs, host.timeframe);
    var seed = opts.seed === undefined || opts.seed === null ? 1 : opts.seed;
    slotRingBars = Math.max(1, bars.length);
    var rt = new PineRuntime(checked, bars, limits, host, inputValues, seed);
    stepLimit = limits.maxNodesPerBar;
    barSteps = 0;
    // The clock is read every 1,024 steps inside a bar; between bars every eighth bar and after the last.
    var firstCheck = nextStepCheck();
    var runBars = compiledBars(rt, checked, !!opts.quick, firstCheck);
    rt.deadline = Date.now() + limits.maxWallMs;
    runBars(0, bars.length, firstCheck);
    if (bars.length > 0 && Date.now() > rt.deadline) raise('limit', wallMessage(limits.maxWallMs));
    return { meta: checked.meta, inputs: checked.inputs, outputs: rt.outputs };
  } catch (e) {
    return { error: engineError(e) };
  } finally {
    barSteps = outerSteps;
    stepLimit = outerLimit;
    stepCheckAt = nextStepCheck();
  }
}
