#!/usr/bin/env bash
# scripts/package: refused without --sign and for a build configured without a release key; otherwise the archive
# and a signature that verifies against the build's key. The key pair is made here and thrown away.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

minisign -G -W -p "$tmp/key.pub" -s "$tmp/key.sec" >/dev/null
pubkey=$(base64 -w0 "$tmp/key.pub")
mkdir -p "$tmp/build/src"
for program in velmora velmora-cli; do cp /bin/true "$tmp/build/src/$program"; done

refused() {  # <expected message part> <args...>
  local want=$1
  shift
  if "$root/scripts/package" --build "$tmp/build" --out "$tmp/out" "$@" >"$tmp/log" 2>&1; then
    echo "packaged: $*"; exit 1
  fi
  grep -q -- "$want" "$tmp/log" || { echo "no \"$want\" in:"; cat "$tmp/log"; exit 1; }
  [ ! -e "$tmp/out" ] || { echo "left $(ls "$tmp/out")"; exit 1; }
}

printf 'VELMORA_UPDATE_PUBKEY:STRING=\n' >"$tmp/build/CMakeCache.txt"
refused "without VELMORA_UPDATE_PUBKEY" --sign "$tmp/key.sec"
printf 'VELMORA_UPDATE_PUBKEY:STRING=%s\n' "$pubkey" >"$tmp/build/CMakeCache.txt"
refused "--sign"
refused "cannot read" --sign "$tmp/missing.sec"

"$root/scripts/package" --build "$tmp/build" --out "$tmp/out" --sign "$tmp/key.sec" >"$tmp/log"
archive=$(head -1 "$tmp/log")
minisign -Vm "$archive" -P "$(sed -n 2p "$tmp/key.pub")" >/dev/null
sig=$(sed -n 's/^signature: //p' "$tmp/log")
[ "$(printf '%s' "$sig" | base64 -d)" = "$(cat "$archive.minisig")" ] || { echo "printed signature differs"; exit 1; }
echo ok
