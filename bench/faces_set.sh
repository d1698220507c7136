#!/usr/bin/env bash
# faces on the wider labelled set (tests/fixtures/faces_set, see labels.txt there): for each half
# ("tune", on which the detector may be tuned, and "held", held back and only measured) the
# recall of labelled faces, false faces per photo, animal photos given a face, and photos without
# a face that got saliency guesses instead. A face is found when a reported face (empty label)
# holds its labelled centre and is between half and twice its labelled width; every reported face
# finds at most one. Figures only: it never fails on them.
# Usage: bench/faces_set.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
PW=$(realpath "${1:-build/image_tool/pixelwright}")
python3 - "$PW" tests/fixtures/faces_set <<'PY'
import json, os, subprocess, sys

pw, folder = sys.argv[1], sys.argv[2]
totals = {}
for line in open(os.path.join(folder, "labels.txt")):
    if not line.strip() or line.startswith("#"):
        continue
    name, half, kind, *faces = line.split()
    labels = [tuple(float(v) for v in f.split(",")) for f in faces]
    path = os.path.join(folder, name)
    W, H = map(int, subprocess.check_output(["identify", "-format", "%w %h", path]).split())
    answer = json.loads(subprocess.check_output([pw, "faces", path]))
    boxes = [(e["box"]["x"] * W, e["box"]["y"] * H, e["box"]["w"] * W, e["box"]["h"] * H)
             for e in answer["faces"] if e["label"] == ""]
    guesses = sum(1 for e in answer["faces"] if e["label"] != "")
    taken = [False] * len(boxes)
    found = 0
    for cx, cy, size in labels:
        for i, (x, y, w, h) in enumerate(boxes):
            if not taken[i] and x <= cx <= x + w and y <= cy <= y + h and 0.5 * size < w < 2 * size:
                taken[i] = True
                found += 1
                break
    t = totals.setdefault(half, dict(photos=0, faces=0, found=0, false=0, animals=0,
                                     animal_faces=0, empty=0, guessed=0))
    t["photos"] += 1
    t["faces"] += len(labels)
    t["found"] += found
    t["false"] += len(boxes) - found
    if kind == "animal":
        t["animals"] += 1
        t["animal_faces"] += 1 if boxes else 0
    if kind != "faces":
        t["empty"] += 1
        t["guessed"] += 1 if not boxes and guesses > 0 else 0
    note = []
    if found < len(labels):
        note.append(f"missed {len(labels) - found} of {len(labels)}")
    if len(boxes) > found:
        note.append(f"{len(boxes) - found} false")
    print(f"{half:4s} {kind:6s} {name:24s} {'; '.join(note) or 'ok'}")
for half in ("tune", "held"):
    t = totals.get(half)
    if not t:
        continue
    print(f"{half}: {t['photos']} photos, recall {t['found']}/{t['faces']} = "
          f"{t['found'] / max(1, t['faces']):.3f}, false faces {t['false']} = "
          f"{t['false'] / t['photos']:.3f} per photo, animal photos with a face "
          f"{t['animal_faces']}/{t['animals']}, photos without a face given guesses "
          f"{t['guessed']}/{t['empty']}")
PY
