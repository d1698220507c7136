#!/usr/bin/env bash
# Runs two builds of pixelwright's ocr on the flat set (bench/ocr_set.sh) and the photographed set
# (bench/ocr_photo_set.sh) and lists every picture on which their results differ, with both texts;
# prints how many pictures each set has and how many differ. For changes that must not change what
# ocr returns (a restructuring); a change meant to change results is scored by bench/ocr_bench.sh
# and bench/ocr_photo_bench.sh instead. Figures only: it never fails on them.
#
# Usage: bench/ocr_compare.sh OLD_PIXELWRIGHT NEW_PIXELWRIGHT [SETS_DIR]
#   SETS_DIR (default bench/out/sets) keeps the rendered sets; they are rendered when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
sets=${3:-bench/out/sets}
[ -f "$sets/flat/chat.png" ] || bash bench/ocr_set.sh "$sets/flat" > /dev/null 2>&1
[ -f "$sets/photo/halves.txt" ] || bash bench/ocr_photo_set.sh "$sets/photo" > /dev/null 2>&1
python3 - "$old" "$new" "$sets" <<'PY'
import glob, json, subprocess, sys
old, new, sets = sys.argv[1:4]
def run(binary, picture):
    out = subprocess.run([binary, "ocr", picture], capture_output=True, text=True).stdout
    try:
        return json.loads(out)
    except ValueError:
        return {"unparsed": out}
for name, pattern in (("flat", "flat/*.png"), ("photographed", "photo/*.jpg")):
    pictures = sorted(glob.glob(f"{sets}/{pattern}"))
    differ = 0
    for picture in pictures:
        a, b = run(old, picture), run(new, picture)
        if a != b:
            differ += 1
            print(f"{picture}:\n  old: {a.get('text', a)!r}\n  new: {b.get('text', b)!r}")
    print(f"== {name} set: {len(pictures)} pictures, {differ} with a different result")
PY
