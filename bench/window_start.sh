#!/usr/bin/env bash
# Launch to mapped window of the shipped program under Xvfb, on a new data folder each run, and the size of the
# stripped program: what the embedded front end (pictures included) costs at start.
#   bench/window_start.sh <velmora> [runs, default 6]
set -euo pipefail
velmora=$(realpath "$1")
runs=${2:-6}
if [ "${3:-}" != --inner ]; then
  for tool in xvfb-run xdotool strip; do command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }; done
  strip -o /tmp/velmora-stripped.$$ "$velmora"
  echo "stripped size: $(stat -c %s /tmp/velmora-stripped.$$) bytes"
  rm -f /tmp/velmora-stripped.$$
  NO_AT_BRIDGE=1 exec "$(dirname "$0")/../tests/with-xvfb" "$0" "$velmora" "$runs" --inner
fi
times=()
for _ in $(seq "$runs"); do
  data=$(mktemp -d)
  start=$(date +%s%N)
  XDG_DATA_HOME=$data "$velmora" >/dev/null 2>&1 &
  pid=$!
  timeout 60 xdotool search --sync --onlyvisible --name Velmora >/dev/null
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$data"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "launch to mapped window (ms): $(echo $sorted) median $(echo "$sorted" | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}')"
