// Compiler: turns a checked script, once per run, into one JavaScript function that runs a bar (and one per user
// function), which the engine compiles to its own bytecode: a bar runs straight-line code instead of walking the
// tree.
//
// The generated text holds nothing of the script's own text. Its names are made here (t1, g4, u0 ...), numbers
// are written by numberText, booleans as true or false; strings, colours, nodes, built-in functions and the
// runtime reach it only as members of the one argument it is given. So it can name nothing that the tree-walker
// could not reach.
//
// Steps are counted exactly as the tree-walker counted them: one per expression node evaluated, in evaluation
// order. Nodes that can neither fail nor branch are counted in runs, flushed before anything that can fail or
// branch; when a run passes the next check point, the runtime finds the node of that run that passed it.

// Engine errors for the generated code, raised at the node of the given index.
function makeFailures(nodes) {
  return {
    negative: (i, n) => raise('runtime', 'History offset must not be negative (got ' + n + ')', nodes[i]),
    zeroStep: (i) => raise('runtime', 'for loop step must not be 0', nodes[i]),
    tuple: (i, want, t) => raise('runtime', 'Expected ' + want + ' values from the right-hand side, got ' +
      (Array.isArray(t) ? t.length : 1), nodes[i]),
    unresolvedName: (i) => raise('runtime', "Unresolved identifier '" + nodes[i].name + "'", nodes[i]),
    unresolvedCall: (i) => raise('runtime', "Unresolved call '" + nodes[i].callee + "'", nodes[i]),
  };
}

// Two values under the value rules, once either is not a number.
function generalBinary(opc, a, b, version, intDiv) {
  return binaryValue(OP_NAMES[opc], a, b, version, intDiv);
}

// How each step count of the generated code begins.
var STEP_COUNT = 'if ((S += ';
var OP_NAMES = ['', '+', '-', '*', '/', '%', '==', '!=', '<', '>', '<=', '>='];

function compoundValue(opc, cur, v) {
  if (typeof v === 'number' && typeof cur === 'number') return numericBinary(opc, cur, v, false);
  return arithmetic(OP_NAMES[opc], cur, v, false);
}

// A number as program text: digits, point and exponent only.
function numberText(n) {
  if (n !== n) return '(0/0)';
  if (n === Infinity) return '(1/0)';
  if (n === -Infinity) return '(-1/0)';
  if (n === 0) return 1 / n < 0 ? '(-0)' : '0';
  var s = String(n);
  if (!/^-?[0-9.e+-]+$/.test(s)) raise('runtime', 'Internal Zare-daro error: number ' + s, null);
  return n < 0 ? '(' + s + ')' : s;
}

// What a break or continue leaves in the generated code's `ctl` for the loop around it.
var CTL_BREAK = 1;
var CTL_CONTINUE = 2;

var NA = 0;
var NUM = 1;
var BOOL = 2;
var ANY = 3;
var FIN = 4;
var TF = 5;

// FIN (a number, never na) is within NUM, TF (true or false, never na) within BOOL.
function joinKinds(a, b) {
  if (a === b) return a;
  if (a === FIN) a = NUM;
  if (b === FIN) b = NUM;
  if (a === TF) a = BOOL;
  if (b === TF) b = BOOL;
  return a === b || b === NA ? a : a === NA ? b : ANY;
}

function isNumeric(k) {
  return k === NUM || k === NA || k === FIN;
}
var DIRECT_KINDS = { num: NUM, bool: TF, na: NA, any: ANY };
var EMITTERS = { Ident: 'ident', Unary: 'unary', Call: 'call', Index: 'index', Ternary: 'ternary', If: 'ifExpr',
  For: 'forExpr', While: 'whileExpr', Switch: 'switchExpr' };
var PRICE_MEMBERS = { open: 'o', high: 'h', low: 'l', close: 'c', volume: 'v', time: 't' };

// The statement that turns a NaN the temporary took into na. NaN is the one value unequal to itself and it is falsy,
// so only a falsy value pays the comparison, which the engine makes on its slow path for non-integer numbers.
function naOfNaN(t) {
  return ' if (!' + t + ' && ' + t + ' !== ' + t + ') ' + t + ' = null;';
}

// The value of a literal whole number of at least 1 as written, or null.
function wholeLiteral(e) {
  return e && e.kind === 'Num' && e.isInt && Number.isInteger(e.value) && e.value >= 1 ? e.value : null;
}

// Whether evaluating the node may assign a variable: such a node must not run between the read of a variable and
// the use of what was read.
function mayAssign(e) {
  if (e === null || typeof e !== 'object') return false;
  if (e.mayAssign !== undefined) return e.mayAssign;
  var k = e.kind;
  var r = k === 'If' || k === 'For' || k === 'While' || k === 'Switch' || (k === 'Call' && e.user !== undefined);
  if (!r) {
    if (k === 'Binary') r = mayAssign(e.left) || mayAssign(e.right);
    else if (k === 'Unary') r = mayAssign(e.operand);
    else if (k === 'Ternary') r = mayAssign(e.cond) || mayAssign(e.a) || mayAssign(e.b);
    else if (k === 'Index') r = mayAssign(e.target) || mayAssign(e.offset);
    else if (k === 'Tuple') r = e.items.some(mayAssign);
    else if (k === 'Call' && !e.decl && e.input === undefined && e.bound) r = e.bound.some(mayAssign);
  }
  e.mayAssign = r;
  return r;
}

// Whether any of the expressions from `from` on may assign.
function mayAssignFrom(list, from) {
  for (var i = from; i < list.length; i++) if (mayAssign(list[i])) return true;
  return false;
}

// Whether a statement list holds a break or continue of the loop around it.
function listBreaks(list) {
  for (var s of list) if (stmtBreaks(s)) return true;
  return false;
}

function stmtBreaks(s) {
  switch (s.kind) {
    case 'Break':
    case 'Continue': return true;
    case 'ExprStmt': return exprBreaks(s.expr);
    case 'VarDecl':
    case 'TupleDecl': return exprBreaks(s.init);
    case 'Assign': return exprBreaks(s.value);
  }
  return false;
}

