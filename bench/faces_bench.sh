#!/usr/bin/env bash
# faces against Debian's facedetect (OpenCV Haar cascades): wall time and peak memory on a
# 12-megapixel group picture and a 1-megapixel portrait, then recall and false positives of both on
# a small labelled set. Pictures are composed from freely licensed photos in Debian packages.
# Usage: bench/faces_bench.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
PW=$(realpath "${1:-build/image_tool/pixelwright}")
RUNS=${RUNS:-5}
for tool in "$PW" /usr/bin/facedetect /usr/bin/convert hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ASTRO=tests/fixtures/faces_astronaut.jpg    # face centre (224, 122), about 100 px wide
HOPPER=tests/fixtures/faces_grace_hopper.jpg # face centre (268, 215), about 160 px wide
ICE=tests/fixtures/faces_ice_block.jpg
CAT=/usr/lib/python3/dist-packages/imageio/resources/images/chelsea.png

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
# The labelled set: the two above, the plain portraits, a small group and pictures without faces.
compose group_small.jpg 1800 1000 \
  astro 50 80 900 0  hopper 1000 420 420 0  astro 1450 100 300 1  hopper 1550 800 150 0
cp "$ASTRO" "$work/astronaut.jpg" && echo "astronaut.jpg: 224,122,100;" >>"$labels"
cp "$HOPPER" "$work/hopper.jpg" && echo "hopper.jpg: 268,215,160;" >>"$labels"
cp "$ICE" "$work/ice.jpg" && echo "ice.jpg:" >>"$labels"
[ -f "$CAT" ] && /usr/bin/convert "$CAT" "$work/cat.jpg" && echo "cat.jpg:" >>"$labels"

echo "== wall time (hyperfine, $RUNS runs each, medians) =="
for img in group12mp.jpg portrait1mp.jpg; do
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$work/$img.json" \
    "$PW faces $work/$img" "/usr/bin/facedetect $work/$img" >/dev/null 2>&1
  python3 - "$work/$img.json" "$img" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"]
med = [statistics.median(x["times"]) for x in r]
print(f"{sys.argv[2]:16} pixelwright {med[0]:.3f} s   facedetect {med[1]:.3f} s   ratio {med[0] / med[1]:.2f}")
PY
done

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
print(f"{'picture':16} {'faces':>5} {'pw found':>9} {'pw FP':>6} {'fd found':>9} {'fd FP':>6}")
for line in open(labels):
    img, rest = line.split(":", 1)
    faces = [tuple(map(float, f.split(","))) for f in rest.split(";") if f.strip()]
    W, H = map(int, open(f"{work}/{img}.size").read().split())
    pw = json.load(open(f"{work}/{img}.pw.json"))
    pw_boxes = [(e["box"]["x"] * W, e["box"]["y"] * H, e["box"]["w"] * W, e["box"]["h"] * H)
                for e in pw.get("faces", []) if e["label"] == ""]
    fd_boxes = [tuple(map(float, l.split())) for l in open(f"{work}/{img}.fd.txt") if l.strip()]
    a, b = match(pw_boxes, faces), match(fd_boxes, faces)
    n_faces += len(faces)
    for k, v in (("pw", a), ("fd", b)):
        tot[k][0] += v[0]
        tot[k][1] += v[1]
    print(f"{img:16} {len(faces):5} {a[0]:9} {a[1]:6} {b[0]:9} {b[1]:6}")
print(f"{'total':16} {n_faces:5} {tot['pw'][0]:9} {tot['pw'][1]:6} {tot['fd'][0]:9} {tot['fd'][1]:6}")
print(f"recall: pixelwright {tot['pw'][0] / n_faces:.2f}, facedetect {tot['fd'][0] / n_faces:.2f}")
PY
