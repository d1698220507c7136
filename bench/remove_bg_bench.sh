#!/usr/bin/env bash
# remove-bg on a 12-megapixel and a 1-megapixel photo: wall time (hyperfine median), CPU time and
# peak memory of the whole run, and the split of one run into decode, model load, inference,
# compositing and PNG write (bench/remove_bg_stages.cpp, built here from the same sources).
# No peer tool is compared. Usage: bench/remove_bg_bench.sh [build folder]  (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
cmake --build "$build" -j2 --target pixelwright remove_bg_stages >/dev/null
bin=$(realpath "$build/image_tool/pixelwright")
stages=$(realpath "$build/tools/remove_bg_stages")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Photo-like pictures with a subject: the squirrel fixture scaled up, with sensor-like grain so
# the encoders see a photo's entropy rather than smooth upscaled areas.
make_photo() {  # size, file
  /usr/bin/convert tests/fixtures/remove_bg_squirrel.jpg -resize "$1!" -attenuate 0.4 \
    +noise Gaussian -quality 90 "$2"
}
make_photo 4000x3000 "$work/photo12.jpg"
make_photo 1155x866 "$work/photo1.jpg"

for photo in photo12 photo1; do
  in="$work/$photo.jpg"
  echo "== $photo: $(identify -format '%wx%h' "$in"), $(stat -c %s "$in") bytes of JPEG"
  hyperfine --style none --runs "$runs" --export-json "$work/$photo.json" \
    "$bin remove-bg $in $work/$photo.png" >/dev/null
  python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("wall median %.0f ms (min %.0f, max %.0f) over %d runs"
      % (r["median"] * 1000, r["min"] * 1000, r["max"] * 1000, len(r["times"])))' "$work/$photo.json"
  /usr/bin/time -f "one run: wall %e s, CPU %U s user + %S s system, peak memory %M KB" \
    "$bin" remove-bg "$in" "$work/$photo.png" >/dev/null
  echo "output: $(stat -c %s "$work/$photo.png") bytes of PNG"
  echo -n "stages: "
  "$stages" "$in" "$work/$photo-stages.png"
done
