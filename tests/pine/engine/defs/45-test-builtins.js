// Test definitions of a few built-ins with their real signatures, so that the checker's rules can be exercised
// before the real tables exist. Loaded beside the engine sources by the test harness and the test bundle only.
(function () {
  var req = (name) => ({ name: name, req: true });
  var simple = (name) => ({ name: name, req: true, simple: true });
  var star = (name, def) => ({ name: name, constant: true, def: def });
  ['open', 'high', 'low', 'close', 'volume', 'hl2', 'hlc3', 'ohlc4', 'hlcc4'].forEach((n) =>
    defineBuiltinVar({ name: n, type: 'float', qual: 'series' }));
  defineBuiltinVar({ name: 'time', type: 'int', qual: 'series' });
  defineBuiltinVar({ name: 'bar_index', type: 'int', qual: 'series' });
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
})();
