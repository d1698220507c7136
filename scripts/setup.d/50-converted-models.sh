#!/usr/bin/env bash
# Converts the networks that run on ONNX Runtime (remove-bg's segmentation network and ocr's text
# detector, line angle classifier and line recognizer) into the runtime's own format, beside each
# model: the graph optimised once here for this kind of processor, and weights that a run reads in
# place from the mapped file instead of parsing and copying them. pixelwright loads the converted
# file when it is there and as new as its model and the runtime, and the .onnx model otherwise.
# Needs the models and ONNX Runtime (the earlier steps). Idempotent: a converted file that is up
# to date is left as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."

model_dir=$(bash scripts/model-dir)
lib_dir="$(dirname "$(dirname "$(dirname "$model_dir")")")/lib/pixelwright"
library="$lib_dir/libonnxruntime.so.1"
if [ ! -f "$library" ]; then
  echo "converted models: no ONNX Runtime at $library; the .onnx models are loaded as they are"
  exit 0
fi

models=()
for name in isnet-general-768.onnx ch_PP-OCRv4_det_infer.onnx ch_ppocr_mobile_v2.0_cls_infer.onnx \
  ch_PP-OCRv4_rec_infer.onnx; do
  [ -f "$model_dir/$name" ] && models+=("$model_dir/$name")
done
[ ${#models[@]} -gt 0 ] || { echo "converted models: no models in $model_dir"; exit 0; }

build_dir=build-setup
cmake -S . -B "$build_dir" -G Ninja -DPW_BUILD_TESTS=OFF -DPW_MODEL_DIR="$model_dir" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target onnx_to_ort >/dev/null
"$build_dir/tools/onnx_to_ort" --library "$library" "${models[@]}" |
  sed 's/^/converted models: /'
