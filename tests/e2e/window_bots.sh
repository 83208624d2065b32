#!/usr/bin/env bash
# The shipped window program under Xvfb, driven as a user would: typed keys from the X server (xdotool), controls found
# by their accessible names (AT-SPI): sign in against the maker's service fake, create the vault, open Signal bots,
# press the futures bot form's Start. The store's record of running bots must then name the futures bot; the screenshot
# of the window stays in the artefact directory. The program runs in its shipped configuration.
#   window_bots.sh <velmora> <velmora-fake-maker> <velmora-fake-prices> <artefact dir>
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_session.sh
source "$here/window_session.sh" "$@"

if [ "${5:-}" = --inner ]; then
  start_window
  sign_in_and_create_vault
  # "Signal bots" in the sidebar, then the futures bot form's Start button, the last on the page, below the view.
  press link "Signal bots"
  ax wait heading "Signal bots"
  import -window root "$out/before-start.png" 2>/dev/null
  ax click "push button" Start --last --anywhere
  running=""
  for _ in $(seq 30); do
    sleep 1
    running=$(sqlite3 "$XDG_DATA_HOME"/*/velm.db "SELECT value FROM meta WHERE key='running_kinds'" 2>/dev/null)
    case "$running" in *futures*) break ;; esac
  done
  import -window root "$out/window.png" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  case "$running" in *futures*) exit 0 ;; esac
  echo "the futures bot did not start (running kinds: '$running')"
  cat "$out/velmora.log"
  exit 1
fi

run_under_xvfb
