// Probes for the tests, loaded beside the engine sources by the test harness and the test bundle only.
(function () {
  var req = (name) => ({ name: name, req: true });
  // Probes for the evaluator's tests: each call site records the value it sees on every bar in a plot of its own;
  // probe.raise throws what an engine failure would.
  defineBuiltin('probe', () => ({ params: [req('value')], returns: 'any', fn: (rt, args) => {
    var id = rt.state((r) => r.addOutput({ kind: 'plot', title: 'probe', values: [] }));
    rt.output(id).values.push(args[0]);
    return args[0];
  } }));
  defineBuiltin('probe.raise', () => ({ params: [req('what')], returns: 'void', fn: (rt, args) => {
    if (args[0] === 'range') throw new RangeError('Maximum call stack size exceeded');
    if (args[0] === 'null') throw null;
    if (args[0] === 'fail') rt.fail('probe failed');
    throw new Error(String(args[0]));
  } }));
  defineBuiltin('probe.random', () => ({ params: [], returns: 'float', fn: (rt) => rt.random() }));
  // A whole-run series that counts how often it was built.
  defineBuiltin('probe.series', () => ({ params: [], returns: 'float', fn: (rt) => rt.series('builds', (r) => {
    r.seriesBuilds = (r.seriesBuilds || 0) + 1;
    return r.seriesBuilds;
  }) }));
  defineBuiltin('probe.host', () => ({ params: [req('name')], returns: 'any', fn: (rt, args) => rt.host[args[0]] }));
  defineBuiltin('probe.src', () => ({ params: [{ name: 'source', src: 'high' }], returns: 'float',
    fn: (rt, args) => args[0] }));
})();
