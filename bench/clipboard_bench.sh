#!/usr/bin/env bash
# copy-image and paste-image of a 12-megapixel PNG against xclip, on a private Xvfb.
#   copy:  start until the clipboard offers image/png (xclip forks before it takes the selection,
#          so both sides are timed until a TARGETS query lists image/png)
#   paste: reading the PNG from the same owner (an xclip holding the picture) into a file
# Runs alternate between the two sides over several rounds; medians of all runs are compared.
# Usage: bench/clipboard_bench.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/image_tool/pixelwright}")
rounds=${ROUNDS:-3}
runs=${RUNS:-5}
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A photo-like 12-megapixel picture.
/usr/bin/convert -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 "$work/photo.png"
echo "picture: 4000x3000, $(stat -c %s "$work/photo.png") bytes of PNG"

exec 3<> <(:)
Xvfb -displayfd 3 -nolisten tcp -screen 0 64x64x24 >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 display <&3
exec 3<&-
export DISPLAY=":$display"

clip="xclip -selection clipboard"
ready="until $clip -t TARGETS -o 2>/dev/null | grep -qx image/png; do :; done"
# Puts text on the clipboard and waits until it is there, so that each copy starts from no image.
reset="printf x | $clip -i >/dev/null 2>&1; until [ \"\$($clip -o 2>/dev/null)\" = x ]; do :; done"

median() { python3 -c 'import json,sys,statistics
times=[t for f in sys.argv[2:] for r in json.load(open(f))["results"] if r["command"]==sys.argv[1] for t in r["times"]]
print(statistics.median(times))' "$@"; }

run_pair() {  # name, command A (ours), command B (xclip), prepare
  local name=$1 ours=$2 theirs=$3 prepare=$4 files=()
  for ((r = 0; r < rounds; r++)); do
    local order=("$ours" "$theirs")
    ((r % 2)) && order=("$theirs" "$ours")
    hyperfine --style none --runs "$runs" --prepare "$prepare" \
      --export-json "$work/$name-$r.json" --shell bash -- "${order[@]}" >/dev/null
    files+=("$work/$name-$r.json")
  done
  local a b
  a=$(median "$ours" "${files[@]}")
  b=$(median "$theirs" "${files[@]}")
  python3 -c "import sys; a,b=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]}: pixelwright {a*1000:.0f} ms, xclip {b*1000:.0f} ms, ratio {a/b:.2f}')" \
    "$name" "$a" "$b"
}

run_pair copy "$bin copy-image $work/photo.png >/dev/null; $ready" \
  "$clip -t image/png -i $work/photo.png; $ready" "$reset"

# Paste: both read the picture from an xclip that holds it.
$clip -t image/png -i "$work/photo.png"
until $clip -t TARGETS -o 2>/dev/null | grep -qx image/png; do :; done
run_pair paste "$bin paste-image $work/ours.png >/dev/null" \
  "$clip -t image/png -o > $work/theirs.png" "true"
cmp "$work/ours.png" "$work/theirs.png" && echo "paste: both wrote the same bytes"
