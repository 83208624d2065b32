// The moving averages, the event functions and the oscillators of the `ta` namespace.

(function () {
  var keeping = () => new ValueBuffer(false);
  var skipping = () => new ValueBuffer(true);
  var src = toNumber;

  // --- Moving averages ----------------------------------------------------------------------------------------

  // Each average is a step over its site's own state, given numbers or na.
  [['ta.sma', meanOf], ['ta.wma', weightedMeanOf]].forEach(([name, average]) => {
    var site = taDirect('num', ['num', 'num'], (rt, _site, _literal, node) => {
      var buf = new NumberWindow();
      return (x, length, bar) => {
        // A number on a new bar with room to spare, the case of nearly every bar, is pushed here.
        if (x !== null && bar !== buf.bar && buf.len < buf.vals.length) {
          buf.vals[buf.len++] = x;
          buf.bar = bar;
        } else {
          buf.push(x, bar);
        }
        var n = (length | 0) === length && length >= 1 ? length : siteLength(rt, node, name, length);
        return n === null || !(buf.len >= n) ? null : average(buf.vals, buf.len, n);
      };
    }, { fixed: (n, once, barCount) => fixedWindowText(n, average === weightedMeanOf, once, barCount),
      quiet: taLiteralLength });
    taNumberPair(name, () => [taReq('source'), taReq('length')], site);
  });

  [['ta.ema', false], ['ta.rma', true]].forEach(([name, rma]) => {
    // A whole-number literal length needs no test: the smoother itself is then the step.
    var site = taDirect('num', ['num', 'num'], (rt, _site, literal, node) => {
      var sm = smoother(rma);
      return literal !== null ? sm : (x, length, bar) => {
        var n = (length | 0) === length && length >= 1 ? length : siteLength(rt, node, name, length);
        return n === null ? null : sm(x, n, bar);
      };
    }, { quiet: taLiteralLength });
    taNumberPair(name, () => [taReq('source'), taSimple('length')], site);
  });

  taStateful('ta.vwma', () => [taReq('source'), taReq('length')], (rt, a) => {
    var st = rt.state(() => ({ pv: new RunningWindow(false), v: new RunningWindow(false) }));
    var n = lengthArg(rt, 'ta.vwma', 'length', a[1], 1);
    if (n === null) return null;
    var x = src(a[0]);
    var vol = rt.bars[rt.bar].v;
    var pv = st.pv.step(x === null ? null : x * vol, n, rt.bar);
    var v = st.v.step(x === null ? null : vol, n, rt.bar);
    return taDiv(pv, v);
  });

  taStateful('ta.hma', () => [taReq('source'), taReq('length')], (rt, a) => {
    var st = rt.state(() => ({ h: skipping(), raw: skipping() }));
    var x = src(a[0]);
    st.h.push(x, rt.bar);
    var n = lengthArg(rt, 'ta.hma', 'length', a[1], 2);
    if (n === null) return null;
    var half = weightedMean(st.h, Math.floor(n / 2));
    var whole = weightedMean(st.h, n);
    st.raw.push(half === null || whole === null || x === null ? null : 2 * half - whole, rt.bar);
    return weightedMean(st.raw, Math.floor(Math.sqrt(n)));
  });

  taStateful('ta.alma', () => [taReq('source'), taReq('length'), taReq('offset'), taReq('sigma'),
    { name: 'floor', def: false }], (rt, a) => {
    var buf = rt.state(keeping);
    buf.push(src(a[0]), rt.bar);
    var n = lengthArg(rt, 'ta.alma', 'length', a[1], 1);
    var offset = toNumber(a[2]);
    var sigma = toNumber(a[3]);
    if (n === null || offset === null || sigma === null || !buf.has(n)) return null;
    var m = offset * (n - 1);
    if (truth(a[4])) m = Math.floor(m);
    var s = n / sigma;
    var sum = 0;
    var norm = 0;
    for (var f = 0; f < n; f++) {
      var w = Math.exp(-((f - m) * (f - m)) / (2 * s * s));
      sum += buf.get(n - 1 - f) * w;
      norm += w;
    }
    return taDiv(sum, norm);
  });

  taStateful('ta.swma', () => [taReq('source')], (rt, a) => {
    var buf = rt.state(keeping);
    buf.push(src(a[0]), rt.bar);
    if (!buf.has(4)) return null;
    return buf.get(3) * 1 / 6 + buf.get(2) * 2 / 6 + buf.get(1) * 2 / 6 + buf.get(0) * 1 / 6;
  });

  taStateful('ta.linreg', () => [taReq('source'), taReq('length'), taReq('offset')], (rt, a) => {
    var buf = rt.state(keeping);
    buf.push(src(a[0]), rt.bar);
    var n = lengthArg(rt, 'ta.linreg', 'length', a[1], 1);
    var offset = toNumber(a[2]);
    if (n === null || offset === null || !buf.has(n)) return null;
    var sx = 0;
    var sy = 0;
    var sxy = 0;
    var sxx = 0;
    for (var k = 0; k < n; k++) {
      var x = n - 1 - k;
      var y = buf.get(k);
      sx += x;
      sy += y;
      sxy += x * y;
      sxx += x * x;
    }
    var d = n * sxx - sx * sx;
    if (d === 0) return null;
    var slope = (n * sxy - sx * sy) / d;
    var intercept = (sy - slope * sx) / n;
    return intercept + slope * (n - 1 - Math.trunc(offset));
  });

  // --- Events -------------------------------------------------------------------------------------------------

  taStateful('ta.cum', () => [taReq('source')], (rt, a) => {
    var cell = rt.state(() => new StepCell(0));
    var x = src(a[0]);
    cell.cur = cell.advance(rt.bar) + (x === null ? 0 : x);
    return cell.cur;
  });

  // Records both values, then answers whether they crossed since the previous bar's values in a direction asked for
  // (`upwards`, `downwards`). Only the last two values of each side are ever read, so they are all that is kept, na
  // before there were any; a second call on the same bar replaces that bar's values.
  var crossing = (upwards, downwards) => () => {
    var last = -1;
    var a0 = null;
    var b0 = null;
    var a1 = null;
    var b1 = null;
    return (a, b, bar) => {
      if (bar !== last) {
        if (last >= 0) {
          a1 = a0;
          b1 = b0;
        }
        last = bar;
      }
      a0 = a;
      b0 = b;
      if (a === null || b === null || a1 === null || b1 === null) return false;
      // A direction not asked for is not compared: comparing non-integer numbers takes the engine's slow path.
      if (upwards && a > b && a1 <= b1) return true;
      if (downwards && a < b && a1 >= b1) return true;
      return false;
    };
  };
  var pair = () => [taReq('source1'), taReq('source2')];
  var bool = { returns: 'bool' };
  [['ta.crossover', crossing(true, false)], ['ta.crossunder', crossing(false, true)],
    ['ta.cross', crossing(true, true)]].forEach(([name, step]) => {
    taNumberPair(name, pair, taDirect('bool', ['num', 'num'], step, { quiet: () => true }), bool);
  });

  [['ta.rising', true], ['ta.falling', false]].forEach(([name, up]) => {
    taStateful(name, () => [taReq('source'), taReq('length')], (rt, a) => {
      var buf = rt.state(skipping);
      buf.push(src(a[0]), rt.bar);
      var n = lengthArg(rt, name, 'length', a[1], 1);
      if (n === null || !buf.hasRaw(n + 1)) return false;
      var newest = buf.get(0);
      for (var k = 1; k <= n; k++) {
        var v = buf.get(k);
        if (!(up ? newest > v : newest < v)) return false;
      }
      return true;
    }, bool);
  });

  taStateful('ta.barssince', () => [taReq('condition')], (rt, a) => {
    var cell = rt.state(() => new StepCell(null));
    var prev = cell.advance(rt.bar);
    cell.cur = truth(a[0]) ? 0 : prev === null ? null : prev + 1;
    return cell.cur;
  }, { returns: 'int' });

  taStateful('ta.valuewhen', () => [taReq('condition'), taReq('source'), taReq('occurrence')], (rt, a) => {
    var st = rt.state(() => ({ vals: [], bar: -1, added: false }));
    var vals = st.vals;
    if (st.bar === rt.bar && st.added) vals.pop();
    st.bar = rt.bar;
    st.added = truth(a[0]);
    if (st.added) {
      vals.push(src(a[1]));
      if (vals.length > 10000) vals.splice(0, 5000);
    }
    var occurrence = lengthArg(rt, 'ta.valuewhen', 'occurrence', a[2], 0);
    if (occurrence === null) return null;
    var i = vals.length - 1 - occurrence;
    return i >= 0 ? vals[i] : null;
  });

  // A pivot is reported rightbars bars after its bar; an equal value on the older side disqualifies it.
  [['ta.pivothigh', 'high', true], ['ta.pivotlow', 'low', false]].forEach(([name, side, high]) => {
    taStateful(name, () => [{ name: 'source', src: side }, taReq('leftbars'), taReq('rightbars')], (rt, a) => {
      var buf = rt.state(keeping);
      buf.push(src(a[0]), rt.bar);
      var left = lengthArg(rt, name, 'leftbars', a[1], 0);
      var right = lengthArg(rt, name, 'rightbars', a[2], 0);
      if (left === null || right === null || !buf.hasRaw(left + right + 1)) return null;
      var c = buf.get(right);
      if (c === null) return null;
      for (var k = right + 1; k <= right + left; k++) {
        var older = buf.get(k);
        if (!(high ? older < c : older > c)) return null;
      }
      for (var j = 0; j < right; j++) {
        var newer = buf.get(j);
        if (!(high ? newer <= c : newer >= c)) return null;
      }
      return c;
    }, { sigs: [['source', 'leftbars', 'rightbars'], ['leftbars', 'rightbars']] });
  });

  // --- Oscillators --------------------------------------------------------------------------------------------

  // The source's two newest values are kept as the crossings keep theirs, and the gains and losses are split
  // without Math.max (NaN stays NaN, -0 becomes 0, as there): the step runs on every bar. The two Wilder smoothers
  // are smoother(true) written out, a call of each costing the engine about as much as its work: both always run
  // together on one bar and length, so they share the bar test and alpha.
  var rsi = taDirect('num', ['num', 'num'], (rt, _site, _literal, node) => {
    var last = -1;
    var x0 = null;
    var x1 = null;
    var smoothed = -1;
    var smoothing = 0;
    var alpha = 0;
    var beta = 1;
    var upBuf = new ValueBuffer(true);
    var upPrev = null;
    var u = null;
    var downBuf = new ValueBuffer(true);
    var downPrev = null;
    var d = null;
    return (x, length, bar) => {
      if (bar !== last) {
        if (last >= 0) x1 = x0;
        last = bar;
      }
      x0 = x;
      var n = (length | 0) === length && length >= 1 ? length : siteLength(rt, node, 'ta.rsi', length);
      if (n === null) return null;
      var gain = null;
      var loss = null;
      if (x !== null && x1 !== null) {
        var change = x - x1;
        if (change > 0) {
          gain = change;
          loss = 0;
        } else if (change < 0) {
          gain = 0;
          loss = -change;
        } else {
          gain = change === change ? 0 : change;
          loss = gain;
        }
      }
      if (bar > smoothed) {
        if (smoothed >= 0) {
          upPrev = u;
          downPrev = d;
        }
        smoothed = bar;
      }
      if (n !== smoothing) {
        smoothing = n;
        alpha = 1 / n;
        beta = 1 - alpha;
      }
      if (upPrev === null) {
        upBuf.push(gain, bar);
        u = gain === null ? null : windowMean(upBuf, n);
      } else {
        u = gain === null ? upPrev : alpha * gain + beta * upPrev;
      }
      if (downPrev === null) {
        downBuf.push(loss, bar);
        d = loss === null ? null : windowMean(downBuf, n);
      } else {
        d = loss === null ? downPrev : alpha * loss + beta * downPrev;
      }
      if (u === null || d === null) return null;
      // Falsy first: a number compared with 0 takes the engine's slow path, its truth does not.
      if (!d && d === 0) return 100;
      if (!u && u === 0) return 0;
      return 100 - 100 / (1 + u / d);
    };
  }, { quiet: taLiteralLength });
  taNumberPair('ta.rsi', () => [taReq('source'), taSimple('length')], rsi);

  var macdParams = () => [taReq('source'), taSimple('fastlen'), taSimple('slowlen'), taSimple('siglen')];
  taStateful('ta.macd', macdParams, (rt, a) => {
    var st = rt.state(() => ({ fast: smoother(false), slow: smoother(false), signal: smoother(false) }));
    var fast = lengthArg(rt, 'ta.macd', 'fastlen', a[1], 1);
    var slow = lengthArg(rt, 'ta.macd', 'slowlen', a[2], 1);
    var sig = lengthArg(rt, 'ta.macd', 'siglen', a[3], 1);
    if (fast === null || slow === null || sig === null) return [null, null, null];
    var x = src(a[0]);
    var macd = taSub(st.fast(x, fast, rt.bar), st.slow(x, slow, rt.bar));
    var signal = st.signal(macd, sig, rt.bar);
    return [macd, signal, taSub(macd, signal)];
  }, { returns: 'tuple', tuple: 3 });

  taStateful('ta.stoch', () => [taReq('source'), taReq('high'), taReq('low'), taReq('length')], (rt, a) => {
    var st = rt.state(() => ({ s: skipping(), h: skipping(), l: skipping() }));
    st.s.push(src(a[0]), rt.bar);
    st.h.push(src(a[1]), rt.bar);
    st.l.push(src(a[2]), rt.bar);
    var n = lengthArg(rt, 'ta.stoch', 'length', a[3], 1);
    if (n === null) return null;
    var hi = windowExtreme(st.h, n, true);
    var lo = windowExtreme(st.l, n, false);
    var x = st.s.get(0);
    if (hi === null || lo === null || x === null || hi - lo === 0) return null;
    return 100 * (x - lo) / (hi - lo);
  });

  taStateful('ta.tsi', () => [taReq('source'), taSimple('short_length'), taSimple('long_length')], (rt, a) => {
    var st = rt.state(() => ({ h: keeping(), longM: smoother(false), shortM: smoother(false),
      longA: smoother(false), shortA: smoother(false) }));
    st.h.push(src(a[0]), rt.bar);
    var shortLen = lengthArg(rt, 'ta.tsi', 'short_length', a[1], 1);
    var longLen = lengthArg(rt, 'ta.tsi', 'long_length', a[2], 1);
    if (shortLen === null || longLen === null) return null;
    var m = taSub(st.h.get(0), st.h.get(1));
    var smoothed = st.shortM(st.longM(m, longLen, rt.bar), shortLen, rt.bar);
    var absolute = st.shortA(st.longA(m === null ? null : Math.abs(m), longLen, rt.bar), shortLen, rt.bar);
    return taDiv(smoothed, absolute);
  });

  taStateful('ta.cci', () => [taReq('source'), taReq('length')], (rt, a) => {
    var buf = rt.state(skipping);
    buf.push(src(a[0]), rt.bar);
    var n = lengthArg(rt, 'ta.cci', 'length', a[1], 1);
    if (n === null) return null;
    var mean = windowMean(buf, n);
    if (mean === null) return null;
    var sum = 0;
    for (var k = 0; k < n; k++) sum += Math.abs(buf.get(k) - mean);
    var dev = sum / n;
    return dev === 0 ? null : (buf.get(0) - mean) / (0.015 * dev);
  });

  taStateful('ta.mfi', () => [taReq('series'), taReq('length')], (rt, a) => {
    var st = rt.state(() => ({ h: keeping(), upper: new RunningWindow(true), lower: new RunningWindow(true) }));
    var x = src(a[0]);
    st.h.push(x, rt.bar);
    var n = lengthArg(rt, 'ta.mfi', 'length', a[1], 1);
    if (n === null) return null;
    var change = taSub(st.h.get(0), st.h.get(1));
    var flow = x === null ? null : rt.bars[rt.bar].v * x;
    var up = flow === null || change === null ? flow : change > 0 ? flow : 0;
    var down = flow === null || change === null ? flow : change < 0 ? flow : 0;
    var upper = st.upper.step(up, n, rt.bar);
    var lower = st.lower.step(down, n, rt.bar);
    var ratio = taDiv(upper, lower);
    return ratio === null ? null : 100 - 100 / (1 + ratio);
  });

  taStateful('ta.wpr', () => [taReq('length')], (rt, a) => {
    var st = rt.state(() => ({ h: skipping(), l: skipping() }));
    var bar = rt.bars[rt.bar];
    st.h.push(bar.h, rt.bar);
    st.l.push(bar.l, rt.bar);
    var n = lengthArg(rt, 'ta.wpr', 'length', a[0], 1);
    if (n === null) return null;
    var hi = windowExtreme(st.h, n, true);
    var lo = windowExtreme(st.l, n, false);
    if (hi === null || lo === null || hi - lo === 0) return null;
    return 100 * (bar.c - hi) / (hi - lo);
  });

  // The value `length` pushes back, after pushing the source; undefined when the length is na.
  function pastValue(rt, name, a, min) {
    var buf = rt.state(keeping);
    buf.push(src(a[0]), rt.bar);
    var n = lengthArg(rt, name, 'length', a[1], min);
    return n === null ? undefined : buf.get(n);
  }

  taStateful('ta.mom', () => [taReq('source'), taReq('length')], (rt, a) => {
    var past = pastValue(rt, 'ta.mom', a, 1);
    return past === undefined ? null : taSub(src(a[0]), past);
  });

  taStateful('ta.change', () => [taReq('source'), { name: 'length', def: 1 }], (rt, a) => {
    if (typeof a[0] === 'boolean') {
      var buf = rt.state(keeping);
      var now = a[0] ? 1 : 0;
      buf.push(now, rt.bar);
      var n = lengthArg(rt, 'ta.change', 'length', a[1], 0);
      var before = buf.get(n === null ? 1 : n);
      return before !== null && before !== now;
    }
    var past = pastValue(rt, 'ta.change', a, 0);
    return past === undefined ? null : taSub(src(a[0]), past);
  }, { returns: 'any' });

  taStateful('ta.roc', () => [taReq('source'), taReq('length')], (rt, a) => {
    var past = pastValue(rt, 'ta.roc', a, 1);
    var x = src(a[0]);
    if (past === undefined || past === null || past === 0 || x === null) return null;
    return 100 * (x - past) / past;
  });
})();