function exprBreaks(e) {
  if (e.breaks !== undefined) return e.breaks;
  var r = false;
  if (e.kind === 'If') r = listBreaks(e.then) || (!!e.else && listBreaks(e.else));
  else if (e.kind === 'Switch') r = e.cases.some((k) => listBreaks(k.body));
  e.breaks = r;
  return r;
}

// The slots of a frame that keep a value across bars: those with history and those of `var` declarations.
function keptSlots(depths, body) {
  var kept = depths.map((d) => d > 0);
  var visit = (list) => {
    for (var s of list) {
      if (s.kind === 'VarDecl') {
        if (s.mode === 'var') kept[s.slot] = true;
        visitExpr(s.init);
      } else if (s.kind === 'ExprStmt') visitExpr(s.expr);
      else if (s.kind === 'Assign') visitExpr(s.value);
      else if (s.kind === 'TupleDecl') visitExpr(s.init);
    }
  };
  var visitExpr = (e) => {
    if (e === null || typeof e !== 'object') return;
    if (e.kind === 'If') {
      visitExpr(e.cond);
      visit(e.then);
      if (e.else) visit(e.else);
    } else if (e.kind === 'Switch') {
      for (var k of e.cases) visit(k.body);
    } else if (e.kind === 'For' || e.kind === 'While') {
      visit(e.body);
    }
  };
  visit(body);
  return kept;
}

class CodeGen {
  constructor(checked, quick, barCount) {
    this.checked = checked;
    // A quick compile writes no step of a site's own: the shared steps give the same values.
    this.ownSteps = !quick;
    this.barCount = barCount;
    this.v6 = checked.meta.version >= 6;
    this.consts = [];
    this.constIds = new Map();
    this.nodes = [];
    this.fns = [];
    this.directs = [];
    this.readers = [];
    this.regions = [];
    this.head = [];
    this.globalKept = keptSlots(checked.globalDepths, checked.program.body);
    this.fn = null;
    // What each slot may hold, from the writes of an earlier pass (null: any value); the writes of this pass.
    this.slotKinds = null;
    this.writes = new Map();
    // The members of the bar the code reads, each read once a bar into a variable of its own.
    this.barMembers = new Set();
    // Whether the global code loops or calls a function of the script, and else the most steps a bar can make.
    this.repeats = false;
    this.globalSteps = 0;
    this.parts = null;
  }

  // --- Names and tables -----------------------------------------------------------------------------------------

  constant(value) {
    if (typeof value === 'number') return numberText(value);
    if (value === null || value === undefined) return 'null';
    if (value === true) return 'true';
    if (value === false) return 'false';
    var id = this.constIds.get(value);
    if (id === undefined) {
      id = this.consts.length;
      this.consts.push(value);
      this.constIds.set(value, id);
      this.head.push('var k' + id + ' = $.K[' + id + '];');
    }
    return 'k' + id;
  }

  node(n) {
    if (n.nodeId === undefined || this.nodes[n.nodeId] !== n) {
      n.nodeId = this.nodes.length;
      this.nodes.push(n);
    }
    return n.nodeId;
  }

  // --- Generated functions ------------------------------------------------------------------------------------------

  beginFunction(kept, isGlobal) {
    var outer = this.fn;
    this.fn = { out: [], temps: 0, free: [], tempSet: new Set(), pend: [], kept: kept, global: isGlobal, label: 0,
      listLabel: null, resultOf: null, maxTemp: 0, kinds: new Map(), prefix: isGlobal ? '' : 'u' + this.fnId + '.' };
    return outer;
  }

  endFunction(outer) {
    var f = this.fn;
    this.fn = outer;
    var decl = [];
    for (var i = 1; i <= f.maxTemp; i++) decl.push('t' + i);
    return { decl: decl.length ? 'var ' + decl.join(', ') + ';' : '', out: f.out };
  }

  emit(line) {
    this.fn.out.push(line);
  }

  tmp(kind) {
    var f = this.fn;
    var n = f.free.length ? f.free.pop() : ++f.temps;
    if (n > f.maxTemp) f.maxTemp = n;
    var name = 't' + n;
    f.tempSet.add(name);
    f.kinds.set(name, kind || ANY);
    return name;
  }

  // What the code of a value may hold: FIN (a number, never na), NUM (a number or na), TF (true or false, never
  // na), BOOL (true, false or na), NA or ANY.
  // Told by the first character: the compiler asks this of nearly every piece of code it writes.
  kindOf(code) {
    var c = code.charCodeAt(0);
    switch (c) {
      case 116: // t
        if (code === 'true') return TF;
        var k = this.fn.kinds.get(code);
        return k === undefined ? ANY : k;
      case 110: // n
        return code === 'null' ? NA : ANY;
      case 102: // f
        return code === 'false' ? TF : ANY;
      case 105: // i
        return code.startsWith('in') ? this.inputKind(Number(code.slice(2))) : ANY;
      case 99: // c
        return code.startsWith('cb_') ? FIN : ANY;
      case 103: // g
      case 108: // l
      case 115: // s
        var cur = code.indexOf('.cur');
        return this.slotKindOf(cur < 0 ? code : code.slice(0, cur) + code.slice(cur + 4));
    }
    if ((c >= 48 && c <= 57) || c === 40) return code === '(0/0)' ? ANY : code.includes('/') ? NUM : FIN;
    return ANY;
  }

  inputKind(id) {
    var kind = this.checked.inputs[id].kind;
    return kind === 'int' || kind === 'float' ? NUM : kind === 'bool' ? BOOL : ANY;
  }

  slotKindOf(name) {
    if (this.slotKinds === null) return ANY;
    var k = this.slotKinds.get(this.slotKey(name));
    return k === undefined ? NA : k;
  }

