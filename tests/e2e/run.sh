#!/usr/bin/env bash
# Runs the browser tests against velmora-devhost. The locked npm packages are installed in the artefact directory
# (npm ci) when missing or when the lock file changed; the source tree stays untouched.
#   run.sh <velmora-devhost> <artefact dir> [devhost|gate|workspace|cockpit|update|settings <velmora-fake-maker>]
#   run.sh <velmora-devhost> <artefact dir> bots <velmora-fake-maker> <velmora-fake-prices>
#   run.sh <velmora-devhost> <artefact dir> portfolio <velmora-fake-maker> <velmora-fake-binance>
# The workspace test signs in and creates a vault, so it runs in its own private keyring (tests/with-keyring).
set -u
here=$(cd "$(dirname "$0")" && pwd)
for tool in node npm /usr/bin/chromium; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work="$2/npm"
mkdir -p "$work"
if [ ! -d "$work/node_modules/playwright-core" ] || ! cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund) || exit 1
fi
cp "$here"/*.mjs "$work/"
case "${3:-devhost}" in
  gate) exec node "$work/gate.test.mjs" "$1" "$2" ;;
  workspace)
    for tool in dbus-run-session gnome-keyring-daemon; do
      command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    exec "$here/../with-keyring" node "$work/workspace.test.mjs" "$1" "$4" "$2" ;;
  cockpit)
    for tool in dbus-run-session gnome-keyring-daemon; do
      command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    exec "$here/../with-keyring" node "$work/cockpit.test.mjs" "$1" "$4" "$2" ;;
  update)
    for tool in dbus-run-session gnome-keyring-daemon minisign; do
      command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    exec "$here/../with-keyring" node "$work/update.test.mjs" "$1" "$4" "$2" ;;
  settings)
    for tool in dbus-run-session gnome-keyring-daemon; do
      command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    exec "$here/../with-keyring" node "$work/settings.test.mjs" "$1" "$4" "$2" ;;
  bots)
    for tool in dbus-run-session gnome-keyring-daemon; do
      command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    exec "$here/../with-keyring" node "$work/bots.test.mjs" "$1" "$4" "$5" "$2" ;;
  portfolio)
    for tool in dbus-run-session gnome-keyring-daemon; do
      command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    exec "$here/../with-keyring" node "$work/portfolio.test.mjs" "$1" "$4" "$5" "$2" ;;
  *) exec node "$work/devhost.test.mjs" "$1" "$here/../shell/smoke-expected.json" "$2" ;;
esac
