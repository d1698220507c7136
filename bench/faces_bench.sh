#!/usr/bin/env bash
# faces against Debian's facedetect (OpenCV Haar cascades): wall time and peak memory on a
# 12-megapixel group picture and a 1-megapixel portrait, a rough split of pixelwright's time, then
# recall and false faces of both on the labelled set (tests/fixtures, see its README) and on
# pictures composed here from those photos. Times are medians over ROUNDS rounds in which the two
# tools take turns, so that a change in the machine's load hits both alike.
# Usage: bench/faces_bench.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
PW=$(realpath "${1:-build/image_tool/pixelwright}")
ROUNDS=${ROUNDS:-5}
for tool in "$PW" /usr/bin/facedetect /usr/bin/convert hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ASTRO=tests/fixtures/faces_astronaut.jpg    # face centre (224, 122), about 100 px wide
HOPPER=tests/fixtures/faces_grace_hopper.jpg # face centre (268, 215), about 160 px wide
ICE=tests/fixtures/faces_ice_block.jpg
CAMERA=tests/fixtures/faces_cameraman.jpg  # face centre (137, 103), about 46 px wide, 320 px photo
RACCOON=/usr/lib/python3/dist-packages/scipy/misc/face.dat

# Pictures and their labels: one line per picture, "file: cx,cy,size; ..." (pixels).
labels="$work/labels.txt"
: >"$labels"
# place <picture> <x> <y> <side> [flop]: convert arguments and the face label of a 512 px photo.
compose() {
  local out=$1 w=$2 h=$3
  shift 3
  local args=(-size "${w}x${h}" "$ICE" -resize "${w}x${h}!")
  local line="$out:"
  while [ $# -gt 0 ]; do
    local src=$1 x=$2 y=$3 side=$4 flop=$5
    shift 5
    local fx fy fs
    case $src in
      astro) args+=("(" "$ASTRO"); fx=224; fy=122; fs=100 ;;
      hopper) args+=("(" "$HOPPER"); fx=268; fy=215; fs=160 ;;
      camera) args+=("(" "$CAMERA" -resize 512x512); fx=219; fy=165; fs=74 ;;
    esac
    if [ "$flop" = 1 ]; then args+=(-flop); fx=$((512 - fx)); fi
    args+=(-resize "${side}x${side}" ")" -geometry "+$x+$y" -composite)
    line+=$(awk -v x="$x" -v y="$y" -v s="$side" -v fx="$fx" -v fy="$fy" -v fs="$fs" \
      'BEGIN { k = s / 512; printf " %.0f,%.0f,%.0f;", x + fx * k, y + fy * k, fs * k }')
  done
  /usr/bin/convert "${args[@]}" -quality 90 "$work/$out"
  echo "$line" >>"$labels"
}
# 12 MP group: ten people, faces from about 80 to 300 px.
compose group12mp.jpg 4000 3000 \
  astro 100 200 1500 0  hopper 1700 300 900 0  astro 2700 150 1200 1 \
  hopper 150 1900 700 1  astro 1000 1800 600 0  hopper 1700 1500 500 0 \
  astro 2400 1700 450 1  hopper 3000 1600 420 0  astro 3450 1500 400 0 \
  hopper 3500 2400 280 1
# 1 MP portrait.
compose portrait1mp.jpg 1000 1000 hopper 0 0 1000 0
# A 12 MP group with faces of 80 to 120 px: 20 to 30 px where the detector looks at 1024 px.
compose group12mp_small.jpg 4000 3000 \
  astro 150 150 512 0  hopper 900 100 320 1  camera 1500 150 600 0  astro 2400 200 410 1 \
  hopper 3100 150 280 0  astro 3500 900 450 0  hopper 200 1100 300 0  camera 800 1000 650 1 \
  astro 1800 1100 500 0  hopper 2600 1000 260 1  astro 300 2100 420 1  camera 1100 2000 560 0 \
  hopper 2000 2200 310 0  astro 2700 2100 480 0  hopper 3400 2200 290 1
# The labelled set: the two above, the plain portraits, a small group and pictures without faces.
compose group_small.jpg 1800 1000 \
  astro 50 80 900 0  hopper 1000 420 420 0  astro 1450 100 300 1  hopper 1550 800 150 0
fix() { cp "tests/fixtures/$1" "$work/$1" && echo "$1: $2" >>"$labels"; }
fix faces_astronaut.jpg "224,122,100;"
fix faces_grace_hopper.jpg "268,215,160;"
fix faces_cameraman.jpg "137,103,46;"
fix faces_group_small.jpg "84,69,24; 193,65,26; 326,99,22; 467,72,30; 534,72,20; 663,74,28; \
106,240,30; 294,268,26; 369,247,22; 490,232,24; 627,234,20;"
for f in faces_ice_block faces_cat faces_dog faces_raccoon faces_baboon; do fix "$f.jpg" ""; done
# The raccoon photo at 1024 x 768, as packaged (no person in it).
if [ -f "$RACCOON" ]; then
  python3 -c 'import bz2, sys; sys.stdout.buffer.write(b"P6 1024 768 255\n" + bz2.decompress(open(sys.argv[1], "rb").read()))' \
    "$RACCOON" | /usr/bin/convert ppm:- -quality 90 "$work/raccoon1024.jpg" && echo "raccoon1024.jpg:" >>"$labels"