  // A global slot ("g", "sg") has one key; a frame's own is told apart by its function's prefix.
  slotKey(name) {
    var c = name.charCodeAt(0);
    return c === 103 || (c === 115 && name.charCodeAt(1) === 103) ? name : this.fn.prefix + name;
  }

  noteWrite(name, kind) {
    var key = this.slotKey(name);
    var was = this.writes.get(key);
    this.writes.set(key, was === undefined ? kind : joinKinds(was, kind));
  }

  // The truth of a value, as a condition or, with `asValue`, as true or false.
  truthOf(code, asValue) {
    var k = this.kindOf(code);
    if (k === NA) return 'false';
    if (k === TF) return code;
    if (k === BOOL) return asValue ? '(' + code + ' === true)' : code;
    if (k === FIN) return '(' + code + ' !== 0)';
    if (k === NUM) return '(' + code + ' !== null && ' + code + ' !== 0)';
    return 'h.truth(' + code + ')';
  }

  // A value as a number or na.
  numberOf(code) {
    var k = this.kindOf(code);
    return isNumeric(k) ? code : 'h.toNumber(' + code + ')';
  }

  release(name) {
    var f = this.fn;
    if (f.tempSet.has(name)) {
      f.tempSet.delete(name);
      f.free.push(Number(name.slice(1)));
    }
  }

  // A value that stays put while later code runs: variable reads are copied when that code may assign.
  hold(code, later) {
    if (this.fn.tempSet.has(code) || !later || !/^[sgl]/.test(code)) return code;
    var t = this.tmp();
    this.emit(t + ' = ' + code + ';');
    return t;
  }

  step(n) {
    this.fn.pend.push(n);
  }

  flush() {
    var pend = this.fn.pend;
    if (pend.length === 0) return;
    var r = this.regions.length;
    this.regions.push(pend);
    this.fn.pend = [];
    if (this.fn.global) this.globalSteps += pend.length;
    this.emit(STEP_COUNT + pend.length + ') >= C) C = h.steps(' + r + ', S, C);');
  }

  // --- Slots ----------------------------------------------------------------------------------------------------

  // How the code reads and writes a slot of the global or the current frame.
  slotRef(ref) {
    if (ref.global) {
      if (this.globalKept[ref.slot]) return { kept: true, name: 'sg' + ref.slot };
      return { kept: false, name: 'g' + ref.slot };
    }
    if (this.fn.kept[ref.slot]) return { kept: true, name: 'sl' + ref.slot };
    return { kept: false, name: 'l' + ref.slot };
  }

  slotDepth(ref) {
    return ref.global ? this.checked.globalDepths[ref.slot] : this.fn.depths[ref.slot];
  }

  readSlot(ref) {
    var s = this.slotRef(ref);
    return s.kept ? s.name + '.cur' : s.name;
  }

  declareSlot(ref, value, kind) {
    var s = this.slotRef(ref);
    this.noteWrite(s.name, kind === undefined ? this.kindOf(value) : kind);
    if (!s.kept) this.emit(s.name + ' = ' + value + ';');
    else if (this.slotDepth(ref) > 0) this.emit(s.name + '.declare(' + value + ', bar);');
    else this.emit(s.name + '.cur = ' + value + '; ' + s.name + '.bar = bar; ' + s.name + '.init = true;');
  }

  // --- Statements -----------------------------------------------------------------------------------------------

  // A statement list; its value goes to `result` when given. A list that holds a break of the loop around it runs
  // in a labelled block that the break leaves, as the tree-walker left its list.
  list(stmts, result) {
    var breaks = listBreaks(stmts);
    var f = this.fn;
    var outerLabel = f.listLabel;
    var outerResult = f.resultOf;
    var label = null;
    if (breaks) {
      this.flush();
      label = 'B' + ++f.label;
      this.emit(label + ': {');
      f.listLabel = label;
      f.resultOf = result;
    }
    var last = null;
    for (var i = 0; i < stmts.length; i++) {
      var s = stmts[i];
      if (last !== null) this.release(last);
      last = this.statement(s);
      if (breaks && stmtBreaks(s) && s.kind !== 'Break' && s.kind !== 'Continue') {
        this.flush();
        this.emit('if (ctl !== 0) {' + (result ? ' ' + result + ' = ' + last + ';' : '') + ' break ' + label + '; }');
      }
    }
    if (result) this.emit(result + ' = ' + (stmts.length ? last : 'null') + ';');
    if (last !== null) this.release(last);
    if (breaks) {
      this.flush();
      this.emit('}');
      f.listLabel = outerLabel;
      f.resultOf = outerResult;
    }
  }

  statement(s) {
    switch (s.kind) {
      case 'ExprStmt':
        return this.expr(s.expr);
      case 'VarDecl':
        return this.varDecl(s);
      case 'Assign': {
        var v = this.expr(s.value);
        var target = this.readSlot(s.ref);
        var sr = this.slotRef(s.ref);
        var setCur = sr.kept ? sr.name + '.cur' : sr.name;
        if (s.op === ':=') {
          this.noteWrite(sr.name, this.kindOf(v));
          this.emit(setCur + ' = ' + v + ';');
        } else {
          var opc = OP_CODES[s.op.charAt(0)];
          var ka = this.kindOf(target);
          var kv = this.kindOf(v);
          var a = this.tmp(ka);
          this.emit(a + ' = ' + target + ';');
          this.noteWrite(sr.name, isNumeric(ka) && isNumeric(kv) ? NUM : ANY);
          this.emit(setCur + ' = ' + this.numericOr(opc, a, v, 'h.compound(' + opc + ', ' + a + ', ' + v + ')') + ';');
          this.release(a);
        }
        this.release(v);
        return target;
      }
      case 'TupleDecl': {
        var t = this.hold(this.expr(s.init), true);
        this.flush();
        this.emit('if (!h.isArray(' + t + ') || ' + t + '.length !== ' + s.slots.length + ') h.fail.tuple(' +
          this.node(s) + ', ' + s.slots.length + ', ' + t + ');');
        for (var i = 0; i < s.slots.length; i++) {
          this.declareSlot({ global: this.fn.global, slot: s.slots[i] }, t + '[' + i + ']', ANY);
        }
        return t;
      }
      case 'Break':
      case 'Continue': {
        var f = this.fn;
        this.flush();
        this.emit('ctl = ' + (s.kind === 'Break' ? CTL_BREAK : CTL_CONTINUE) + ';' +
          (f.resultOf ? ' ' + f.resultOf + ' = null;' : '') + ' break ' + f.listLabel + ';');
        return 'null';
      }
      default:
        return 'null';
    }
  }

