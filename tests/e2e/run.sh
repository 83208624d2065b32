#!/usr/bin/env bash
# Runs the browser tests against velmora-devhost. The locked npm packages are installed in the artefact directory
# (npm ci) when missing or when the lock file changed; the source tree stays untouched.
#   run.sh <velmora-devhost> <artefact dir> [devhost|gate|workspace|cockpit|update|settings <velmora-fake-maker>]
#   run.sh <velmora-devhost> <artefact dir> bots <velmora-fake-maker> <velmora-fake-prices>
#   run.sh <velmora-devhost> <artefact dir> portfolio <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> strategy <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> defaults|budget|focus|create_failed <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> tv <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> pine <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> research <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> link <velmora-fake-maker> <velmora-fake-telegram>
#   run.sh <velmora-devhost> <artefact dir> byt <velmora-fake-maker> <velmora-fake-openrouter>
#   run.sh <velmora-devhost> <artefact dir> risk <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> languages <velmora-fake-maker> <velmora-fake-binance>
#   run.sh <velmora-devhost> <artefact dir> routes|layout|layout_places <velmora-fake-maker> <velmora-fake-binance> <velmora-fake-openrouter>
#   run.sh <velmora-devhost> <artefact dir> guide <velmora-fake-maker> <velmora-fake-prices>
# The workspace test signs in and creates a vault, so it runs in its own private keyring (tests/with-keyring).
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../prerequisites.sh
source "$here/../prerequisites.sh"
need node npm /usr/bin/chromium
work="$2/npm"
mkdir -p "$work"
if [ ! -d "$work/node_modules/playwright-core" ] || ! cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund) || exit 1
fi
cp "$here"/*.mjs "$work/"
# Tests that sign in need a private keyring: its tools must be installed.
needs_keyring() {
  need dbus-run-session gnome-keyring-daemon "$@"
}
case "${3:-devhost}" in
  gate) exec node "$work/gate.test.mjs" "$1" "$2" ;;
  workspace|cockpit|settings)
    needs_keyring
    exec "$here/../with-keyring" node "$work/$3.test.mjs" "$1" "$4" "$2" ;;
  update)
    needs_keyring minisign
    exec "$here/../with-keyring" node "$work/update.test.mjs" "$1" "$4" "$2" ;;
  bots|portfolio|strategy|tv|pine|research|link|risk|defaults|budget|focus|create_failed)
    needs_keyring
    exec "$here/../with-keyring" node "$work/$3.test.mjs" "$1" "$4" "$5" "$2" ;;
  languages)
    needs_keyring
    exec "$here/../with-keyring" node "$work/languages.test.mjs" "$1" "$4" "$5" "$here/../../frontend/src/i18n" "$2" ;;
  guide)
    needs_keyring
    exec "$here/../with-keyring" node "$work/guide.test.mjs" "$1" "$4" "$5" "$here/../../frontend/src/guide/docs" \
      "$here/../../frontend/src/i18n" "$2" ;;
  byt)
    needs_keyring
    exec "$here/../with-keyring" node "$work/research_byt.test.mjs" "$1" "$4" "$5" "$here/../fakes/fixtures/before-you-trade" "$2" ;;
  routes|layout|layout_places)
    needs_keyring
    exec "$here/../with-keyring" node "$work/$3.test.mjs" "$1" "$4" "$5" "$6" "$here/../fakes/fixtures/before-you-trade" "$2" ;;
  *) exec node "$work/devhost.test.mjs" "$1" "$here/../shell/smoke-expected.json" "$2" ;;
esac
