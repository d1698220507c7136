#!/usr/bin/env bash
# Text recognition on dark photographs: the photographed-text set (bench/ocr_photo_set.sh) made
# dark two ways, "dim" (a gamma of 1.6, then a gain of 0.45) and "night" (2.0, then 0.28), each
# with a 9 px horizontal motion blur and sensor noise, saved as JPEG at quality 85 (fixed seed:
# the same set on every run). Prints the mean character error rate (bench/ocr_score.py) per half,
# tuning and held back, and each picture's. Figures only: it never fails on them.
# Usage: bench/ocr_dark_bench.sh [path/to/pixelwright] [SETS_DIR]   (needs python3-opencv)
set -euo pipefail
cd "$(dirname "$0")/.."
pw=$(realpath "${1:-build/image_tool/pixelwright}")
sets=${2:-bench/out/sets}
[ -f "$sets/photo/halves.txt" ] || bash bench/ocr_photo_set.sh "$sets/photo" > /dev/null 2>&1
dark=$sets/dark
mkdir -p "$dark"
/usr/bin/python3 - "$sets/photo" "$dark" <<'PY'
import glob, os, shutil, sys
import cv2
import numpy as np
photo, dark = sys.argv[1:3]
rng = np.random.default_rng(33)
for src in sorted(glob.glob(f"{photo}/*.jpg")):
    name = os.path.basename(src)[:-4]
    img = cv2.imread(src).astype(np.float32) / 255
    for level, (gain, gamma) in {"dim": (0.45, 1.6), "night": (0.28, 2.0)}.items():
        d = np.power(img, gamma) * gain
        kernel = np.zeros((9, 9), np.float32)
        kernel[4, :] = 1 / 9
        d = cv2.filter2D(d, -1, kernel) + rng.normal(0, 0.012, d.shape).astype(np.float32)
        cv2.imwrite(f"{dark}/{name}_{level}.jpg", np.clip(d * 255, 0, 255).astype(np.uint8),
                    [cv2.IMWRITE_JPEG_QUALITY, 85])
        shutil.copy(f"{photo}/{name}.txt", f"{dark}/{name}_{level}.txt")
PY
python3 - "$pw" "$sets/photo/halves.txt" "$dark" <<'PY'
import glob, json, os, subprocess, sys
sys.path.insert(0, "bench")
from ocr_score import cer
pw, halves_file, dark = sys.argv[1:4]
halves = dict(line.split() for line in open(halves_file))
rates = {"tune": [], "held": []}
for picture in sorted(glob.glob(f"{dark}/*.jpg")):
    base = os.path.basename(picture)[:-4]
    expected = open(f"{dark}/{base}.txt").read()
    if not expected.strip():
        continue
    out = subprocess.run([pw, "ocr", picture], capture_output=True, text=True).stdout
    text = json.loads(out).get("text", "") if out.strip() else ""
    rate = cer(expected, text)
    half = halves[base.rsplit("_", 1)[0]]
    rates[half].append(rate)
    print(f"{base:<34} {half:<4} CER {rate:.3f}")
for half, values in rates.items():
    print(f"== {half}: {len(values)} pictures, mean CER {sum(values) / len(values):.3f}")
PY
