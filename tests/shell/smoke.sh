#!/usr/bin/env bash
# Starts the real window program under Xvfb with the embedded test page.
#   smoke.sh <velmora> <artefact dir>
# 1. The page invokes commands through the bridge and receives events emitted from a worker thread; its results
#    and a screenshot land in the artefact directory.
# 2. A second launch on the same session bus is handed to the running copy and ends at once with status 0.
# 3. Without a session bus a second launch falls back on the instance lock: message, status 0.
set -u
velmora=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../prerequisites.sh
source "$here/../prerequisites.sh"

if [ "${3:-}" = --inner ]; then
  # Runs inside one bus session and one X display.
  lock="$XDG_DATA_HOME/com.ostrelquarven.velm/velm.lock"
  VELMORA_SHELL_TEST_OUT="$out" timeout 60 "$velmora" >"$out/page.log" 2>&1 || { echo "test page run failed"; cat "$out/page.log"; exit 1; }
  diff -u "$here/smoke-expected.json" "$out/result.json" || exit 1
  [ -s "$out/screenshot.png" ] || { echo "no screenshot"; exit 1; }

  "$velmora" >"$out/first.log" 2>&1 &
  first=$!
  # The lock file stays from the run above: wait until the first copy holds it.
  for _ in $(seq 100); do flock -n "$lock" true 2>/dev/null || break; sleep 0.1; done
  # ... and owns its name on the session bus, through which the second launch is handed over.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:com.ostrelquarven.velm 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
  done
  start=$(date +%s)
  timeout 20 "$velmora" >"$out/second.log" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  alive=0; kill -0 "$first" 2>/dev/null && alive=1
  kill "$first" 2>/dev/null; wait "$first" 2>/dev/null
  [ "$rc" = 0 ] || { echo "second launch ended with $rc"; cat "$out/second.log"; exit 1; }
  [ "$alive" = 1 ] || { echo "first copy did not survive the second launch"; cat "$out/first.log"; exit 1; }
  if grep -q "already running" "$out/second.log" || [ "$took" -ge 3 ]; then
    echo "second launch was not handed to the running copy"; cat "$out/second.log"; exit 1
  fi
  exit 0
fi

need Xvfb xauth mcookie dbus-run-session dbus-send timeout
rm -rf "$out"
mkdir -p "$out/home" "$out/home-nobus"
export NO_AT_BRIDGE=1
XDG_DATA_HOME="$out/home" dbus-run-session -- \
  "$here/../with-xvfb" "$0" "$velmora" "$out" --inner 2>"$out/session.log" || exit 1

# The second launch starts once the first holds the instance lock (its own start waits out a brief test flock).
XDG_DATA_HOME="$out/home-nobus" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$here/../with-xvfb" \
  bash -c '"$0" >/dev/null 2>&1 & first=$!
    for _ in $(seq 200); do [ -e "$1" ] && ! flock -n "$1" true 2>/dev/null && break; sleep 0.1; done
    timeout 20 "$0"; rc=$?; kill $first; wait $first; exit $rc' \
  "$velmora" "$out/home-nobus/com.ostrelquarven.velm/velm.lock" >"$out/nobus.log" 2>&1
rc=$?
[ "$rc" = 0 ] || { echo "second launch without a bus ended with $rc"; cat "$out/nobus.log"; exit 1; }
grep -q "^Velmora is already running on $out/home-nobus/com.ostrelquarven.velm\$" "$out/nobus.log" ||
  { echo "no already-running message"; cat "$out/nobus.log"; exit 1; }
echo "screenshot: $out/screenshot.png"
