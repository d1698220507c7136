#!/usr/bin/env bash
# pixelwright batch against one-shot runs of the same jobs, side by side with hyperfine (runs
# alternate, medians compared): 50 pictures through faces (the photos of tests/fixtures, the first
# ones again to make 50), and 10 screenshots' worth of text through ocr (the demo's four-language
# sample). Also the peak memory of a batch of 1,000 mixed jobs against its largest single job.
# Figures only: it never fails on a time.
# Usage: bench/batch_bench.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
pw=$(realpath "${1:-build/image_tool/pixelwright}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t photos < <(ls "$PWD"/tests/fixtures/faces_set/*.jpg "$PWD"/tests/fixtures/faces_*.jpg)
python3 - "$work" "$PWD/samples/text.png" "${photos[@]}" <<'PY'
import json, sys
work, text, photos = sys.argv[1], sys.argv[2], sys.argv[3:]
faces = [photos[i % len(photos)] for i in range(50)]
with open(f"{work}/faces.jobs", "w") as f:
    f.writelines(json.dumps(["faces", p]) + "\n" for p in faces)
with open(f"{work}/faces.sh", "w") as f:
    f.writelines(f'"$1" faces "{p}" >/dev/null\n' for p in faces)
with open(f"{work}/ocr.jobs", "w") as f:
    f.writelines(json.dumps(["ocr", text]) + "\n" for _ in range(10))
with open(f"{work}/ocr.sh", "w") as f:
    f.writelines(f'"$1" ocr "{text}" >/dev/null\n' for _ in range(10))
mixed = []
for i in range(1000):
    mixed.append(["faces", faces[i % 50]] if i % 3 == 0 else
                 ["ocr", text] if i % 3 == 1 else
                 ["crop-rotate", faces[i % 50], f"{work}/crop.png", "0.1", "0.1", "0.8", "0.8", "90"])
with open(f"{work}/mixed.jobs", "w") as f:
    f.writelines(json.dumps(job) + "\n" for job in mixed)
PY

for kind in faces ocr; do
  hyperfine -i -w 1 -r 5 --export-json "$work/$kind.json" \
    "sh $work/$kind.sh $pw" "$pw batch < $work/$kind.jobs > /dev/null" >/dev/null 2>&1
  python3 - "$work/$kind.json" "$kind" <<'PY'
import json, statistics, sys
one, batch = [statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]]
print(f"{sys.argv[2]:<6} one-shot runs {one:6.2f} s   one batch {batch:6.2f} s   ratio {batch/one:.2f}")
PY
done

peak() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true; cat "$work/peak"; }
batch_peak=$(peak sh -c "exec \"$pw\" batch < $work/mixed.jobs")
largest=0
for job in "faces ${photos[0]}" "ocr $PWD/samples/text.png" \
  "crop-rotate ${photos[0]} $work/crop.png 0.1 0.1 0.8 0.8 90"; do
  # shellcheck disable=SC2086
  kib=$(peak "$pw" $job)
  [ "$kib" -gt "$largest" ] && largest=$kib
done
echo "peak memory: 1,000 mixed jobs in one batch ${batch_peak} KiB, largest single job ${largest} KiB," \
  "ratio $(python3 -c "print(round($batch_peak / $largest, 2))")"
