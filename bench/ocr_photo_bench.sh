#!/usr/bin/env bash
# Text recognition on the photographed-text set that bench/ocr_photo_set.sh renders (signs in
# perspective, pages under uneven light, chalk boards, receipts, and photos without text), against
# the tesseract command line with the same languages (`tesseract img - -l chi_tra+chi_sim+eng+jpn`).
# Prints per picture its half, kind and the character error rate of each (bench/ocr_score.py:
# edit distance over the expected length, white space removed, full-width ASCII folded), or for a
# photo without text the number of characters returned; then per half (and per kind) the mean and
# worst rate and the characters returned on photos without text. Figures only: it never fails on
# them. What each returned is kept beside the pictures in bench/out/ocr_photos (NAME.ours.txt,
# NAME.cli.txt).
#
# Usage: bench/ocr_photo_bench.sh [path/to/pixelwright]   (default: build/image_tool/pixelwright)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/image_tool/pixelwright}")
out=bench/out/ocr_photos
rm -rf "$out"
bash bench/ocr_photo_set.sh "$out" 2> /dev/null
python3 - "$bin" "$out" chi_tra+chi_sim+eng+jpn <<'PY'
import collections, json, os, subprocess, sys
sys.path.insert(0, "bench")
from ocr_score import cer, norm

bin, folder, langs = sys.argv[1:4]


def ours(path):
    r = subprocess.run([bin, "ocr", path], capture_output=True, text=True)
    try:
        return json.loads(r.stdout)["text"]
    except (ValueError, KeyError, TypeError):
        return ""


def cli(path):
    return subprocess.run(["tesseract", path, "-", "-l", langs], capture_output=True,
                          text=True).stdout


rates = collections.defaultdict(lambda: ([], []))    # group -> (ours, CLI) rates
returned = collections.defaultdict(lambda: [0, 0])   # half -> characters on photos without text
print(f"{'picture':26s} {'half':5s} {'kind':8s} {'CER ours':>8s} {'CLI':>6s}")
for line in open(os.path.join(folder, "halves.txt")):
    name, half = line.split()
    kind = name.split("_")[0]
    path = os.path.join(folder, name + ".jpg")
    expected = open(os.path.join(folder, name + ".txt"), encoding="utf-8").read()
    texts = ours(path), cli(path)
    for text, who in zip(texts, ("ours", "cli")):
        with open(os.path.join(folder, f"{name}.{who}.txt"), "w", encoding="utf-8") as f:
            f.write(text)
    if not norm(expected):
        counts = [len(norm(t)) for t in texts]
        for k in (0, 1):
            returned[half][k] += counts[k]
        print(f"{name:26s} {half:5s} {kind:8s} {counts[0]:>8d} {counts[1]:>6d}   characters returned")
        continue
    o, c = cer(expected, texts[0]), cer(expected, texts[1])
    for group in (half, "all", f"{half}/{kind}"):
        rates[group][0].append(o)
        rates[group][1].append(c)
    print(f"{name:26s} {half:5s} {kind:8s} {o:8.3f} {c:6.3f}")


def summary(label, group):
    o, c = rates[group]
    print(f"  {label:22s} {len(o):3d}   mean {sum(o) / len(o):6.3f} {sum(c) / len(c):6.3f}"
          f"   worst {max(o):6.3f} {max(c):6.3f}")


print("== character error rate, ours then CLI")
for half in ("tune", "held"):
    summary(half, half)
summary("all", "all")
print("== per kind, ours then CLI")
for half in ("tune", "held"):
    for group in sorted(g for g in rates if g.startswith(half + "/")):
        summary(group, group)
print("== characters returned on photos without text, ours then CLI")
for half in ("tune", "held"):
    print(f"  {half:22s} {returned[half][0]:6d} {returned[half][1]:6d}")
PY
