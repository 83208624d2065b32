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
type_line() { xdotool type --window "$wid" --delay 100 "$1"; }
shot() { import -window root "$out/$1.png" 2>/dev/null; }

# The window's controls by role and accessible name through AT-SPI (atspi.py), each waited for, at most a minute.
ax() { "$here/atspi.py" "$@" || fail "no control: atspi.py $*"; }
press() { ax click "$1" "$2"; }
# Types into a field and waits until the field holds the text. "@" goes as its key symbol: Xvfb's keymap has no
# key that types it through xdotool's remapping.
enter() {
  local role=$1 name=$2 text=$3 part first=1
  ax focus "$role" "$name"
  IFS=@ read -ra parts <<<"$text"
  for part in "${parts[@]}"; do
    [ "$first" = 1 ] || xdotool key --window "$wid" at
    first=0
    type_line "$part"
  done
  ax typed "$role" "$name" "$text"
}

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
  ax wait "push button" "Sign in"
  xdotool windowfocus --sync "$wid" 2>/dev/null
  enter entry "Email*" anna@example.com
  enter "password text" "Password*" correct-horse
  shot signin
  press "push button" "Sign in"
  # A new data folder has no vault: the create form follows.
  enter "password text" "Vault password*" vaultpw1
  enter "password text" "Confirm password*" vaultpw1
  shot vault
  press "push button" "Create vault"
  ax wait heading "Dashboard"
  shot workspace
}

# The outer run: the script again with --inner, under a private keyring and Xvfb; a missing tool skips or fails it
# (prerequisites.sh).
run_under_xvfb() {
  need Xvfb xauth mcookie dbus-run-session gnome-keyring-daemon import xdotool sqlite3 /usr/libexec/at-spi-bus-launcher
  /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || need gir1.2-atspi-2.0
  rm -rf "$out"
  mkdir -p "$out/data"
  # A runtime folder of its own: the accessibility bus keeps its socket there, and two window tests sharing one
  # would take each other's.
  run_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-window.XXXXXX")
  trap 'rm -rf "$run_dir"' EXIT
  XDG_RUNTIME_DIR="$run_dir" XDG_DATA_HOME="$out/data" "$here/../with-keyring" \
    "$here/../with-xvfb" "$0" "$velmora" "$maker" "$prices" "$out" --inner 2>"$out/session.log" ||
    exit 1
  echo "screenshot: $out/window.png"
}
