#!/usr/bin/env bash
# Renders the hard text-recognition set into a folder: the cases that the flat set
# (bench/ocr_set.sh) and the photographed set (bench/ocr_photo_set.sh) leave out. For every
# picture NAME.jpg or NAME.png the visible text, one line per text line in reading order, is in
# NAME.txt (empty for a photo without text); halves.txt lists each picture with its half ("tune"
# or "held"), each kind split evenly between the two.
#
# Kinds (the prefix of each name):
#   small_    small text in a large picture: a plate with text 18 to 30 px high in a 4032 x 3024
#             photo, a 3000 x 4000 photo of a page of 24 px text, a 4000 x 5600 scan of a page of
#             about 20 px text
#   tiny_     a photo of a printed page only about 384 px wide, lines set tightly (7 and more)
#   quarter_  a letter of 13 lines photographed turned by 90 or 270 degrees (blur, noise, uneven
#             light)
#   dark_     a lit sign in a night scene, all of it under a fifth of full brightness (noise aside),
#             shaken (motion blur) and noisy
#   curved_   a stamp or logo: one line along an arc of about 70 degrees and one gently curved line
#   script_   Simplified Chinese lines full of characters whose Traditional forms differ (问 请 会
#             时 说 这 价格), Japanese lines with shinjitai (会 価格 最終 還元) and kana, and a
#             Simplified line with a kana line in one picture, light on dark
#   short_    flat pictures of a poem in a Kai (brush) face under a title of 2 to 4 characters
#             and the poet's name
#   misc_     vertical columns holding the one-stroke 一, marker and hand-written times (10時), and
#             widely spaced capitals (kerning 60 to 90) on signs. No handwriting face is installed:
#             the marker is Noto Sans drawn with a thick pen, the note the Kai face, both bent by
#             a smooth random displacement as an unsteady hand would
#   empty_    photos without any text (NAME.txt is empty)
# Text is Traditional and Simplified Chinese, English and Japanese. Photographs get a slight blur
# and sensor noise and are saved as JPEG at quality 84 to 86; flat pictures are saved as PNG.
# The scan is white paper on the scanner's white lid, without a photograph.
# The output is the same on every run on one machine (fixed seeds, no clock).
#
# It stops with an error when a text line would leave the frame or its plate, or when a font lacks
# a character of a line, so NAME.txt always holds exactly the text in the picture.
# HARD_SET_SIZES=1 prints the height of each line box in the picture (the shorter and the longer
# side of the box as it lands in the picture).
#
# Needs python3-opencv, python3-numpy, imagemagick and these Debian packages:
#   photographs  mate-backgrounds: /usr/share/backgrounds/mate/nature/{Blinds,Dune,Garden,
#                GreenMeadow,LadyBird,RainDrops,Storm,Wood,Aqua,TwoWings,YellowFlower}.jpg
#                (GPL-2+, authors in the package's copyright file); and the photos kept in this
#                repository under tests/fixtures, which came from Debian packages (see
#                tests/fixtures/README.md): faces_set/rocket.jpg (python3-skimage),
#                faces_set/leuven.jpg, faces_set/fusion_scene.jpg and faces_set/aerial_fields.jpg
#                (opencv-doc), remove_bg_set/gravel.jpg (python3-skimage)
#   fonts        fonts-noto-cjk (Noto Sans/Serif CJK), fonts-arphic-ukai, fonts-arphic-uming,
#                fonts-ipafont-mincho, fonts-ipafont-gothic, fonts-dejavu-core and
#                fonts-dejavu-extra (DejaVu Sans Condensed)
#
# Usage: bench/ocr_hard_set.sh OUT_DIR
set -euo pipefail
out=$(realpath -m "$1")
fixtures=$(realpath "$(dirname "$0")/../tests/fixtures")
for tool in /usr/bin/python3 convert fc-query; do
  command -v "$tool" > /dev/null || { echo "ocr_hard_set: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"
# The system interpreter: python3-opencv is installed for it, not for other pythons on the PATH.
PYTHONPATH="$(realpath "$(dirname "$0")")" exec /usr/bin/python3 - "$out" "$fixtures" <<'PY'
import atexit, math, os, shutil, subprocess, sys, tempfile
import cv2
import numpy as np

import photo_scene
from photo_scene import noise_field, placement

out, fixtures = sys.argv[1:3]
report = os.environ.get("HARD_SET_SIZES") == "1"
nature = "/usr/share/backgrounds/mate/nature/"
photos = {
    "Blinds": nature + "Blinds.jpg", "Dune": nature + "Dune.jpg", "Garden": nature + "Garden.jpg",
    "GreenMeadow": nature + "GreenMeadow.jpg", "LadyBird": nature + "LadyBird.jpg",
    "RainDrops": nature + "RainDrops.jpg", "Storm": nature + "Storm.jpg",
    "Wood": nature + "Wood.jpg", "Aqua": nature + "Aqua.jpg", "TwoWings": nature + "TwoWings.jpg",
    "YellowFlower": nature + "YellowFlower.jpg",
    "rocket": fixtures + "/faces_set/rocket.jpg", "leuven": fixtures + "/faces_set/leuven.jpg",
    "plaza": fixtures + "/faces_set/fusion_scene.jpg",
    "aerial": fixtures + "/faces_set/aerial_fields.jpg",
    "gravel": fixtures + "/remove_bg_set/gravel.jpg",
}
for key, path in photos.items():
    if not os.path.isfile(path):
        where = "mate-backgrounds" if path.startswith(nature) else "the repository's tests/fixtures"
        sys.exit(f"ocr_hard_set: missing photograph {path} (from {where})")

tc, tc_b = "Noto-Sans-CJK-TC", "Noto-Sans-CJK-TC-Bold"
sc, sc_b = "Noto-Sans-CJK-SC", "Noto-Sans-CJK-SC-Bold"
jp, jp_b = "Noto-Sans-CJK-JP", "Noto-Sans-CJK-JP-Bold"
serif_sc, serif_tc = "Noto-Serif-CJK-SC", "Noto-Serif-CJK-TC"
serif_tc_b = "Noto-Serif-CJK-TC-Bold"
kai_tc, kai_sc = "AR-PL-UKai-TW", "AR-PL-UKai-CN"
ming_tc = "AR-PL-UMing-TW"
mincho, gothic = "IPAMincho", "IPAGothic"
dv, dv_b, dv_serif = "DejaVu-Sans", "DejaVu-Sans-Bold", "DejaVu-Serif"
dv_cond_b = "DejaVu-Sans-Condensed-Bold"
packages = {"Noto": "fonts-noto-cjk", "AR-PL-UKai": "fonts-arphic-ukai",
            "AR-PL-UMing": "fonts-arphic-uming", "IPAMincho": "fonts-ipafont-mincho",
            "IPAGothic": "fonts-ipafont-gothic", "DejaVu-Sans-Condensed": "fonts-dejavu-extra",
            "DejaVu": "fonts-dejavu-core"}
tmp = tempfile.mkdtemp()
atexit.register(shutil.rmtree, tmp, True)


# ---------------------------------------------------------------- fonts and their characters
def font_table():
    """ImageMagick's font names with the family and file fontconfig knows them by."""
    listing = subprocess.run(["convert", "-list", "font"], capture_output=True, text=True).stdout
    fonts, name = {}, None
    for line in listing.splitlines():
        s = line.strip()
        if s.startswith("Font:"):
            name = s[5:].strip()
            fonts[name] = {}
        elif name and ":" in s:
            key, value = s.split(":", 1)
            fonts[name][key.strip()] = value.strip()
    return fonts


fonts = font_table()
charsets = {}


def covers(font, text):
    """Whether `font` has a glyph for every character of `text` (ImageMagick draws nothing or a
    box for a missing one, which would make the truth wrong)."""
    if font not in fonts:
        package = next((p for k, p in packages.items() if font.startswith(k)), "its package")
        sys.exit(f"ocr_hard_set: font {font} is missing: install {package}")
    if font not in charsets:
        info = fonts[font]
        faces = subprocess.run(["fc-query", "-f", "%{family}\t%{charset}\n", info["glyphs"]],
                               capture_output=True, text=True).stdout.splitlines()
        ranges = None
        for face in faces:
            family, charset = face.split("\t")
            if info["family"] in family.split(","):
                ranges = []
                for span in charset.split():
                    lo, _, hi = span.partition("-")
                    ranges.append((int(lo, 16), int(hi or lo, 16)))
                break
        if ranges is None:
            sys.exit(f"ocr_hard_set: no face of {info['glyphs']} is {info['family']}")
        charsets[font] = ranges
    ranges = charsets[font]
    return [c for c in text if not c.isspace()
            and not any(lo <= ord(c) <= hi for lo, hi in ranges)]


# ---------------------------------------------------------------- text as ink coverage
def strip(text, font, size, kerning=0, stroke=0):
    """One line of text as ink coverage (0..1), on ImageMagick's label canvas: the full height of
    the font (so lines of one face share a baseline), the width of the text."""
    missing = covers(font, text)
    if missing:
        sys.exit(f"ocr_hard_set: {font} has no glyph for {''.join(missing)} in '{text}'")
    if "%" in text or "\\" in text or text.startswith("@"):
        sys.exit(f"ocr_hard_set: '{text}' would be read as a label escape")
    png = os.path.join(tmp, "strip.png")
    argv = ["convert", "-background", "black", "-fill", "white", "-font", font,
            "-pointsize", str(size), "-kerning", str(kerning)]
    if stroke:
        argv += ["-stroke", "white", "-strokewidth", str(stroke)]
    subprocess.run(argv + ["label:" + text, png], check=True)
    return cv2.imread(png, cv2.IMREAD_GRAYSCALE).astype(np.float32) / 255.0


ascents = {}


def ascent(font, size):
    """Pixels from the top of `font`'s label canvas at `size` down to its baseline."""
    if (font, size) not in ascents:
        log = subprocess.run(["convert", "-debug", "annotate", "xc:", "-font", font, "-pointsize",
                              str(size), "-annotate", "0", "x", "null:"],
                             capture_output=True, text=True).stderr
        value = [field.split(":")[1] for line in log.splitlines() if "Metrics:" in line
                 for field in line.split(";") if field.strip().startswith("ascent:")]
        if not value:
            sys.exit(f"ocr_hard_set: no metrics for {font}")
        ascents[font, size] = float(value[0])
    return ascents[font, size]


def top_of(font, size, em_top):
    """Where a label canvas starts so that the em box of the line starts at `em_top`: lines of
    different faces then share a baseline, 0.88 of the size under the em box's top, as CJK
    faces place it."""
    return em_top + 0.88 * size - ascent(font, size)


def ink_box(ink, threshold=0.3):
    rows = np.nonzero((ink > threshold).any(axis=1))[0]
    cols = np.nonzero((ink > threshold).any(axis=0))[0]
    if not len(rows):
        return None
    return cols[0], rows[0], cols[-1] + 1, rows[-1] + 1


def wobble(patch, rng, amp, cell):
    """Bends strokes by a smooth random displacement of up to about `amp` pixels: a hand's
    unsteadiness when writing with a marker or a pen."""
    h, w = patch.shape
    pad = int(amp * 3) + 2
    patch = cv2.copyMakeBorder(patch, pad, pad, pad, pad, cv2.BORDER_CONSTANT, value=0)
    h, w = patch.shape
    dx = amp * noise_field(rng, h, w, cell)
    dy = amp * noise_field(rng, h, w, cell)
    # a slope along the line, as a hand drifts
    dy += np.linspace(-1, 1, w, dtype=np.float32)[None, :] * amp * rng.uniform(-1.2, 1.2)
    x, y = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))
    return cv2.remap(patch, x + dx, y + dy, cv2.INTER_LINEAR, borderValue=0)