  // A bool declared na holds false from version 6 on.
  boolDefault(value) {
    this.emit('if (' + value + ' === null) ' + value + ' = false;');
    this.fn.kinds.set(value, joinKinds(this.kindOf(value), BOOL));
  }

  varDecl(s) {
    var ref = { global: this.fn.global, slot: s.slot };
    var sr = this.slotRef(ref);
    var boolV6 = s.type === 'bool' && this.v6;
    if (!sr.kept && !boolV6) {
      // A plain slot takes the value as it is, and the statement's value is that same code.
      var plain = this.expr(s.init);
      this.declareSlot(ref, plain);
      return plain;
    }
    var value = this.tmp(this.kindOf(this.readSlot(ref)));
    if (s.mode === 'var' && sr.kept) {
      this.flush();
      this.emit('if (' + sr.name + '.init) {');
      if (this.slotDepth(ref) > 0) this.emit(sr.name + '.declare(' + sr.name + '.cur, bar);');
      this.emit(value + ' = ' + sr.name + '.cur;');
      this.emit('} else {');
      var first = this.expr(s.init);
      this.emit(value + ' = ' + first + ';');
      this.fn.kinds.set(value, this.kindOf(first));
      this.release(first);
      if (boolV6) this.boolDefault(value);
      this.declareSlot(ref, value);
      this.fn.kinds.set(value, this.slotKindOf(sr.name));
      this.flush();
      this.emit('}');
      return value;
    }
    var init = this.expr(s.init);
    this.emit(value + ' = ' + init + ';');
    this.fn.kinds.set(value, this.kindOf(init));
    this.release(init);
    if (boolV6) this.boolDefault(value);
    this.declareSlot(ref, value);
    return value;
  }

  // --- Expressions ----------------------------------------------------------------------------------------------

  // Emits the code of an expression and answers a name or literal that holds its value.
  expr(e) {
    switch (e.kind) {
      case 'Num':
      case 'Bool':
      case 'Str':
        this.step(e);
        return this.constant(e.value);
      case 'Color':
        this.step(e);
        if (e.colorValue === undefined) e.colorValue = colorFromText(e.hex);
        return this.constant(e.colorValue);
      case 'Na':
        this.step(e);
        return 'null';
      case 'Binary':
        return e.op === 'and' || e.op === 'or' ? this.logical(e) : this.binary(e);
      case 'Tuple': {
        this.step(e);
        var items = [];
        for (var i = 0; i < e.items.length; i++) {
          items.push(this.hold(this.expr(e.items[i]), mayAssignFrom(e.items, i + 1)));
        }
        var t = this.tmp();
        this.emit(t + ' = [' + items.join(', ') + '];');
        for (var it of items) this.release(it);
        return t;
      }
    }
    var emit = EMITTERS[e.kind];
    if (emit === undefined) raise('runtime', 'Internal Zare-daro error: unknown node ' + e.kind, e);
    return this[emit](e);
  }

  ident(e) {
    this.step(e);
    var ref = e.ref;
    if (!ref) {
      this.flush();
      this.emit('h.fail.unresolvedName(' + this.node(e) + ');');
      return 'null';
    }
    if (ref.slot !== undefined) return this.readSlot(ref);
    if (ref.builtin !== undefined) return this.builtinVar(registry.vars.get(ref.builtin));
    return this.constant(ref.value);
  }

  builtinVar(def) {
    if (def.read !== null && Object.prototype.hasOwnProperty.call(PRICE_MEMBERS, def.name)) {
      // The bar's member, read into its variable when the bar starts and never written during it.
      var member = PRICE_MEMBERS[def.name];
      this.barMembers.add(member);
      return 'cb_' + member;
    }
    var t = this.tmp();
    if (def.read === null) {
      this.emit(t + ' = h.builtinAt(' + this.reader(def) + ', bar);');
    } else {
      this.emit(t + ' = r' + this.reader(def) + '(rt, bar);' + naOfNaN(t));
    }
    return t;
  }

  reader(def) {
    var id = this.readers.indexOf(def);
    if (id < 0) {
      id = this.readers.length;
      this.readers.push(def);
      this.head.push('var r' + id + ' = $.R[' + id + '].read;');
    }
    return id;
  }

  // The result of two numbers under the value rules, inline; `other` when either is not a number. Operands
  // known to be numbers or na need only a test for na, and na gives what the general rules give.
  numericOr(opc, l, r, other) {
    var kl = this.kindOf(l);
    var kr = this.kindOf(r);
    var numeric = isNumeric(kl) && isNumeric(kr);
    var test = (code, k) => (k === FIN ? '' : k === NUM ? code + ' !== null' : 'typeof ' + code + " === 'number'");
    var both = [test(l, kl), test(r, kr)].filter((x) => x !== '').join(' && ') || 'true';
    var none = opc >= 6 ? (this.v6 ? 'false' : 'null') : 'null';
    if (numeric) other = none;
    // A result that is not finite is na. One plus the result less itself is 1 when it is finite and NaN when not: a
    // truth test, where a comparison of numbers that are not small integers takes the engine's slow path.
    var finite = (value) => '(1 + ((x = ' + value + ') - x) ? x : null)';
    var guarded = (value) => (both === 'true' ? value : '(' + both + ' ? ' + value + ' : ' + other + ')');
    switch (opc) {
      case 1: case 2: case 3: {
        var op = opc === 1 ? ' + ' : opc === 2 ? ' - ' : ' * ';
        return guarded(finite(l + op + r));
      }
      case 4: case 5: {
        // A divisor known to be a number is 0 exactly when it is falsy (it is never NaN).
        var zero = kr === FIN && /^[0-9]/.test(r) && Number(r) !== 0 ? '' : '!' + r + ' ? null : ';
        var op = opc === 4 ? ' / ' : ' % ';
        return guarded('(' + zero + finite(l + op + r) + ')');
      }
      case 6: return '(' + both + ' ? ' + l + ' === ' + r + ' : ' + other + ')';
      case 7: return '(' + both + ' ? ' + l + ' !== ' + r + ' : ' + other + ')';
      case 8: return '(' + both + ' ? ' + l + ' < ' + r + ' : ' + other + ')';
      case 9: return '(' + both + ' ? ' + l + ' > ' + r + ' : ' + other + ')';
      case 10: return '(' + both + ' ? ' + l + ' <= ' + r + ' : ' + other + ')';
      default: return '(' + both + ' ? ' + l + ' >= ' + r + ' : ' + other + ')';
    }
  }

