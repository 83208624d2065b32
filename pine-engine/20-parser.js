// Parser: tokens to the syntax tree. Stops at the first error; nesting is bounded so that later tree walks stay
// well inside the engine's stack.

var MAX_NESTING = 120;
var RESERVED = new Set(['if', 'else', 'for', 'while', 'switch', 'var', 'varip', 'and', 'or', 'not', 'true', 'false',
  'na', 'break', 'continue', 'import', 'export']);
var QUALIFIERS = new Set(['const', 'simple', 'series', 'input']);
var BASIC_TYPES = new Set(['int', 'float', 'bool', 'string', 'color']);
var UNSUPPORTED_TYPES = {
  array: 'arrays',
  matrix: 'matrices',
  map: 'maps',
  line: 'drawing objects (line)',
  label: 'drawing objects (label)',
  box: 'drawing objects (box)',
  table: 'tables',
  linefill: 'drawing objects (linefill)',
  polyline: 'drawing objects (polyline)',
  chart: 'drawing objects (chart.point)',
};
var ASSIGN_OPS = new Set([':=', '+=', '-=', '*=', '/=', '%=']);
var PRECEDENCE = new Map([['or', 2], ['and', 3], ['==', 4], ['!=', 4], ['<', 5], ['>', 5], ['<=', 5], ['>=', 5],
  ['+', 6], ['-', 6], ['*', 7], ['/', 7], ['%', 7]]);
var COLLECTIONS = ['array', 'matrix', 'map'];

function describeToken(tok) {
  switch (tok.kind) {
    case 'nl': return 'end of line';
    case 'eof': return 'end of script';
    case 'indent': return 'an indented block';
    case 'dedent': return 'end of block';
    default: return "'" + tok.text + "'";
  }
}

