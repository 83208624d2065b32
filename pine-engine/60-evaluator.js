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
// the runtime; the runtime's `nodes` is brought up to date at the end of each bar. `stepCheckAt` is the next count
// at which the runtime checks its limits: the first past the limit or the next multiple of 1024, whichever comes
// first, so that a step tests one number.
var barSteps = 0;
var stepLimit = 0;
var stepCheckAt = 0;

function nextStepCheck() {
  var clock = (barSteps | 1023) + 1;
  var over = Math.floor(stepLimit) + 1;
  return over < clock ? over : clock;
}

var CTL_NONE = 0;
var CTL_BREAK = 1;
var CTL_CONTINUE = 2;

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

// Node codes, given once per tree before the first bar so that a bar dispatches on small integers.
var K_LITERAL = 1;
var K_NA = 2;
var K_GLOBAL = 3;
var K_LOCAL = 4;
var K_BUILTIN_VAR = 5;
var K_CONSTANT = 6;
var K_BINARY = 7;
var K_AND = 8;
var K_OR = 9;
var K_UNARY = 10;
var K_CALL = 11;
var K_INDEX = 12;
var K_TERNARY = 13;
var K_IF = 14;
var K_FOR = 15;
var K_WHILE = 16;
var K_SWITCH = 17;
var K_TUPLE = 18;
var K_UNRESOLVED = 19;

var S_EXPR = 1;
var S_VAR = 2;
var S_ASSIGN = 3;
var S_TUPLE = 4;
var S_BREAK = 5;
var S_CONTINUE = 6;
var S_NONE = 7;

var OP_CODES = { '+': 1, '-': 2, '*': 3, '/': 4, '%': 5, '==': 6, '!=': 7, '<': 8, '>': 9, '<=': 10, '>=': 11 };

var NODE_CODES = { Num: K_LITERAL, Str: K_LITERAL, Bool: K_LITERAL, Color: K_LITERAL, Na: K_NA, Unary: K_UNARY,
  Call: K_CALL, Index: K_INDEX, Ternary: K_TERNARY, If: K_IF, For: K_FOR, While: K_WHILE, Switch: K_SWITCH,
  Tuple: K_TUPLE, ExprStmt: S_EXPR, VarDecl: S_VAR, Assign: S_ASSIGN, TupleDecl: S_TUPLE, Break: S_BREAK,
  Continue: S_CONTINUE, FuncDef: S_NONE };

function nodeCode(n) {
  switch (n.kind) {
    case 'Ident': {
      var ref = n.ref;
      if (!ref) return K_UNRESOLVED;
      if (ref.slot !== undefined) {
        n.slot = ref.slot;
        return ref.global ? K_GLOBAL : K_LOCAL;
      }
      if (ref.builtin !== undefined) {
        ref.def = registry.vars.get(ref.builtin);
        return K_BUILTIN_VAR;
      }
      return K_CONSTANT;
    }
    case 'Binary':
      if (n.op === 'and') return K_AND;
      if (n.op === 'or') return K_OR;
      n.opc = OP_CODES[n.op];
      return K_BINARY;
    case 'Assign':
      n.opc = n.op === ':=' ? 0 : OP_CODES[n.op.charAt(0)];
      return S_ASSIGN;
    case 'Color':
      // Parsed once per node.
      n.value = colorFromText(n.hex);
      return K_LITERAL;
  }
  var code = NODE_CODES[n.kind];
  if (code === undefined) raise('runtime', 'Internal Zare-daro error: unknown node ' + n.kind, n);
  return code;
}

// Walks the tree the checker left; resolved references and definitions are not part of it.
function prepareTree(n) {
  if (Array.isArray(n)) {
    for (var item of n) prepareTree(item);
    return;
  }
  if (n === null || typeof n !== 'object' || n.k !== undefined) return;
  if (typeof n.kind === 'string') n.k = nodeCode(n);
  // The arguments of the declaration and of inputs were read by the checker and are never evaluated.
  if (n.kind === 'Call' && (n.decl || n.input !== undefined)) return;
  for (var key in n) {
    if (key === 'ref' || key === 'hidden' || (key === 'def' && n.kind === 'Call')) continue;
    var v = n[key];
    if (v !== null && typeof v === 'object') prepareTree(v);
  }
}

