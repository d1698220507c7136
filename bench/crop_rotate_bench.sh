#!/usr/bin/env bash
# crop-rotate of a 12-megapixel JPEG (rotate 90, keep the middle 80 %, save PNG) against
# ImageMagick and the vips command line doing the same job. Alternating runs, medians; output
# sizes and peak memory. Not a test: it only reports.
set -euo pipefail
cd "$(dirname "$0")/.."
PW=${PW:-build/image_tool/pixelwright}
out=bench/out
mkdir -p "$out"
photo=$out/photo12mp.jpg
if [ ! -f "$photo" ]; then
  # A photo-like picture: fractal plasma with sensor-like noise, 4000 x 3000.
  /usr/bin/convert -seed 3 -size 4000x3000 plasma:fractal -attenuate 0.4 +noise Gaussian \
    -quality 90 "$photo"
fi
# The turned image is 3000 x 4000; 0.1 0.1 0.8 0.8 keeps 2400 x 3200 at (300, 400).
hyperfine --warmup 1 --runs "${RUNS:-7}" --export-markdown "$out/crop_rotate.md" \
  -n pixelwright "$PW crop-rotate $photo $out/pw.png 0.1 0.1 0.8 0.8 90" \
  -n imagemagick "/usr/bin/convert $photo -rotate 90 -crop 2400x3200+300+400 +repage $out/im.png" \
  -n vips "vips rot $photo $out/rot.v d90 && vips crop $out/rot.v $out/vips.png 300 400 2400 3200"
rm -f "$out/rot.v"
echo
echo "Output sizes (bytes):"
stat -c '%n %s' "$out/pw.png" "$out/im.png" "$out/vips.png"
echo
echo "Peak memory (max RSS, KiB); the decoded photo is $((4000 * 3000 * 3 / 1024)) KiB:"
/usr/bin/time -f "pixelwright %M" "$PW" crop-rotate "$photo" "$out/pw.png" 0.1 0.1 0.8 0.8 90 >/dev/null
/usr/bin/time -f "imagemagick %M" /usr/bin/convert "$photo" -rotate 90 -crop 2400x3200+300+400 +repage "$out/im.png"
