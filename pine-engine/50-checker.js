// Checker: one pass over the tree in source order. Resolves names, binds arguments, follows qualifiers, coarse
// types and constant values, gives every variable a slot and a history depth, and collects the declaration and
// the inputs. Stops at the first error.

var MAX_PLOTS = 64;
var MAX_HISTORY = 5000;
var QUAL_ORDER = { const: 0, input: 1, simple: 2, series: 3 };
var SOURCE_NAMES = ['open', 'high', 'low', 'close', 'volume', 'hl2', 'hlc3', 'ohlc4', 'hlcc4'];
var UNSUPPORTED_NAMESPACES = new Set(['ta', 'math', 'str', 'color', 'input', 'plot', 'shape', 'location', 'size',
  'hline', 'display', 'format', 'timeframe', 'syminfo', 'barstate', 'request', 'strategy', 'array', 'matrix', 'map',
  'line', 'label', 'box', 'table', 'polyline', 'linefill', 'chart', 'ticker', 'session', 'runtime', 'log', 'alert',
  'currency', 'dayofweek', 'earnings', 'dividends', 'splits', 'position', 'xloc', 'yloc', 'extend', 'font', 'text',
  'order', 'adjustment', 'backadjustment', 'scale', 'barmerge']);
var UNSUPPORTED_BARE = new Set(['strategy', 'library', 'alert', 'plotcandle', 'plotbar', 'dayofweek', 'dayofmonth',
  'hour', 'minute', 'second', 'month', 'year', 'weekofyear', 'timenow', 'time_tradingday', 'last_bar_time',
  'max_bars_back', 'timestamp', 'ask', 'bid', 'linefill', 'varip']);

function combineQual(a, b) {
  if (a === 'series' || b === 'series') return 'series';
  if (a === 'unknown' || b === 'unknown') return 'unknown';
  return QUAL_ORDER[a] >= QUAL_ORDER[b] ? a : b;
}

function isUnsupportedName(name) {
  var dot = name.indexOf('.');
  return dot > 0 ? UNSUPPORTED_NAMESPACES.has(name.slice(0, dot)) : UNSUPPORTED_BARE.has(name);
}

function refuseUnsupportedName(name, at) {
  if (name === 'study') raise('unsupported', 'study() is Pine v4; Zare-daro runs v5 and v6 scripts', at);
  if (isUnsupportedName(name)) raiseUnsupported(name, at);
}

// A value the checker knows: type, qualifier and, when `known`, the folded constant `value`.
function info(type, qual, known, value) {
  return { type: type, qual: qual, known: !!known, value: known ? value : null };
}

// Binds a call's arguments to parameters: one expression or null per parameter, in parameter order.
function bindArgs(fname, params, sigs, call, extra) {
  var bound = positionalArgs(params, sigs, call);
  if (bound !== null) return bound;
  var names = params.map((p) => p.name);
  for (var n of call.named) {
    if (!names.includes(n.name) && !(extra && extra.includes(n.name))) {
      raise('type', fname + ": unknown argument '" + n.name + "'", n);
    }
  }
  var p = call.args.length;
  var full = sigs.length === 0 ? [names] : sigs;
  var namedOf = (name) => call.named.find((n) => n.name === name);
  for (var sig of full) {
    if (p > sig.length) continue;
    var first = sig.slice(0, p);
    if (call.named.some((n) => first.includes(n.name))) continue;
    var given = (name) => first.includes(name) || !!namedOf(name);
    if (!params.every((q) => !q.req || given(q.name))) continue;
    var isFull = sig.length === names.length && sig.every((s, i) => s === names[i]);
    if (!isFull && call.named.some((n) => names.includes(n.name) && !sig.includes(n.name))) continue;
    return params.map((q) => {
      var at = first.indexOf(q.name);
      if (at >= 0) return call.args[at];
      var named = namedOf(q.name);
      return named ? named.value : null;
    });
  }
  var longest = Math.max.apply(null, full.map((s) => s.length));
  if (p > longest) raise('type', fname + ': too many arguments (expected at most ' + longest + ')', call.args[longest]);
  var firstOfFirst = full[0].slice(0, p);
  var twice = call.named.find((n) => firstOfFirst.includes(n.name));
  if (twice) raise('type', fname + ": argument '" + twice.name + "' is given twice", twice);
  var lastFirst = full[full.length - 1].slice(0, p);
  var missing = params.find((q) => q.req && !namedOf(q.name) && !lastFirst.includes(q.name));
  raise('type', fname + ": missing argument '" + (missing ? missing.name : '?') + "'", call);
}

