#!/usr/bin/env bash
# The shipped window program under Xvfb, driven as a user would with keyboard and pointer events from the X
# server (xdotool): sign in against the maker's service fake, create the vault, open the new-bot chooser with "N",
# start with the proven DCA template and press "Create and start". The store must then hold one DCA bot that
# accepts new cycles; the screenshot of the window stays in the artefact directory. The program runs in its
# shipped configuration against the fake Binance.
#   window_strategy.sh <velmora> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_session.sh
source "$here/window_session.sh" "$@"

if [ "${5:-}" = --inner ]; then
  start_window "price futures BTCUSDT 100" "rules BTCUSDT 0.001 0.001 0.01 1000 5"
  sign_in_and_create_vault
  # "N" opens the new-bot chooser; the DCA card's first button starts from the proven template.
  # Window coordinates at its first size: the card's button just above the status bar, the header's "More" menu
  # and its second entry.
  START_X=637; START_Y=843; MORE_X=646; CREATE_Y=99
  xdotool key n
  sleep 8
  shot chooser
  click $START_X $START_Y
  sleep 10
  shot form
  # The page actions sit in the header's "More" menu at this width.
  click $MORE_X 23
  sleep 3
  shot menu
  click $((MORE_X - 100)) $CREATE_Y
  bots=""
  for _ in $(seq 30); do
    sleep 1
    bots=$(sqlite3 "$XDG_DATA_HOME"/*/velm.db "SELECT kind || '|' || run_state FROM strategy_bots" 2>/dev/null)
    case "$bots" in dca\|armed*|dca\|inCycle*) break ;; esac
  done
  sleep 3
  import -window root "$out/window.png" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  case "$bots" in dca\|armed*|dca\|inCycle*) exit 0 ;; esac
  echo "no started DCA bot (strategy bots: '$bots')"
  cat "$out/velmora.log"
  exit 1
fi

run_under_xvfb
