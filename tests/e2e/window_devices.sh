#!/usr/bin/env bash
# The shipped window program under Xvfb, driven with typed keys from the X server (xdotool) and controls found by their
# accessible names (AT-SPI): sign in against the maker's service fake, create the vault, open Settings (Ctrl+,), its
# Devices tab and press "Create QR". The screenshot of the window must decode (zbarimg) to the pairing link of this
# desk: its relay, the identifier in the data folder's "desk-id" and a 32-byte key. The screenshot stays in the artefact
# directory.
#   window_devices.sh <velmora> <velmora-fake-maker> <velmora-fake-prices> <artefact dir>
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_session.sh
source "$here/window_session.sh" "$@"

if [ "${5:-}" = --inner ]; then
  start_window
  sign_in_and_create_vault
  # Settings, then its Devices tab in the section list and "Create QR" in the phone pairing card.
  xdotool key ctrl+comma
  press "push button" "Devices Phone remote control*"
  shot devices
  press "push button" "Create QR"
  ax wait image "Pairing QR code"
  import -window root "$out/window.png" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  decoded=$(zbarimg --raw -q "$out/window.png" 2>/dev/null)
  desk=$(cat "$XDG_DATA_HOME"/*/desk-id 2>/dev/null)
  want="velmora://pair?relay=ws://${api#http://}&desk=$desk&k="
  key=${decoded#"$want"}
  if [ -n "$desk" ] && [ "$key" != "$decoded" ] && [[ "$key" =~ ^[A-Za-z0-9_-]{43}=?$ ]]; then exit 0; fi
  echo "the window shows no pairing QR code of this desk: decoded '$decoded', expected '$want' and a key"
  cat "$out/velmora.log"
  exit 1
fi

need zbarimg
run_under_xvfb