// --- Slots and frames -------------------------------------------------------------------------------------------

class SeriesSlot {
  constructor(depth) {
    this.depth = depth < 0 ? 0 : depth > MAX_HISTORY ? MAX_HISTORY : depth;
    this.cur = null;
    this.bar = -1;
    this.init = false;
    this.hist = [];
  }

  // History advances once per bar on which the declaration ran, with the value the slot ended that bar with.
  declare(value, bar) {
    if (this.init && this.bar < bar && this.depth > 0) {
      var hist = this.hist;
      hist.push(this.cur);
      if (hist.length > 2 * this.depth + 16) hist.splice(0, hist.length - this.depth);
    }
    this.cur = value;
    this.bar = bar;
    this.init = true;
  }

  read(n) {
    if (n === 0) return this.cur;
    if (n > this.depth) return null;
    var i = this.hist.length - n;
    return i >= 0 ? this.hist[i] : null;
  }
}

class SlotFrame {
  constructor(depths) {
    this.slots = new Array(depths.length);
    for (var i = 0; i < depths.length; i++) this.slots[i] = new SeriesSlot(depths[i]);
    this.sites = new Map();
  }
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
    this.nodes = 0;
    this.totalNodes = 0;
    this.deadline = 0;
    this.ctl = CTL_NONE;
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
    this.nodes = barSteps;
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

// --- Statements -----------------------------------------------------------------------------------------------

function slotOf(rt, ref) {
  return (ref.global ? rt.global : rt.frame).slots[ref.slot];
}

function runList(rt, list) {
  var value = null;
  for (var i = 0; i < list.length; i++) {
    var s = list[i];
    var run = s.run;
    if (run === undefined) run = s.run = makeRunner(s);
    value = run(rt);
    if (rt.ctl !== CTL_NONE) break;
  }
  return value;
}

// Like expressions, the expression statements and declarations get closures of their own on their first run.
function makeRunner(s) {
  if (s.k === S_EXPR) return evaluatorOf(s.expr);
  if (s.k !== S_VAR) return (rt) => runStatement(rt, s);
  var index = s.slot;
  var keeps = s.mode === 'var';
  var boolType = s.type === 'bool';
  var init = evaluatorOf(s.init);
  return (rt) => {
    var slot = rt.frame.slots[index];
    if (keeps && slot.init) {
      slot.declare(slot.cur, rt.bar);
      return slot.cur;
    }
    var value = init(rt);
    if (value === null && boolType && rt.version >= 6) value = false;
    // Without history a declaration only sets the value: what `declare` does at depth 0.
    if (slot.depth > 0) {
      slot.declare(value, rt.bar);
    } else {
      slot.cur = value;
      slot.bar = rt.bar;
      slot.init = true;
    }
    return value;
  };
}

function runStatement(rt, s) {
  switch (s.k) {
    case S_EXPR:
      return evaluate(rt, s.expr);
    case S_VAR: {
      var slot = rt.frame.slots[s.slot];
      if (s.mode === 'var' && slot.init) {
        slot.declare(slot.cur, rt.bar);
        return slot.cur;
      }
      var value = evaluate(rt, s.init);
      if (value === null && s.type === 'bool' && rt.version >= 6) value = false;
      slot.declare(value, rt.bar);
      return value;
    }
    case S_ASSIGN: {
      var v = evaluate(rt, s.value);
      var target = slotOf(rt, s.ref);
      var opc = s.opc;
      if (opc === 0) target.cur = v;
      else if (typeof v === 'number' && typeof target.cur === 'number') target.cur = numericBinary(opc, target.cur, v, false);
      else target.cur = arithmetic(s.op.charAt(0), target.cur, v, false);
      return target.cur;
    }
    case S_TUPLE: {
      var t = evaluate(rt, s.init);
      var got = Array.isArray(t) ? t.length : 1;
      if (!Array.isArray(t) || got !== s.slots.length) {
        raise('runtime', 'Expected ' + s.slots.length + ' values from the right-hand side, got ' + got, s);
      }
      for (var i = 0; i < s.slots.length; i++) rt.frame.slots[s.slots[i]].declare(t[i], rt.bar);
      return t;
    }
    case S_BREAK:
      rt.ctl = CTL_BREAK;
      return null;
    case S_CONTINUE:
      rt.ctl = CTL_CONTINUE;
      return null;
    default:
      return null;
  }
}

// --- Expressions --------------------------------------------------------------------------------------------------

function naIfNaN(v) {
  return typeof v === 'number' && v !== v ? null : v;
}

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

function evaluate(rt, e) {
  var ev = e.ev;
  if (ev === undefined) ev = evaluatorOf(e);
  return ev(rt);
}

// Each expression node gets its evaluator once, on its first evaluation: a closure that holds the node's children
// and operands, so a bar neither dispatches on kinds nor reads the node's members. Every evaluator counts one step,
// as the general path does.
function evaluatorOf(e) {
  var ev = e.ev;
  if (ev === undefined) ev = e.ev = makeEvaluator(e);
  return ev;
}

// The member of a bar each price variable reads.
var BAR_READERS = {
  open: (rt) => rt.bars[rt.bar].o,
  high: (rt) => rt.bars[rt.bar].h,
  low: (rt) => rt.bars[rt.bar].l,
  close: (rt) => rt.bars[rt.bar].c,
  volume: (rt) => rt.bars[rt.bar].v,
  time: (rt) => rt.bars[rt.bar].t,
};

function makeEvaluator(e) {
  switch (e.k) {
    case K_LITERAL: {
      var value = e.value;
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        return value;
      };
    }
    case K_GLOBAL: {
      var slot = e.slot;
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        return rt.global.slots[slot].cur;
      };
    }
    case K_LOCAL: {
      var local = e.slot;
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        return rt.frame.slots[local].cur;
      };
    }
    case K_BUILTIN_VAR:
      return builtinVarEvaluator(e);
    case K_CONSTANT: {
      var constant = e.ref.value;
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        return constant;
      };
    }
    case K_BINARY:
      return binaryEvaluator(e);
    case K_AND: {
      var al = evaluatorOf(e.left);
      var ar = evaluatorOf(e.right);
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        var a = al(rt);
        a = a === true || (a !== false && truth(a));
        if (rt.version >= 6) {
          if (!a) return false;
          var b = ar(rt);
          return b === true || (b !== false && truth(b));
        }
        return truth(ar(rt)) && a;
      };
    }
    case K_OR: {
      var ol = evaluatorOf(e.left);
      var or = evaluatorOf(e.right);
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        var o = truth(ol(rt));
        if (rt.version >= 6) return o || truth(or(rt));
        return truth(or(rt)) || o;
      };
    }
    case K_CALL:
      if (e.decl) {
        return (rt) => {
          if (++barSteps >= stepCheckAt) rt.checkSteps(e);
          return null;
        };
      }
      if (e.input !== undefined) return inputEvaluator(e);
      if (e.user !== undefined || !e.def || !e.def.fn) break;
      return builtinCallEvaluator(e);
  }
  return (rt) => evaluateNode(rt, e);
}