  binary(e) {
    this.step(e);
    var opc = OP_CODES[e.op];
    var l = this.hold(this.expr(e.left), mayAssign(e.right));
    var r = this.expr(e.right);
    var kl = this.kindOf(l);
    var kr = this.kindOf(r);
    var numeric = isNumeric(kl) && isNumeric(kr);
    // Numbers or na compare to true or false from version 6 on.
    var t = this.tmp(opc >= 6 ? (numeric && this.v6 ? TF : BOOL) : numeric ? NUM : ANY);
    var intDiv = !!e.intDiv;
    var general = 'h.general(' + opc + ', ' + l + ', ' + r + ', ' + (this.v6 ? 6 : 5) + ', ' + intDiv + ')';
    if (intDiv) {
      this.emit(t + ' = (typeof ' + l + " === 'number' && typeof " + r + " === 'number') ? h.numeric(" + opc + ', ' +
        l + ', ' + r + ', ' + intDiv + ') : ' + general + ';');
    } else {
      this.emit(t + ' = ' + this.numericOr(opc, l, r, general) + ';');
    }
    this.release(l);
    this.release(r);
    return t;
  }

  logical(e) {
    this.step(e);
    var isAnd = e.op === 'and';
    var a = this.expr(e.left);
    var t = a;
    // A temporary that holds true or false already is the result's own.
    if (!this.fn.tempSet.has(a) || this.kindOf(a) !== TF) {
      t = this.tmp(TF);
      this.emit(t + ' = ' + this.truthOf(a, true) + ';');
      this.release(a);
    }
    if (!this.v6) {
      // Version 5 evaluates both sides.
      var b5 = this.expr(e.right);
      this.emit(t + ' = ' + this.truthOf(b5, true) + (isAnd ? ' && ' : ' || ') + t + ';');
      this.release(b5);
      return t;
    }
    this.flush();
    this.emit('if (' + (isAnd ? '' : '!') + t + ') {');
    var b = this.expr(e.right);
    this.emit(t + ' = ' + this.truthOf(b, true) + ';');
    this.release(b);
    this.flush();
    this.emit('}');
    return t;
  }

  unary(e) {
    this.step(e);
    var o = this.expr(e.operand);
    var ko = this.kindOf(o);
    var t = this.tmp(e.op === 'not' ? (this.v6 ? TF : BOOL) : ko === FIN ? FIN : NUM);
    if (e.op === '-' && ko === FIN) this.emit(t + ' = -' + o + ';');
    else if (e.op === '-') {
      this.emit(t + ' = typeof ' + o + " === 'number' && " + o + ' === ' + o + ' ? -' + o + ' : null;');
    }
    else if (e.op === 'not') {
      this.emit(t + ' = h.isNa(' + o + ') ? ' + (this.v6 ? 'true' : 'null') + ' : !' + this.truthOf(o) + ';');
    } else this.emit(t + ' = ' + this.numberOf(o) + ';');
    this.release(o);
    return t;
  }

  call(e) {
    this.step(e);
    if (e.decl) return 'null';
    if (e.input !== undefined) {
      var record = this.checked.inputs[e.input];
      var iv = 'rt.inputValues[' + e.input + ']';
      if (record.kind !== 'source') return this.constantInput(e.input, iv);
      var ts = this.tmp(NUM);
      this.emit(ts + ' = h.sourceOf(cb, ' + iv + ');');
      return ts;
    }
    if (e.user !== undefined) return this.userCall(e);
    var def = e.def;
    if (!def || !def.fn) {
      this.flush();
      this.emit('h.fail.unresolvedCall(' + this.node(e) + ');');
      return 'null';
    }
    var count = e.bound.length;
    var args = [];
    for (var j = 0; j < count; j++) {
      var b = e.bound[j];
      if (b) {
        args.push(this.hold(this.expr(b), mayAssignFrom(e.bound, j + 1)));
      } else {
        var param = def.params[j];
        if (param.src) {
          var tsrc = this.tmp();
          this.emit(tsrc + ' = h.sourceOf(cb, ' + this.constant(param.src) + ');');
          args.push(tsrc);
        } else {
          args.push(this.constant(param.def));
        }
      }
    }
    if (def.direct !== undefined && this.fn.global) return this.directCall(e, def.direct, args);
    var id = this.fns.length;
    this.fns.push(def.fn);
    this.head.push('var f' + id + ' = $.F[' + id + '], a' + id + ' = new Array(' + count + ');');
    for (var k = 0; k < count; k++) {
      this.emit('a' + id + '[' + k + '] = ' + args[k] + ';');
      this.release(args[k]);
    }
    this.flush();
    var t = this.tmp();
    this.emit('rt.site = ' + e.site + '; rt.node = N[' + this.node(e) + ']; ' + t + ' = f' + id + '(rt, a' + id +
      ');' + naOfNaN(t));
    return t;
  }

