// Tokenizer: source text to tokens, with the layout of indentation turned into "nl", "indent" and "dedent".

// The two-character operators are these characters followed by "=", and "=>".
var ASSIGNING = ':+-*/%=!<>';
var ONE_CHAR_OPS = '+-*/%<>=?:()[],.';
// A line indented deeper after one of these continues the statement instead of opening a block.
var CONTINUING = new Set(['+', '-', '*', '/', '%', '<', '>', '<=', '>=', '==', '!=', '=', ':=', '?', ':', ',', 'and',
  'or', 'not', '+=', '-=', '*=', '/=', '%=']);

// The classes of the ASCII characters, looked up where a test would be a call: a call costs the engine more than
// the test itself. Codes past the end of the text (NaN) and outside ASCII are of no class.
var DIGIT = 1;
var LETTER = 2;
var HEX = 4;
var BLANK = 8;
var WORD = LETTER | DIGIT;
var CHAR_CLASS = (function () {
  var classes = new Uint8Array(128);
  for (var c = 48; c <= 57; c++) classes[c] = DIGIT | HEX;
  for (var c = 65; c <= 90; c++) classes[c] = LETTER | (c <= 70 ? HEX : 0);
  for (var c = 97; c <= 122; c++) classes[c] = LETTER | (c <= 102 ? HEX : 0);
  classes[95] = LETTER;
  classes[32] = BLANK;
  classes[9] = BLANK;
  return classes;
})();

var SURROGATE = /[\ud800-\udfff]/;

// Text with every unpaired surrogate replaced by U+FFFD: such text reaches messages and input records, and a
// reply holding one could not be read back as JSON.
function wellFormed(text) {
  if (!SURROGATE.test(text)) return text;
  var out = '';
  for (var i = 0; i < text.length; i++) {
    var c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      var d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        out += text[i] + text[i + 1];
        i++;
        continue;
      }
    }
    out += c >= 0xd800 && c <= 0xdfff ? '\ufffd' : text[i];
  }
  return out;
}