// The binding of nearly every call, made without the general search: positional arguments only, in the parameters'
// own order, none left out that is required. Null for any other call.
function positionalArgs(params, sigs, call) {
  var p = call.args.length;
  if (call.named.length > 0 || p > params.length) return null;
  var order = sigs.length === 0 ? null : sigs[0];
  if (order !== null && order.length !== params.length) return null;
  for (var i = 0; i < params.length; i++) {
    if (order !== null && order[i] !== params[i].name) return null;
    if (i >= p && params[i].req) return null;
  }
  var bound = [];
  for (var k = 0; k < params.length; k++) bound.push(k < p ? call.args[k] : null);
  return bound;
}

function check(program, maxPlots) {
  var limitPlots = maxPlots === undefined ? MAX_PLOTS : maxPlots;
  var version = 6;
  if (program.version !== null) {
    if (program.version < 5 || program.version > 6) {
      raise('unsupported', 'Pine v' + program.version + ' is not supported; Zare-daro runs v5 and v6 scripts',
        program.versionPos);
    }
    version = program.version;
  }
  var meta = { title: '', shorttitle: '', overlay: false, format: 'inherit', precision: null, version: version };
  var declared = false;
  var inputs = [];
  var funcs = [];
  var funcByName = new Map();
  var outputs = 0;
  var globalFrame = { depths: [] };
  var frame = globalFrame;
  var scopes = [{ kind: 'global', names: new Map() }];
  var current = null;

  function scope() {
    return scopes[scopes.length - 1];
  }
  function isGlobalScope() {
    return scopes.length === 1;
  }
  function inFunction() {
    return current !== null;
  }
  function newSlot(depth) {
    frame.depths.push(depth || 0);
    return frame.depths.length - 1;
  }
  function lookup(name) {
    for (var i = scopes.length - 1; i >= 0; i--) {
      var v = scopes[i].names.get(name);
      if (v) return v;
    }
    return null;
  }
  function declare(name, type, qual, known, value, at) {
    var names = scope().names;
    if (names.has(name) && name !== '_') {
      raise('name', "'" + name + "' is already declared in this scope; use := to reassign it", at);
    }
    var v = { global: !inFunction(), slot: newSlot(0), qual: qual, type: type, depths: frame.depths, known: known,
      value: known ? value : null };
    names.set(name, v);
    return v;
  }
  function withScope(kind, fn) {
    scopes.push({ kind: kind, names: new Map() });
    try {
      return fn();
    } finally {
      scopes.pop();
    }
  }

  function statements(list, kind, tupleOk) {
    return withScope(kind, () => {
      for (var i = 0; i < list.length; i++) statement(list[i], tupleOk && i === list.length - 1);
    });
  }

  function statement(s, tupleOk) {
    switch (s.kind) {
      case 'VarDecl': {
        var init = s.init.kind === 'Call' ? call(s.init, true, s.name) : expr(s.init, false);
        var known = s.mode !== 'var' && init.known;
        var v = declare(s.name, init.type, init.qual, known, init.value, s);
        s.slot = v.slot;
        return;
      }
      case 'TupleDecl': {
        var t = s.init.kind === 'Call' ? call(s.init, true, null) : expr(s.init, true);
        if (s.init.kind === 'Call') {
          var size = s.init.def ? s.init.def.tuple : s.init.user !== undefined ? funcs[s.init.user].tuple : 0;
          if (s.init.def && !size) raise('type', s.init.callee + ' does not return a tuple', s.init);
          if (size && size !== s.names.length) {
            raise('type', s.init.callee + ' returns ' + size + ' values, but ' + s.names.length + ' names are declared', s);
          }
        }
        var qual = t.qual === 'const' ? 'unknown' : 'series';
        s.slots = s.names.map((name) => declare(name, 'any', qual, false, null, s).slot);
        return;
      }
      case 'Assign': {
        var target = lookup(s.name);
        if (!target) {
          if (registry.vars.has(s.name) || registry.consts.has(s.name)) {
            raise('type', "Cannot modify the built-in '" + s.name + "'", s);
          }
          raise('name', "Undeclared identifier '" + s.name + "'", s);
        }
        if (inFunction() && target.global) raise('type', "Cannot modify global variable '" + s.name + "' in a function", s);
        expr(s.value, false);
        target.qual = 'series';
        target.known = false;
        target.value = null;
        s.ref = { global: target.global, slot: target.slot };
        return;
      }
      case 'ExprStmt':
        if (s.expr.kind === 'Call') call(s.expr, true, null);
        else expr(s.expr, tupleOk);
        return;
      case 'FuncDef':
        funcDef(s);
        return;
      default: {
        var word = s.kind === 'Break' ? 'break' : 'continue';
        for (var i = scopes.length - 1; i >= 0; i--) {
          if (scopes[i].kind === 'loop') return;
          if (scopes[i].kind === 'function') break;
        }
        raise('syntax', "'" + word + "' outside of a loop", s);
      }
    }
  }

  function funcDef(s) {
    if (!isGlobalScope()) raise('type', 'Functions can only be declared in the global scope', s);
    // The bundle refuses the bare word of the JavaScript constructor, so the message spells its F as an escape.
    if (funcByName.has(s.name)) raise('name', "\u0046unction '" + s.name + "' is already declared", s);
    if (registry.funcs.has(s.name) || registry.vars.has(s.name)) {
      raise('name', "'" + s.name + "' is a built-in and cannot be redefined", s);
    }
    for (var p of s.params) if (p.def) expr(p.def, false);
    var record = { id: funcs.length, def: s, depths: [], tuple: 0 };
    var outer = frame;
    frame = { depths: record.depths };
    current = s;
    try {
      withScope('function', () => {
        for (var q of s.params) declare(q.name, 'any', 'unknown', false, null, q);
        for (var i = 0; i < s.body.length; i++) statement(s.body[i], i === s.body.length - 1);
      });
    } finally {
      frame = outer;
      current = null;
    }
    var last = s.body[s.body.length - 1];
    if (last && last.kind === 'ExprStmt' && last.expr.kind === 'Tuple') record.tuple = last.expr.items.length;
    funcs.push(record);
    funcByName.set(s.name, record);
  }

  function expr(e, tupleOk) {
    switch (e.kind) {
      case 'Num': return info(e.isInt ? 'int' : 'float', 'const', true, e.value);
      case 'Str': return info('string', 'const', true, e.value);
      case 'Bool': return info('bool', 'const', true, e.value);
      case 'Na': return info('any', 'const', true, null);
      case 'Color': return info('color', 'const', true, colorFromText(e.hex));
      case 'Ident': return ident(e);
      case 'Call': return call(e, false, null);
      case 'Index': return index(e);
      case 'Unary': {
        var o = expr(e.operand, false);
        var value = e.op === '+' ? o.value : unaryValue(e.op, o.value, version);
        return info(e.op === 'not' ? 'bool' : o.type, o.qual, o.known, value);
      }
      case 'Binary': return binary(e);
      case 'Ternary': {
        var c = expr(e.cond, false);
        var a = expr(e.a, tupleOk);
        var b = expr(e.b, tupleOk);
        var picked = c.known ? (truth(c.value) ? a : b) : null;
        return info(a.type === 'any' ? b.type : a.type, combineQual(c.qual, combineQual(a.qual, b.qual)),
          picked !== null && picked.known, picked && picked.value);
      }
      case 'Tuple': {
        if (!tupleOk) raise('type', 'Tuples like [a, b] can only be returned from functions', e);
        var items = e.items.map((item) => expr(item, false));
        var all = items.every((i) => i.known);
        return info('tuple', 'series', all, all ? items.map((i) => i.value) : null);
      }
      case 'If':
        expr(e.cond, false);
        statements(e.then, 'block', tupleOk);
        if (e.else) statements(e.else, 'block', tupleOk);
        return info('any', 'series');
      case 'Switch':
        if (e.subject) expr(e.subject, false);
        for (var k of e.cases) {
          if (k.match) expr(k.match, false);
          statements(k.body, 'block', tupleOk);
        }
        return info('any', 'series');
      case 'For':
        expr(e.from, false);
        expr(e.to, false);
        if (e.step) expr(e.step, false);
        withScope('loop', () => {
          e.slot = declare(e.varName, 'int', 'series', false, null, e).slot;
          statements(e.body, 'loop', false);
        });
        return info('any', 'series');
      case 'While':
        expr(e.cond, false);
        statements(e.body, 'loop', false);
        return info('any', 'series');
    }
    raise('runtime', 'Internal Zare-daro error: unknown node ' + e.kind, e);
  }

  function ident(e) {
    var name = e.name;
    var v = lookup(name);
    if (v) {
      e.ref = { global: v.global, slot: v.slot };
      return info(v.type, v.qual, v.known, v.value);
    }
    var bv = registry.vars.get(name);
    if (bv) {
      e.ref = { builtin: name };
      return info(bv.type, bv.qual);
    }
    if (registry.consts.has(name)) {
      var value = registry.consts.get(name);
      e.ref = { value: value };
      return info('any', 'const', true, value);
    }
    if (registry.funcs.has(name) || funcByName.has(name)) raise('type', "'" + name + "' is a function; call it with ( )", e);
    refuseUnsupportedName(name, e);
    raise('name', "Undeclared identifier '" + name + "'", e);
  }

  function binary(e) {
    var l = expr(e.left, false);
    var r = expr(e.right, false);
    var qual = combineQual(l.qual, r.qual);
    var known = l.known && r.known;
    var op = e.op;
    var type;
    if (op === 'and' || op === 'or' || op === '==' || op === '!=' || op === '<' || op === '>' || op === '<=' ||
        op === '>=') {
      type = 'bool';
    } else {
      var num = (t) => t === 'int' || t === 'float';
      if ((l.type === 'string' && num(r.type)) || (r.type === 'string' && num(l.type))) {
        raise('type', "Cannot apply '" + op + "' to a string and a number; use str.tostring()", e);
      }
      if (version === 5 && op === '/' && l.type === 'int' && r.type === 'int' && l.qual === 'const' &&
          r.qual === 'const') {
        e.intDiv = true;
      }
      if (l.type === 'string') type = 'string';
      else if (l.type === 'float' || r.type === 'float' || op === '/') type = e.intDiv ? 'int' : 'float';
      else if (l.type === 'int' && r.type === 'int') type = 'int';
      else type = 'any';
    }
    return info(type, qual, known, known ? binaryValue(op, l.value, r.value, version, !!e.intDiv) : null);
  }

  function index(e) {
    var target = expr(e.target, false);
    expr(e.offset, false);
    var depth = MAX_HISTORY;
    var o = e.offset;
    var literal = o.kind === 'Num' ? o.value : o.kind === 'Unary' && o.op !== 'not' && o.operand.kind === 'Num' ?
      (o.op === '-' ? -o.operand.value : o.operand.value) : null;
    if (literal !== null) {
      if (literal < 0) raise('type', 'History offsets must not be negative', o);
      if (!Number.isInteger(literal)) raise('type', 'History offsets must be integers', o);
      depth = literal;
    }
    var t = e.target;
    if (t.kind === 'Ident' && t.ref && t.ref.slot !== undefined) {
      var v = lookup(t.name);
      v.depths[v.slot] = Math.max(v.depths[v.slot], depth);
    } else if (!(t.kind === 'Ident' && t.ref && t.ref.builtin)) {
      e.hidden = { global: !inFunction(), slot: newSlot(depth) };
    }
    return info(target.type, 'series');
  }

  function call(e, statementLevel, declName) {
    var name = e.callee;
    if (name === 'indicator') return indicator(e, statementLevel);
    if (current && current.name === name) {
      raise('type', "Recursive call to '" + name + "': recursion is not supported (Pine rejects it too)", e);
    }
    var user = funcByName.get(name);
    if (user) {
      var params = user.def.params.map((p) => ({ name: p.name, req: p.def === null }));
      e.bound = bindArgs(name, params, [params.map((p) => p.name)], e, null);
      for (var arg of e.bound) if (arg) expr(arg, false);
      e.user = user.id;
      return info(user.tuple ? 'tuple' : 'any', 'unknown');
    }
    var def = registry.funcs.get(name);
    if (!def) {
      if (registry.vars.has(name)) raiseUnsupported(name + '() with arguments', e);
      refuseUnsupportedName(name, e);
      raise('name', "Could not find function or function reference '" + name + "'", e);
    }
    if (def.output) {
      if (!statementLevel || !isGlobalScope()) {
        raise('type', "Cannot use '" + name + "' in local scope; output calls must be global statements", e);
      }
      if (++outputs > limitPlots) {
        raise('limit', 'Too many outputs: Zare-daro allows at most ' + limitPlots + ' plot calls per script', e);
      }
    }
    e.def = def;
    if (def.variadic) {
      if (e.named.length > 0) raise('type', name + ': named arguments are not supported here', e.named[0]);
      var required = def.params.filter((p) => p.req).length;
      if (e.args.length < required) raise('type', name + ": missing argument '" + def.params[0].name + "'", e);
      e.bound = e.args.slice();
    } else {
      var refused = e.named.find((n) => def.unsupportedArgs.includes(n.name));
      if (refused) raiseUnsupported(name + '(' + refused.name + '=...)', refused);
      e.bound = bindArgs(name, def.params, def.sigs, e, def.ignored);
    }
    if (def.input) return input(e, def, declName);
    var qual = 'const';
    var args = [];
    for (var i = 0; i < e.bound.length; i++) {
      if (!e.bound[i]) continue;
      var param = def.variadic ? def.params[Math.min(i, def.params.length - 1)] : def.params[i];
      var a = expr(e.bound[i], false);
      args[i] = a;
      qual = combineQual(qual, a.qual);
      if (param && a.qual === 'series') {
        if (param.simple) {
          raise('type', name + ": argument '" + param.name + "' must be a simple value, but a series was given",
            e.bound[i]);
        }
        if (param.constant) raise('type', name + ": argument '" + param.name + "' must be a constant", e.bound[i]);
      }
    }
    for (var n of e.named) {
      if (def.ignored.includes(n.name) && !def.params.some((p) => p.name === n.name)) {
        qual = combineQual(qual, expr(n.value, false).qual);
      }
    }
    var folded = foldColorCall(e, def, args);
    return info(def.returns, def.stateful || def.output ? 'series' : qual, folded.known, folded.value);
  }

  // Only colour construction folds, so that colour constants can feed declarations and inputs.
  function foldColorCall(e, def, args) {
    var name = e.callee;
    if ((name !== 'color.new' && name !== 'color.rgb') || e.named.length > 0) return { known: false };
    var values = [];
    for (var i = 0; i < def.params.length; i++) {
      if (!args[i]) {
        values.push(def.params[i].def);
        continue;
      }
      if (!args[i].known) return { known: false };
      values.push(args[i].value);
    }
    var value = name === 'color.new' ? colorNew(values[0], values[1]) :
      colorRgb(values[0], values[1], values[2], values[3] === null || values[3] === undefined ? 0 : values[3]);
    return { known: true, value: value };
  }

  // Checks an argument that must fold; `what` names the function in the message.
  function constantArg(fname, param, arg) {
    var a = arg.kind === 'Tuple' ? expr(arg, true) : expr(arg, false);
    if (!a.known) raise('type', fname + ": argument '" + param + "' must be a constant", arg);
    return a.value;
  }

  function indicator(e, statementLevel) {
    if (!statementLevel || !isGlobalScope()) raise('type', 'indicator() must be a global statement', e);
    if (declared) raise('type', 'indicator() can only be declared once', e);
    var def = registry.funcs.get('indicator');
    e.bound = bindArgs('indicator', def.params, def.sigs, e, null);
    e.def = def;
    var args = {};
    for (var i = 0; i < def.params.length; i++) {
      var arg = e.bound[i];
      if (!arg) continue;
      var pname = def.params[i].name;
      var a = expr(arg, false);
      if (!a.known) raise('type', "indicator: argument '" + pname + "' must be a constant", arg);
      args[pname] = { value: a.value, node: arg };
    }
    if (typeof args.title.value !== 'string') raise('type', 'indicator: title must be a string', args.title.node);
    if (args.timeframe && args.timeframe.value !== '' && !isNa(args.timeframe.value)) {
      raiseUnsupported('indicator(timeframe=...)', args.timeframe.node);
    }
    if (args.calc_bars_count) raiseUnsupported('indicator(calc_bars_count=...)', args.calc_bars_count.node);
    meta.title = args.title.value;
    meta.shorttitle = args.shorttitle && typeof args.shorttitle.value === 'string' ? args.shorttitle.value : meta.title;
    meta.overlay = !!args.overlay && args.overlay.value === true;
    meta.format = args.format && typeof args.format.value === 'string' ? args.format.value : 'inherit';
    meta.precision = args.precision && typeof args.precision.value === 'number' ? args.precision.value : null;
    declared = true;
    e.decl = true;
    return info('void', 'const');
  }

  function input(e, def, declName) {
    var name = e.callee;
    if (!isGlobalScope()) raise('type', "Cannot use '" + name + "' in local scope; inputs must be declared globally", e);
    var at = {};
    for (var i = 0; i < def.params.length; i++) at[def.params[i].name] = i;
    var arg = (p) => (Object.hasOwn(at, p) ? e.bound[at[p]] : null) || null;
    var defNode = arg('defval');
    var kind = INPUT_KINDS[name];
    var defval;
    var sourceDefault = defNode.kind === 'Ident' && SOURCE_NAMES.includes(defNode.name) &&
      (name === 'input' || name === 'input.source');
    if (sourceDefault) {
      // The default names a source rather than reading one: the run resolves it by name.
      kind = 'source';
      defval = defNode.name;
    } else if (name === 'input.source') {
      raise('type', 'input.source: default must be one of ' + SOURCE_NAMES.join(', '), defNode);
    } else {
      defval = constantArg(name, 'defval', defNode);
      if (kind === 'any') {
        if (typeof defval === 'boolean') kind = 'bool';
        else if (typeof defval === 'string') kind = 'string';
        else if (defval instanceof PineColor) kind = 'color';
        else kind = defNode.kind === 'Num' && defNode.isInt ? 'int' : 'float';
      }
      var fits = kind === 'int' ? typeof defval === 'number' && Number.isInteger(defval) :
        kind === 'float' ? typeof defval === 'number' :
        kind === 'bool' ? typeof defval === 'boolean' :
        kind === 'color' ? defval instanceof PineColor : typeof defval === 'string';
      if (!fits) raise('type', name + ': default value must be ' + (kind === 'int' ? 'an integer' : 'a ' + kind), defNode);
      if (kind === 'color') defval = colorToText(defval);
    }
    var record = { id: inputs.length, kind: kind, defval: defval };
    var folded = {};
    for (var p of ['title', 'minval', 'maxval', 'step', 'options', 'tooltip', 'group', 'inline']) {
      var node = arg(p);
      if (node) folded[p] = constantArg(name, p, node);
    }
    for (var q of ['confirm', 'display']) if (arg(q)) expr(arg(q), false);
    for (var num of ['minval', 'maxval', 'step']) {
      if (typeof folded[num] === 'number' && !Number.isNaN(folded[num])) record[num] = folded[num];
    }
    if (Array.isArray(folded.options)) {
      var options = folded.options.filter((o) => (typeof o === 'number' && !Number.isNaN(o)) || typeof o === 'string');
      if (!options.includes(defval)) raise('type', name + ': default value must be one of the options', arg('options'));
      record.options = options;
    }
    for (var text of ['tooltip', 'group', 'inline']) if (typeof folded[text] === 'string') record[text] = folded[text];
    record.title = typeof folded.title === 'string' && folded.title !== '' ? folded.title :
      declName !== null && declName !== undefined ? declName : 'Input ' + e.site;
    record.line = e.line;
    record.col = e.col;
    inputs.push(record);
    e.input = record.id;
    var type = kind === 'source' ? 'float' : kind === 'timeframe' ? 'string' : kind;
    return info(type, kind === 'source' ? 'series' : 'input');
  }

  for (var s of program.body) statement(s, false);
  if (!declared) raise('type', 'The script must declare indicator(...)', null);
  return { program: program, meta: meta, inputs: inputs, globalDepths: globalFrame.depths, funcs: funcs };
}
