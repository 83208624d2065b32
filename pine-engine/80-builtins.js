// The general built-ins: bar variables, named constants, math, colour, conversions, text and number formatting.

// --- Number formatting --------------------------------------------------------------------------------------------

// Trailing zeros of the fraction removed down to `minDecimals`, then a lone ".", and a negative zero unsigned.
function trimNumber(text, minDecimals) {
  var dot = text.indexOf('.');
  if (dot >= 0) {
    var end = text.length;
    var keep = dot + 1 + minDecimals;
    while (end > keep && text.charCodeAt(end - 1) === 48) end--;
    if (end === dot + 1) end = dot;
    text = text.slice(0, end);
  }
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

// toFixed rounds the exact double to the nearest, ties away from zero.
function fixedText(x, decimals) {
  return x.toFixed(decimals);
}

var FORMAT_PATTERN = /^[#0,]+(\.[#0]+)?$/;

function formatNumber(rt, x, format) {
  if (format === null || format === 'price' || format === 'inherit') {
    return Number.isInteger(x) ? String(x) : trimNumber(fixedText(x, 8), 0);
  }
  if (format === 'mintick') {
    var s = rt ? rt.host.mintick : 0.01;
    var d = clamp(Math.round(-Math.log10(s)), 0, 10);
    return fixedText(Math.round(x / s) * s, d);
  }
  if (format === 'percent') return fixedText(x, 2) + '%';
  if (format === 'volume') {
    var a = Math.abs(x);
    var scaled = a >= 1e9 ? [x / 1e9, 'B'] : a >= 1e6 ? [x / 1e6, 'M'] : a >= 1e3 ? [x / 1e3, 'K'] : [x, ''];
    return trimNumber(fixedText(scaled[0], 3), 0) + scaled[1];
  }
  var m = FORMAT_PATTERN.exec(format);
  if (m === null) rt.fail('str.tostring: format "' + format + '" ' + UNSUPPORTED_ENDING);
  var fraction = m[1] ? m[1].slice(1) : '';
  var zeros = 0;
  for (var i = 0; i < fraction.length; i++) if (fraction.charCodeAt(i) === 48) zeros++;
  return trimNumber(fixedText(x, fraction.length), zeros);
}

// The text of a value; `format` is a text or null.
function valueText(rt, v, format) {
  if (isNa(v)) return 'NaN';
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (typeof v === 'number') return formatNumber(rt, v, format);
  if (v instanceof PineColor) return colorToText(v);
  return String(v);
}

var PLACEHOLDER = /\{[^{}]*\}/g;

function formatText(rt, pattern, args) {
  return pattern.replace(PLACEHOLDER, (whole) => {
    var parts = whole.slice(1, -1).split(',').map((p) => p.trim());
    var index = parts[0] === '' ? 0 : Number(parts[0]);
    if (!Number.isInteger(index) || index < 0 || index >= args.length) {
      rt.fail('str.format: placeholder ' + whole + ' has no matching argument');
    }
    if (parts.length === 1) return valueText(rt, args[index], null);
    if (parts.length !== 3 || parts[1] !== 'number') {
      rt.fail('str.format: only {0} and {0,number,#.##} placeholders are supported in Zare-daro v1 (got ' + whole + ')');
    }
    return valueText(rt, args[index], parts[2]);
  });
}

// --- Random numbers -----------------------------------------------------------------------------------------------

// A call site's own generator, seeded by its first call that gives a seed.
function seededSite() {
  return { seed: 0, seeded: false };
}

(function () {
  var req = (name) => ({ name: name, req: true });
  var opt = (name, def) => ({ name: name, def: def === undefined ? null : def });
  var num = toNumber;

  // --- Built-in variables ---------------------------------------------------------------------------------------

  // Direct member reads: a computed member name costs the engine a lookup by text on every read.
  var series = (name, read) => defineBuiltinVar({ name: name, type: 'float', qual: 'series', read: read });
  series('open', (rt, pos) => rt.bars[pos].o);
  series('high', (rt, pos) => rt.bars[pos].h);
  series('low', (rt, pos) => rt.bars[pos].l);
  series('close', (rt, pos) => rt.bars[pos].c);
  series('volume', (rt, pos) => rt.bars[pos].v);
  ['hl2', 'hlc3', 'ohlc4', 'hlcc4'].forEach((name) => series(name, (rt, pos) => sourceOf(rt.bars[pos], name)));
  defineBuiltinVar({ name: 'time', type: 'int', qual: 'series', read: (rt, pos) => rt.bars[pos].t });
  defineBuiltinVar({ name: 'time_close', type: 'int', qual: 'series',
    read: (rt, pos) => rt.bars[pos].t + rt.host.intervalMs });
  defineBuiltinVar({ name: 'bar_index', type: 'int', qual: 'series', read: (rt, pos) => rt.host.barIndexBase + pos });
  defineBuiltinVar({ name: 'last_bar_index', type: 'int', qual: 'series',
    read: (rt) => rt.host.barIndexBase + rt.bars.length - 1 });
  defineBuiltinVar({ name: 'timeframe.period', type: 'string', qual: 'simple', read: (rt) => rt.host.timeframe });
  defineBuiltinVar({ name: 'syminfo.ticker', type: 'string', qual: 'simple', read: (rt) => rt.host.ticker });
  defineBuiltinVar({ name: 'syminfo.mintick', type: 'float', qual: 'simple', read: (rt) => rt.host.mintick });
  defineBuiltinVar({ name: 'barstate.isfirst', type: 'bool', qual: 'series', read: (rt, pos) => pos === 0 });
  defineBuiltinVar({ name: 'barstate.islast', type: 'bool', qual: 'series',
    read: (rt, pos) => pos === rt.bars.length - 1 });
  defineBuiltinVar({ name: 'barstate.isconfirmed', type: 'bool', qual: 'series', read: () => true });

  // --- Named constants ------------------------------------------------------------------------------------------

  var COLORS = { aqua: '#00BCD4', black: '#363A45', blue: '#2962FF', fuchsia: '#E040FB', gray: '#787B86',
    green: '#4CAF50', lime: '#00E676', maroon: '#880E4F', navy: '#311B92', olive: '#808000', orange: '#FF9800',
    purple: '#9C27B0', red: '#F23645', silver: '#B2B5BE', teal: '#089981', white: '#FFFFFF', yellow: '#FDD835' };
  for (var c in COLORS) defineNamedConstant('color.' + c, colorFromText(COLORS[c]));
  var NAMES = {
    'plot.style_': ['line', 'linebr', 'stepline', 'histogram', 'columns', 'circles', 'cross', 'area'],
    'shape.': ['xcross', 'cross', 'triangleup', 'triangledown', 'flag', 'circle', 'arrowup', 'arrowdown', 'labelup',
      'labeldown', 'square', 'diamond'],
    'location.': ['abovebar', 'belowbar', 'top', 'bottom', 'absolute'],
    'size.': ['auto', 'tiny', 'small', 'normal', 'large', 'huge'],
    'hline.style_': ['solid', 'dotted', 'dashed'],
    'display.': ['all', 'none'],
    'format.': ['price', 'volume', 'percent', 'mintick', 'inherit'],
  };
  for (var prefix in NAMES) NAMES[prefix].forEach((n) => defineNamedConstant(prefix + n, n));
  defineNamedConstant('math.pi', Math.PI);
  defineNamedConstant('math.e', Math.E);
  defineNamedConstant('math.phi', (1 + Math.sqrt(5)) / 2);
  defineNamedConstant('math.rphi', (Math.sqrt(5) - 1) / 2);

  // --- Math -----------------------------------------------------------------------------------------------------

  var unary = (name, returns, f) => defineBuiltin(name, () => ({ params: [req('number')], returns: returns,
    fn: (rt, a) => {
      var x = num(a[0]);
      return x === null ? null : finiteOrNa(f(x));
    } }));
  ['abs', 'sign', 'sqrt', 'exp', 'log', 'log10', 'sin', 'cos', 'tan', 'asin', 'acos', 'atan'].forEach((f) =>
    unary('math.' + f, 'float', Math[f]));
  unary('math.ceil', 'int', Math.ceil);
  unary('math.floor', 'int', Math.floor);
  unary('math.todegrees', 'float', (x) => x * 180 / Math.PI);
  unary('math.toradians', 'float', (x) => x * Math.PI / 180);

  // Math.round rounds halves up: 2.5 gives 3, -2.5 gives -2.
  defineBuiltin('math.round', () => ({ params: [req('number'), opt('precision')], returns: 'float', fn: (rt, a) => {
    var x = num(a[0]);
    if (x === null) return null;
    var p = num(a[1]);
    if (p === null) return finiteOrNa(Math.round(x));
    var scale = Math.pow(10, Math.trunc(p));
    return finiteOrNa(Math.round(x * scale) / scale);
  } }));

  defineBuiltin('math.pow', () => ({ params: [req('base'), req('exponent')], returns: 'float', fn: (rt, a) => {
    var x = num(a[0]);
    var y = num(a[1]);
    return x === null || y === null ? null : finiteOrNa(Math.pow(x, y));
  } }));

  var variadic = (name, reduce) => defineBuiltin(name, () => ({ params: [req('number0'), opt('number1')],
    returns: 'float', variadic: true, fn: (rt, a) => {
      var acc = num(a[0]);
      if (acc === null) return null;
      for (var i = 1; i < a.length; i++) {
        var x = num(a[i]);
        if (x === null) return null;
        acc = reduce(acc, x);
      }
      return name === 'math.avg' ? acc / a.length : acc;
    } }));
  variadic('math.max', (m, x) => (x > m ? x : m));
  variadic('math.min', (m, x) => (x < m ? x : m));
  variadic('math.avg', (s, x) => s + x);

  var runningSum = () => new RunningWindow(true);
  defineBuiltin('math.sum', () => ({ params: [req('source'), req('length')], returns: 'float', stateful: true,
    fn: (rt, a) => {
      var w = rt.state(runningSum);
      var n = lengthArg(rt, 'math.sum', 'length', a[1], 1);
      if (n === null) {
        w.buf.push(num(a[0]), rt.bar);
        return null;
      }
      return w.step(num(a[0]), n, rt.bar);
    } }));

  defineBuiltin('math.round_to_mintick', () => ({ params: [req('number')], returns: 'float', fn: (rt, a) => {
    var x = num(a[0]);
    var s = rt.host.mintick;
    if (x === null || !(s > 0)) return null;
    return finiteOrNa(Math.round(x / s) * s);
  } }));

  defineBuiltin('math.random', () => ({ params: [opt('min', 0), opt('max', 1), opt('seed')], returns: 'float',
    stateful: true, fn: (rt, a) => {
      var min = num(a[0]);
      var max = num(a[1]);
      if (min === null || max === null) return null;
      var seed = num(a[2]);
      var u;
      if (seed === null) {
        u = rt.random();
      } else {
        var site = rt.state(seededSite);
        if (!site.seeded) {
          site.seed = seed >>> 0;
          site.seeded = true;
        }
        u = runRandomNext(site);
      }
      return min + u * (max - min);
    } }));

  // --- Colour ---------------------------------------------------------------------------------------------------

  defineBuiltin('color.new', () => ({ params: [req('color'), req('transp')], returns: 'color',
    fn: (rt, a) => colorNew(a[0], a[1]) }));
  defineBuiltin('color.rgb', () => ({ params: [req('red'), req('green'), req('blue'), opt('transp', 0)],
    returns: 'color', fn: (rt, a) => colorRgb(a[0], a[1], a[2], a[3]) }));
  ['r', 'g', 'b', 't'].forEach((part) => defineBuiltin('color.' + part, () => ({ params: [req('color')],
    returns: 'float', fn: (rt, a) => (a[0] instanceof PineColor ? a[0][part] : null) })));
  defineBuiltin('color.from_gradient', () => ({ returns: 'color',
    params: [req('value'), req('bottom_value'), req('top_value'), req('bottom_color'), req('top_color')],
    fn: (rt, a) => {
      var v = num(a[0]);
      var lo = num(a[1]);
      var hi = num(a[2]);
      var from = a[3];
      var to = a[4];
      if (v === null || lo === null || hi === null || !(from instanceof PineColor) || !(to instanceof PineColor)) {
        return null;
      }
      var k = hi === lo ? 0 : clamp((v - lo) / (hi - lo), 0, 1);
      var mix = (x, y) => x + (y - x) * k;
      return new PineColor(mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.t, to.t));
    } }));

  // --- Conversions and na ---------------------------------------------------------------------------------------

  defineBuiltin('nz', () => ({ params: [req('source'), opt('replacement', 0)], returns: 'any',
    fn: (rt, a) => (isNa(a[0]) ? a[1] : a[0]) }));
  defineBuiltin('na', () => ({ params: [req('x')], returns: 'bool', fn: (rt, a) => isNa(a[0]) }));
  var lastCell = () => new StepCell(null);
  defineBuiltin('fixnan', () => ({ params: [req('source')], returns: 'float', stateful: true, fn: (rt, a) => {
    var cell = rt.state(lastCell);
    var prev = cell.advance(rt.bar);
    var x = num(a[0]);
    cell.cur = x === null ? prev : x;
    return cell.cur;
  } }));
  defineBuiltin('int', () => ({ params: [req('x')], returns: 'int', fn: (rt, a) => {
    var x = num(a[0]);
    return x === null ? null : Math.trunc(x);
  } }));
  defineBuiltin('float', () => ({ params: [req('x')], returns: 'float', fn: (rt, a) => num(a[0]) }));
  defineBuiltin('bool', () => ({ params: [req('x')], returns: 'bool', fn: (rt, a) => truth(a[0]) }));

  // --- Text -----------------------------------------------------------------------------------------------------

  defineBuiltin('str.tostring', () => ({ params: [req('value'), opt('format')], returns: 'string',
    fn: (rt, a) => valueText(rt, a[0], typeof a[1] === 'string' ? a[1] : null) }));
  defineBuiltin('str.format', () => ({ params: [req('formatString'), opt('arg0')], returns: 'string', variadic: true,
    fn: (rt, a) => (typeof a[0] === 'string' ? formatText(rt, a[0], a.slice(1)) : null) }));
  defineBuiltin('str.length', () => ({ params: [req('string')], returns: 'int',
    fn: (rt, a) => (typeof a[0] === 'string' ? a[0].length : null) }));
  defineBuiltin('str.contains', () => ({ params: [req('source'), req('str')], returns: 'bool',
    fn: (rt, a) => typeof a[0] === 'string' && typeof a[1] === 'string' && a[0].includes(a[1]) }));
})();