def arc(patch, span, convex=True):
    """Bends a line of text along a circle so that it covers `span` degrees of arc, the letters
    upright on the circle: over the top of it (`convex`) or along the bottom. Returns the bent
    patch and the circle's centre in its coordinates."""
    box = ink_box(patch, 0.05)
    patch = patch[:, max(0, box[0] - 2):box[2] + 2]
    h, length = patch.shape
    radius = length / math.radians(span)          # at the middle of the line's height
    xs = np.linspace(0, length, 64)
    pts = []
    for y in (0, h):
        t = (xs - length / 2) / radius
        if convex:
            r = radius + h / 2 - y
            pts.append(np.stack([r * np.sin(t), -r * np.cos(t)], 1))
        else:
            r = radius - h / 2 + y
            pts.append(np.stack([r * np.sin(t), r * np.cos(t)], 1))
    pts = np.concatenate(pts)
    lo, hi = pts.min(0) - 3, pts.max(0) + 3
    w, hh = int(math.ceil(hi[0] - lo[0])), int(math.ceil(hi[1] - lo[1]))
    u, v = np.meshgrid(np.arange(w, dtype=np.float32) + lo[0],
                       np.arange(hh, dtype=np.float32) + lo[1])
    r = np.hypot(u, v)
    if convex:
        t = np.arctan2(u, -v)
        sy = radius + h / 2 - r
    else:
        t = np.arctan2(u, v)
        sy = r - (radius - h / 2)
    sx = length / 2 + t * radius
    bent = cv2.remap(patch, sx.astype(np.float32), sy.astype(np.float32), cv2.INTER_LINEAR,
                     borderValue=0)
    return bent, (-lo[0], -lo[1])


def column(text, font, size, pitch=1.12):
    """A vertical line: the characters one under another, each centred on the column."""
    chars = [strip(c, font, size) for c in text]
    w = max(s.shape[1] for s in chars)
    lift = int(round(top_of(font, size, 0)))
    pad = max(0, -lift)
    h = pad + int(size * pitch * (len(chars) - 1)) + lift + chars[-1].shape[0]
    patch = np.zeros((h, w), np.float32)
    for i, s in enumerate(chars):
        x, y = (w - s.shape[1]) // 2, pad + lift + int(i * size * pitch)
        region = patch[y:y + s.shape[0], x:x + s.shape[1]]
        np.maximum(region, s, out=region)
    return patch


class Face:
    """The ink of a plate, a page or a card, with the text and box of each line on it."""

    def __init__(self, w, h):
        self.ink = np.zeros((h, w), np.float32)
        self.texts, self.boxes = [], []

    @property
    def shape(self):
        return self.ink.shape

    def add(self, patch, x, y, text=None, margin=8):
        """Draws `patch` with its top left at (x, y); a `text` makes it a line to be read, kept
        at least `margin` pixels inside the face."""
        x, y = int(round(x)), int(round(y))
        h, w = self.ink.shape
        ph, pw = patch.shape
        x0, y0, x1, y1 = max(0, x), max(0, y), min(w, x + pw), min(h, y + ph)
        cut = patch[y0 - y:y1 - y, x0 - x:x1 - x]
        if (patch > 0.3).sum() != (cut > 0.3).sum():
            sys.exit(f"ocr_hard_set: '{text}' does not fit its face")
        region = self.ink[y0:y1, x0:x1]
        np.maximum(region, cut, out=region)
        if text is not None:
            bx0, by0, bx1, by1 = ink_box(patch)
            box = (x + bx0, y + by0, x + bx1, y + by1)
            if box[0] < margin or box[1] < margin or box[2] > w - margin or box[3] > h - margin:
                sys.exit(f"ocr_hard_set: '{text}' does not fit its face")
            self.texts.append(text)
            self.boxes.append(box)


