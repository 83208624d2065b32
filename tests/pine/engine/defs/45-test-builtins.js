// Test definitions of a few built-ins with their real signatures, so that the checker's rules can be exercised
// before the real tables exist. Loaded beside the engine sources by the test harness and the test bundle only.
(function () {
  var req = (name) => ({ name: name, req: true });
  var simple = (name) => ({ name: name, req: true, simple: true });
  var star = (name, def) => ({ name: name, constant: true, def: def });
  ['open', 'high', 'low', 'close', 'volume', 'hl2', 'hlc3', 'ohlc4', 'hlcc4'].forEach((n) =>
    defineBuiltinVar({ name: n, type: 'float', qual: 'series' }));
  defineBuiltinVar({ name: 'time', type: 'int', qual: 'series', read: (rt, pos) => rt.bars[pos].t });
  defineBuiltinVar({ name: 'bar_index', type: 'int', qual: 'series', read: (rt, pos) => rt.host.barIndexBase + pos });
  defineBuiltinVar({ name: 'timeframe.period', type: 'string', qual: 'simple' });
  defineNamedConstant('color.red', colorFromText('#F23645'));
  defineNamedConstant('color.blue', colorFromText('#2962FF'));
  defineBuiltin({ name: 'ta.sma', params: [req('source'), req('length')], returns: 'float', stateful: true });
  defineBuiltin({ name: 'ta.ema', params: [req('source'), simple('length')], returns: 'float', stateful: true });
  defineBuiltin({ name: 'ta.macd', params: [req('source'), simple('fastlen'), simple('slowlen'), simple('siglen')],
    returns: 'tuple', stateful: true, tuple: 3 });
  defineBuiltin({ name: 'ta.highest', params: [{ name: 'source', src: 'high' }, req('length')], returns: 'float',
    stateful: true, sigs: [['source', 'length'], ['length']] });
  defineBuiltin({ name: 'math.max', params: [req('value0'), req('value1'), { name: 'values' }], returns: 'float',
    variadic: true });
  defineBuiltin({ name: 'color.new', params: [req('color'), req('transp')], returns: 'color' });
  defineBuiltin({ name: 'color.rgb', params: [req('red'), req('green'), req('blue'), { name: 'transp', def: 0 }],
    returns: 'color' });
  defineBuiltin({ name: 'plot', returns: 'handle', output: true, unsupportedArgs: ['force_overlay'],
    ignored: ['trackprice', 'join', 'editable', 'format', 'precision'],
    params: [req('series'), star('title', ''), { name: 'color' }, star('linewidth'), star('style'), star('trackprice'),
      star('histbase'), star('offset'), star('join'), star('editable'), star('show_last'), star('display'),
      star('format'), star('precision')] });
  defineBuiltin({ name: 'alertcondition', returns: 'void', output: true,
    params: [req('condition'), star('title', ''), star('message', '')] });
  // Probes for the evaluator's tests: each call site records the value it sees on every bar in a plot of its own;
  // probe.raise throws what an engine failure would.
  defineBuiltin({ name: 'probe', params: [req('value')], returns: 'any', fn: (rt, args) => {
    var id = rt.state((r) => r.addOutput({ kind: 'plot', title: 'probe', values: [] }));
    rt.output(id).values.push(args[0]);
    return args[0];
  } });
  defineBuiltin({ name: 'probe.raise', params: [req('what')], returns: 'void', fn: (rt, args) => {
    if (args[0] === 'range') throw new RangeError('Maximum call stack size exceeded');
    if (args[0] === 'null') throw null;
    if (args[0] === 'fail') rt.fail('probe failed');
    throw new Error(String(args[0]));
  } });
  defineBuiltin({ name: 'probe.random', params: [], returns: 'float', fn: (rt) => rt.random() });
  // A whole-run series that counts how often it was built.
  defineBuiltin({ name: 'probe.series', params: [], returns: 'float', fn: (rt) => rt.series('builds', (r) => {
    r.seriesBuilds = (r.seriesBuilds || 0) + 1;
    return r.seriesBuilds;
  }) });
  defineBuiltin({ name: 'probe.host', params: [req('name')], returns: 'any', fn: (rt, args) => rt.host[args[0]] });
  defineBuiltin({ name: 'probe.src', params: [{ name: 'source', src: 'high' }], returns: 'float',
    fn: (rt, args) => args[0] });
})();
