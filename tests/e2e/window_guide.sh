#!/usr/bin/env bash
# The shipped window program under Xvfb, driven as a user would: typed keys from the X server (xdotool), controls found
# by their accessible names (AT-SPI): sign in against the maker's service fake, create the vault, open the FAQ from the
# sidebar, click its first picture and close the lightbox with Escape. The lightbox's dark cover shows as a drop in the
# mean brightness beside the picture, which comes back once it is closed; the screenshots stay in the artefact
# directory.
#   window_guide.sh <velmora> <velmora-fake-maker> <velmora-fake-prices> <artefact dir>
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_session.sh
source "$here/window_session.sh" "$@"

# Mean brightness, 0 to 100, of a strip of the sidebar in a screenshot: the lightbox's cover darkens it, its picture
# never reaches it.
brightness() { convert "$out/$1.png" -crop "100x300+$((X + 10))+$((Y + 200))" -colorspace gray -format '%[fx:round(100*mean)]' info:; }

if [ "${5:-}" = --inner ]; then
  start_window
  sign_in_and_create_vault
  # "FAQ" in the sidebar, then the FAQ's first picture, opened in the lightbox and closed with Escape.
  press link FAQ
  ax wait heading "Frequently asked questions"
  shot faq
  picture="Dashboard: sidebar on the left*"
  press "push button" "$picture"
  ax wait dialog "$picture"
  shot lightbox
  xdotool key Escape
  ax gone dialog "$picture"
  shot closed
  import -window root "$out/window.png" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  page=$(brightness faq) open=$(brightness lightbox) closed=$(brightness closed)
  echo "mean brightness: page $page, lightbox $open, closed $closed"
  [ "$open" -lt $((page / 2)) ] || { echo "the lightbox did not open"; cat "$out/velmora.log"; exit 1; }
  [ "$closed" -gt $((page - 5)) ] || { echo "the lightbox did not close"; cat "$out/velmora.log"; exit 1; }
  exit 0
fi

run_under_xvfb