function builtinVarEvaluator(e) {
  var def = e.ref.def;
  var reader = def.read;
  if (reader === null) return (rt) => evaluateNode(rt, e);
  var direct = Object.prototype.hasOwnProperty.call(BAR_READERS, def.name) ? BAR_READERS[def.name] : null;
  if (direct !== null) {
    return (rt) => {
      if (++barSteps >= stepCheckAt) rt.checkSteps(e);
      var v = direct(rt);
      return v !== v ? null : v;
    };
  }
  return (rt) => {
    if (++barSteps >= stepCheckAt) rt.checkSteps(e);
    var got = reader(rt, rt.bar);
    return got !== got ? null : got;
  };
}

function binaryEvaluator(e) {
  var left = evaluatorOf(e.left);
  var right = evaluatorOf(e.right);
  var opc = e.opc;
  var op = e.op;
  var intDiv = e.intDiv;
  var general = (rt, l, r) => binaryValue(op, l, r, rt.version, !!intDiv);
  // The comparisons of two numbers need none of the checks of the arithmetic.
  switch (opc) {
    case 8:
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        var l = left(rt);
        var r = right(rt);
        return typeof l === 'number' && typeof r === 'number' ? l < r : general(rt, l, r);
      };
    case 9:
      return (rt) => {
        if (++barSteps >= stepCheckAt) rt.checkSteps(e);
        var l = left(rt);
        var r = right(rt);
        return typeof l === 'number' && typeof r === 'number' ? l > r : general(rt, l, r);
      };
  }
  return (rt) => {
    if (++barSteps >= stepCheckAt) rt.checkSteps(e);
    var l = left(rt);
    var r = right(rt);
    if (typeof l === 'number' && typeof r === 'number') return numericBinary(opc, l, r, intDiv);
    return general(rt, l, r);
  };
}