  // A call of the global code to a built-in's step: the site's step, with its state, is made once when the run
  // starts, the arguments are passed as they are or already turned into what the step takes, no argument list is
  // filled.
  directCall(e, direct, args) {
    var id = this.directs.length;
    // A site whose length is a whole-number literal may have its step written into the program.
    var literal = wholeLiteral(e.bound[1]);
    var written = direct.fixed !== undefined && this.ownSteps && direct.fixed(literal, true, this.barCount) !== null;
    this.directs.push(written ? null : direct);
    if (written) {
      // Which text depends on whether a site can run twice a bar, known once the whole program is written.
      this.head.push((once) => 'var d' + id + ' = ' + direct.fixed(literal, once, this.barCount) + ';');
    } else {
      this.head.push('var d' + id + ' = $.D[' + id + '].own(rt, ' + e.site + ', ' + literal + ', N[' + this.node(e) +
        '])' + ';');
    }
    var given = [];
    for (var k = 0; k < direct.args.length; k++) {
      var how = direct.args[k];
      given.push(how === 'num' ? this.numberOf(args[k]) : how === 'bool' ? this.truthOf(args[k], true) : args[k]);
    }
    // A step that can neither fail nor make an output record cannot tell whether the steps before it were counted
    // yet, so they are counted with the ones after it.
    var quiet = written || (direct.quiet !== undefined && direct.quiet(literal));
    if (!quiet) this.flush();
    var kind = DIRECT_KINDS[direct.kind];
    var t = this.tmp(kind);
    var call = 'd' + id + '(' + (given.length > 0 ? given.join(', ') + ', bar);' : 'bar);');
    if (direct.idleWhenFalse) {
      // The site's first call makes its record; after that, a call whose condition is false changes nothing.
      var ran = 'o' + id;
      this.head.push('var ' + ran + ' = false;');
      this.emit('if (' + given[0] + ' || !' + ran + ') { ' + ran + ' = true; ' + t + ' = ' + call + ' } else ' + t +
        ' = null;');
    } else {
      this.emit(t + ' = ' + call + (kind === NUM || kind === ANY ? naOfNaN(t) : ''));
    }
    for (var a of args) this.release(a);
    return t;
  }

  // An input's value is fixed for the run: read once when the run starts.
  constantInput(id, code) {
    var name = 'in' + id;
    if (!this.head.includes('var ' + name + ' = ' + code + ';')) this.head.push('var ' + name + ' = ' + code + ';');
    return name;
  }

  userCall(e) {
    var record = this.checked.funcs[e.user];
    var params = record.def.params;
    var args = [];
    for (var i = 0; i < e.bound.length; i++) {
      var arg = e.bound[i] || params[i].def;
      if (!arg) {
        args.push('null');
        continue;
      }
      var rest = mayAssignFrom(e.bound, i + 1);
      args.push(this.hold(this.expr(arg), rest));
    }
    this.flush();
    if (this.fn.global) this.repeats = true;
    var fr = this.fn.global ? 'G' : 'fr';
    var f = this.tmp();
    var t = this.tmp();
    this.emit(f + ' = ' + fr + '.sites.get(' + e.site + ');');
    this.emit('if (' + f + ' === undefined) { ' + f + ' = new h.SlotFrame(h.depths[' + e.user + ']); ' + fr +
      '.sites.set(' + e.site + ', ' + f + '); }');
    this.emit('rt.frame = ' + f + '; ' + t + ' = u' + e.user + '(' + [f].concat(args).join(', ') + '); rt.frame = ' +
      fr + ';');
    for (var a of args) this.release(a);
    this.release(f);
    return t;
  }

  index(e) {
    this.step(e);
    var hidden = e.hidden;
    var off = this.hold(this.expr(e.offset), hidden ? mayAssign(e.target) : false);
    var hs = null;
    var inline = null;
    if (hidden) {
      var value = this.expr(e.target);
      if (this.slotDepth(hidden) > 0) {
        hs = hidden.global ? 'sg' + hidden.slot : 'sl' + hidden.slot;
        this.emit(hs + '.declare(' + value + ', bar);');
        this.release(value);
      } else {
        // Without history only the offset 0 reads the value.
        inline = this.hold(value, true);
      }
    }
    this.flush();
    var t = this.tmp();
    this.emit(t + ' = ' + this.numberOf(off) + ';');
    this.release(off);
    this.emit('if (' + t + ' !== null) {');
    this.emit(t + ' = h.trunc(' + t + '); if (' + t + ' < 0) h.fail.negative(' + this.node(e.offset) + ', ' + t + ');');
    if (hs !== null) {
      this.emit(t + ' = ' + hs + '.read(' + t + ');');
    } else if (inline !== null) {
      this.emit(t + ' = ' + t + ' === 0 ? ' + inline + ' : null;');
      this.release(inline);
    } else {
      var ref = e.target.ref;
      if (ref.slot !== undefined) {
        var sr = this.slotRef(ref);
        if (sr.kept) this.emit(t + ' = ' + sr.name + '.read(' + t + ');');
        else this.emit(t + ' = ' + t + ' === 0 ? ' + sr.name + ' : null;');
        // History can be na whatever the slot holds.
        this.fn.kinds.set(t, joinKinds(this.slotKindOf(sr.name), NA));
      } else {
        var def = registry.vars.get(ref.builtin);
        this.emit(t + ' = h.builtinAt(' + this.reader(def) + ', bar - ' + t + ');');
        if (Object.prototype.hasOwnProperty.call(PRICE_MEMBERS, def.name)) this.fn.kinds.set(t, NUM);
      }
    }
    this.emit('}');
    return t;
  }

  // Two branches on a condition, each flushing its own steps; the value of the one taken goes to the result.
  branch(e, whenTrue, whenFalse) {
    this.step(e);
    var c = this.expr(e.cond);
    this.flush();
    var t = this.tmp();
    this.emit('if (' + this.truthOf(c) + ') {');
    this.release(c);
    whenTrue(t);
    this.flush();
    this.emit('} else {');
    whenFalse(t);
    this.flush();
    this.emit('}');
    return t;
  }