def block(width, lines, align="left", margin=40, top=36, pitch=1.55, bottom=30, height=None):
    """Lines of text one under another on a face `width` wide: `lines` are (text, font, size) or
    (text, font, size, options) with options `kerning`, `align`, `indent` (pixels), `gap` (extra
    space before, in sizes), `stroke` (a thicker pen) and `wobble` ((amplitude, cell) of a
    hand's unsteadiness). Each line starts `pitch` sizes under the one before; the face ends
    `bottom` pixels under the last line, or is `height` tall."""
    placed, y = [], top
    rng = np.random.default_rng(width + len(lines))
    for entry in lines:
        text, font, size = entry[:3]
        opts = entry[3] if len(entry) > 3 else {}
        y += opts.get("gap", 0) * size
        s = strip(text, font, size, opts.get("kerning", 0), opts.get("stroke", 0))
        if "wobble" in opts:
            s = wobble(s, rng, *opts["wobble"])
        placed.append((s, top_of(font, size, y), opts, text))
        y += size * pitch
    last, last_y = placed[-1][0], placed[-1][1]
    face = Face(width, height or int(last_y + ink_box(last)[3] + bottom))
    for s, y, opts, text in placed:
        bx0, _, bx1, _ = ink_box(s)
        a = opts.get("align", align)
        if a == "center":
            x = (width - (bx1 - bx0)) / 2 - bx0
        elif a == "right":
            x = width - margin - bx1
        else:
            x = margin + opts.get("indent", 0) - bx0
        face.add(s, x, y, text)
    return face


def wrap(text, cells, first=None):
    """Splits a paragraph of CJK text into lines of at most `cells` full-width cells (ASCII counts
    half a cell; the first line `first` cells), as a page set without hyphenation breaks it."""
    lines, cur, n = [], "", 0.0
    room = cells if first is None else first
    for c in text:
        w = 0.5 if ord(c) < 0x2E80 else 1.0
        # closing marks never start a line: they hang past the margin of the one before
        if n + w > room and c not in "、。，．！？：；」』）":
            lines.append(cur)
            cur, n, room = "", 0.0, cells
        cur += c
        n += w
    return lines + [cur] if cur else lines


def paragraphs(texts, font, size, cells, first=None):
    """Lines of a page from paragraphs of CJK text wrapped at `cells`, each paragraph starting on
    a new line with two cells of indent; `first` is extra space (in sizes) before the first."""
    lines = []
    for k, text in enumerate(texts):
        for i, line in enumerate(wrap(text, cells, cells - 2)):
            opts = {"indent": 2 * size} if i == 0 else {}
            if i == 0 and k == 0 and first is not None:
                opts["gap"] = first
            lines.append((line, font, size, opts))
    return lines


# ---------------------------------------------------------------- photographs and the camera
def photo(key, *args, **kw):
    """A crop of the photograph `key` names (see photo_scene.photo)."""
    return photo_scene.photo(photos[key], *args, **kw)


def surface(rng, shape, colour, blotch, grain, cell=40):
    """A flat colour with smooth blotches and fine grain (paper, paint, slate)."""
    h, w = shape
    s = np.float32(colour) + blotch * noise_field(rng, h, w, cell)[..., None]
    return s + grain * rng.standard_normal((h, w, 1)).astype(np.float32)


def motion_kernel(length, angle):
    """The path of a shaken camera: a line `length` pixels long at `angle` degrees."""
    k = np.zeros((length + 2, length + 2), np.float32)
    c = (length + 1) / 2
    dx, dy = math.cos(math.radians(angle)) * length / 2, math.sin(math.radians(angle)) * length / 2
    cv2.line(k, (int(round(c - dx)), int(round(c - dy))), (int(round(c + dx)), int(round(c + dy))),
             1.0, 1, cv2.LINE_AA)
    return k / k.sum()


halves = []


