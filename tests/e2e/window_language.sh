#!/usr/bin/env bash
# The shipped window under Xvfb on a new data folder with a Turkish desktop (LANGUAGE, LANG): the page takes the
# desktop's language on its first start, so the start gate shows in Turkish and "tr" is the stored choice. The
# screenshot of the gate stays in the artefact directory.
# An English first start on its own data folder paints a different gate.
#   window_language.sh <velmora> <velmora-fake-maker> <velmora-fake-prices> <artefact dir>
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_session.sh
source "$here/window_session.sh" "$@"

# The page's stored language, from WebKit's local-storage database, as hexadecimal UTF-16LE ("tr" is 74007200).
stored_language() {
  local db
  for db in $(find "$XDG_DATA_HOME" -iname '*.localstorage' -type f 2>/dev/null); do
    sqlite3 "$db" "SELECT hex(value) FROM ItemTable WHERE key='velmora-lang'" 2>/dev/null
  done
}

# A screenshot once the window's area shows the gate (hundreds of colours, not a blank surface), let settle.
shot_painted() {
  for _ in $(seq 60); do
    sleep 1
    shot "$1"
    [ "$(convert "$out/$1.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -format '%k' info: 2>/dev/null || echo 0)" -gt 200 ] && break
  done
  sleep 3
  shot "$1"
}

if [ "${5:-}" = --inner ]; then
  export LANGUAGE=tr LANG=tr_TR.UTF-8
  unset LC_ALL LC_MESSAGES
  start_window
  shot_painted window
  # WebKit writes the page's storage out a little later.
  for _ in $(seq 30); do lang=$(stored_language); [ "$lang" = 74007200 ] && break; sleep 0.5; done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$lang" = 74007200 ] || fail "stored language (UTF-16LE hex) \"$lang\", not tr"
  # The same first start on an English desktop must paint other words: the Turkish texts were shown.
  rm -rf "$XDG_DATA_HOME"/*/webview
  LANGUAGE=en LANG=en_US.UTF-8 VELMORA_API_BASE=$api VELMORA_TEST_ENDPOINTS=$endpoints "$velmora" >>"$out/velmora.log" 2>&1 &
  pid=$!
  shot_painted english
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  crop="${WIDTH}x${HEIGHT}+${X}+${Y}"
  convert "$out/window.png" -crop "$crop" "$out/gate-tr.png"
  convert "$out/english.png" -crop "$crop" "$out/gate-en.png"
  differ=$(compare -metric AE "$out/gate-tr.png" "$out/gate-en.png" null: 2>&1)
  [ "${differ%.*}" -gt 2000 ] 2>/dev/null || fail "the Turkish gate looks like the English one ($differ pixels differ)"
  exit 0
fi

run_under_xvfb