  valueInto(e, t) {
    var v = this.expr(e);
    this.emit(t + ' = ' + v + ';');
    this.release(v);
  }

  ternary(e) {
    return this.branch(e, (t) => this.valueInto(e.a, t), (t) => this.valueInto(e.b, t));
  }

  ifExpr(e) {
    var otherwise = (t) => (e.else ? this.list(e.else, t) : this.emit(t + ' = null;'));
    return this.branch(e, (t) => this.list(e.then, t), otherwise);
  }

  // The loop's body in its own scope of breaks: a break or continue inside leaves the body's lists and ends or
  // skips the pass here, as the tree-walker's loops did.
  loopBody(body, t) {
    var f = this.fn;
    var outerLabel = f.listLabel;
    var outerResult = f.resultOf;
    f.listLabel = null;
    f.resultOf = null;
    this.list(body, t);
    this.flush();
    f.listLabel = outerLabel;
    f.resultOf = outerResult;
    if (listBreaks(body)) this.emit('if (ctl !== 0) { if (ctl === ' + CTL_BREAK + ') { ctl = 0; break; } ctl = 0; }');
  }

  forExpr(e) {
    this.step(e);
    var from = this.hold(this.expr(e.from), mayAssign(e.to) || mayAssign(e.step));
    var to = this.hold(this.expr(e.to), mayAssign(e.step));
    var step = e.step ? this.expr(e.step) : '1';
    this.flush();
    if (this.fn.global) this.repeats = true;
    var t = this.tmp();
    var x = this.tmp();
    var y = this.tmp();
    var inc = this.tmp();
    var n = this.tmp();
    var i = this.tmp();
    this.emit(x + ' = ' + this.numberOf(from) + '; ' + y + ' = ' + this.numberOf(to) + '; ' + inc + ' = ' +
      this.numberOf(step) + '; ' + t + ' = null;');
    this.release(from);
    this.release(to);
    this.release(step);
    this.emit('if (' + x + ' !== null && ' + y + ' !== null && ' + inc + ' !== null) {');
    if (e.step) this.emit('if (' + inc + ' === 0) h.fail.zeroStep(' + this.node(e.step) + ');');
    this.emit(inc + ' = ' + x + ' <= ' + y + ' ? h.abs(' + inc + ') : -h.abs(' + inc + '); ' + n + ' = 0;');
    this.emit('for (' + i + ' = ' + x + '; ' + inc + ' > 0 ? ' + i + ' <= ' + y + ' : ' + i + ' >= ' + y + '; ' + i +
      ' += ' + inc + ') {');
    this.emit('if (++' + n + ' > ML) rt.loopLimit(h.N[' + this.node(e) + ']);');
    this.declareSlot({ global: this.fn.global, slot: e.slot }, i, FIN);
    this.loopBody(e.body, t);
    this.emit('}');
    this.emit('}');
    for (var v of [x, y, inc, n, i]) this.release(v);
    return t;
  }

  whileExpr(e) {
    this.step(e);
    this.flush();
    if (this.fn.global) this.repeats = true;
    var t = this.tmp();
    var n = this.tmp();
    this.emit(t + ' = null; ' + n + ' = 0;');
    this.emit('for (;;) {');
    var c = this.expr(e.cond);
    this.flush();
    this.emit('if (!' + this.truthOf(c) + ') break;');
    this.release(c);
    this.emit('if (++' + n + ' > ML) rt.loopLimit(h.N[' + this.node(e) + ']);');
    this.loopBody(e.body, t);
    this.emit('}');
    this.release(n);
    return t;
  }

  switchExpr(e) {
    this.step(e);
    var subject = e.subject ? this.hold(this.expr(e.subject), true) : null;
    this.flush();
    var t = this.tmp();
    var label = 'W' + ++this.fn.label;
    this.emit(label + ': {');
    for (var k of e.cases) {
      if (k.match === null) {
        this.list(k.body, t);
        this.flush();
        this.emit('break ' + label + ';');
        break;
      }
      var m = this.expr(k.match);
      this.flush();
      this.emit('if (' + (subject !== null ? 'h.equality(\'==\', ' + subject + ', ' + m + ', 6)' : this.truthOf(m)) +
        ') {');
      this.release(m);
      this.list(k.body, t);
      this.flush();
      this.emit('break ' + label + ';');
      this.emit('}');
    }
    this.emit(t + ' = null;');
    this.emit('}');
    if (subject !== null) this.release(subject);
    return t;
  }

  // --- The program ----------------------------------------------------------------------------------------------

  userFunction(record) {
    var def = record.def;
    var kept = keptSlots(record.depths, def.body);
    this.fnId = record.id;
    var outer = this.beginFunction(kept, false);
    this.fn.depths = record.depths;
    var params = [];
    var entry = [];
    for (var p = 0; p < def.params.length; p++) {
      this.noteWrite(kept[p] ? 'sl' + p : 'l' + p, ANY);
      if (kept[p]) {
        params.push('p' + p);
        entry.push('sl' + p + '.declare(p' + p + ', bar);');
      } else {
        params.push('l' + p);
      }
    }
    var locals = [];
    for (var i = 0; i < record.depths.length; i++) {
      if (kept[i]) entry.unshift('var sl' + i + ' = fr.slots[' + i + '];');
      else if (i >= def.params.length) locals.push('l' + i + ' = null');
    }
    var result = this.tmp();
    this.list(def.body, result);
    this.flush();
    var body = this.endFunction(outer);
    return ['function u' + record.id + '(' + ['fr'].concat(params).join(', ') + ') {', '"use strict";',
      locals.length ? 'var ' + locals.join(', ') + ';' : '', 'var ctl = 0, x;', body.decl].concat(entry, body.out,
      ['return ' + result + ';', '}']).join('\n');
  }

