#!/usr/bin/env bash
# The PDF commands against their peers on real documents from Debian's documentation:
#   export-pdf-slides  vs  mutool draw -w 1920 -h 1080   and   pdftoppm -png -scale-to 1080
#   pdf-info           vs  pdfinfo + pdftotext (first 300 pages)
#   pdf-page           vs  mutool draw of the same page at the same pixel size
#   a hostile file     vs  mutool draw (a page count that lies)
# Runs alternate (hyperfine runs the commands in turn), medians are compared, and the output
# sizes and peak memory are printed. Never fails on a time.
# Usage: bench/pdf_bench.sh [path/to/pixelwright]   (needs hyperfine, mupdf-tools, poppler-utils,
# auto-multiple-choice-doc-pdf)
set -euo pipefail
cd "$(dirname "$0")/.."
PW=${1:-build/image_tool/pixelwright}
DOC=/usr/share/doc/auto-multiple-choice
LONG=$DOC/auto-multiple-choice.fr.pdf        # 95 pages of a manual
DECK=$DOC/latex/sample-separate.pdf          # 60 pages of exam sheets, one picture-like page each
RUNS=${RUNS:-5}
for f in "$PW" "$LONG" "$DECK"; do [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { # hyperfine JSON -> median seconds of command i
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
bytes() { du -cb "$@" | tail -1 | cut -f1; }

for doc in "$DECK" "$LONG"; do
  name=$(basename "$doc" .pdf)
  echo "== export: $name ($(pdfinfo "$doc" | awk '/^Pages:/{print $2}') pages)"
  rm -rf "$work/mu" "$work/pp" && mkdir -p "$work/mu" "$work/pp"
  hyperfine -N -w 1 -r "$RUNS" --export-json "$work/export.json" --prepare "rm -rf $work/pw" \
    "$PW export-pdf-slides $doc $work/pw" \
    "mutool draw -q -o $work/mu/slide_%d.png -w 1920 -h 1080 $doc" \
    "pdftoppm -q -png -scale-to 1080 $doc $work/pp/slide" >/dev/null
  pw=$(median "$work/export.json" 0); mu=$(median "$work/export.json" 1); pp=$(median "$work/export.json" 2)
  echo "median s: pixelwright $pw  mutool $mu  pdftoppm $pp"
  echo "ratio vs mutool $(ratio "$pw" "$mu")  vs pdftoppm $(ratio "$pw" "$pp")"
  # hyperfine's --prepare also ran before the peers: this last run leaves the slides to count.
  echo "peak KiB: pixelwright $(peak_kb "$PW" export-pdf-slides "$doc" "$work/pw")  mutool $(peak_kb mutool draw -q -o "$work/mu/slide_%d.png" -w 1920 -h 1080 "$doc")"
  echo "bytes: pixelwright $(bytes "$work"/pw/*.png)  mutool $(bytes "$work"/mu/*.png)  pdftoppm $(bytes "$work"/pp/*.png)"
done

echo "== memory as the page count grows (export of the first N pages of $(basename "$LONG"))"
for n in 10 40 95; do
  qpdf --empty --pages "$LONG" "1-$n" -- "$work/first$n.pdf"
  echo "$n pages: peak KiB $(peak_kb "$PW" export-pdf-slides "$work/first$n.pdf" "$work/mem$n")"
done

echo "== pdf-info: $(basename "$LONG")"
hyperfine -N -w 1 -r "$RUNS" --export-json "$work/info.json" \
  "$PW pdf-info $LONG" \
  "bash -c 'pdfinfo $LONG >/dev/null && pdftotext -l 300 $LONG - >/dev/null'" >/dev/null
pw=$(median "$work/info.json" 0); pop=$(median "$work/info.json" 1)
echo "median s: pixelwright $pw  pdfinfo+pdftotext $pop  ratio $(ratio "$pw" "$pop")"

echo "== pdf-page: page 10 of $(basename "$LONG") at scale 2"
size=$("$PW" pdf-page "$LONG" 10 "$work/p.png" | python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["width"], r["height"])')
read -r w h <<<"$size"
hyperfine -N -w 1 -r "$((RUNS * 2))" --export-json "$work/page.json" \
  "$PW pdf-page $LONG 10 $work/p.png" \
  "mutool draw -q -o $work/m.png -w $w -h $h $LONG 10" >/dev/null
pw=$(median "$work/page.json" 0); mu=$(median "$work/page.json" 1)
echo "median s: pixelwright $pw  mutool $mu  ratio $(ratio "$pw" "$mu")  (${w}x${h})"
echo "bytes: pixelwright $(bytes "$work/p.png")  mutool $(bytes "$work/m.png")"

echo "== hostile: 3 real pages under /Count 2147483647 (export at 100 x 100)"
python3 - "$work/lying.pdf" <<'PY'
import sys
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 2147483647 >>"]
objs += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"] * 3
out, offsets = b"%PDF-1.7\n", []
for i, o in enumerate(objs):
    offsets.append(len(out))
    out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
hyperfine -N -w 1 -r "$RUNS" -i --export-json "$work/lying.json" --prepare "rm -rf $work/ly" \
  "$PW export-pdf-slides $work/lying.pdf $work/ly 100 100" \
  "mutool draw -q -o $work/ly_%d.png -w 100 -h 100 $work/lying.pdf" >/dev/null
pw=$(median "$work/lying.json" 0); mu=$(median "$work/lying.json" 1)
echo "median s: pixelwright $pw  mutool $mu  ratio $(ratio "$pw" "$mu")"
