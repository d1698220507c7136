#!/usr/bin/env bash
# pixelwright batch against one-shot runs of the same jobs, side by side with hyperfine (runs
# alternate, medians compared): 50 pictures through faces (the photos of tests/fixtures, the first
# ones again to make 50); 20 different screenshot-like pictures through ocr (the first 20 of the
# set bench/ocr_set.sh renders), also against the tesseract CLI reading the same list of files in
# one process in the same four languages; 10 photos through remove-bg (Debian's desktop
# backgrounds and the test photos, at 1600 px). Also the peak memory of a batch of 1,000 mixed jobs
# against its largest single job. Figures only: it never fails on a time.
# Usage: bench/batch_bench.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
pw=$(realpath "${1:-build/image_tool/pixelwright}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t photos < <(ls "$PWD"/tests/fixtures/faces_set/*.jpg "$PWD"/tests/fixtures/faces_*.jpg)
bash bench/ocr_set.sh "$work/set" >/dev/null 2>&1
mapfile -t screens < <(ls "$work"/set/*.png | head -20)
printf '%s\n' "${screens[@]}" >"$work/screens.txt"
mkdir "$work/cutouts"
mapfile -t scenes < <(ls /usr/share/backgrounds/mate/nature/*.jpg "$PWD"/tests/fixtures/remove_bg_*.jpg |
  head -10)
for i in "${!scenes[@]}"; do
  /usr/bin/convert "${scenes[$i]}" -resize 1600x1600 -quality 92 "$work/scene$i.jpg"
done
python3 - "$work" "$PWD/samples/text.png" "${photos[@]}" <<'PY'
import json, sys, glob
work, text, photos = sys.argv[1], sys.argv[2], sys.argv[3:]
screens = open(f"{work}/screens.txt").read().split()
scenes = sorted(glob.glob(f"{work}/scene*.jpg"))
for kind, jobs in (("ocr", [["ocr", p] for p in screens]),
                   ("removebg", [["remove-bg", p, f"{work}/cutouts/{i}.png"] for i, p in enumerate(scenes)])):
    with open(f"{work}/{kind}.jobs", "w") as f:
        f.writelines(json.dumps(job) + "\n" for job in jobs)
    with open(f"{work}/{kind}.sh", "w") as f:
        f.writelines('"$1" ' + " ".join(f'"{w}"' for w in job) + " >/dev/null\n" for job in jobs)
faces = [photos[i % len(photos)] for i in range(50)]
with open(f"{work}/faces.jobs", "w") as f:
    f.writelines(json.dumps(["faces", p]) + "\n" for p in faces)
with open(f"{work}/faces.sh", "w") as f:
    f.writelines(f'"$1" faces "{p}" >/dev/null\n' for p in faces)
mixed = []
for i in range(1000):
    mixed.append(["faces", faces[i % 50]] if i % 3 == 0 else
                 ["ocr", text] if i % 3 == 1 else
                 ["crop-rotate", faces[i % 50], f"{work}/crop.png", "0.1", "0.1", "0.8", "0.8", "90"])
with open(f"{work}/mixed.jobs", "w") as f:
    f.writelines(json.dumps(job) + "\n" for job in mixed)
PY

for kind in faces ocr removebg; do
  hyperfine -i -w 1 -r 5 --export-json "$work/$kind.json" \
    "sh $work/$kind.sh $pw" "$pw batch < $work/$kind.jobs > /dev/null" >/dev/null 2>&1
  python3 - "$work/$kind.json" "$kind" <<'PY'
import json, statistics, sys
one, batch = [statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]]
print(f"{sys.argv[2]:<6} one-shot runs {one:6.2f} s   one batch {batch:6.2f} s   ratio {batch/one:.2f}")
PY
done

# The tesseract CLI reads a list of files in one process when handed a .txt file.
hyperfine -i -w 1 -r 3 --export-json "$work/tess.json" \
  "tesseract $work/screens.txt - -l chi_tra+chi_sim+eng+jpn" \
  "$pw batch < $work/ocr.jobs > /dev/null" >/dev/null 2>&1
python3 - "$work/tess.json" <<'PY'
import json, statistics, sys
tess, batch = [statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]]
print(f"ocr    tesseract on the list {tess:6.2f} s   one batch {batch:6.2f} s   ratio {batch/tess:.2f}")
PY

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
