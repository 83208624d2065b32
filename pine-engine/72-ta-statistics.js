// Statistics, volatility and trend of the `ta` namespace, and the four whole-run series read as variables.

(function () {
  var keeping = () => new ValueBuffer(false);
  var skipping = () => new ValueBuffer(true);
  var src = toNumber;

  // Pushes the source into the site's na-skipping buffer and answers the length, or null when it is na.
  function windowed(rt, name, a) {
    var buf = rt.state(skipping);
    buf.push(src(a[0]), rt.bar);
    var n = lengthArg(rt, name, 'length', a[1], 1);
    return n === null ? null : { buf: buf, n: n };
  }

  // --- Statistics ---------------------------------------------------------------------------------------------

  [['ta.stdev', true], ['ta.variance', false]].forEach(([name, root]) => {
    taStateful(name, () => [taReq('source'), taReq('length'), { name: 'biased', def: true }], (rt, a) => {
      var w = windowed(rt, name, a);
      if (w === null) return null;
      var d = windowDeviation(w.buf, w.n, truth(a[2]));
      return d === null || !root ? d : Math.sqrt(d);
    });
  });

  taStateful('ta.dev', () => [taReq('source'), taReq('length')], (rt, a) => {
    var w = windowed(rt, 'ta.dev', a);
    var mean = w === null ? null : windowMean(w.buf, w.n);
    if (mean === null) return null;
    var sum = 0;
    for (var k = 0; k < w.n; k++) sum += Math.abs(w.buf.get(k) - mean);
    return sum / w.n;
  });

  taStateful('ta.median', () => [taReq('source'), taReq('length')], (rt, a) => {
    var w = windowed(rt, 'ta.median', a);
    if (w === null || !w.buf.has(w.n)) return null;
    var sorted = w.buf.vals.slice(w.buf.vals.length - w.n).sort((x, y) => x - y);
    var mid = w.n >> 1;
    return w.n % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  });

  taStateful('ta.cog', () => [taReq('source'), taReq('length')], (rt, a) => {
    var w = windowed(rt, 'ta.cog', a);
    if (w === null || !w.buf.has(w.n)) return null;
    var num = 0;
    var sum = 0;
    for (var k = 0; k < w.n; k++) {
      var v = w.buf.get(k);
      num += v * (k + 1);
      sum += v;
    }
    return taDiv(-num, sum);
  });

  // (length) and (source, length) orders; the source defaults to the bar's high or low.
  var extremeSigs = { sigs: [['source', 'length'], ['length']] };
  [['ta.highest', 'high', true, false], ['ta.lowest', 'low', false, false], ['ta.highestbars', 'high', true, true],
    ['ta.lowestbars', 'low', false, true]].forEach(([name, side, greatest, bars]) => {
    taStateful(name, () => [{ name: 'source', src: side }, taReq('length')], (rt, a) => {
      var w = windowed(rt, name, a);
      if (w === null) return null;
      var v = windowExtreme(w.buf, w.n, greatest);
      if (!bars || v === null) return v;
      return w.buf.barAt(taExtremeAt) - rt.bar;
    }, Object.assign({ returns: bars ? 'int' : 'float' }, extremeSigs));
  });

  taStateful('ta.range', () => [taReq('source'), taReq('length')], (rt, a) => {
    var w = windowed(rt, 'ta.range', a);
    if (w === null) return null;
    return taSub(windowExtreme(w.buf, w.n, true), windowExtreme(w.buf, w.n, false));
  });

  taStateful('ta.percentrank', () => [taReq('source'), taReq('length')], (rt, a) => {
    var buf = rt.state(keeping);
    var x = src(a[0]);
    buf.push(x, rt.bar);
    var n = lengthArg(rt, 'ta.percentrank', 'length', a[1], 1);
    if (x === null || n === null || !buf.hasRaw(n + 1)) return null;
    var count = 0;
    for (var k = 1; k <= n; k++) {
      var v = buf.get(k);
      if (v !== null && v <= x) count++;
    }
    return count * 100 / n;
  });

  taStateful('ta.correlation', () => [taReq('source1'), taReq('source2'), taReq('length')], (rt, a) => {
    var st = rt.state(() => ({ x: skipping(), y: skipping() }));
    var x = src(a[0]);
    var y = src(a[1]);
    var both = x !== null && y !== null;
    st.x.push(both ? x : null, rt.bar);
    st.y.push(both ? y : null, rt.bar);
    var n = lengthArg(rt, 'ta.correlation', 'length', a[2], 1);
    if (n === null) return null;
    var mx = windowMean(st.x, n);
    var my = windowMean(st.y, n);
    if (mx === null || my === null) return null;
    var c = 0;
    var d = 0;
    var f = 0;
    for (var k = 0; k < n; k++) {
      var dx = st.x.get(k) - mx;
      var dy = st.y.get(k) - my;
      c += dx * dy;
      d += dx * dx;
      f += dy * dy;
    }
    return taDiv(c, Math.sqrt(d * f));
  });

  // --- Volatility and bands -----------------------------------------------------------------------------------

  taStateful('ta.tr', () => [{ name: 'handle_na', def: false }], (rt, a) => trueRange(rt, rt.bar, truth(a[0])));

  taStateful('ta.atr', () => [taSimple('length')], (rt, a) => {
    var sm = rt.state(() => smoother(true));
    var n = lengthArg(rt, 'ta.atr', 'length', a[0], 1);
    return n === null ? null : sm(trueRange(rt, rt.bar, true), n, rt.bar);
  });

  var NA3 = () => [null, null, null];

  function bands(rt, name, a) {
    var w = windowed(rt, name, a);
    var mult = toNumber(a[2]);
    if (w === null || mult === null) return NA3();
    var basis = windowMean(w.buf, w.n);
    var dev = windowDeviation(w.buf, w.n, true);
    if (basis === null || dev === null) return NA3();
    dev = Math.sqrt(dev);
    return [basis, basis + mult * dev, basis - mult * dev];
  }
  var bandParams = () => [taReq('series'), taReq('length'), taReq('mult')];
  taStateful('ta.bb', bandParams, (rt, a) => bands(rt, 'ta.bb', a), { returns: 'tuple', tuple: 3 });
  taStateful('ta.bbw', bandParams, (rt, a) => {
    var b = bands(rt, 'ta.bbw', a);
    var q = b[1] === null || b[2] === null ? null : taDiv(b[1] - b[2], b[0]);
    return q === null ? null : q * 100;
  });

  function channel(rt, name, a) {
    var st = rt.state(() => ({ basis: smoother(false), range: smoother(false) }));
    var n = lengthArg(rt, name, 'length', a[1], 1);
    if (n === null) return NA3();
    var bar = rt.bars[rt.bar];
    var basis = st.basis(src(a[0]), n, rt.bar);
    var range = st.range(truth(a[3]) ? trueRange(rt, rt.bar, false) : bar.h - bar.l, n, rt.bar);
    var mult = toNumber(a[2]);
    if (basis === null || range === null || mult === null) return [basis, null, null];
    return [basis, basis + range * mult, basis - range * mult];
  }
  var channelParams = () => [taReq('series'), taSimple('length'), taReq('mult'), { name: 'useTrueRange', def: true }];
  taStateful('ta.kc', channelParams, (rt, a) => channel(rt, 'ta.kc', a), { returns: 'tuple', tuple: 3 });
  taStateful('ta.kcw', channelParams, (rt, a) => {
    var c = channel(rt, 'ta.kcw', a);
    return c[1] === null || c[2] === null ? null : taDiv(c[1] - c[2], c[0]);
  });

  // --- Trend --------------------------------------------------------------------------------------------------

  // Keeps the last value that was not na.
  function fixnan(cell, v, bar) {
    var prev = cell.advance(bar);
    cell.cur = v === null ? prev : v;
    return cell.cur;
  }

  taStateful('ta.dmi', () => [taSimple('diLength'), taSimple('adxSmoothing')], (rt, a) => {
    var st = rt.state(() => ({ h: keeping(), l: keeping(), tr: smoother(true), plus: smoother(true),
      minus: smoother(true), plusDi: new StepCell(null), minusDi: new StepCell(null), adx: smoother(true) }));
    var bar = rt.bars[rt.bar];
    st.h.push(bar.h, rt.bar);
    st.l.push(bar.l, rt.bar);
    var diLength = lengthArg(rt, 'ta.dmi', 'diLength', a[0], 1);
    var adxSmoothing = lengthArg(rt, 'ta.dmi', 'adxSmoothing', a[1], 1);
    if (diLength === null || adxSmoothing === null) return NA3();
    var up = taSub(st.h.get(0), st.h.get(1));
    var down = taSub(st.l.get(1), st.l.get(0));
    var plusDm = up === null ? null : up > down && up > 0 ? up : 0;
    var minusDm = down === null ? null : down > up && down > 0 ? down : 0;
    var trs = st.tr(trueRange(rt, rt.bar, false), diLength, rt.bar);
    var plus = st.plus(plusDm, diLength, rt.bar);
    var minus = st.minus(minusDm, diLength, rt.bar);
    var plusDi = fixnan(st.plusDi, plus === null ? null : taDiv(100 * plus, trs), rt.bar);
    var minusDi = fixnan(st.minusDi, minus === null ? null : taDiv(100 * minus, trs), rt.bar);
    var dx = null;
    if (plusDi !== null && minusDi !== null) {
      var sum = plusDi + minusDi;
      dx = Math.abs(plusDi - minusDi) / (sum === 0 ? 1 : sum);
    }
    var adx = st.adx(dx, adxSmoothing, rt.bar);
    return [plusDi, minusDi, adx === null ? null : 100 * adx];
  }, { returns: 'tuple', tuple: 3 });

  var SAR_NONE = { result: null, extreme: null, acc: null, below: null };

  taStateful('ta.sar', () => [taReq('start'), taReq('inc'), taReq('max')], (rt, a) => {
    var cell = rt.state(() => new StepCell(SAR_NONE));
    var start = toNumber(a[0]);
    var inc = toNumber(a[1]);
    var max = toNumber(a[2]);
    if (start === null || inc === null || max === null) return null;
    var p = rt.bar;
    var bars = rt.bars;
    var s = Object.assign({}, cell.advance(p));
    cell.cur = s;
    var newTrend = false;
    if (p === 1) {
      s.below = bars[1].c > bars[0].c;
      s.extreme = s.below ? bars[1].h : bars[1].l;
      s.result = s.below ? bars[0].l : bars[0].h;
      s.acc = start;
      newTrend = true;
    }
    if (s.result === null || s.extreme === null || s.acc === null || s.below === null) return null;
    var bar = bars[p];
    s.result = s.result + s.acc * (s.extreme - s.result);
    if (s.below && s.result > bar.l) {
      newTrend = true;
      s.below = false;
      s.result = Math.max(bar.h, s.extreme);
      s.extreme = bar.l;
      s.acc = start;
    } else if (!s.below && s.result < bar.h) {
      newTrend = true;
      s.below = true;
      s.result = Math.min(bar.l, s.extreme);
      s.extreme = bar.h;
      s.acc = start;
    }
    if (!newTrend) {
      if (s.below && bar.h > s.extreme) {
        s.extreme = bar.h;
        s.acc = Math.min(s.acc + inc, max);
      } else if (!s.below && bar.l < s.extreme) {
        s.extreme = bar.l;
        s.acc = Math.min(s.acc + inc, max);
      }
    }
    if (s.below) {
      s.result = Math.min(s.result, bars[p - 1].l);
      if (p > 1) s.result = Math.min(s.result, bars[p - 2].l);
    } else {
      s.result = Math.max(s.result, bars[p - 1].h);
      if (p > 1) s.result = Math.max(s.result, bars[p - 2].h);
    }
    return s.result;
  });

  var ST_NONE = { atr: null, lower: null, upper: null, st: null };

  taStateful('ta.supertrend', () => [taReq('factor'), taSimple('atrPeriod')], (rt, a) => {
    var st = rt.state(() => ({ atr: smoother(true), cell: new StepCell(ST_NONE) }));
    var factor = toNumber(a[0]);
    var period = lengthArg(rt, 'ta.supertrend', 'atrPeriod', a[1], 1);
    if (factor === null || period === null) return [null, null];
    var p = rt.bar;
    var bar = rt.bars[p];
    var atr = st.atr(trueRange(rt, p, true), period, p);
    var prev = st.cell.advance(p);
    var prevLower = prev.lower === null ? 0 : prev.lower;
    var prevUpper = prev.upper === null ? 0 : prev.upper;
    var prevClose = p > 0 ? rt.bars[p - 1].c : null;
    var hl2 = (bar.h + bar.l) / 2;
    var lower = atr === null ? null : hl2 - factor * atr;
    var upper = atr === null ? null : hl2 + factor * atr;
    var less = (x, y) => x !== null && y !== null && x < y;
    if (!(less(prevLower, lower) || less(prevClose, prevLower))) lower = prevLower;
    if (!(less(upper, prevUpper) || less(prevUpper, prevClose))) upper = prevUpper;
    var direction;
    if (prev.atr === null) direction = 1;
    else if (prev.st !== null && prev.st === prevUpper) direction = less(upper, bar.c) ? -1 : 1;
    else direction = less(bar.c, lower) ? 1 : -1;
    var line = direction === -1 ? lower : upper;
    st.cell.cur = { atr: atr, lower: lower, upper: upper, st: line };
    return atr === null ? [null, null] : [line, direction];
  }, { returns: 'tuple', tuple: 2 });

  var VWAP_NONE = { day: null, pv: 0, v: 0 };

  taStateful('ta.vwap', () => [taReq('source')], (rt, a) => {
    var cell = rt.state(() => new StepCell(VWAP_NONE));
    var prev = cell.advance(rt.bar);
    var bar = rt.bars[rt.bar];
    var day = utcDay(bar.t);
    var s = prev.day === day ? { day: day, pv: prev.pv, v: prev.v } : { day: day, pv: 0, v: 0 };
    var x = src(a[0]);
    if (x !== null) {
      s.pv += x * bar.v;
      s.v += bar.v;
    }
    cell.cur = s;
    return x === null || s.v === 0 ? null : s.pv / s.v;
  });

  // --- Whole-run series ---------------------------------------------------------------------------------------

  function wholeRun(name, compute) {
    defineBuiltinVar({ name: name, type: 'float', qual: 'series', read: (rt, pos) => rt.series(name, compute)[pos] });
  }

  wholeRun('ta.tr', (rt) => rt.bars.map((b, i) => (i === 0 ? null : trueRange(rt, i, false))));

  wholeRun('ta.obv', (rt) => {
    var total = 0;
    return rt.bars.map((b, i) => {
      if (i > 0) total += Math.sign(b.c - rt.bars[i - 1].c) * b.v;
      return total;
    });
  });

  wholeRun('ta.accdist', (rt) => {
    var total = 0;
    return rt.bars.map((b) => {
      var flat = (b.c === b.h && b.c === b.l) || b.h === b.l;
      total += flat ? 0 : ((2 * b.c - b.l - b.h) / (b.h - b.l)) * b.v;
      return total;
    });
  });

  wholeRun('ta.vwap', (rt) => {
    var day = null;
    var pv = 0;
    var v = 0;
    return rt.bars.map((b) => {
      var d = utcDay(b.t);
      if (d !== day) {
        day = d;
        pv = 0;
        v = 0;
      }
      pv += ((b.h + b.l + b.c) / 3) * b.v;
      v += b.v;
      return v === 0 ? null : pv / v;
    });
  });
})();
