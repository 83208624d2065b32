#!/usr/bin/env bash
# The shipped window program under Xvfb, driven as a user would: typed keys from the X server (xdotool), controls found
# by their accessible names (AT-SPI): sign in against the maker's service fake, create the vault, open the new-bot
# chooser with "N", start with the proven DCA template and press "Create and start". The store must then hold one DCA
# bot that accepts new cycles; the screenshot of the window stays in the artefact directory. The program runs in its
# shipped configuration against the fake Binance.
#   window_strategy.sh <velmora> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_session.sh
source "$here/window_session.sh" "$@"

if [ "${5:-}" = --inner ]; then
  start_window "price futures BTCUSDT 100" "rules BTCUSDT 0.001 0.001 0.01 1000 5"
  sign_in_and_create_vault
  # "N" opens the new-bot chooser; the DCA card's first button starts from the proven template.
  xdotool key n
  ax wait "push button" "Start with*"
  shot chooser
  press "push button" "Start with*"
  ax wait heading "New DCA bot*"
  shot form
  # The page actions sit in the header's "More" menu when the header is narrow.
  if ! "$here/atspi.py" wait "push button" "Create and start" --timeout 5 2>/dev/null; then press "push button" More; fi
  shot menu
  press "push button" "Create and start"
  bots=""
  for _ in $(seq 30); do
    sleep 1
    bots=$(sqlite3 "$XDG_DATA_HOME"/*/velm.db "SELECT kind || '|' || run_state FROM strategy_bots" 2>/dev/null)
    case "$bots" in dca\|armed*|dca\|inCycle*) break ;; esac
  done
  # The new bot's page replaces the form; only the screenshot waits for it.
  "$here/atspi.py" gone heading "New DCA bot" --timeout 30 2>/dev/null
  import -window root "$out/window.png" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  case "$bots" in dca\|armed*|dca\|inCycle*) exit 0 ;; esac
  echo "no started DCA bot (strategy bots: '$bots')"
  cat "$out/velmora.log"
  exit 1
fi

run_under_xvfb