  // Writes the program's parts; text() joins them.
  program() {
    var checked = this.checked;
    var funcs = checked.funcs.map((r) => this.userFunction(r));
    var outer = this.beginFunction(this.globalKept, true);
    for (var s of checked.program.body) {
      var v = this.statement(s);
      this.release(v);
    }
    this.flush();
    var body = this.endFunction(outer);
    var globals = [];
    for (var i = 0; i < checked.globalDepths.length; i++) {
      globals.push(this.globalKept[i] ? 'var sg' + i + ' = G.slots[' + i + '];' : 'var g' + i + ' = null;');
    }
    // The bars from `from` up to `to`, each from step count 0 with its first check at `c`; the clock is read after
    // every eighth bar. The runtime's frame is the global one between statements: a call of a user function puts it
    // back, and one that fails ends the run.
    var members = Array.from(this.barMembers);
    var head = this.head.map((line) => (typeof line === 'function' ? line(!this.repeats) : line));
    var start = ['"use strict";',
      'var rt = $.rt, h = $.h, N = h.N, G = rt.global, B = rt.bars, ML = rt.limits.maxLoopIterations;',
      'var S = 0, C = 0, bar = 0, cb = null' + members.map((m) => ', cb_' + m + ' = 0').join('') + ';'].concat(globals,
      head, funcs, ['return function (from, to, c) {', 'var ctl, x;', body.decl, 'for (var b = from; b < to; b++) {']);
    var barStart = 'rt.bar = b; bar = b; cb = B[b];' + members.map((m) => ' cb_' + m + ' = cb.' + m + ';').join('');
    this.parts = [start, barStart, body.out, ['if ((b & 7) === 7) h.clock();', '}', '};']];
  }

  // The program's text, without the step counts of the global code unless `counted`: code without them has no loop,
  // so it needs neither the count nor a loop's control.
  text(counted) {
    var p = this.parts;
    if (counted) return p[0].concat(p[1] + ' S = 0; C = c; ctl = 0;', p[2], p[3]).join('\n');
    return p[0].concat(p[1], p[2].filter((line) => !line.startsWith(STEP_COUNT)), p[3]).join('\n');
  }
}

function sameKinds(a, b) {
  if (a.size !== b.size) return false;
  for (var [k, v] of a) if (b.get(k) !== v) return false;
  return true;
}

// The compiled form of a checked script, made on its first run and kept with it. A quick compile (for a trial
// over two bars) leaves out the search for slots that only hold numbers and the steps of sites' own. `barCount`, the
// number of bars of that first run, only chooses between steps that give the same values.
function compiledProgram(checked, quick, barCount) {
  if (checked.compiled !== undefined) return checked.compiled;
  // Which slots only ever hold numbers or booleans: from no value at all, each pass takes what the one before
  // found written, until a pass writes nothing new. A script that does not settle soon is compiled without it.
  var kinds = new Map();
  var gen = null;
  for (var pass = 0; pass < (quick ? 0 : 6); pass++) {
    gen = new CodeGen(checked, quick, barCount);
    gen.slotKinds = kinds;
    gen.program();
    if (sameKinds(kinds, gen.writes)) break;
    kinds = gen.writes;
    gen = null;
  }
  if (gen === null) {
    gen = new CodeGen(checked, quick, barCount);
    gen.program();
  }
  checked.compiled = { gen: gen, text: gen.text(true), counted: null, uncounted: null };
  return checked.compiled;
}

function programOf(text) {
  var make;
  try {
    make = new Function('$', text);
  } catch (err) {
    // The engine's own compiler refuses code nested beyond its limits.
    if (err instanceof SyntaxError || err instanceof RangeError || (err && err.name === 'InternalError')) {
      raise('limit', 'Script is nested too deeply to evaluate', null);
    }
    throw err;
  }
  return make;
}

// The program for bars whose steps are first checked at `firstCheck`. Global code that neither loops nor calls a
// function of the script makes at most `globalSteps` a bar; when that stays below the first check, no check can
// come due and the code is made without its counts.
function programFor(compiled, firstCheck) {
  if (compiled.gen.repeats || compiled.gen.globalSteps >= firstCheck) {
    if (compiled.counted === null) compiled.counted = programOf(compiled.text);
    return compiled.counted;
  }
  if (compiled.uncounted === null) compiled.uncounted = programOf(compiled.gen.text(false));
  return compiled.uncounted;
}

// The helpers the generated code reaches through `h`.
function runHelpers(rt, gen) {
  var regions = gen.regions;
  var nodes = gen.nodes;
  var readers = gen.readers;
  return {
    N: nodes,
    depths: rt.script.funcs.map((r) => r.depths),
    fail: makeFailures(nodes),
    SlotFrame: SlotFrame,
    truth: truth,
    isNa: isNa,
    toNumber: toNumber,
    trunc: Math.trunc,
    abs: Math.abs,
    isArray: Array.isArray,
    numeric: numericBinary,
    general: generalBinary,
    compound: compoundValue,
    equality: equality,
    sourceOf: sourceOf,
    builtinAt: (id, pos) => builtinVarAt(rt, readers[id], pos),
    // A run of steps that reached the next check point `c`: the check runs at the node of the run that reached it.
    steps: (r, s, c) => {
      stepCheckAt = c;
      var run = regions[r];
      var base = s - run.length;
      for (var j = 0; j < run.length; j++) {
        if (base + j + 1 >= stepCheckAt) {
          barSteps = base + j + 1;
          rt.checkSteps(run[j]);
        }
      }
      barSteps = s;
      return stepCheckAt;
    },
    clock: () => {
      if (Date.now() > rt.deadline) raise('limit', wallMessage(rt.limits.maxWallMs));
    },
  };
}

function compiledBars(rt, checked, quick, firstCheck) {
  var compiled = compiledProgram(checked, quick, rt.bars.length);
  var gen = compiled.gen;
  return programFor(compiled, firstCheck)({ rt: rt, h: runHelpers(rt, gen), K: gen.consts, F: gen.fns,
    R: gen.readers, D: gen.directs });
}
