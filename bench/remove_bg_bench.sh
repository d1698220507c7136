#!/usr/bin/env bash
# remove-bg on a 12-megapixel and a 1-megapixel photo: wall time, CPU time and peak memory of the
# whole run, and the split of one run into decode, model load, inference, compositing and PNG
# write (bench/remove_bg_stages.cpp, built here from the same sources). With BEFORE set to another
# pixelwright binary (for example one built from an earlier commit), both are run in turn, round
# after round, so that both see the same load on a shared machine; medians and the ratio are
# printed. Then the quality of the cut-outs on the labelled set (bench/remove_bg_quality.cpp) for
# the installed model, and for every isnet-<size>.onnx in MODELS (made by
# build-setup/tools/onnx_fp16_to_fp32 from the same source model) when MODELS is set.
# No peer tool is compared. Usage: [BEFORE=old/pixelwright] [MODELS=folder] [RUNS=5]
#   bench/remove_bg_bench.sh [build folder]  (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
cmake --build "$build" -j1 --target pixelwright remove_bg_stages remove_bg_quality >/dev/null
bin=$(realpath "$build/image_tool/pixelwright")
stages=$(realpath "$build/tools/remove_bg_stages")
quality=$(realpath "$build/tools/remove_bg_quality")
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

# One line per run: name, wall s, user s, system s, peak KB.
run_once() {  # name, binary, input
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$2" remove-bg "$3" "$work/out.png" >/dev/null
  echo "$1 $(cat "$work/time")" >>"$work/runs.txt"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for photo in photo12 photo1; do
  in="$work/$photo.jpg"
  : >"$work/runs.txt"
  for _ in $(seq "$runs"); do
    [ -n "${BEFORE:-}" ] && run_once before "$BEFORE" "$in"
    run_once after "$bin" "$in"
  done
  echo "== $photo: $(identify -format '%wx%h' "$in"), $(stat -c %s "$in") bytes of JPEG, $runs runs each"
  python3 - "$work/runs.txt" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *values = line.split()
    rows.setdefault(name, []).append([float(v) for v in values])
median = {n: [statistics.median(r[i] for r in rs) for i in range(3)] + [max(r[3] for r in rs)]
          for n, rs in rows.items()}
for name, (wall, user, system, peak) in median.items():
    print(f"{name:7s} wall {wall:5.2f} s (min {min(r[0] for r in rows[name]):.2f}), "
          f"CPU {user + system:5.2f} s ({user:.2f} user + {system:.2f} system), "
          f"peak {peak / 1024:.0f} MB")
if "before" in median:
    b, a = median["before"], median["after"]
    print(f"ratio after/before: wall {a[0] / b[0]:.2f}, CPU {(a[1] + a[2]) / (b[1] + b[2]):.2f}, "
          f"peak {a[3] / b[3]:.2f}")
EOF
  echo -n "stages: "
  "$stages" "$in" "$work/$photo-stages.png"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

models=()
model_dir=$(cmake -N -L "$build" | sed -n 's/^PW_MODEL_DIR:PATH=//p')
for m in "$model_dir"/isnet-general-*.onnx ${MODELS:+"$MODELS"/isnet-*.onnx}; do
  [ -f "$m" ] || continue
  size=$(basename "$m" .onnx | grep -o '[0-9]*$')
  models+=("$m:$size")
done
echo "== quality on tests/fixtures/remove_bg_set"
"$quality" tests/fixtures/remove_bg_set "${models[@]}"