function inputEvaluator(e) {
  var input = e.input;
  return (rt) => {
    if (++barSteps >= stepCheckAt) rt.checkSteps(e);
    var value = rt.inputValues[input];
    return rt.inputs[input].kind === 'source' ? sourceOf(rt.bars[rt.bar], value) : value;
  };
}

// A built-in function's call: one argument list per node, reused on every bar (built-ins never keep it, and a
// node is never evaluated inside its own arguments: recursion is refused). Literal arguments (titles, lengths) are
// counted and read in place, without a call of their evaluators.
var ARG_EVALUATED = 0;
var ARG_LITERAL = 1;
var ARG_DEFAULT = 2;

function builtinCallEvaluator(e) {
  var fn = e.def.fn;
  var defParams = e.def.params;
  var site = e.site;
  var bound = e.bound;
  var count = bound.length;
  var modes = new Array(count);
  var argEvs = new Array(count);
  var literals = new Array(count);
  for (var i = 0; i < count; i++) {
    var b = bound[i];
    modes[i] = !b ? ARG_DEFAULT : b.k === K_LITERAL ? ARG_LITERAL : ARG_EVALUATED;
    argEvs[i] = modes[i] === ARG_EVALUATED ? evaluatorOf(b) : null;
    literals[i] = modes[i] === ARG_LITERAL ? b.value : null;
  }
  var args = new Array(count);
  return (rt) => {
    if (++barSteps >= stepCheckAt) rt.checkSteps(e);
    for (var j = 0; j < count; j++) {
      var mode = modes[j];
      if (mode === ARG_EVALUATED) {
        args[j] = argEvs[j](rt);
      } else if (mode === ARG_LITERAL) {
        if (++barSteps >= stepCheckAt) rt.checkSteps(bound[j]);
        args[j] = literals[j];
      } else {
        var param = defParams[j];
        args[j] = param.src ? sourceOf(rt.bars[rt.bar], param.src) : param.def;
      }
    }
    rt.site = site;
    rt.node = e;
    var result = fn(rt, args);
    return result !== result ? null : result;
  };
}

