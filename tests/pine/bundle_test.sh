#!/usr/bin/env bash
# scripts/pine-bundle: the same sources give the same bytes, the only global is PineHost, and sources that are
# not plain ASCII or that name eval or the Function constructor stop the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bundle="$root/scripts/pine-bundle"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

a=$(node "$bundle" | sha256sum)
b=$(node "$bundle" | sha256sum)
[ "$a" = "$b" ] || { echo "two runs differ"; exit 1; }

node "$bundle" --js "$tmp/engine.js"
node -e '
const vm = require("vm");
const sandbox = vm.createContext({});
const before = new Set(Object.getOwnPropertyNames(vm.runInContext("globalThis", sandbox)));
vm.runInContext(require("fs").readFileSync(process.argv[1], "latin1"), sandbox);
const added = Object.getOwnPropertyNames(vm.runInContext("globalThis", sandbox)).filter((n) => !before.has(n));
if (added.join() !== "PineHost") { console.error("globals added: " + added.join()); process.exit(1); }
for (const f of ["compile", "run", "outputs"])
  if (typeof sandbox.PineHost[f] !== "function") { console.error("PineHost." + f + " is missing"); process.exit(1); }
' "$tmp/engine.js"

refused() {
  mkdir -p "$tmp/src"
  rm -f "$tmp/src"/*
  printf 'var PineHost = {};\n' >"$tmp/src/00.js"
  printf '%b' "$1" >"$tmp/src/10.js"
  if node "$bundle" --src "$tmp/src" >/dev/null 2>"$tmp/err"; then echo "accepted: $1"; exit 1; fi
  grep -q "$2" "$tmp/err" || { echo "unexpected message for $1:"; cat "$tmp/err"; exit 1; }
}
refused 'var s = "\xc3\xa9";\n' 'not plain ASCII'
refused 'var f = new Function("return 1");\n' '`Function` is not allowed'
refused 'var r = eval("1");\n' '`eval` is not allowed'
echo "pine-bundle checks passed"