function parse(src) {
  var lexed = tokenize(src);
  var tokens = lexed.tokens;
  var eof = tokens[tokens.length - 1];
  var pos = 0;
  var nesting = 0;
  var site = 0;

  function peek(k) {
    var i = pos + (k || 0);
    return i < tokens.length ? tokens[i] : eof;
  }
  function next() {
    var tok = peek();
    if (pos < tokens.length) pos++;
    return tok;
  }
  function isOp(tok, text) {
    return tok.kind === 'op' && tok.text === text;
  }
  function isWord(tok, text) {
    return tok.kind === 'ident' && (text === undefined || tok.text === text);
  }
  function expected(what) {
    var tok = peek();
    raise('syntax', 'Expected ' + what + ' but found ' + describeToken(tok), tok);
  }
  function expectOp(text) {
    if (!isOp(peek(), text)) expected("'" + text + "'");
    return next();
  }
  function expectWord(what) {
    if (!isWord(peek())) expected(what);
    return next();
  }
  function enter(tok) {
    if (++nesting > MAX_NESTING) raise('limit', 'Script is nested more than ' + MAX_NESTING + ' levels deep', tok);
  }
  function leave() {
    nesting--;
  }
  // The members' own object becomes the node: copying them costs the engine more than the node itself.
  function node(kind, at, members) {
    members.kind = kind;
    members.line = at.line;
    members.col = at.col;
    return members;
  }

  function program() {
    var body = [];
    for (;;) {
      while (peek().kind === 'nl') next();
      var tok = peek();
      if (tok.kind === 'eof') return body;
      if (tok.kind === 'indent' || tok.kind === 'dedent') raise('syntax', 'Unexpected indentation', tok);
      body.push(statement());
      terminator();
    }
  }

  function terminator() {
    var tok = peek();
    if (tok.kind === 'nl') {
      while (peek().kind === 'nl') next();
      return;
    }
    if (tok.kind === 'dedent' || tok.kind === 'eof') return;
    if (pos > 0 && tokens[pos - 1].kind === 'dedent') return;
    expected('end of line');
  }

  function block() {
    if (peek().kind !== 'nl') expected('end of line');
    while (peek().kind === 'nl') next();
    if (peek().kind !== 'indent') expected('an indented block');
    enter(next());
    var body = [];
    for (;;) {
      var tok = peek();
      if (tok.kind === 'dedent') {
        next();
        break;
      }
      if (tok.kind === 'eof') break;
      body.push(statement());
      terminator();
      while (peek().kind === 'nl') next();
    }
    leave();
    return body;
  }

  function tupleDeclAhead() {
    var i = 1;
    for (;;) {
      if (!isWord(peek(i))) return false;
      i++;
      if (isOp(peek(i), ',')) {
        i++;
        continue;
      }
      return isOp(peek(i), ']') && isOp(peek(i + 1), '=');
    }
  }

  function declarationStart() {
    var w = peek();
    var t1 = peek(1);
    if (RESERVED.has(w.text)) return false;
    if (QUALIFIERS.has(w.text) && isWord(t1)) return true;
    if (isWord(t1) && isOp(peek(2), '=')) return true;
    if (Object.hasOwn(UNSUPPORTED_TYPES, w.text) && isOp(t1, '<')) return true;
    return BASIC_TYPES.has(w.text) && isOp(t1, '[') && isOp(peek(2), ']');
  }

  // Scans the tokens themselves: a call's whole argument list passes through here.
  function funcDefAhead() {
    var startLine = peek().line;
    var d = 0;
    for (var i = pos + 1; i < tokens.length; i++) {
      var tok = tokens[i];
      if (tok.kind === 'eof' || tok.line !== startLine) return false;
      if (tok.kind !== 'op') continue;
      var t = tok.text;
      if (t === '(' || t === '[') d++;
      else if (t === ')' || t === ']') {
        d--;
        if (d === 0) {
          var after = peek(i + 1 - pos);
          return isOp(after, '=>') && after.line === startLine;
        }
      }
    }
    return false;
  }

  // An optional type with its leading qualifiers; none when the word is the declared name itself.
  function typeName() {
    while (QUALIFIERS.has(peek().text) && isWord(peek()) && isWord(peek(1))) next();
    var w = peek();
    var t1 = peek(1);
    if (!isWord(w) || !(isWord(t1) || isOp(t1, '<') || (isOp(t1, '[') && isOp(peek(2), ']')))) return null;
    if (Object.hasOwn(UNSUPPORTED_TYPES, w.text)) raiseUnsupported(w.text + ': ' + UNSUPPORTED_TYPES[w.text], w);
    if (!BASIC_TYPES.has(w.text)) raiseUnsupported('User-defined types (' + w.text + ')', w);
    if (isOp(t1, '[')) raiseUnsupported(w.text + '[]: arrays', w);
    next();
    return w.text;
  }

  function tupleDecl(at) {
    next();
    var names = [];
    for (;;) {
      names.push(expectWord('a name').text);
      if (!isOp(peek(), ',')) break;
      next();
    }
    expectOp(']');
    expectOp('=');
    return node('TupleDecl', at, { names: names, init: expression(0) });
  }

  function declaration(at, mode) {
    var type = typeName();
    if (isOp(peek(), '[') && type === null) {
      if (mode === 'var') raise('syntax', "Tuple declarations cannot use 'var'", at);
      return tupleDecl(at);
    }
    var name = expectWord('a variable name').text;
    expectOp('=');
    return node('VarDecl', at, { name: name, mode: mode, type: type, init: expression(0) });
  }

  function funcDef() {
    var at = next();
    next();
    var params = [];
    while (!isOp(peek(), ')')) {
      var start = peek();
      var type = typeName();
      var name = expectWord('a parameter name').text;
      var def = null;
      if (isOp(peek(), '=')) {
        next();
        def = expression(0);
      }
      params.push({ name: name, def: def, type: type, line: start.line, col: start.col });
      if (!isOp(peek(), ',')) break;
      next();
    }
    expectOp(')');
    expectOp('=>');
    return node('FuncDef', at, { name: at.text, params: params, body: arrowBody() });
  }

  // What follows "=>": a block on the next lines, or one expression as the whole body.
  function arrowBody() {
    return peek().kind === 'nl' ? block() : [expressionStatement()];
  }

  function statement() {
    var tok = peek();
    if (isOp(tok, '[') && tupleDeclAhead()) return tupleDecl(tok);
    if (!isWord(tok)) return expressionStatement();
    var w = tok.text;
    var t1 = peek(1);
    if (w === 'varip') raiseUnsupported('varip', tok);
    if (w === 'import' || w === 'export') raiseUnsupported(w, tok);
    if (w === 'method' && isWord(t1)) raiseUnsupported('Methods (method)', tok);
    if (w === 'type' && isWord(t1)) raiseUnsupported('User-defined types (type)', tok);
    if (w === 'var') {
      next();
      return declaration(tok, 'var');
    }
    if (w === 'break' || w === 'continue') {
      next();
      return node(w === 'break' ? 'Break' : 'Continue', tok, {});
    }
    if (declarationStart()) return declaration(tok, null);
    if (isOp(t1, '(') && funcDefAhead()) return funcDef();
    if (isOp(t1, '=')) {
      next();
      next();
      return node('VarDecl', tok, { name: w, mode: null, type: null, init: expression(0) });
    }
    if (t1.kind === 'op' && ASSIGN_OPS.has(t1.text)) {
      next();
      next();
      return node('Assign', tok, { name: w, op: t1.text, value: expression(0) });
    }
    return expressionStatement();
  }

  function expressionStatement() {
    var at = peek();
    return node('ExprStmt', at, { expr: expression(0) });
  }

  function precedence(tok) {
    if (tok.kind === 'op' || (tok.kind === 'ident' && (tok.text === 'and' || tok.text === 'or'))) {
      return PRECEDENCE.get(tok.text) || 0;
    }
    return 0;
  }

  function expression(level) {
    enter(peek());
    var left = primary();
    for (;;) {
      // A block closed at a dedent ends the expression: the next line is a statement of its own, even when it
      // begins with "[", "?" or an operator.
      if (tokens[pos - 1].kind === 'dedent') break;
      var tok = peek();
      if (isOp(tok, '[')) {
        next();
        var offset = expression(0);
        expectOp(']');
        left = node('Index', left, { target: left, offset: offset });
        continue;
      }
      if (isOp(tok, '?') && level <= 1) {
        next();
        var a = expression(1);
        expectOp(':');
        var b = expression(1);
        left = node('Ternary', left, { cond: left, a: a, b: b });
        continue;
      }
      var prec = precedence(tok);
      if (prec > level) {
        next();
        var right = expression(prec);
        left = node('Binary', tok, { op: tok.text, left: left, right: right });
        continue;
      }
      break;
    }
    leave();
    return left;
  }

  function primary() {
    var tok = peek();
    switch (tok.kind) {
      case 'num':
        next();
        return node('Num', tok, { value: tok.value, isInt: tok.isInt });
      case 'str':
        next();
        return node('Str', tok, { value: tok.text });
      case 'color':
        next();
        return node('Color', tok, { hex: tok.text });
      case 'op':
        if (tok.text === '(') {
          next();
          var inner = expression(0);
          expectOp(')');
          return inner;
        }
        if (tok.text === '-' || tok.text === '+') {
          next();
          return node('Unary', tok, { op: tok.text, operand: expression(8) });
        }
        if (tok.text === '[') {
          next();
          var items = [];
          while (!isOp(peek(), ']')) {
            items.push(expression(0));
            if (!isOp(peek(), ',')) break;
            next();
          }
          expectOp(']');
          return node('Tuple', tok, { items: items });
        }
        break;
      case 'ident':
        return word(tok);
    }
    expected('an expression');
  }

  function word(tok) {
    switch (tok.text) {
      case 'true':
      case 'false':
        next();
        return node('Bool', tok, { value: tok.text === 'true' });
      case 'not':
        next();
        return node('Unary', tok, { op: 'not', operand: expression(8) });
      case 'if':
        return ifExpr();
      case 'switch':
        return switchExpr();
      case 'for':
        return forExpr();
      case 'while':
        next();
        var cond = expression(0);
        return node('While', tok, { cond: cond, body: block() });
      case 'na':
        if (!isOp(peek(1), '(')) {
          next();
          return node('Na', tok, {});
        }
    }
    next();
    var name = tok.text;
    while (isOp(peek(), '.') && isWord(peek(1))) {
      next();
      name += '.' + next().text;
    }
    if (isOp(peek(), '<') && COLLECTIONS.some((c) => name === c || name.startsWith(c + '.'))) {
      raiseUnsupported(name + '<...> (collections)', tok);
    }
    if (isOp(peek(), '(')) return call(tok, name);
    return node('Ident', tok, { name: name });
  }

  function call(at, callee) {
    next();
    var args = [];
    var named = [];
    while (!isOp(peek(), ')')) {
      var tok = peek();
      if (isWord(tok) && isOp(peek(1), '=')) {
        next();
        next();
        named.push({ name: tok.text, value: expression(0), line: tok.line, col: tok.col });
      } else {
        if (named.length > 0) raise('syntax', 'Positional arguments cannot follow named arguments', tok);
        args.push(expression(0));
      }
      if (!isOp(peek(), ',')) break;
      next();
    }
    expectOp(')');
    return node('Call', at, { callee: callee, args: args, named: named, site: site++ });
  }

  function ifExpr() {
    var at = next();
    var cond = expression(0);
    var then = block();
    var otherwise = null;
    if (isWord(peek(), 'else')) {
      next();
      if (isWord(peek(), 'if')) {
        var nested = ifExpr();
        otherwise = [node('ExprStmt', nested, { expr: nested })];
      } else {
        otherwise = block();
      }
    }
    return node('If', at, { cond: cond, then: then, else: otherwise });
  }

  function switchExpr() {
    var at = next();
    var subject = peek().kind === 'nl' ? null : expression(0);
    if (peek().kind !== 'nl') expected('end of line');
    while (peek().kind === 'nl') next();
    if (peek().kind !== 'indent') expected('an indented list of cases');
    next();
    var cases = [];
    for (;;) {
      while (peek().kind === 'nl') next();
      var tok = peek();
      if (tok.kind === 'dedent') {
        next();
        break;
      }
      if (tok.kind === 'eof') break;
      var match = isOp(tok, '=>') ? null : expression(0);
      expectOp('=>');
      cases.push({ match: match, body: arrowBody(), line: tok.line, col: tok.col });
    }
    return node('Switch', at, { subject: subject, cases: cases });
  }

  function forExpr() {
    var at = next();
    if (isOp(peek(), '[') || isWord(peek(1), 'in')) raiseUnsupported('for...in loops (arrays)', at);
    var varName = expectWord('a loop variable').text;
    expectOp('=');
    var from = expression(0);
    if (!isWord(peek(), 'to')) expected("'to'");
    next();
    var to = expression(0);
    var step = null;
    if (isWord(peek(), 'by')) {
      next();
      step = expression(0);
    }
    return node('For', at, { varName: varName, from: from, to: to, step: step, body: block() });
  }

  var body = program();
  return { body: body, version: lexed.version, versionPos: lexed.versionPos };
}
