#!/usr/bin/env bash
# One-shot remove-bg of a 12-megapixel photo and one-shot ocr of the 1920 x 1080 chat screenshot
# (bench/ocr_set.sh), each run with the networks' converted files that set-up makes
# (scripts/setup.d/50-converted-models.sh) against the same binary on the .onnx models alone (a
# folder of links to the installed models without the converted files). Runs alternate in pairs
# (farm-bench --vs, or hyperfine when farm-bench is missing); medians of wall, user and system
# time and the ratios are printed, and the outputs of both are compared byte for byte.
# Figures only: it never fails on a time.
# Usage: [RUNS=10] bench/model_load_bench.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
pw=$(realpath "${1:-build/image_tool/pixelwright}")
runs=${RUNS:-10}
models=$(bash scripts/model-dir)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ls "$models"/*.ort >/dev/null 2>&1 ||
  { echo "no converted models in $models: run scripts/setup.d/50-converted-models.sh" >&2; exit 1; }
mkdir "$work/plain"
for f in "$models"/*; do
  case $f in *.ort) ;; *) ln -s "$f" "$work/plain/" ;; esac
done

# The photo as bench/remove_bg_bench.sh makes it; the screenshot as bench/ocr_bench.sh does.
/usr/bin/convert tests/fixtures/remove_bg_squirrel.jpg -resize '4000x3000!' -attenuate 0.4 \
  +noise Gaussian -quality 90 "$work/photo12.jpg"
bash bench/ocr_set.sh "$work/set" >/dev/null 2>&1
chat="$work/set/chat.png"

# Byte-for-byte the same results from both folders.
for dir in plain converted; do
  folder=$work/plain
  [ $dir = converted ] && folder=$models
  PIXELWRIGHT_MODEL_DIR=$folder "$pw" remove-bg "$work/photo12.jpg" "$work/cut-$dir.png" >/dev/null
  PIXELWRIGHT_MODEL_DIR=$folder "$pw" ocr "$chat" >"$work/ocr-$dir.json"
done
cmp -s "$work/cut-plain.png" "$work/cut-converted.png" && echo "remove-bg: cut-outs identical" ||
  echo "remove-bg: cut-outs DIFFER"
cmp -s "$work/ocr-plain.json" "$work/ocr-converted.json" && echo "ocr: results identical" ||
  echo "ocr: results DIFFER"

# A is the run on the converted files, B the run on the .onnx models.
compare() {  # name, operands...
  local name=$1; shift
  echo "== $name (A: converted files, B: .onnx models)"
  if command -v farm-bench >/dev/null; then
    farm-bench -n "$runs" --timeout 600 \
      --vs "env PIXELWRIGHT_MODEL_DIR=$work/plain $pw $*" -- \
      env PIXELWRIGHT_MODEL_DIR="$models" "$pw" "$@" 2>&1 | grep -E ' (user|sys|wall) s|A/B (user|cpu|wall)'
  else
    hyperfine -N -w 1 -r "$runs" "env PIXELWRIGHT_MODEL_DIR=$models $pw $*" \
      "env PIXELWRIGHT_MODEL_DIR=$work/plain $pw $*"
  fi
}
compare "remove-bg, 12 MP photo" remove-bg "$work/photo12.jpg" "$work/cut.png"
compare "ocr, 1920x1080 chat screenshot" ocr "$chat"
