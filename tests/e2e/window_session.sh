# Shared steps of the window tests, sourced by them: the fakes on pipes, the shipped program under Xvfb, sign-in at
# the start gate and a new vault, and the outer run under a private keyring and Xvfb. The sourcing script sets here
# and passes its own arguments: <velmora> <velmora-fake-maker> <price fake> <artefact dir> [--inner].
set -u
# shellcheck source=../prerequisites.sh
source "$here/../prerequisites.sh"
velmora=$1
maker=$2
prices=$3
out=$(realpath -m "$4")  # the application ignores a relative XDG_DATA_HOME

# A helper whose standard input stays open on a pipe until the test ends; its first line is its address.
# (Not in a command substitution: the pipe's writer must stay open in this shell.)
start_helper() {
  local name=$1; shift
  mkfifo "$out/$name.in"
  "$@" <"$out/$name.in" >"$out/$name.out" 2>>"$out/$name.log" &
  exec {fd}>"$out/$name.in"
  for _ in $(seq 50); do [ -s "$out/$name.out" ] && break; sleep 0.1; done
}

fail() { echo "$1"; import -window root "$out/window.png" 2>/dev/null; kill "$pid" 2>/dev/null; cat "$out/velmora.log"; exit 1; }
click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1; }
type_line() { xdotool type --window "$wid" --delay 100 "$1"; }
shot() { import -window root "$out/$1.png" 2>/dev/null; }

# The maker's fake, the price fake (each argument one line on its standard input) and the program; sets pid, wid
# and the window's X, Y, WIDTH and HEIGHT.
start_window() {
  start_helper maker "$maker" --account anna@example.com:correct-horse:Anna
  start_helper prices "$prices"
  local line
  for line in "$@"; do echo "$line" >&"$fd"; done
  api=$(head -n1 "$out/maker.out")
  endpoints=$(head -n1 "$out/prices.out")
  VELMORA_API_BASE=$api VELMORA_TEST_ENDPOINTS=$endpoints "$velmora" >"$out/velmora.log" 2>&1 &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -n1) || fail "no window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"  # X, Y, WIDTH, HEIGHT
}

# From the start gate to the workspace: sign in, then create the vault a new data folder asks for.
sign_in_and_create_vault() {
  # The start gate paints; its e-mail field sits in the upper middle of the window.
  sleep 6
  xdotool windowfocus --sync "$wid" 2>/dev/null
  click $((WIDTH / 2)) 243
  # Let the focus land before the first key: under load the first letter was lost.
  sleep 2
  # "@" goes as its key symbol: Xvfb's keymap has no key that types it through xdotool's remapping.
  type_line anna; xdotool key at; type_line example.com; sleep 1; xdotool key Tab; sleep 1; type_line correct-horse
  sleep 3
  shot signin
  xdotool key Return
  sleep 8
  # A new data folder has no vault: the create form follows, its two fields under the lock icon.
  # The window takes typed keys slowly under Xvfb's software drawing: each line is let settle before the next
  # pointer event, which would otherwise overtake the queued keys.
  click $((WIDTH / 2)) 324; sleep 2; type_line vaultpw1
  sleep 8
  click $((WIDTH / 2)) 423; sleep 2; type_line vaultpw1
  sleep 8
  sleep 3
  shot vault
  xdotool key Return
  sleep 5
  shot workspace
}

# The outer run: the script again with --inner, under a private keyring and Xvfb; a missing tool skips or fails it
# (prerequisites.sh).
run_under_xvfb() {
  need xvfb-run xauth dbus-run-session gnome-keyring-daemon import xdotool sqlite3
  rm -rf "$out"
  mkdir -p "$out/data"
  export NO_AT_BRIDGE=1
  XDG_DATA_HOME="$out/data" "$here/../with-keyring" \
    "$here/../with-xvfb" "$0" "$velmora" "$maker" "$prices" "$out" --inner 2>"$out/session.log" ||
    exit 1
  echo "screenshot: $out/window.png"
}
