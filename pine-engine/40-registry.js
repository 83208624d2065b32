// The built-in tables the checker resolves names against, filled by the modules that implement them.
//   BuiltinDef: { name, params: [ParamDef], returns, stateful, output, variadic, sigs, ignored, unsupportedArgs,
//                 tuple, ...whatever the evaluator needs }
//   ParamDef:   { name, req, def, simple, constant, src }
//   BuiltinVar: { name, type, qual, read }
// `sigs` lists alternative positional orders as lists of parameter names; none means all parameters in order.

// A definition is made on the first lookup of its name: a script names only a few built-ins, and every engine call
// loads the whole table afresh, so until then the table holds only the function that makes it.
class BuiltinTable {
  constructor() {
    this.makers = new Map();
    this.defs = new Map();
  }

  set(name, make) {
    this.makers.set(name, make);
    this.defs.delete(name);
  }

  has(name) {
    return this.makers.has(name);
  }

  get(name) {
    var def = this.defs.get(name);
    if (def === undefined) {
      var make = this.makers.get(name);
      if (make === undefined) return undefined;
      def = completeBuiltin(name, make());
      this.defs.set(name, def);
    }
    return def;
  }
}

var registry = {
  funcs: new BuiltinTable(),
  vars: new Map(),
  consts: new Map(),
};

// `make()` answers the definition of the built-in `name`, without its name.
function defineBuiltin(name, make) {
  registry.funcs.set(name, make);
}

function completeBuiltin(name, def) {
  var params = (def.params || []).map((p) => ({
    name: p.name,
    req: !!p.req,
    def: p.def === undefined ? null : p.def,
    simple: !!p.simple,
    constant: !!p.constant,
    src: p.src || null,
  }));
  var full = params.map((p) => p.name);
  return Object.assign({}, def, {
    name: name,
    params: params,
    returns: def.returns || 'any',
    stateful: !!def.stateful,
    output: !!def.output,
    variadic: !!def.variadic,
    sigs: def.sigs || [full],
    ignored: def.ignored || [],
    unsupportedArgs: def.unsupportedArgs || [],
    tuple: def.tuple || 0,
  });
}

function defineBuiltinVar(v) {
  registry.vars.set(v.name, { name: v.name, type: v.type, qual: v.qual || 'series', read: v.read || null });
}

function defineNamedConstant(name, value) {
  registry.consts.set(name, value);
}

// The declaration and the inputs belong to the checker: it reads their arguments itself.
var INDICATOR_PARAMS = ['title', 'shorttitle', 'overlay', 'format', 'precision', 'scale', 'max_bars_back', 'timeframe',
  'timeframe_gaps', 'explicit_plot_zorder', 'max_lines_count', 'max_labels_count', 'max_boxes_count',
  'calc_bars_count', 'max_polylines_count', 'dynamic_requests', 'behind_chart'];

var INPUT_KINDS = {
  input: 'any',
  'input.int': 'int',
  'input.float': 'float',
  'input.bool': 'bool',
  'input.string': 'string',
  'input.color': 'color',
  'input.source': 'source',
  'input.timeframe': 'timeframe',
};

(function () {
  var numeric = ['defval', 'title', 'minval', 'maxval', 'step', 'tooltip', 'inline', 'group', 'confirm', 'display',
    'options'];
  var plain = ['defval', 'title', 'tooltip', 'inline', 'group', 'confirm', 'display'];
  var listed = ['defval', 'title', 'options', 'tooltip', 'inline', 'group', 'confirm', 'display'];
  var orders = {
    input: ['defval', 'title', 'tooltip', 'inline', 'group', 'confirm', 'display', 'options', 'minval', 'maxval', 'step'],
    'input.int': numeric,
    'input.float': numeric,
    'input.bool': plain,
    'input.source': plain,
    'input.color': plain,
    'input.string': listed,
    'input.timeframe': listed,
  };
  Object.keys(orders).forEach((name) => defineBuiltin(name, () => ({
    params: orders[name].map((p) => ({ name: p, req: p === 'defval', constant: true })),
    returns: INPUT_KINDS[name],
    input: true,
  })));
  defineBuiltin('indicator', () => ({
    params: INDICATOR_PARAMS.map((p) => ({ name: p, req: p === 'title', constant: true })),
    returns: 'void',
  }));
})();