// The kinds without an evaluator of their own.
function evaluateNode(rt, e) {
  // One step per node; the clock is read only every 1024 steps.
  if (++barSteps >= stepCheckAt) rt.checkSteps(e);
  // The engine without JIT tests the cases in order: the most frequent come first.
  switch (e.k) {
    case K_BINARY: {
      var l = evaluate(rt, e.left);
      var r = evaluate(rt, e.right);
      if (typeof l === 'number' && typeof r === 'number') return numericBinary(e.opc, l, r, e.intDiv);
      return binaryValue(e.op, l, r, rt.version, !!e.intDiv);
    }
    case K_GLOBAL:
      return rt.global.slots[e.slot].cur;
    case K_LITERAL:
      return e.value;
    case K_LOCAL:
      return rt.frame.slots[e.slot].cur;
    case K_CALL:
      return callValue(rt, e);
    case K_INDEX:
      return indexValue(rt, e);
    case K_BUILTIN_VAR: {
      // The current bar of a variable with a reader, without the calls of the general path.
      var reader = e.ref.def.read;
      if (reader === null) return builtinVarAt(rt, e.ref, rt.bar);
      var got = reader(rt, rt.bar);
      return got !== got ? null : got;
    }
    case K_CONSTANT:
      return e.ref.value;
    case K_NA:
      return null;
    case K_AND: {
      var a = truth(evaluate(rt, e.left));
      if (rt.version >= 6) return a && truth(evaluate(rt, e.right));
      return truth(evaluate(rt, e.right)) && a;
    }
    case K_OR: {
      var o = truth(evaluate(rt, e.left));
      if (rt.version >= 6) return o || truth(evaluate(rt, e.right));
      return truth(evaluate(rt, e.right)) || o;
    }
    case K_UNARY:
      return unaryValue(e.op, evaluate(rt, e.operand), rt.version);
    case K_TERNARY:
      return truth(evaluate(rt, e.cond)) ? evaluate(rt, e.a) : evaluate(rt, e.b);
    case K_IF:
      if (truth(evaluate(rt, e.cond))) return runList(rt, e.then);
      return e.else ? runList(rt, e.else) : null;
    case K_FOR:
      return forValue(rt, e);
    case K_WHILE:
      return whileValue(rt, e);
    case K_SWITCH:
      return switchValue(rt, e);
    case K_UNRESOLVED:
      raise('runtime', "Unresolved identifier '" + e.name + "'", e);
    // falls through: raise never returns
    default: {
      var items = new Array(e.items.length);
      for (var i = 0; i < items.length; i++) items[i] = evaluate(rt, e.items[i]);
      return items;
    }
  }
}

// A built-in variable on the bar at `pos`; na before the first bar.
function builtinVarAt(rt, ref, pos) {
  if (pos < 0) return null;
  var def = ref.def;
  if (def.read) return naIfNaN(def.read(rt, pos));
  return SOURCE_NAMES.includes(def.name) ? sourceOf(rt.bars[pos], def.name) : null;
}

function indexValue(rt, e) {
  var offset = toNumber(evaluate(rt, e.offset));
  var hidden = e.hidden;
  if (hidden) {
    var value = evaluate(rt, e.target);
    (hidden.global ? rt.global : rt.frame).slots[hidden.slot].declare(value, rt.bar);
  }
  if (offset === null) return null;
  var n = Math.trunc(offset);
  if (n < 0) raise('runtime', 'History offset must not be negative (got ' + n + ')', e.offset);
  if (hidden) return (hidden.global ? rt.global : rt.frame).slots[hidden.slot].read(n);
  var ref = e.target.ref;
  if (ref.slot !== undefined) return (ref.global ? rt.global : rt.frame).slots[ref.slot].read(n);
  return builtinVarAt(rt, ref, rt.bar - n);
}

function callValue(rt, e) {
  if (e.decl) return null;
  if (e.input !== undefined) {
    var value = rt.inputValues[e.input];
    return rt.inputs[e.input].kind === 'source' ? sourceOf(rt.bars[rt.bar], value) : value;
  }
  var bound = e.bound;
  // One argument list per call node, reused on every bar: built-ins never keep it, and a node is never
  // evaluated inside its own arguments (recursion is refused).
  var args = e.argList;
  if (args === undefined) args = e.argList = new Array(bound.length);
  if (e.user !== undefined) {
    var record = rt.script.funcs[e.user];
    var params = record.def.params;
    for (var i = 0; i < bound.length; i++) {
      var arg = bound[i] || params[i].def;
      args[i] = arg ? evaluate(rt, arg) : null;
    }
    var caller = rt.frame;
    var frame = caller.sites.get(e.site);
    if (frame === undefined) {
      frame = new SlotFrame(record.depths);
      caller.sites.set(e.site, frame);
    }
    for (var p = 0; p < args.length; p++) frame.slots[p].declare(args[p], rt.bar);
    rt.frame = frame;
    try {
      return runList(rt, record.def.body);
    } finally {
      rt.frame = caller;
      rt.ctl = CTL_NONE;
    }
  }
  var def = e.def;
  if (!def || !def.fn) raise('runtime', "Unresolved call '" + e.callee + "'", e);
  var defParams = def.params;
  for (var j = 0; j < bound.length; j++) {
    if (bound[j]) {
      args[j] = evaluate(rt, bound[j]);
      continue;
    }
    var param = defParams[j];
    args[j] = param.src ? sourceOf(rt.bars[rt.bar], param.src) : param.def;
  }
  rt.site = e.site;
  rt.node = e;
  var result = def.fn(rt, args);
  return result !== result ? null : result;
}

