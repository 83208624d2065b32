// The output built-ins. Each call site makes its output record on its first call; output calls are global
// statements, so every site runs on every bar in source order.

// What plot and hline give: only fill consumes it.
class PlotHandle {
  constructor(kind, id) {
    this.kind = kind;
    this.id = id;
  }
}

// The site's record, made on its first call with one entry per bar for the kinds that plot values.
function outputSite(rt, kind, title, plotted) {
  var sites = rt.frame.sites;
  var rec = sites.get(rt.site);
  if (rec === undefined) {
    rec = { kind: kind, title: typeof title === 'string' ? title : '' };
    if (plotted) rec.values = new Array(rt.bars.length).fill(null);
    if (kind === 'alertcondition') rec.fired = [];
    rt.addOutput(rec);
    sites.set(rt.site, rec);
  }
  return rec;
}

// The record of an output site called directly by the compiled global code, made on the site's first call.
function directRecord(rt, site, node, kind, title, plotted) {
  rt.site = site;
  rt.node = node;
  return outputSite(rt, kind, title, plotted);
}

(function () {
  var plot = taDirect('any', ['num', 'any'], (rt, site, _literal, node) => {
    var rec = null;
    return (x, title, bar) => {
      if (rec === null) rec = directRecord(rt, site, node, 'plot', title, true);
      rec.values[bar] = x;
      if (rec.handle === undefined) rec.handle = new PlotHandle('plot', rec.id);
      return rec.handle;
    };
  });
  var alert = taDirect('na', ['bool', 'any'], (rt, site, _literal, node) => {
    var rec = null;
    return (fired, title, bar) => {
      // The record is made on the first call; on most bars there is nothing to record.
      if (rec === null) rec = directRecord(rt, site, node, 'alertcondition', title, false);
      if (fired) rec.fired.push(bar);
      return null;
    };
  }, { idleWhenFalse: true });
  var req = (name) => ({ name: name, req: true });
  var star = (name, def) => ({ name: name, constant: true, def: def === undefined ? null : def });
  var any = (name) => ({ name: name });
  var names = (list) => list.map((n) => (n.charAt(0) === '*' ? star(n.slice(1)) : any(n)));
  var IGNORED = ['trackprice', 'join', 'editable', 'format', 'precision', 'minheight', 'maxheight', 'fillgaps'];
  // `params()` makes the parameter list, on the built-in's first lookup.
  var output = (name, returns, params, fn, more) => defineBuiltin(name, () => {
    var list = params();
    return Object.assign({ returns: returns, output: true, params: list, fn: fn,
      ignored: IGNORED.filter((n) => list.some((p) => p.name === n)) }, more);
  });

  output('plot', 'handle', () => [req('series'), star('title', '')].concat(names(['color', '*linewidth', '*style',
    '*trackprice', '*histbase', '*offset', '*join', '*editable', '*show_last', '*display', '*format', '*precision'])),
  (rt, a) => plot.own(rt, rt.site, null, rt.node)(toNumber(a[0]), a[1], rt.bar),
  { unsupportedArgs: ['force_overlay'], direct: plot });

  // A shape plots 1 where its series is true, or the series itself when placed at absolute prices.
  var shape = (kind, middle) => output(kind, 'void', () => [req('series'), star('title', ''), star(middle),
    star('location', 'abovebar')].concat(names(['color', '*offset', '*text', 'textcolor', '*editable', '*size',
    '*show_last', '*display', '*format', '*precision'])), (rt, a) => {
    var rec = outputSite(rt, kind, a[1], true);
    if (rec.absolute === undefined) rec.absolute = a[3] === 'absolute';
    rec.values[rt.bar] = rec.absolute ? toNumber(a[0]) : truth(a[0]) ? 1 : null;
    return null;
  });
  shape('plotshape', 'style');
  shape('plotchar', 'char');

  output('plotarrow', 'void', () => [req('series'), star('title', '')].concat(names(['colorup', 'colordown', '*offset',
    '*minheight', '*maxheight', '*editable', '*show_last', '*display', '*format', '*precision'])), (rt, a) => {
    var x = toNumber(a[0]);
    outputSite(rt, 'plotarrow', a[1], true).values[rt.bar] = x === 0 ? null : x;
    return null;
  });

  output('hline', 'handle', () => [req('price'), star('title', '')].concat(names(['color', '*linestyle', '*linewidth',
    '*editable', '*display'])), (rt, a) => {
    var rec = outputSite(rt, 'hline', a[1], false);
    if (rec.handle === undefined) rec.handle = new PlotHandle('hline', rec.id);
    return rec.handle;
  });

  output('fill', 'void', () => [req('hline1'), req('hline2'), any('color'), star('title', '')].concat(
    names(['*editable', '*fillgaps', '*display'])), (rt, a) => {
    outputSite(rt, 'fill', a[3], false);
    if (!(a[0] instanceof PlotHandle) || !(a[1] instanceof PlotHandle)) {
      rt.fail('fill: both arguments must be plot() or hline() results');
    }
    if (a[0].kind !== a[1].kind) {
      rt.fail('fill: a plot and an hline cannot be filled together; use two plots or two hlines');
    }
    return null;
  }, { unsupportedArgs: ['top_value', 'bottom_value', 'top_color', 'bottom_color'] });

  ['bgcolor', 'barcolor'].forEach((kind) => output(kind, 'void', () => [req('color')].concat(
    names(['*offset', '*editable', '*show_last']), [star('title', ''), star('display')]), (rt, a) => {
    outputSite(rt, kind, a[4], false);
    return null;
  }));

  output('alertcondition', 'void', () => [req('condition'), star('title', ''), star('message', '')],
    (rt, a) => alert.own(rt, rt.site, null, rt.node)(truth(a[0]), a[1], rt.bar), { direct: alert });
})();