fi

echo "== wall time (medians of $ROUNDS rounds, the tools taking turns; load: $(cut -d' ' -f1-3 /proc/loadavg)) =="
for img in group12mp.jpg portrait1mp.jpg; do
  for round in $(seq "$ROUNDS"); do
    hyperfine -N --runs 1 --export-json "$work/$img.$round.json" \
      "$PW faces $work/$img" "/usr/bin/facedetect $work/$img" >/dev/null 2>&1
  done
  python3 - "$work" "$img" "$ROUNDS" <<'PY'
import json, statistics, sys
work, img, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = [[], []]
for r in range(1, rounds + 1):
    for i, res in enumerate(json.load(open(f"{work}/{img}.{r}.json"))["results"]):
        times[i] += res["times"]
med = [statistics.median(t) for t in times]
print(f"{img:16} pixelwright {med[0]:.3f} s   facedetect {med[1]:.3f} s   ratio {med[0] / med[1]:.2f}")
PY
done

echo "== where pixelwright's time goes (medians) =="
/usr/bin/convert -size 64x64 xc:gray "$work/tiny.jpg"
hyperfine -N -i --warmup 1 --runs $((ROUNDS * 2)) --export-json "$work/split.json" \
  "$PW faces $work/missing.jpg" "$PW faces $work/tiny.jpg" \
  "$PW faces $work/portrait1mp.jpg" "$PW faces $work/group12mp.jpg" >/dev/null 2>&1 || true
python3 - "$work/split.json" <<'PY'
import json, statistics, sys
r = [statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]]
print(f"start-up and a refused file:                          {r[0]:.3f} s")
print(f"+ vision module, model, one model run and saliency:   {r[1] - r[0]:.3f} s (64 px picture)")
print(f"1 MP portrait: decoding and the other model runs:     {r[2] - r[1]:.3f} s")
print(f"12 MP group: decoding and the other model runs:       {r[3] - r[1]:.3f} s")
PY

echo "== peak memory (max RSS) =="
for img in group12mp.jpg portrait1mp.jpg; do
  a=$( { /usr/bin/time -f %M "$PW" faces "$work/$img" >/dev/null; } 2>&1)
  b=$( { /usr/bin/time -f %M /usr/bin/facedetect "$work/$img" >/dev/null; } 2>&1)
  printf '%-16s pixelwright %6d MB   facedetect %6d MB\n' "$img" $((a / 1024)) $((b / 1024))
done

echo "== recall and false positives on the labelled set =="
while IFS= read -r line; do
  img=${line%%:*}
  "$PW" faces "$work/$img" >"$work/$img.pw.json" || true
  /usr/bin/facedetect "$work/$img" >"$work/$img.fd.txt" 2>/dev/null || true
  /usr/bin/identify -format '%w %h\n' "$work/$img" >"$work/$img.size"
done <"$labels"
python3 - "$work" "$labels" <<'PY'
import json, sys
work, labels = sys.argv[1], sys.argv[2]

def match(boxes, faces):
    """Labels found (a box holds the face centre and has 0.5x to 2x its size), boxes matching none."""
    found, used = 0, set()
    for cx, cy, size in faces:
        for i, (x, y, w, h) in enumerate(boxes):
            if i not in used and x <= cx <= x + w and y <= cy <= y + h and 0.5 * size < w < 2 * size:
                found += 1
                used.add(i)
                break
    return found, len(boxes) - len(used)

tot = {"pw": [0, 0], "fd": [0, 0]}
n_faces = 0
n_photos = 0
print(f"{'picture':22} {'faces':>5} {'pw found':>9} {'pw FP':>6} {'fd found':>9} {'fd FP':>6}  pw guesses")
for line in open(labels):
    img, rest = line.split(":", 1)
    faces = [tuple(map(float, f.split(","))) for f in rest.split(";") if f.strip()]
    W, H = map(int, open(f"{work}/{img}.size").read().split())
    pw = json.load(open(f"{work}/{img}.pw.json"))
    pw_boxes = [(e["box"]["x"] * W, e["box"]["y"] * H, e["box"]["w"] * W, e["box"]["h"] * H)
                for e in pw.get("faces", []) if e["label"] == ""]
    guesses = [e["label"] for e in pw.get("faces", []) if e["label"] != ""]
    fd_boxes = [tuple(map(float, l.split())) for l in open(f"{work}/{img}.fd.txt") if l.strip()]
    a, b = match(pw_boxes, faces), match(fd_boxes, faces)
    n_faces += len(faces)
    for k, v in (("pw", a), ("fd", b)):
        tot[k][0] += v[0]
        tot[k][1] += v[1]
    n_photos += 1
    print(f"{img:22} {len(faces):5} {a[0]:9} {a[1]:6} {b[0]:9} {b[1]:6}  {' '.join(guesses)}")
print(f"{'total':22} {n_faces:5} {tot['pw'][0]:9} {tot['pw'][1]:6} {tot['fd'][0]:9} {tot['fd'][1]:6}")
print(f"recall: pixelwright {tot['pw'][0] / n_faces:.2f}, facedetect {tot['fd'][0] / n_faces:.2f}; "
      f"false faces per photo: pixelwright {tot['pw'][1] / n_photos:.2f}, "
      f"facedetect {tot['fd'][1] / n_photos:.2f}")
PY
