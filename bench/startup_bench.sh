#!/usr/bin/env bash
# Start-up: pixelwright with no arguments (the usage error) against a trivial C program, and
# commands on small inputs (paste-image with an empty clipboard, pdf-info, crop-rotate of a tiny
# PNG and of a 640 x 480 JPEG) against an earlier pixelwright binary when one is given.
# Alternating runs, medians.
# Usage: bench/startup_bench.sh [path/to/pixelwright] [path/to/earlier/pixelwright]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/image_tool/pixelwright}")
before=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '#include <stdio.h>\nint main(void){puts("{}");return 1;}\n' >"$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"
/usr/bin/convert -size 64x48 gradient:red-blue "$work/small.png"
# A small photo-like JPEG, 640 x 480 (about 110 KB): a crop of it is mostly decoding and encoding.
/usr/bin/convert -seed 5 -size 640x480 plasma:fractal -quality 90 "$work/photo.jpg"
cp samples/sample.pdf "$work/small.pdf"

run() {  # name, then one hyperfine command per binary
  local name=$1; shift
  hyperfine -N -w 5 -r 60 -i --export-json "$work/$name.json" "$@" >/dev/null 2>&1
  python3 - "$work/$name.json" "$name" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
base = statistics.median(results[0]["times"])
for r in results:
    m = statistics.median(r["times"])
    print(f'{sys.argv[2]:<12} {m*1000:8.2f} ms  {m/base:5.2f}x  {r["command"]}')
PY
}

run no-args "$work/trivial" "$bin"
if [ -n "$before" ]; then
  before=$(realpath "$before")
  for b in "$before" "$bin"; do :; done
  run no-args-old "$work/trivial" "$before"
  run paste "env DISPLAY= $before paste-image $work/out.png" "env DISPLAY= $bin paste-image $work/out.png"
  run pdf-info "$before pdf-info $work/small.pdf" "$bin pdf-info $work/small.pdf"
  run crop-rotate "$before crop-rotate $work/small.png $work/c.png 0 0 1 1 90" \
    "$bin crop-rotate $work/small.png $work/c.png 0 0 1 1 90"
  run crop-jpeg "$before crop-rotate $work/photo.jpg $work/c.png 0 0 1 1 90" \
    "$bin crop-rotate $work/photo.jpg $work/c.png 0 0 1 1 90"
fi
