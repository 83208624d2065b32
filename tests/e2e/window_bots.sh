#!/usr/bin/env bash
# The shipped window program under Xvfb, driven as a user would with keyboard and pointer events from the X
# server (xdotool): sign in against the maker's service fake, create the vault, open Signal bots, scroll to the
# futures bot's form and press Start. The store's record of running bots must then name the futures bot; the
# screenshot of the window stays in the artefact directory. The program runs in its shipped configuration.
#   window_bots.sh <velmora> <velmora-fake-maker> <velmora-fake-prices> <artefact dir>
set -u
velmora=$1
maker=$2
prices=$3
out=$(realpath -m "$4")  # the application ignores a relative XDG_DATA_HOME
here=$(cd "$(dirname "$0")" && pwd)

if [ "${5:-}" = --inner ]; then
  # A helper whose standard input stays open on a pipe until the test ends; its first line is its address.
  # (Not in a command substitution: the pipe's writer must stay open in this shell.)
  start_helper() {
    local name=$1; shift
    mkfifo "$out/$name.in"
    "$@" <"$out/$name.in" >"$out/$name.out" 2>>"$out/$name.log" &
    exec {fd}>"$out/$name.in"
    for _ in $(seq 50); do [ -s "$out/$name.out" ] && break; sleep 0.1; done
  }
  start_helper maker "$maker" --account anna@example.com:correct-horse:Anna
  start_helper prices "$prices"
  api=$(head -n1 "$out/maker.out")
  endpoints=$(head -n1 "$out/prices.out")
  VELMORA_API_BASE=$api VELMORA_TEST_ENDPOINTS=$endpoints "$velmora" >"$out/velmora.log" 2>&1 &
  pid=$!
  fail() { echo "$1"; import -window root "$out/window.png" 2>/dev/null; kill "$pid" 2>/dev/null; cat "$out/velmora.log"; exit 1; }
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name Velmora | head -n1) || fail "no window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"  # X, Y, WIDTH, HEIGHT
  click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1; }
  type_line() { xdotool type --window "$wid" --delay 100 "$1"; }
  shot() { import -window root "$out/$1.png" 2>/dev/null; }
  # The start gate paints; its e-mail field sits in the upper middle of the window.
  sleep 6
  xdotool windowfocus --sync "$wid" 2>/dev/null
  click $((WIDTH / 2)) 243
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
  # "Signal bots" in the expanded sidebar, then the end of the page, where the form's Start button sits.
  click 80 262
  sleep 8
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  xdotool click --repeat 60 --delay 20 5
  sleep 1
  import -window root "$out/before-start.png" 2>/dev/null
  click 537 $((HEIGHT - 62))
  running=""
  for _ in $(seq 30); do
    sleep 1
    running=$(sqlite3 "$XDG_DATA_HOME"/*/velm.db "SELECT value FROM meta WHERE key='running_kinds'" 2>/dev/null)
    case "$running" in *futures*) break ;; esac
  done
  sleep 1
  import -window root "$out/window.png" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  case "$running" in *futures*) exit 0 ;; esac
  echo "the futures bot did not start (running kinds: '$running')"
  cat "$out/velmora.log"
  exit 1
fi

for tool in xvfb-run xauth dbus-run-session gnome-keyring-daemon import xdotool sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
rm -rf "$out"
mkdir -p "$out/data"
export NO_AT_BRIDGE=1
XDG_DATA_HOME="$out/data" "$here/../with-keyring" \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$velmora" "$maker" "$prices" "$out" --inner 2>"$out/session.log" || exit 1
echo "screenshot: $out/window.png"