class Picture:
    def __init__(self, name, half, background):
        self.name, self.half, self.img = name, half, background.astype(np.float32)
        self.H, self.W = background.shape[:2]
        self.lines = []
        self.rng = np.random.default_rng(sum(map(ord, name)))

    def put(self, colours, face, quad, shadow=None, shape=None):
        """Warps the face `colours` (a plate, a page or a card with its text drawn; `face` holds
        its lines) onto the picture at `quad`, after checking that every line stays inside the
        frame; `shadow` is (dx, dy, blur, strength) of the shadow it casts on the surface under
        it, `shape` the coverage of its outline when it is not a rectangle."""
        quad = np.float32(quad)
        ph, pw = colours.shape[:2]
        shape = np.ones((ph, pw), np.float32) if shape is None else shape
        boxes = face.boxes
        # A face much larger than where it lands is shrunk first, as a lens would average it.
        scale = max(np.linalg.norm(quad[1] - quad[0]), np.linalg.norm(quad[2] - quad[3])) / pw
        if scale < 0.8:
            k = scale * 1.15
            size = (max(1, int(round(pw * k))), max(1, int(round(ph * k))))
            colours = cv2.resize(colours, size, interpolation=cv2.INTER_AREA)
            shape = cv2.resize(shape, size, interpolation=cv2.INTER_AREA)
            fx, fy = size[0] / pw, size[1] / ph
            boxes = [(x0 * fx, y0 * fy, x1 * fx, y1 * fy) for x0, y0, x1, y1 in boxes]
            ph, pw = colours.shape[:2]
        src = np.float32([[0, 0], [pw, 0], [pw, ph], [0, ph]])
        hom = cv2.getPerspectiveTransform(src, quad)
        for (x0, y0, x1, y1), text in zip(boxes, face.texts):
            corners = []
            for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1)):
                p = hom @ [x, y, 1.0]
                corners.append(p[:2] / p[2])
            for x, y in corners:
                if not (6 <= x <= self.W - 6 and 6 <= y <= self.H - 6):
                    sys.exit(f"ocr_hard_set: {self.name}: '{text}' leaves the frame")
            if report:
                sides = [np.linalg.norm(corners[3] - corners[0]),
                         np.linalg.norm(corners[2] - corners[1])]
                print(f"{self.name:28s} {min(sides):6.1f} {max(sides):6.1f}  {text}",
                      file=sys.stderr)
        size = (self.W, self.H)
        mask = cv2.warpPerspective(shape, hom, size)[..., None]
        if shadow:
            dx, dy, blur, strength = shadow
            shift = np.float32([[1, 0, dx], [0, 1, dy]])
            s = cv2.warpAffine(mask[..., 0], shift, size)
            s = cv2.GaussianBlur(s, (0, 0), blur)[..., None]
            self.img *= 1 - strength * s
        warped = cv2.warpPerspective(colours, hom, size, flags=cv2.INTER_LINEAR)
        self.img = self.img * (1 - mask) + warped * mask
        self.lines += face.texts

    def flat(self, colours, face, x, y):
        """Lays the face on the picture unwarped, its top left at (x, y)."""
        h, w = colours.shape[:2]
        quad = np.float32([[x, y], [x + w, y], [x + w, y + h], [x, y + h]])
        self.put(colours, face, quad)

    def light(self, factor):
        self.img *= factor[..., None]

    def gradient(self, angle, lo, hi):
        return photo_scene.gradient(self.W, self.H, angle, lo, hi)

    def vignette(self, amount):
        return photo_scene.vignette(self.W, self.H, amount)

    def shade(self, poly, strength, blur):
        return photo_scene.shade(self.W, self.H, poly, strength, blur)

    def night(self, gamma, peak, tint=(0.85, 0.95, 1.1)):
        """Night exposure: a gamma that sinks the shadows, a bluish cast, and a gain that puts the
        brightest spot at `peak` (a fraction of full brightness)."""
        img = np.clip(self.img / 255.0, 0, 1) ** gamma * np.float32(tint)
        self.img = img * (peak * 255.0 / max(img.max(), 1e-6))

    def turn(self, quarters):
        """Turns the whole picture by 90 degrees `quarters` times (clockwise)."""
        self.img = np.ascontiguousarray(np.rot90(self.img, -quarters))
        self.H, self.W = self.img.shape[:2]

    def save(self, blur=0.0, noise=0.0, quality=None, motion=None, darkest=None):
        """Writes NAME.jpg (at `quality`) or, without one, NAME.png, and NAME.txt. `motion` is
        (length, angle) of camera shake; `darkest` the fraction of full brightness that the
        scene must stay under everywhere (sensor noise aside)."""
        img = self.img
        if motion:
            img = cv2.filter2D(img, -1, motion_kernel(*motion), borderType=cv2.BORDER_REFLECT)
        if blur:
            img = cv2.GaussianBlur(img, (0, 0), blur)
        # the scene's light, before the sensor's noise is added
        if darkest is not None and img.max() >= darkest * 255:
            sys.exit(f"ocr_hard_set: {self.name} is brighter ({img.max():.0f}) than asked")
        if noise:
            img = img + noise * self.rng.standard_normal(img.shape).astype(np.float32)
        img = np.clip(img + 0.5, 0, 255).astype(np.uint8)
        img = img[:, :, ::-1]
        if quality:
            cv2.imwrite(os.path.join(out, self.name + ".jpg"), img,
                        [cv2.IMWRITE_JPEG_QUALITY, quality, cv2.IMWRITE_JPEG_OPTIMIZE, 1])
        else:
            cv2.imwrite(os.path.join(out, self.name + ".png"), img,
                        [cv2.IMWRITE_PNG_COMPRESSION, 9])
        with open(os.path.join(out, self.name + ".txt"), "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in self.lines))
        halves.append(f"{self.name} {self.half}")


# ---------------------------------------------------------------- faces: plates, pages, boards
def inked(face, base, colour):
    return base * (1 - face.ink[..., None]) + np.float32(colour) * face.ink[..., None]


def poles(pic, quad, count, colour=(88, 90, 94)):
    """`count` posts from the bottom edge of the plate at `quad` down out of the picture."""
    for k in range(count):
        t = (k + 1) / (count + 1)
        x = quad[3][0] + t * (quad[2][0] - quad[3][0])
        y = quad[3][1] + t * (quad[2][1] - quad[3][1])
        half_w = max(5, 0.018 * (quad[1][0] - quad[0][0]))
        pts = np.int32([[x - half_w, y - 5], [x + half_w, y - 5],
                        [x + half_w * 1.1, pic.H], [x - half_w * 1.1, pic.H]])
        pole = np.zeros((pic.H, pic.W), np.float32)
        cv2.fillPoly(pole, [pts], 1.0)
        pole = cv2.GaussianBlur(pole, (0, 0), 1.0)[..., None]
        pic.img = pic.img * (1 - pole) + np.float32(colour) * pole


def sign(pic, face, colour, ink_colour, quad_args, posts=2, border=4, sun=0.78):
    """A painted plate with a border line, sunlit from one side, on posts."""
    h, w = face.shape
    base = surface(pic.rng, (h, w), colour, 6, 2.5)
    if border:
        b = max(6, border * 2 + 2)
        cv2.rectangle(base, (b, b), (w - b - 1, h - b - 1), tuple(float(c) for c in ink_colour),
                      border)
    colours = inked(face, base, ink_colour)
    colours *= np.linspace(1.0, sun, w, dtype=np.float32)[None, :, None]
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    poles(pic, quad, posts)
    pic.put(colours, face, quad)


def page(pic, face, quad_args, paper=(242, 240, 232), ink_colour=(28, 28, 32),
         shadow=(10, 14, 9, 0.45)):
    """Printed paper with its shadow on the surface under it."""
    h, w = face.shape
    base = surface(pic.rng, (h, w), paper, 3.5, 2.0, cell=60)
    face.ink = np.clip(face.ink * (0.9 + 0.1 * pic.rng.random(face.ink.shape, np.float32)), 0, 1)
    colours = inked(face, base, ink_colour)
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    pic.put(colours, face, quad, shadow)


def board(pic, face, quad_args, slate=(38, 48, 44), chalk=(232, 232, 222)):
    """A dark board in a wooden frame, written on in chalk, with wiped-out chalk haze."""
    h, w = face.shape
    base = surface(pic.rng, (h, w), slate, 4, 3.0, cell=50)
    base += 14 * np.clip(noise_field(pic.rng, h, w, 90), 0, None)[..., None]
    rough = cv2.GaussianBlur(pic.rng.random((h, w), np.float32), (0, 0), 0.8)
    face.ink = cv2.GaussianBlur(face.ink * np.clip(0.45 + 1.1 * rough, 0.35, 1.0), (0, 0), 0.6)
    colours = inked(face, base, chalk)
    frame = max(16, w // 40)
    wood = surface(pic.rng, (h, w), (120, 84, 52), 10, 6, cell=12)
    edge = np.ones((h, w), bool)
    edge[frame:h - frame, frame:w - frame] = False
    colours[edge] = wood[edge]
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    pic.put(colours, face, quad, (6, 8, 6, 0.35))


def lit_sign(pic, face, quad_args, panel=(22, 22, 26), glow_colour=(255, 236, 200), glow=6.0,
             frame=(70, 70, 76), posts=0):
    """A box sign lit from inside at night: light letters on a dark panel, their light spilling
    into a halo around them."""
    h, w = face.shape
    base = surface(pic.rng, (h, w), panel, 2, 1.5)
    halo = cv2.GaussianBlur(face.ink, (0, 0), glow)[..., None]
    base = base + 0.35 * halo * np.float32(glow_colour)
    colours = inked(face, base, glow_colour)
    b = max(8, w // 60)
    edge = np.ones((h, w), bool)
    edge[b:h - b, b:w - b] = False
    colours[edge] = np.float32(frame)
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    poles(pic, quad, posts, (40, 40, 44))
    pic.put(colours, face, quad)


def scale_face(face, factor):
    """The face made `factor` times smaller (drawn large, then shrunk as a camera would)."""
    h, w = face.shape
    small = Face(int(round(w / factor)), int(round(h / factor)))
    small.ink = cv2.resize(face.ink, small.ink.shape[::-1], interpolation=cv2.INTER_AREA)
    small.texts = list(face.texts)
    small.boxes = [(x0 / factor, y0 / factor, x1 / factor, y1 / factor)
                   for x0, y0, x1, y1 in face.boxes]
    return small


# ================================================================ small: text small in the frame
# A park plate far away in a 4032 x 3024 photo: drawn at twice its size, 18 to 30 px in the frame.
pic = Picture("small_sign_tc", "tune", photo("Dune", (4032, 3024), 0.1, 0.0, 0.83))
face = block(1100, [("植物園導覽", tc_b, 64), ("荷花池 左轉一百公尺", tc, 50),
                    ("溫室 開放時間 九點至五點", tc, 50), ("請勿攀折花木 違者罰款", tc, 50)],
             align="center", top=44, pitch=1.6, bottom=48)
sign(pic, face, (24, 96, 60), (246, 246, 240), dict(cx=0.62, cy=0.36, width=500, yaw=18, pitch=-4,
                                                     roll=1.0))
pic.light(pic.gradient(20, 1.05, 0.88))
pic.save(1.0, 3.0, 85)

pic = Picture("small_plate_ja_en", "held", photo("Wood", (4032, 3024), 0.0, 0.0, 1.0))
face = block(1200, [("駐輪場", jp_b, 60), ("Bicycle Parking", dv_b, 46),
                    ("利用時間 6:00-24:00", jp, 44), ("自転車は必ず施錠してください", jp, 42),
                    ("Please lock your bicycle", dv, 40)],
             align="left", margin=70, top=50, pitch=1.55, bottom=50)
sign(pic, face, (240, 240, 236), (20, 60, 140), dict(cx=0.30, cy=0.55, width=560, yaw=-12,
                                                      pitch=6, roll=-2), posts=0, border=5)
pic.light(pic.vignette(0.3) * pic.gradient(150, 1.04, 0.8))
pic.save(1.0, 3.0, 85)

# A 3000 x 4000 photo of a printed notice lying on a desk: 24 px characters.
notice_sc = [
    "各位居民：为了进一步改善小区环境，根据市政府的统一安排，本小区将从下个月一日起全面实行垃圾"
    "分类。现将有关事项通知如下。",
    "一、垃圾分为厨余垃圾、可回收物、有害垃圾和其他垃圾四类，请按照垃圾桶上的标志分别投放。",
    "二、厨余垃圾包括剩菜剩饭、果皮和菜叶等，投放前请沥干水分，并去除塑料袋等包装物。",
    "三、可回收物包括废纸、塑料瓶、玻璃瓶和金属罐等，请尽量保持干净，压扁后再投放。",
    "四、有害垃圾包括废电池、过期药品和废灯管等，请投放到一楼大厅的红色回收箱内。",
    "五、每天早上七点到九点、晚上六点到八点为集中投放时间，其他时间请勿将垃圾放在楼道里。",
    "六、小区将定期评选垃圾分类示范家庭，并给予一定的奖励。",
    "如有疑问，请拨打物业服务中心电话，我们将竭诚为您服务。感谢大家的理解与支持！",
]
pic = Picture("small_page_sc", "tune", photo("Wood", (3000, 4000), 0.2, 0.0, 0.56))
lines = [("关于垃圾分类工作的通知", serif_sc, 44, {"align": "center"})]
lines += paragraphs(notice_sc, serif_sc, 26, 40, first=1.2)
lines += [("幸福里小区物业服务中心", serif_sc, 26, {"align": "right", "gap": 1.0}),
          ("二〇二四年五月二十日", serif_sc, 26, {"align": "right"})]
face = block(1700, lines, margin=300, top=260, pitch=1.8, height=2400)
page(pic, face, dict(cx=0.5, cy=0.46, width=1560, roll=2.5, pitch=8, yaw=-3),
     shadow=(14, 20, 14, 0.45))
pic.light(pic.gradient(-40, 1.06, 0.72) * pic.vignette(0.25))
pic.save(1.0, 2.5, 85)

# A 4000 x 5600 scan of a page: flat light, the page a little askew on the glass, 20 px text.
museum_tc = [
    "歡迎您蒞臨本館參觀。為維護展覽品質與參觀安全，請詳閱下列各項規定，並配合現場工作人員的引導。",
    "一、本館開放時間為每週二至週日上午九時至下午五時，週一及農曆除夕休館。",
    "二、展示廳內禁止飲食、吸菸及使用閃光燈拍照，手機請調整為靜音模式。",
    "三、團體參觀請於七日前以電話或網路預約，每團人數以四十人為限。",
    "四、請勿觸摸展品或倚靠展示櫃，兒童應由家長陪同並隨時照顧。",
    "五、如遇緊急狀況，請依照逃生指示標誌，由最近的安全出口離開。",
]
museum_en = [
    "Opening hours: Tuesday to Sunday, 9 am to 5 pm. Closed on Mondays.",
    "Food, drinks and flash photography are not allowed in the galleries.",
    "Groups of more than ten people should book at least seven days ahead.",
    "Please do not touch the exhibits. Children must be accompanied by an adult.",
    "In an emergency, follow the exit signs to the nearest safe exit.",
]
pic = Picture("small_scan_tc_en", "held", np.full((5600, 4000, 3), 236, np.float32))
lines = [("國立自然科學博物館 參觀須知", serif_tc_b, 40, {"align": "center"})]
lines += paragraphs(museum_tc, serif_tc, 19, 60, first=1.2)
lines += [("Visitor Information", dv_serif, 26, {"gap": 1.6})]
lines += [(t, dv_serif, 22) for t in museum_en]
lines += [("服務專線 (04) 2322-6940", serif_tc, 19, {"align": "right", "gap": 1.2})]
face = block(3600, lines, margin=1000, top=700, pitch=1.9, height=5200)
h, w = face.shape
base = surface(pic.rng, (h, w), (250, 249, 246), 1.5, 1.2, cell=200)
colours = inked(face, base, (24, 24, 28))
quad = placement(w, h, (pic.W, pic.H), cx=0.5, cy=0.5, width=w, roll=0.6)
pic.put(colours, face, quad, (6, 6, 8, 0.25))
pic.light(pic.gradient(0, 1.0, 0.96))
pic.save(0.7, 1.5, 85)

# ================================================================ tiny: a page in a small photo
# A whole page drawn at three times the size, photographed 384 px wide: characters about 12 px.
tiny = dict(margin=40, top=44, pitch=1.22, height=1200)
pic = Picture("tiny_page_tc", "tune", photo("Wood", (384, 480), 0.3, 0.1, 0.4))
lines = [("市立圖書館公告", tc_b, 46, {"align": "center"})]
lines += paragraphs(["為提供更好的閱讀環境，本館將於下月一日起延長開放時間至晚上十點。",
                     "週末另設親子共讀時段，歡迎家長帶孩子一同參加。",
                     "借書證遺失者，請攜帶身分證件至一樓服務台辦理補發。",
                     "本館二樓新設自修室，共有八十個座位，開放時間與閱覽室相同。",
                     "館內全面禁止飲食，請大家共同維護環境整潔。"], ming_tc, 38, 26,
                    first=0.3)
face = scale_face(block(1060, lines, **tiny), 3.0)
page(pic, face, dict(cx=0.5, cy=0.5, width=face.shape[1], roll=-2.5, pitch=6),
     shadow=(3, 4, 3, 0.45))
pic.light(pic.gradient(60, 1.05, 0.75))
pic.save(0.6, 3.0, 85)

pic = Picture("tiny_page_sc", "held", photo("Aqua", (384, 480), 0.5, 0.3, 0.3, grey=0.4))
lines = [("天气预报", sc_b, 46, {"align": "center"})]
lines += paragraphs(["明天白天多云转晴，气温十八到二十六度，东南风三到四级。",
                     "夜间有零星小雨，请市民出门携带雨具。",
                     "后天起气温逐步回升，周末以晴好天气为主，适合户外活动。",
                     "今年入秋以来降水偏少，请注意森林防火。",
                     "下周一将有一次明显的降温过程，请及时添加衣物。"], serif_sc, 38, 26,
                    first=0.3)
face = scale_face(block(1060, lines, **tiny), 3.0)
page(pic, face, dict(cx=0.5, cy=0.5, width=face.shape[1], roll=3, pitch=-5),
     shadow=(-3, 4, 3, 0.45))
pic.light(pic.vignette(0.35))
pic.save(0.7, 3.5, 84)

pic = Picture("tiny_page_ja", "tune", photo("TwoWings", (384, 480), 0.6, 0.2, 0.25, soften=2))
lines = [("営業のご案内", gothic, 46, {"align": "center"})]
lines += paragraphs(["いつもご利用いただきありがとうございます。年末年始の営業時間は下記のとおりです。",
                     "十二月三十日から一月三日までは休業とさせていただきます。",
                     "年始の初売りは一月四日の午前十時から行います。",
                     "ご不便をおかけしますが、よろしくお願いいたします。"], mincho, 38, 26,
                    first=0.3)
face = scale_face(block(1060, lines, **tiny), 3.0)
page(pic, face, dict(cx=0.5, cy=0.5, width=face.shape[1], roll=-1.5, yaw=5),
     shadow=(3, 4, 3, 0.45))
pic.light(pic.shade([(0.0, 0.55), (1.0, 0.75), (1.0, 1.0), (0.0, 1.0)], 0.3, 20))
pic.save(0.6, 3.0, 86)

pic = Picture("tiny_page_en", "held", photo("Wood", (384, 480), 0.55, 0.4, 0.3, tone=0.8))
lines = [("Notice to Residents", dv_b, 46, {"align": "center"}),
         ("The water supply will be shut off on", dv_serif, 36, {"gap": 0.3}),
         ("Tuesday from 9 am to 3 pm while the", dv_serif, 36),
         ("pipes in the basement are replaced.", dv_serif, 36),
         ("Please store enough water for the day", dv_serif, 36),
         ("and keep all taps closed. Hot water", dv_serif, 36),
         ("will be back by 5 pm. Questions? Call", dv_serif, 36),
         ("the office at 555-0142. Thank you", dv_serif, 36),
         ("for your patience.", dv_serif, 36),
         ("Building Management", dv_serif, 36, {"align": "right", "gap": 0.3})]
face = scale_face(block(1060, lines, **tiny), 3.0)
page(pic, face, dict(cx=0.5, cy=0.5, width=face.shape[1], roll=2, pitch=7),
     shadow=(3, 4, 3, 0.45))
pic.light(pic.gradient(200, 1.05, 0.78))
pic.save(0.7, 3.0, 85)

# ================================================================ quarter: letters turned sideways
letter = dict(margin=60, top=70, pitch=1.75)
pic = Picture("quarter_letter_tc", "tune", photo("Wood", (1200, 1560), 0.1, 0.0, 0.55))
lines = [(t, kai_tc, 32) for t in [
    "親愛的王老師：", "您好！好久不見，近來身體可好？", "上個月收到您寄來的書，非常感謝。",
    "我已經讀完了前三章，受益良多。", "最近工作雖然忙碌，但一切順利。",
    "公司派我下個月到臺南出差一週，", "屆時希望能抽空拜訪您。", "不知道您哪一天比較方便？",
    "也請代我向師母問好。", "天氣漸漸轉涼，請多保重身體。", "期待早日與您見面。"]]
lines += [("學生 陳明德 敬上", kai_tc, 32, {"align": "right"}),
          ("十月二十日", kai_tc, 32, {"align": "right"})]
face = block(680, lines, height=924, **letter)
page(pic, face, dict(cx=0.5, cy=0.5, width=900, roll=-3, pitch=6), paper=(244, 240, 226),
     ink_colour=(30, 34, 80))
pic.light(pic.gradient(30, 1.06, 0.66) * pic.vignette(0.3))
pic.turn(1)
pic.save(1.1, 3.5, 85)

pic = Picture("quarter_letter_sc", "held", photo("Aqua", (1200, 1560), 0.05, 0.0, 0.45, grey=0.5))
lines = [(t, sc, 30) for t in [
    "李华同学：", "你好！来信已经收到，谢谢你的问候。", "我们学校下周举行运动会，",
    "我报名参加了八百米跑步。", "每天早上六点我都去操场练习，", "现在已经比以前快了很多。",
    "妈妈说比赛那天会来给我加油。", "你们那里天气怎么样？", "听说北方已经开始下雪了。",
    "寒假的时候欢迎你来南方玩。", "祝学习进步，身体健康！"]]
lines += [("你的朋友 张伟", sc, 30, {"align": "right"}),
          ("十一月五日", sc, 30, {"align": "right"})]
face = block(660, lines, height=897, **letter)
page(pic, face, dict(cx=0.5, cy=0.5, width=860, roll=4, pitch=-7, yaw=3))
pic.light(pic.shade([(0.55, 0.0), (1.0, 0.0), (1.0, 1.0), (0.7, 1.0)], 0.35, 50)
          * pic.vignette(0.2))
pic.turn(3)
pic.save(1.0, 4.0, 84)

pic = Picture("quarter_letter_ja", "tune", photo("RainDrops", (1200, 1560), 0.3, 0.0, 0.45,
                                                 soften=3, tone=0.8))
lines = [(t, mincho, 30) for t in [
    "山田様", "いつも大変お世話になっております。", "先日はお忙しい中、工場の見学に",
    "ご案内いただき、ありがとうございました。", "製造工程を詳しく拝見することができ、",
    "社員一同とても勉強になりました。", "いただいた資料は社内で共有し、",
    "今後の改善に役立てたいと思います。", "来月の打ち合わせの日程については、",
    "改めてご連絡いたします。", "今後ともよろしくお願い申し上げます。"]]
lines += [("株式会社みどり 佐藤花子", mincho, 30, {"align": "right"}),
          ("四月十日", mincho, 30, {"align": "right"})]
face = block(720, lines, height=979, **letter)
page(pic, face, dict(cx=0.5, cy=0.5, width=900, roll=2, pitch=8))
pic.light(pic.gradient(250, 1.05, 0.7))
pic.turn(3)
pic.save(1.2, 3.5, 86)

pic = Picture("quarter_letter_en", "held", photo("Wood", (1200, 1560), 0.45, 0.1, 0.5))
lines = [(t, dv_serif, 28) for t in [
    "Dear Mr. Thompson,", "Thank you for your letter of March 3.",
    "I am pleased to confirm your booking", "for two nights, from April 12 to 14.",
    "Your room has a view of the harbour", "and breakfast is served from 7 am.",
    "Parking is available behind the hotel", "at no extra charge for our guests.",
    "Please let us know your arrival time", "so that we can prepare your keys.",
    "We look forward to welcoming you.", "Yours sincerely,", "Margaret Wilson"]]
face = block(760, lines, height=1033, **letter)
page(pic, face, dict(cx=0.5, cy=0.5, width=880, roll=-4, pitch=-6), paper=(248, 248, 244))
pic.light(pic.gradient(120, 1.04, 0.68)
          * pic.shade([(0.0, 0.0), (0.4, 0.0), (0.25, 1.0), (0.0, 1.0)], 0.25, 60))
pic.turn(1)
pic.save(1.0, 3.5, 85)

# ================================================================ dark: night scenes, shaken
pic = Picture("dark_launch_en_tc", "tune", photo("rocket", (1280, 854), 0.0, 0.0, 1.0))
face = block(760, [("LAUNCH COMPLEX 40", dv_b, 56), ("發射場 觀景區", tc_b, 60),
                   ("Viewing Area", dv, 48)], align="center", top=40, pitch=1.5, bottom=44)
lit_sign(pic, face, dict(cx=0.28, cy=0.6, width=520, yaw=14, roll=-1), posts=2)
pic.night(1.3, 0.165)
pic.save(0.6, 2.2, 85, motion=(11, 8), darkest=0.2)

pic = Picture("dark_street_sc", "held", photo("leuven", (1280, 960), 0.0, 0.0, 1.0))
face = block(600, [("夜市小吃", sc_b, 96), ("营业至凌晨两点", sc, 54)], align="center", top=36,
             pitch=1.45, bottom=40)
lit_sign(pic, face, dict(cx=0.19, cy=0.42, width=330, yaw=38, pitch=2),
         glow_colour=(255, 220, 170))
pic.night(2.2, 0.165, tint=(0.75, 0.85, 1.15))
pic.save(0.7, 2.5, 84, motion=(9, 0), darkest=0.2)

pic = Picture("dark_road_ja", "tune", photo("Storm", (1280, 854), 0.1, 0.15, 0.75))
face = block(640, [("この先工事中", gothic, 64), ("夜間通行止め", gothic, 64),
                   ("迂回路は右折", gothic, 64)], align="center", top=36, pitch=1.4, bottom=40)
lit_sign(pic, face, dict(cx=0.62, cy=0.52, width=380, yaw=20, roll=1), posts=2,
         glow_colour=(255, 170, 60), panel=(10, 10, 10), glow=4)
pic.night(2.0, 0.165, tint=(0.8, 0.9, 1.1))
pic.save(0.6, 2.8, 85, motion=(13, -5), darkest=0.2)

pic = Picture("dark_plaza_tc_en", "held", photo("plaza", (1280, 854), 0.25, 0.2, 0.6))
face = block(820, [("中秋晚會", tc_b, 96), ("Mid-Autumn Festival", dv_b, 54),
                   ("九月十七日 晚上七點", tc, 52)], align="center", top=36, pitch=1.45,
             bottom=40)
lit_sign(pic, face, dict(cx=0.5, cy=0.7, width=440, pitch=-8, roll=-1.5),
         glow_colour=(255, 230, 190))
pic.night(1.4, 0.165)
pic.save(0.7, 2.5, 86, motion=(8, 30), darkest=0.2)


# ================================================================ curved: stamps and logos
def emblem(top_text, top_font, top_size, low_text, low_font, low_size, top_span=70,
           low_span=22, low_convex=False, kerning=0, ring=True, low_gap=0.5):
    """A round emblem: `top_text` along the top of a circle over `top_span` degrees, `low_text`
    gently curved under the middle, rings around them (a stamp) unless `ring` is off, and a
    five-pointed star in the middle."""
    top, (tcx, tcy) = arc(strip(top_text, top_font, top_size, kerning), top_span, True)
    low, (lcx, lcy) = arc(strip(low_text, low_font, low_size), low_span, low_convex)
    box = ink_box(top)
    outer = tcy - box[1] + top_size * 0.45         # the ring just outside the top line
    size = int(2 * outer + 60)
    face = Face(size, size)
    c = size / 2
    face.add(top, c - tcx, c - tcy, top_text)
    lb = ink_box(low)
    # the gentle line centred, its ink top a little under the centre
    ly = c + outer * low_gap - lb[1]
    lx = c - (lb[0] + lb[2]) / 2
    face.add(low, lx, ly, low_text)
    if ring:
        deco = np.zeros((size, size), np.float32)
        cv2.circle(deco, (int(c), int(c)), int(outer), 1.0, max(3, top_size // 8), cv2.LINE_AA)
        cv2.circle(deco, (int(c), int(c)), int(outer - top_size * 0.22), 1.0, 2, cv2.LINE_AA)
        face.add(deco, 0, 0)
    star = np.zeros((size, size), np.float32)
    r = outer * 0.16
    pts = [(c + (r if k % 2 == 0 else r * 0.42) * math.sin(k * math.pi / 5),
            c - outer * 0.08 - (r if k % 2 == 0 else r * 0.42) * math.cos(k * math.pi / 5))
           for k in range(10)]
    cv2.fillPoly(star, [np.int32(pts)], 1.0, cv2.LINE_AA)
    face.add(star, 0, 0)
    return face


def stamp(pic, face, quad_args, paper=(244, 242, 234), colour=(190, 30, 36), card=True):
    """A rubber stamp pressed on a card: uneven ink, thinner where the stamp touched less."""
    h, w = face.shape
    base = surface(pic.rng, (h, w), paper, 3, 2.0, cell=60)
    press = np.clip(0.55 + 0.45 * noise_field(pic.rng, h, w, 30) + 0.5, 0.45, 1.0)
    dots = cv2.GaussianBlur(pic.rng.random((h, w), np.float32), (0, 0), 0.7)
    face.ink = face.ink * press * np.clip(0.6 + 0.9 * dots, 0.5, 1.0)
    colours = inked(face, base, colour)
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    pic.put(colours, face, quad, (8, 10, 8, 0.4) if card else None)


pic = Picture("curved_stamp_tc", "tune", photo("Wood", (1200, 900), 0.3, 0.2, 0.5))
face = emblem("臺北市立第一中學", kai_tc, 60, "教務處專用", kai_tc, 48)
stamp(pic, face, dict(cx=0.5, cy=0.5, width=640, roll=-8, pitch=5))
pic.light(pic.gradient(30, 1.05, 0.8))
pic.save(0.9, 3.0, 85)

pic = Picture("curved_logo_en", "held", photo("Blinds", (1200, 900), 0.1, 0.1, 0.7, soften=4,
                                              tone=0.7))
face = emblem("SUNRISE BAKERY", dv_b, 58, "FRESH BREAD DAILY", dv_b, 38, low_span=18,
              low_convex=True, ring=False)
h, w = face.shape
disc = np.zeros((h, w), np.float32)
cv2.circle(disc, (w // 2, h // 2), w // 2 - 6, 1.0, -1, cv2.LINE_AA)
base = surface(pic.rng, (h, w), (250, 200, 80), 5, 2.0)
pic.put(inked(face, base, (110, 40, 20)), face,
        placement(w, h, (pic.W, pic.H), cx=0.48, cy=0.5, width=600, yaw=-15, roll=3),
        (8, 10, 10, 0.45), shape=disc)
pic.light(pic.vignette(0.3))
pic.save(1.0, 3.0, 86)

pic = Picture("curved_seal_ja", "tune", photo("GreenMeadow", (1100, 900), 0.0, 0.0, 0.9,
                                              soften=5, grey=0.3))
face = emblem("さくら幼稚園", gothic, 64, "ひまわり組", gothic, 48, low_span=24)
stamp(pic, face, dict(cx=0.5, cy=0.5, width=560, roll=6, yaw=10), paper=(250, 248, 240),
      colour=(30, 60, 170))
pic.light(pic.gradient(90, 1.05, 0.82))
pic.save(0.8, 3.0, 85)

pic = Picture("curved_badge_sc", "held", photo("Wood", (1200, 900), 0.05, 0.4, 0.5, tone=0.9))
face = emblem("北京市第三图书馆", serif_sc, 58, "阅览室专用", serif_sc, 46, low_span=20)
stamp(pic, face, dict(cx=0.52, cy=0.48, width=620, roll=12, pitch=-6), colour=(200, 40, 44))
pic.light(pic.vignette(0.3) * pic.gradient(200, 1.05, 0.85))
pic.save(1.0, 3.5, 84)

# ================================================================ script: forms that differ
pic = Picture("script_notice_sc", "tune", photo("Wood", (1300, 975), 0.3, 0.1, 0.6))
face = block(820, [("温馨提示", sc_b, 50, {"align": "center"}),
                   ("请问：会员价格怎么计算？", sc, 36, {"gap": 0.3}),
                   ("说明：这周的活动时间为每天九点到十二点", sc, 32),
                   ("请勿在这里吸烟，谢谢合作", sc, 36), ("还有问题请与服务台联系", sc, 36)],
             margin=56, top=50, pitch=1.8, bottom=60)
page(pic, face, dict(cx=0.5, cy=0.5, width=820, roll=-4, pitch=8))
pic.light(pic.gradient(-20, 1.06, 0.7))
pic.save(0.9, 3.5, 85)

pic = Picture("script_sale_ja", "held", photo("Garden", (1400, 934), 0.0, 0.0, 0.7, soften=3))
face = block(760, [("最終日", jp_b, 64), ("全品価格還元セール", jp_b, 52),
                   ("会員様はポイント二倍", jp, 40), ("本日の営業時間は午後八時まで", jp, 36)],
             align="center", top=44, pitch=1.55, bottom=48)
sign(pic, face, (250, 250, 246), (200, 20, 30), dict(cx=0.45, cy=0.42, width=620, yaw=-16,
                                                      pitch=5, roll=1.5))
pic.light(pic.vignette(0.25))
pic.save(1.0, 3.5, 86)

pic = Picture("script_mix_sc_ja_board", "tune",
              photo("LadyBird", (1400, 934), 0.1, 0.1, 0.6, soften=3, tone=0.8))
face = block(820, [("这个时间会议室有人吗", sc, 46), ("きょうはとてもさむいですね", gothic, 46),
                   ("请问价格是多少", sc, 46)], margin=70, top=64, pitch=1.8, bottom=64)
board(pic, face, dict(cx=0.5, cy=0.5, width=760, roll=2.5, pitch=-4))
pic.light(pic.vignette(0.3))
pic.save(0.9, 3.5, 85)

pic = Picture("script_mix_sc_ja_screen", "held",
              photo("RainDrops", (1280, 960), 0.2, 0.1, 0.6, soften=4, tone=0.6))
face = block(900, [("说好了这周五见面", sc_b, 50), ("まもなくでんしゃがまいります", jp, 44),
                   ("会员请这边走", sc, 50)], margin=60, top=56, pitch=1.75, bottom=56)
h, w = face.shape
base = surface(pic.rng, (h, w), (14, 18, 30), 2, 1.5)
colours = inked(face, base, (236, 240, 250))
pic.put(colours, face, placement(w, h, (pic.W, pic.H), cx=0.5, cy=0.5, width=820, yaw=10, roll=-2),
        (10, 12, 10, 0.5))
pic.light(pic.gradient(45, 1.0, 0.8))
pic.save(0.9, 3.0, 85)


# ================================================================ short: poems on flat cards
def poem(name, half, title, author, verses, font, paper, ink, width, faded=None, border=(90, 50)):
    """A flat card: the title and the poet's name above the verses, centred, in `font`; on a
    plain `paper` colour or, with `faded`, over a pale photograph, as on a poster."""
    lines = [(title, font, 66, {"align": "center"}), (author, font, 36, {"align": "center"})]
    lines += [(v, font, 50, {"align": "center", "gap": 0.5 if i == 0 else 0})
              for i, v in enumerate(verses)]
    face = block(width, lines, top=50, pitch=1.6, bottom=60)
    h, w = face.shape
    size = (w + 2 * border[0], h + 2 * border[1])
    if faded is None:
        back = np.empty((size[1], size[0], 3), np.float32)
        back[:] = np.float32(paper) * 0.9
        base = np.empty((h, w, 3), np.float32)
        base[:] = np.float32(paper)
    else:
        back = photo(faded, size, 0.0, 0.0, size[0] / size[1] / 1.7, soften=5)
        back = back * 0.45 + 255 * 0.55
        pale = back[border[1]:border[1] + h, border[0]:border[0] + w]
        base = pale * 0.3 + np.float32(paper) * 0.7
    pic = Picture(name, half, back)
    pic.flat(inked(face, base, ink), face, *border)
    pic.save()


poem("short_jingyesi_tc", "tune", "靜夜思", "李白", ["床前明月光", "疑是地上霜", "舉頭望明月",
     "低頭思故鄉"], kai_tc, (245, 240, 226), (30, 30, 30), 700)
poem("short_natsukusa_ja", "tune", "夏草", "松尾芭蕉", ["夏草や", "兵どもが", "夢の跡"], kai_tc,
     (250, 250, 246), (40, 30, 20), 600, faded="Dune")
poem("short_chunxiao_sc", "held", "春晓", "孟浩然", ["春眠不觉晓", "处处闻啼鸟", "夜来风雨声",
     "花落知多少"], kai_sc, (252, 248, 238), (60, 20, 20), 640, faded="TwoWings")
poem("short_dengguan_tc", "held", "登鸛雀樓", "王之渙", ["白日依山盡", "黃河入海流", "欲窮千里目",
     "更上一層樓"], kai_tc, (238, 228, 200), (20, 20, 20), 700, border=(60, 60))

# ================================================================ misc: columns, hands, spacing
def columns(texts, font, size, gap=0.7, top=60, side=70, bottom=60, pitch=1.12):
    """Vertical lines read from the right: the first text is the rightmost column."""
    cols = [column(t, font, size, pitch) for t in texts]
    step = size * (1 + gap)
    width = int(2 * side + step * (len(cols) - 1) + size)
    height = int(top + max(c.shape[0] for c in cols) + bottom)
    face = Face(width, height)
    for i, c in enumerate(cols):
        cx = width - side - size / 2 - i * step
        face.add(c, cx - c.shape[1] / 2, top, texts[i])
    return face


pic = Picture("misc_vertical_tc", "tune", photo("Wood", (1000, 1300), 0.4, 0.0, 0.5, tone=0.75))
face = columns(["一年之計在於春", "一日之計在於晨", "一生之計在於勤"], ming_tc, 66)
h, w = face.shape
base = surface(pic.rng, (h, w), (196, 150, 96), 8, 3.0, cell=20)
colours = inked(face, base, (40, 24, 12))
pic.put(colours, face, placement(w, h, (pic.W, pic.H), cx=0.5, cy=0.5, width=460, yaw=-12,
                                 roll=1), (10, 12, 10, 0.5))
pic.light(pic.gradient(10, 1.05, 0.8))
pic.save(0.9, 3.0, 85)

pic = Picture("misc_vertical_ja", "held", photo("GreenMeadow", (1000, 1250), 0.1, 0.0, 0.6,
                                                soften=5, tone=0.9))
face = columns(["一期一会", "十一月一日より", "第一会議室にて"], mincho, 64, gap=0.9)
page(pic, face, dict(cx=0.5, cy=0.5, width=420, roll=-2, pitch=6), paper=(246, 244, 236),
     ink_colour=(16, 16, 20))
pic.light(pic.vignette(0.3))
pic.save(0.8, 3.0, 86)

pic = Picture("misc_marker_ja", "tune", photo("Aqua", (1400, 1000), 0.2, 0.1, 0.6, grey=0.6))
marker = {"stroke": 3, "wobble": (2.5, 26)}
face = block(900, [("本日の予定", jp, 60, dict(marker)), ("10時 朝会", jp, 54, dict(marker)),
                   ("13時 打ち合わせ", jp, 54, dict(marker)),
                   ("16時半 来客対応", jp, 54, dict(marker))],
             margin=70, top=60, pitch=1.7, bottom=70)
h, w = face.shape
base = surface(pic.rng, (h, w), (238, 240, 242), 5, 1.5, cell=120)
base -= 10 * np.clip(noise_field(pic.rng, h, w, 60), 0, None)[..., None]  # ghosts of old marks
colours = inked(face, base, (20, 40, 130))
edge = np.ones((h, w), bool)
edge[14:h - 14, 14:w - 14] = False
colours[edge] = 170  # the board's aluminium frame
pic.put(colours, face, placement(w, h, (pic.W, pic.H), cx=0.5, cy=0.5, width=880, yaw=-14,
                                 pitch=4, roll=-1))
pic.light(pic.gradient(160, 1.06, 0.8))
pic.save(1.0, 3.0, 85)

pic = Picture("misc_marker_tc", "held", photo("Wood", (1200, 1000), 0.5, 0.3, 0.4, tone=0.85))
hand = {"wobble": (1.8, 22)}
face = block(640, [("明天上午10時集合", kai_tc, 52, dict(hand)),
                   ("下午3時參觀工廠", kai_tc, 52, dict(hand)),
                   ("晚上7時聚餐", kai_tc, 52, dict(hand))], margin=50, top=70, pitch=1.8,
             bottom=80)
page(pic, face, dict(cx=0.5, cy=0.5, width=600, roll=-6, pitch=-5), paper=(250, 236, 120),
     ink_colour=(20, 20, 24), shadow=(6, 8, 8, 0.4))
pic.light(pic.gradient(70, 1.05, 0.8))
pic.save(0.9, 3.0, 85)

pic = Picture("misc_kerning_en", "tune", photo("Garden", (1400, 934), 0.3, 0.3, 0.5, soften=3))
face = block(1500, [("NO PARKING", dv_b, 70, {"kerning": 85}),
                    ("FIRE LANE", dv_b, 56, {"kerning": 65})], align="center", top=50,
             pitch=1.6, bottom=54)
sign(pic, face, (200, 30, 34), (250, 250, 250), dict(cx=0.5, cy=0.4, width=700, yaw=18, roll=-1))
pic.save(0.9, 3.0, 85)

pic = Picture("misc_kerning_en_sc", "held", photo("YellowFlower", (1400, 934), 0.2, 0.2, 0.6,
                                                  soften=4, tone=0.85))
face = block(1500, [("GRAND HOTEL", dv_serif, 66, {"kerning": 75}),
                    ("海景大酒店", serif_sc, 60), ("RECEPTION", dv_cond_b, 46, {"kerning": 60})],
             align="center", top=50, pitch=1.55, bottom=54)
sign(pic, face, (24, 36, 70), (236, 206, 130), dict(cx=0.5, cy=0.44, width=760, yaw=-20, pitch=3),
     posts=0)
pic.light(pic.vignette(0.3))
pic.save(1.0, 3.0, 86)

# ================================================================ empty: photos without text
pic = Picture("empty_leaf", "tune", photo("Blinds", (1400, 875), 0.0, 0.0, 1.0))
pic.save(0.8, 3.0, 85)

pic = Picture("empty_aerial", "tune", photo("aerial", (1280, 960), 0.0, 0.0, 1.0))
pic.save(0.8, 3.0, 85)

pic = Picture("empty_gravel", "held", photo("gravel", (1000, 1000), 0.0, 0.0, 1.0))
pic.save(0.8, 3.5, 85)

pic = Picture("empty_night", "held", photo("Storm", (1500, 1000), 0.0, 0.0, 1.0))
pic.night(2.0, 0.165)
pic.save(0.6, 2.5, 85, motion=(12, 3), darkest=0.2)

with open(os.path.join(out, "halves.txt"), "w") as f:
    f.write("".join(h + "\n" for h in halves))
PY