function forValue(rt, e) {
  var from = toNumber(evaluate(rt, e.from));
  var to = toNumber(evaluate(rt, e.to));
  var step = e.step ? toNumber(evaluate(rt, e.step)) : 1;
  if (from === null || to === null || step === null) return null;
  if (step === 0) raise('runtime', 'for loop step must not be 0', e.step);
  var inc = from <= to ? Math.abs(step) : -Math.abs(step);
  var slot = rt.frame.slots[e.slot];
  var value = null;
  var count = 0;
  var maxPasses = rt.limits.maxLoopIterations;
  for (var i = from; inc > 0 ? i <= to : i >= to; i += inc) {
    if (++count > maxPasses) rt.loopLimit(e);
    slot.declare(i, rt.bar);
    value = runList(rt, e.body);
    if (passEndsLoop(rt)) break;
  }
  return value;
}

// Clears the control flag after a pass of a loop's body; true when the pass ended with a break.
function passEndsLoop(rt) {
  var ends = rt.ctl === CTL_BREAK;
  rt.ctl = CTL_NONE;
  return ends;
}

function whileValue(rt, e) {
  var value = null;
  var count = 0;
  var maxPasses = rt.limits.maxLoopIterations;
  while (truth(evaluate(rt, e.cond))) {
    if (++count > maxPasses) rt.loopLimit(e);
    value = runList(rt, e.body);
    if (passEndsLoop(rt)) break;
  }
  return value;
}

function switchValue(rt, e) {
  var subject = e.subject ? evaluate(rt, e.subject) : null;
  for (var k of e.cases) {
    if (k.match === null) return runList(rt, k.body);
    var m = evaluate(rt, k.match);
    if (e.subject ? equality('==', subject, m, 6) : truth(m)) return runList(rt, k.body);
  }
  return null;
}

// --- The run ------------------------------------------------------------------------------------------------------

function runLimits(given) {
  var limits = Object.assign({}, DEFAULT_LIMITS);
  if (given) for (var k in DEFAULT_LIMITS) if (given[k] !== undefined && given[k] !== null) limits[k] = given[k];
  return limits;
}

function barIsFinite(b) {
  return b !== null && typeof b === 'object' && Number.isFinite(b.t) && Number.isFinite(b.o) && Number.isFinite(b.h) &&
    Number.isFinite(b.l) && Number.isFinite(b.c) && Number.isFinite(b.v);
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
    for (var i = 0; i < bars.length; i++) {
      if (!barIsFinite(bars[i])) raise('runtime', 'Bar ' + i + ' has a missing or non-finite value');
    }
    var host = hostValues(opts.host, bars);
    var inputValues = resolveInputs(checked.inputs, opts.inputs, host.timeframe);
    var seed = opts.seed === undefined || opts.seed === null ? 1 : opts.seed;
    var rt = new PineRuntime(checked, bars, limits, host, inputValues, seed);
    var body = checked.program.body;
    prepareTree(body);
    stepLimit = limits.maxNodesPerBar;
    rt.deadline = Date.now() + limits.maxWallMs;
    for (var b = 0; b < bars.length; b++) {
      rt.bar = b;
      barSteps = 0;
      stepCheckAt = nextStepCheck();
      rt.frame = rt.global;
      runList(rt, body);
      rt.ctl = CTL_NONE;
      rt.nodes = barSteps;
      rt.totalNodes += barSteps;
      if (Date.now() > rt.deadline) raise('limit', wallMessage(limits.maxWallMs));
    }
    return { meta: checked.meta, inputs: checked.inputs, outputs: rt.outputs };
  } catch (e) {
    return { error: engineError(e) };
  } finally {
    barSteps = outerSteps;
    stepLimit = outerLimit;
    stepCheckAt = nextStepCheck();
  }
}