function tokenize(src) {
  var n = src.length;
  var pos = 0;
  var line = 1;
  var lineStart = 0;
  var depth = 0;
  var atLineStart = true;
  var levels = [0];
  var version = null;
  var versionPos = null;
  var tokens = [];

  function push(kind, text, tokLine, col) {
    var tok = { kind: kind, text: text, line: tokLine, col: col };
    tokens.push(tok);
    return tok;
  }

  function layout(width, col) {
    var top = levels[levels.length - 1];
    if (width > top) {
      var last = tokens[tokens.length - 1];
      if (width % 4 !== 0 || ((last.kind === 'op' || last.kind === 'ident') && CONTINUING.has(last.text))) return;
      push('nl', '', line, col);
      levels.push(width);
      push('indent', '', line, col);
      return;
    }
    push('nl', '', line, col);
    while (width < levels[levels.length - 1]) {
      levels.pop();
      push('dedent', '', line, col);
    }
    if (width !== levels[levels.length - 1]) {
      raise('syntax', 'Indentation does not match any enclosing block', { line: line, col: col });
    }
  }

  function readVersion(start) {
    var p = start + 10;
    if (src.slice(start, p) !== '//@version') return;
    while (p < n && (CHAR_CLASS[src.charCodeAt(p)] & BLANK)) p++;
    if (src.charCodeAt(p) !== 61) return;
    p++;
    while (p < n && (CHAR_CLASS[src.charCodeAt(p)] & BLANK)) p++;
    var digits = p;
    while (p < n && (CHAR_CLASS[src.charCodeAt(p)] & DIGIT)) p++;
    if (p === digits) return;
    version = Number(src.slice(digits, p));
    versionPos = { line: line, col: start - lineStart + 1 };
  }

  while (pos < n) {
    var c = src.charCodeAt(pos);
    var col = pos - lineStart + 1;
    if (atLineStart) {
      atLineStart = false;
      var width = 0;
      var p = pos;
      for (; p < n; p++) {
        var b = src.charCodeAt(p);
        if (b === 32) width += 1;
        else if (b === 9) width += 4;
        else break;
      }
      var blank = p >= n || src.charCodeAt(p) === 10 || src.charCodeAt(p) === 13 ||
        (src.charCodeAt(p) === 47 && src.charCodeAt(p + 1) === 47);
      if (!blank && depth === 0 && tokens.length > 0) layout(width, p - lineStart + 1);
      pos = p;
      continue;
    }
    if (c === 10) {
      line++;
      pos++;
      lineStart = pos;
      atLineStart = true;
      continue;
    }
    if (c === 32 || c === 9 || c === 13) {
      pos++;
      continue;
    }
    if (c === 47 && src.charCodeAt(pos + 1) === 47) {
      if (version === null) readVersion(pos);
      pos = src.indexOf('\n', pos);
      if (pos < 0) pos = n;
      continue;
    }
    if ((CHAR_CLASS[c] & DIGIT) || (c === 46 && (CHAR_CLASS[src.charCodeAt(pos + 1)] & DIGIT))) {
      var start = pos;
      var isInt = true;
      while (pos < n && (CHAR_CLASS[src.charCodeAt(pos)] & DIGIT)) pos++;
      if (src.charCodeAt(pos) === 46 && !(CHAR_CLASS[src.charCodeAt(pos + 1)] & LETTER)) {
        isInt = false;
        pos++;
        while (pos < n && (CHAR_CLASS[src.charCodeAt(pos)] & DIGIT)) pos++;
      }
      var e = src.charCodeAt(pos);
      if (e === 101 || e === 69) {
        var s = src.charCodeAt(pos + 1);
        if ((CHAR_CLASS[s] & DIGIT) || ((s === 43 || s === 45) && (CHAR_CLASS[src.charCodeAt(pos + 2)] & DIGIT))) {
          isInt = false;
          pos += 2;
          while (pos < n && (CHAR_CLASS[src.charCodeAt(pos)] & DIGIT)) pos++;
        }
      }
      var text = src.slice(start, pos);
      var num = push('num', text, line, col);
      num.value = Number(text);
      num.isInt = isInt;
      continue;
    }
    if (CHAR_CLASS[c] & LETTER) {
      var wordStart = pos;
      while (pos < n && CHAR_CLASS[src.charCodeAt(pos)] & WORD) pos++;
      push('ident', src.slice(wordStart, pos), line, col);
      continue;
    }
    if (c === 34 || c === 39) {
      // The text between escapes is taken as runs.
      var out = '';
      pos++;
      var run = pos;
      for (;;) {
        var q = src.charCodeAt(pos);
        if (pos >= n || q === 10) raise('syntax', 'Unterminated string literal', { line: line, col: col });
        if (q === c) break;
        if (q === 92) {
          out += src.slice(run, pos);
          pos++;
          var esc = src.charCodeAt(pos);
          if (pos >= n || esc === 10) raise('syntax', 'Unterminated string literal', { line: line, col: col });
          out += esc === 110 ? '\n' : esc === 116 ? '\t' : esc === 114 ? '\r' : src[pos];
          run = pos + 1;
        }
        pos++;
      }
      out += src.slice(run, pos);
      pos++;
      push('str', wellFormed(out), line, col);
      continue;
    }
    if (c === 35) {
      var hexStart = pos + 1;
      pos = hexStart;
      while (pos < n && (CHAR_CLASS[src.charCodeAt(pos)] & HEX)) pos++;
      if (pos - hexStart !== 6 && pos - hexStart !== 8) {
        raise('syntax', 'Colour literals must be #RRGGBB or #RRGGBBAA', { line: line, col: col });
      }
      push('color', src.slice(hexStart - 1, pos).toUpperCase(), line, col);
      continue;
    }
    var next = src.charCodeAt(pos + 1);
    if ((next === 61 && ASSIGNING.indexOf(src[pos]) >= 0) || (c === 61 && next === 62)) {
      push('op', src.slice(pos, pos + 2), line, col);
      pos += 2;
      continue;
    }
    var one = src[pos];
    if (ONE_CHAR_OPS.indexOf(one) >= 0) {
      if (c === 40 || c === 91) depth++;
      else if ((c === 41 || c === 93) && depth > 0) depth--;
      push('op', one, line, col);
      pos++;
      continue;
    }
    raise('syntax', "Unexpected character '" + wellFormed(String.fromCodePoint(src.codePointAt(pos))) + "'",
      { line: line, col: col });
  }

  var endCol = n - lineStart + 1;
  push('nl', '', line, endCol);
  for (var i = 1; i < levels.length; i++) push('dedent', '', line, 1);
  push('eof', '', line, endCol);
  return { tokens: tokens, version: version, versionPos: versionPos };
}
