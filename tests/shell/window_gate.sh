#!/usr/bin/env bash
# Starts the shipped window program, with the built front end, under Xvfb in a private keyring session and a new
# data folder, and takes screenshots of the screen until the start gate has painted; the last one stays in the
# artefact directory. A centre of the screen that stays blank (too few colours) fails the test. The screen is
# larger than the window's first size: without a window manager a window that does not fit is not maximised.
#   window_gate.sh <velmora> <artefact dir>
set -u
velmora=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../prerequisites.sh
source "$here/../prerequisites.sh"

if [ "${3:-}" = --inner ]; then
  # Inside the X display and the keyring session.
  "$velmora" >"$out/velmora.log" 2>&1 &
  pid=$!
  # The sign-in form sits in the upper middle of the centred window: its text and edges give hundreds of
  # colours there, the empty background a few dozen.
  centre() { convert "$out/gate.png" -crop 400x300+760+200 -format '%k' info: 2>/dev/null || echo 0; }
  colours=0
  for _ in $(seq 60); do
    sleep 1
    kill -0 "$pid" 2>/dev/null || { echo "velmora ended early"; cat "$out/velmora.log"; exit 1; }
    import -window root "$out/gate.png" 2>>"$out/import.log" || continue
    colours=$(centre)
    [ "$colours" -gt 200 ] && break
  done
  # Let the entrance animation finish before the screenshot that is kept.
  sleep 2
  import -window root "$out/gate.png" 2>>"$out/import.log"
  colours=$(centre)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$colours" -gt 200 ] || { echo "the screen stayed blank ($colours colours in the centre)"; cat "$out/velmora.log"; exit 1; }
  exit 0
fi

need Xvfb xauth mcookie dbus-run-session gnome-keyring-daemon import convert
rm -rf "$out"
mkdir -p "$out/data"
export NO_AT_BRIDGE=1
XDG_DATA_HOME="$out/data" "$here/../with-keyring" \
  "$here/../with-xvfb" "$0" "$velmora" "$out" --inner 2>"$out/session.log" || exit 1
echo "screenshot: $out/gate.png"
