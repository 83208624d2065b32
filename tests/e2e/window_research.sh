#!/usr/bin/env bash
# The shipped window program under Xvfb, driven as a user would: typed keys from the X server (xdotool), controls found
# by their accessible names (AT-SPI): sign in against the maker's service fake, create the vault, open Backtest from the
# sidebar, choose 15m candles over 180 days and press "Run backtest" while the fake holds its candle history, so the
# run's progress ("Fetching 0/2") shows; then release the history. The store must then hold the run, and the window
# shows its report; the screenshots stay in the artefact directory (progress.png, window.png).
#   window_research.sh <velmora> <velmora-fake-maker> <velmora-fake-binance> <artefact dir>
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_session.sh
source "$here/window_session.sh" "$@"

if [ "${5:-}" = --inner ]; then
  start_window "price futures BTCUSDT 100" "rules BTCUSDT 0.001 0.001 0.01 1000 5"
  # The maker's fake reads its own pipe too: 15-minute candles for 230 days, so 180 days take two history pages.
  echo "history-walk 900000 22080 7" >"$out/maker.in"
  sign_in_and_create_vault
  # "Backtest" in the sidebar, the window's "180d" and the interval's "15m" in the run settings, then the run
  # button in the header (or its "More" menu when the header is narrow).
  press link Backtest
  ax wait heading Backtest
  shot backtest
  press "radio button" 180d
  press "radio button" 15m
  shot settings
  echo history-hold >"$out/maker.in"
  if ! "$here/atspi.py" wait "push button" "Run backtest" --timeout 5 2>/dev/null; then press "push button" More; fi
  press "push button" "Run backtest"
  ax wait "push button" "Fetching*"
  shot progress
  echo history-release >"$out/maker.in"
  runs=""
  for _ in $(seq 60); do
    sleep 1
    runs=$(sqlite3 "$XDG_DATA_HOME"/*/velm.db "SELECT interval || '|' || kind FROM backtest_runs" 2>/dev/null)
    [ -n "$runs" ] && break
  done
  # The report follows the stored run; only the screenshot waits for it.
  "$here/atspi.py" wait "*" "Net P&L*" --timeout 30 2>/dev/null
  import -window root "$out/window.png" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$runs" = "15m|dca" ] && exit 0
  echo "no 15m DCA backtest stored (runs: '$runs')"
  cat "$out/velmora.log"
  exit 1
fi

run_under_xvfb
