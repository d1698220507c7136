#!/usr/bin/env bash
# Renders the photographed-text set into a folder: text as a camera sees it, placed on real
# photographs from Debian packages (mate-backgrounds' nature pictures, facedetect's example
# landscape). For every picture NAME.jpg the visible text, one line per text line in reading order,
# is in NAME.txt; halves.txt lists each picture with its half ("tune" or "held").
#
# Kinds (the prefix of each name):
#   sign_     a plate on posts seen at a keystone angle of 12 to 24 degrees, unevenly sunlit
#   page_     dark text on paper lying on a surface, turned 3 to 10 degrees, a brightness gradient,
#             vignette and a soft shadow across it
#   board_    light chalk-like text on a dark framed board, turned 2 to 4 degrees
#   receipt_  a narrow receipt turned about 4 degrees on a dark surface; a right-aligned price is
#             read with the item on its line
#   empty_    a photo with no text at all (its NAME.txt is empty)
# Every picture gets a slight blur and sensor noise and is saved as JPEG at quality 80 to 90.
# Text is Traditional and Simplified Chinese, English and Japanese, some pictures mixing them.
# The output is the same on every run on one machine (fixed seeds, no clock).
#
# It stops with an error when a text line would leave the frame, so NAME.txt always holds only
# text that is in the picture. PHOTO_SET_SIZES=1 prints the height of each line in the picture.
#
# Needs python3-opencv, python3-numpy, imagemagick, mate-backgrounds, facedetect and the fonts of
# bench/ocr_set.sh. The photographs: /usr/share/backgrounds/mate/nature/*.jpg (mate-backgrounds,
# GPL-2+, authors in the package's copyright file) and
# /usr/share/doc/facedetect/examples/640px-IceBlockNearJoekullsarlon.jpg (facedetect, GPL-2+).
#
# Usage: bench/ocr_photo_set.sh OUT_DIR
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
# The system interpreter: python3-opencv is installed for it, not for other pythons on the PATH.
PYTHONPATH="$(realpath "$(dirname "$0")")" exec /usr/bin/python3 - "$out" <<'PY'
import math, os, shutil, subprocess, sys, tempfile
import cv2
import numpy as np

import photo_scene
from photo_scene import noise_field, photo, placement

out = sys.argv[1]
report = os.environ.get("PHOTO_SET_SIZES") == "1"
nature = "/usr/share/backgrounds/mate/nature/"
ice = "/usr/share/doc/facedetect/examples/640px-IceBlockNearJoekullsarlon.jpg"
ukai = "/usr/share/fonts/truetype/arphic/ukai.ttc"
uming = "/usr/share/fonts/truetype/arphic/uming.ttc"
mincho = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"
gothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
tc, tc_b = "Noto-Sans-CJK-TC", "Noto-Sans-CJK-TC-Bold"
sc, sc_b = "Noto-Sans-CJK-SC", "Noto-Sans-CJK-SC-Bold"
jp, jp_b = "Noto-Sans-CJK-JP", "Noto-Sans-CJK-JP-Bold"
serif_sc, serif_tc = "Noto-Serif-CJK-SC", "Noto-Serif-CJK-TC"
mono_sc, mono_jp, mono_tc = "Noto-Sans-Mono-CJK-SC", "Noto-Sans-Mono-CJK-JP", "Noto-Sans-Mono-CJK-TC"
tmp = tempfile.mkdtemp()


def plate(width, lines, align="left", margin=40, top=36, pitch=1.55, bottom=30):
    """Renders the text of a plate as ink coverage (0..1): `lines` are (text, font, size), a tab
    splitting a line into a left and a right-aligned part. Returns the coverage and, per line,
    the box of its ink (x0, y0, x1, y1)."""
    tops, y = [], top
    for _, _, size in lines:
        tops.append(y)
        y += size * pitch
    height = int(tops[-1] + lines[-1][2] * 1.3 + bottom)
    argv = ["convert", "-size", f"{width}x{height}", "xc:white", "-fill", "black"]
    for (text, font, size), t in zip(lines, tops):
        argv += ["-font", font, "-pointsize", str(size)]
        if "\t" in text:
            left, right = text.split("\t")
            argv += ["-gravity", "NorthWest", "-annotate", f"+{margin}+{t:.0f}", left,
                     "-gravity", "NorthEast", "-annotate", f"+{margin}+{t:.0f}", right]
        elif align == "center":
            argv += ["-gravity", "North", "-annotate", f"+0+{t:.0f}", text]
        else:
            argv += ["-gravity", "NorthWest", "-annotate", f"+{margin}+{t:.0f}", text]
    png = os.path.join(tmp, "ink.png")
    subprocess.run(argv + [png], check=True)
    ink = 1.0 - cv2.imread(png, cv2.IMREAD_GRAYSCALE).astype(np.float32) / 255.0
    boxes = []
    for i, ((text, _, size), t) in enumerate(zip(lines, tops)):
        band_end = tops[i + 1] if i + 1 < len(tops) else height
        band = ink[int(t):int(band_end)] > 0.3
        rows, cols = np.nonzero(band.any(axis=1))[0], np.nonzero(band.any(axis=0))[0]
        if not len(rows):
            sys.exit(f"line without ink: {text}")
        boxes.append((cols[0], int(t) + rows[0], cols[-1] + 1, int(t) + rows[-1] + 1))
    cols = np.nonzero((ink > 0.3).any(axis=0))[0]
    if cols[0] < 8 or cols[-1] > width - 8 or (ink[-4:] > 0.3).any():
        sys.exit(f"text does not fit its plate: {lines[0][0]}")
    return ink, boxes


def surface(rng, shape, colour, blotch, grain, cell=40):
    """A flat colour with smooth blotches and fine grain (paper, paint, slate)."""
    h, w = shape
    s = colour + blotch * noise_field(rng, h, w, cell)[..., None]
    return s + grain * rng.standard_normal((h, w, 1)).astype(np.float32)


class Picture:
    def __init__(self, name, half, background):
        self.name, self.half, self.img = name, half, background
        self.H, self.W = background.shape[:2]
        self.lines = []
        self.rng = np.random.default_rng(sum(map(ord, name)))

    def mapped(self, hom, x, y):
        p = hom @ [x, y, 1.0]
        return p[:2] / p[2]

    def put(self, face, ink, boxes, texts, quad, shadow=None):
        """Warps the plate `face` (its text already drawn) onto the picture at `quad`, after
        checking that every line stays inside the frame; `shadow` is (dx, dy, blur, strength)
        of the shadow the plate casts on the surface under it."""
        ph, pw = face.shape[:2]
        src = np.float32([[0, 0], [pw, 0], [pw, ph], [0, ph]])
        hom = cv2.getPerspectiveTransform(src, np.float32(quad))
        for x, y in quad:
            if not (4 <= x <= self.W - 4 and 4 <= y <= self.H - 4):
                sys.exit(f"{self.name}: the plate leaves the frame")
        for (x0, y0, x1, y1), text in zip(boxes, texts):
            corners = [self.mapped(hom, x, y) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
            for x, y in corners:
                if not (6 <= x <= self.W - 6 and 6 <= y <= self.H - 6):
                    sys.exit(f"{self.name}: '{text}' leaves the frame")
            if report:
                left = np.linalg.norm(corners[3] - corners[0])
                right = np.linalg.norm(corners[2] - corners[1])
                print(f"{self.name:24s} {min(left, right):5.1f} {max(left, right):5.1f}  {text}",
                      file=sys.stderr)
        size = (self.W, self.H)
        mask = cv2.warpPerspective(np.ones((ph, pw), np.float32), hom, size)[..., None]
        if shadow:
            dx, dy, blur, strength = shadow
            shift = np.float32([[1, 0, dx], [0, 1, dy]])
            s = cv2.warpAffine(mask[..., 0], shift, size)
            s = cv2.GaussianBlur(s, (0, 0), blur)[..., None]
            self.img *= 1 - strength * s
        warped = cv2.warpPerspective(face, hom, size, flags=cv2.INTER_LINEAR)
        self.img = self.img * (1 - mask) + warped * mask
        self.lines += texts

    def light(self, factor):
        self.img *= factor[..., None]

    def gradient(self, angle, lo, hi):
        return photo_scene.gradient(self.W, self.H, angle, lo, hi)

    def vignette(self, amount):
        return photo_scene.vignette(self.W, self.H, amount)

    def shade(self, poly, strength, blur):
        return photo_scene.shade(self.W, self.H, poly, strength, blur)

    def save(self, blur, noise, quality):
        img = cv2.GaussianBlur(self.img, (0, 0), blur)
        img += noise * self.rng.standard_normal(img.shape).astype(np.float32)
        img = np.clip(img + 0.5, 0, 255).astype(np.uint8)[:, :, ::-1]
        cv2.imwrite(os.path.join(out, self.name + ".jpg"), img,
                    [cv2.IMWRITE_JPEG_QUALITY, quality, cv2.IMWRITE_JPEG_OPTIMIZE, 1])
        with open(os.path.join(out, self.name + ".txt"), "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in self.lines))
        halves.append(f"{self.name} {self.half}")


def texts_of(lines):
    return [t.replace("\t", " ") for t, _, _ in lines]


def sign(pic, lines, colour, ink_colour, width, quad_args, posts=2, align="center", **kw):
    """A painted plate with a border line, sunlit from one side, on posts."""
    ink, boxes = plate(width, lines, align=align, **kw)
    h, w = ink.shape
    face = surface(pic.rng, (h, w), np.float32(colour), 6, 2.5)
    cv2.rectangle(face, (10, 10), (w - 11, h - 11), tuple(float(c) for c in ink_colour), 4)
    face = face * (1 - ink[..., None]) + np.float32(ink_colour) * ink[..., None]
    face *= np.linspace(1.0, 0.78, w, dtype=np.float32)[None, :, None]
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    for k in range(posts):
        t = (k + 1) / (posts + 1)
        x = quad[3][0] + t * (quad[2][0] - quad[3][0])
        y = quad[3][1] + t * (quad[2][1] - quad[3][1])
        half_w = max(5, 0.018 * (quad[1][0] - quad[0][0]))
        pts = np.int32([[x - half_w, y - 5], [x + half_w, y - 5],
                        [x + half_w * 1.1, pic.H], [x - half_w * 1.1, pic.H]])
        pole = np.zeros((pic.H, pic.W), np.float32)
        cv2.fillPoly(pole, [pts], 1.0)
        pole = cv2.GaussianBlur(pole, (0, 0), 1.0)[..., None]
        pic.img = pic.img * (1 - pole) + np.float32([88, 90, 94]) * pole
    pic.put(face, ink, boxes, texts_of(lines), quad)


def page(pic, lines, quad_args, width, paper=(242, 240, 232), ink_colour=(28, 28, 32),
         shadow=(10, 14, 9, 0.45), **kw):
    """Printed paper with its shadow on the surface."""
    ink, boxes = plate(width, lines, **kw)
    h, w = ink.shape
    face = surface(pic.rng, (h, w), np.float32(paper), 3.5, 2.0, cell=60)
    ink = np.clip(ink * (0.9 + 0.1 * pic.rng.random(ink.shape, np.float32)), 0, 1)
    face = face * (1 - ink[..., None]) + np.float32(ink_colour) * ink[..., None]
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    pic.put(face, ink, boxes, texts_of(lines), quad, shadow)


def board(pic, lines, quad_args, width, slate=(38, 48, 44), chalk=(232, 232, 222), **kw):
    """A dark board in a wooden frame, written on in chalk, with wiped-out chalk haze."""
    ink, boxes = plate(width, lines, **kw)
    h, w = ink.shape
    face = surface(pic.rng, (h, w), np.float32(slate), 4, 3.0, cell=50)
    haze = np.clip(noise_field(pic.rng, h, w, 90), 0, None)[..., None]
    face += 14 * haze
    rough = cv2.GaussianBlur(pic.rng.random((h, w), np.float32), (0, 0), 0.8)
    ink = cv2.GaussianBlur(ink * np.clip(0.45 + 1.1 * rough, 0.35, 1.0), (0, 0), 0.6)
    face = face * (1 - ink[..., None]) + np.float32(chalk) * ink[..., None]
    frame = max(16, w // 40)
    wood = surface(pic.rng, (h, w), np.float32([120, 84, 52]), 10, 6, cell=12)
    edge = np.ones((h, w), bool)
    edge[frame:h - frame, frame:w - frame] = False
    face[edge] = wood[edge]
    quad = placement(w, h, (pic.W, pic.H), **quad_args)
    pic.put(face, ink, boxes, texts_of(lines), quad, (6, 8, 6, 0.35))


halves = []

# ---------------------------------------------------------------- signs in perspective
pic = Picture("sign_park_tc", "tune", photo(nature + "Dune.jpg", (1400, 934), 0.05, 0.0, 0.83))
sign(pic, [("陽明山國家公園", tc_b, 54), ("遊客中心 前方五百公尺", tc, 40),
           ("請勿餵食野生動物", tc, 40)], (24, 104, 64), (246, 246, 240), 700,
     dict(cx=0.44, cy=0.40, width=640, yaw=22, pitch=-6, roll=1.5), top=34)
pic.light(pic.gradient(20, 1.06, 0.9))
pic.save(0.9, 3.5, 85)

pic = Picture("sign_garden_sc_en", "held",
              photo(nature + "FreshFlower.jpg", (1280, 962), 0.0, 0.0, 1.0, soften=2.0))
sign(pic, [("植物园 花卉展区", sc_b, 50), ("Flower Exhibition Hall", sc, 38),
           ("开放时间 8:00-17:00", sc, 38)], (92, 58, 32), (240, 226, 190), 640,
     dict(cx=0.56, cy=0.38, width=600, yaw=-17, pitch=5, roll=-2), top=34)
pic.light(pic.vignette(0.25))
pic.save(1.0, 4.0, 82)

pic = Picture("sign_lawn_ja_en", "tune",
              photo(nature + "Garden.jpg", (1500, 1000), 0.2, 0.05, 0.6, soften=1.5))
sign(pic, [("芝生に入らないでください", jp_b, 42), ("Keep off the grass", jp, 36),
           ("中央公園 管理事務所", gothic, 34)], (244, 244, 238), (180, 24, 28), 640,
     dict(cx=0.38, cy=0.42, width=560, yaw=14, pitch=-10, roll=-1), posts=1, top=32)
pic.light(pic.shade([(0.55, 0.0), (1.0, 0.0), (1.0, 1.0), (0.7, 1.0)], 0.2, 60))
pic.save(0.8, 3.0, 88)

pic = Picture("sign_lagoon_tc_ja_en", "held", photo(ice, (1200, 800), 0.0, 0.0, 1.0))
sign(pic, [("冰河湖觀景台", tc_b, 50), ("氷河湖展望台", jp_b, 50),
           ("Glacier Lagoon Viewpoint", tc, 34)], (22, 70, 140), (250, 250, 250), 620,
     dict(cx=0.62, cy=0.40, width=520, yaw=-24, pitch=4, roll=1), top=30)
pic.save(1.1, 4.0, 84)

# ---------------------------------------------------------------- pages under uneven light
pic = Picture("page_notice_tc", "held", photo(nature + "Wood.jpg", (1400, 1050), 0.1, 0.1, 0.7))
page(pic, [("社區公告", serif_tc, 44), ("本週六上午九點將進行大樓消防檢查，", uming, 30),
           ("屆時警報器會短暫響起，請勿驚慌。", uming, 30),
           ("檢查期間電梯暫停使用，敬請見諒。", uming, 30), ("管理委員會 敬啟", uming, 30)],
     dict(cx=0.5, cy=0.5, width=760, roll=-7, pitch=12), 780, margin=56, top=48, pitch=1.8,
     bottom=60)
pic.light(pic.gradient(-30, 1.08, 0.62) * pic.vignette(0.3))
pic.save(0.9, 3.5, 85)

pic = Picture("page_minutes_sc_en", "tune", photo(nature + "Wood.jpg", (1300, 975), 0.35, 0.3, 0.6))
page(pic, [("会议纪要", serif_sc, 46), ("时间：三月十二日下午两点", serif_sc, 30),
           ("Attendees: Lin, Zhao, Martin", serif_sc, 30), ("下一步：完成测试并提交报告。", serif_sc, 30)],
     dict(cx=0.48, cy=0.5, width=700, roll=5, pitch=-10, yaw=4), 720, margin=60, top=50,
     pitch=1.9, bottom=70)
pic.light(pic.shade([(0.62, 0.0), (1.0, 0.0), (1.0, 1.0), (0.78, 1.0)], 0.38, 45)
          * pic.vignette(0.2))
pic.save(1.0, 3.0, 88)

pic = Picture("page_library_ja", "held",
              photo(nature + "Aqua.jpg", (1400, 1050), 0.3, 0.25, 0.45, grey=0.3))
page(pic, [("お知らせ", mincho, 44), ("来週の月曜日は休館日となります。", mincho, 30),
           ("図書の返却は入口横のポストをご利用ください。", mincho, 30),
           ("ご理解とご協力をお願いいたします。", mincho, 30)],
     dict(cx=0.5, cy=0.48, width=860, roll=3.5, pitch=8), 880, margin=50, top=50, pitch=1.9,
     bottom=60, paper=(236, 234, 226))
pic.light(pic.gradient(160, 1.05, 0.65) * pic.vignette(0.3))
pic.save(0.8, 4.0, 82)

pic = Picture("page_trip_tc", "tune", photo(nature + "Wood.jpg", (1200, 1200), 0.5, 0.0, 0.45))
page(pic, [("旅行計畫", ukai, 50), ("第一天：搭高鐵到臺中，參觀美術館。", ukai, 32),
           ("第二天：前往日月潭騎腳踏車。", ukai, 32), ("第三天：回程前購買太陽餅。", ukai, 32)],
     dict(cx=0.5, cy=0.5, width=720, roll=-9.5, pitch=10), 720, margin=50, top=50, pitch=1.9,
     bottom=80, paper=(246, 242, 228), ink_colour=(30, 40, 90))
pic.light(pic.gradient(45, 1.05, 0.7)
          * pic.shade([(0.0, 0.6), (0.35, 0.75), (0.45, 1.0), (0.0, 1.0)], 0.3, 50))
pic.save(1.1, 3.5, 86)

# ---------------------------------------------------------------- chalk boards
pic = Picture("board_menu_sc", "tune",
              photo(nature + "LadyBird.jpg", (1400, 934), 0.15, 0.1, 0.7, soften=3))
board(pic, [("今日特价", ukai, 56), ("牛肉面 二十八元", wqy, 38), ("豆浆油条 十二元", wqy, 38),
            ("欢迎光临", ukai, 40)],
      dict(cx=0.5, cy=0.5, width=760, roll=-3, pitch=4), 780, margin=70, top=60, pitch=1.7,
      bottom=60)
pic.light(pic.vignette(0.3))
pic.save(0.9, 4.0, 84)

pic = Picture("board_cafe_ja_en", "tune",
              photo(nature + "TwoWings.jpg", (1300, 975), 0.3, 0.2, 0.55, soften=2))
board(pic, [("本日のおすすめ", jp_b, 50), ("抹茶ラテ 480円", jp, 36), ("Cheesecake 520円", jp, 36),
            ("Open until 9 pm", jp, 34)],
      dict(cx=0.5, cy=0.5, width=700, roll=2.5, pitch=-5), 720, margin=64, top=56, pitch=1.75,
      bottom=56)
pic.light(pic.gradient(0, 0.85, 1.05))
pic.save(1.0, 3.5, 86)

pic = Picture("board_class_sc_en", "held",
              photo(nature + "RainDrops.jpg", (1400, 1050), 0.1, 0.0, 0.8, soften=2.5))
board(pic, [("课程表", sc_b, 52), ("Monday 数学 Math", sc, 36), ("Tuesday 英语 English", sc, 36),
            ("Friday 音乐 Music", sc, 36)],
      dict(cx=0.5, cy=0.52, width=720, roll=-2.2, yaw=6), 720, margin=64, top=56, pitch=1.75,
      bottom=56, slate=(30, 34, 36))
pic.light(pic.vignette(0.35))
pic.save(0.9, 4.5, 82)

pic = Picture("board_hours_tc_ja", "held",
              photo(nature + "YellowFlower.jpg", (1400, 934), 0.0, 0.1, 0.6, soften=3))
board(pic, [("營業時間", ukai, 52), ("上午十點至晚上九點", ukai, 38), ("週一公休", ukai, 38),
            ("月曜日は定休日です", gothic, 36)],
      dict(cx=0.55, cy=0.5, width=660, roll=3.8, pitch=-4, yaw=-5), 680, margin=64, top=56,
      pitch=1.75, bottom=56, slate=(34, 58, 44))
pic.light(pic.gradient(200, 1.05, 0.8))
pic.save(1.0, 3.5, 88)

# ---------------------------------------------------------------- receipts on dark surfaces
# Receipts: narrow thermal paper with wide margins at the ends.
receipt = dict(margin=34, top=80, pitch=2.3, bottom=240, paper=(248, 247, 242))
pic = Picture("receipt_cafe_tc_en", "tune",
              photo(nature + "Wood.jpg", (1000, 1333), 0.2, 0.05, 0.5, tone=0.3, grey=0.3))
page(pic, [("Coffee House 咖啡館", mono_tc, 28), ("2024-05-18 14:32", mono_tc, 24),
           ("拿鐵 Latte\t120", mono_tc, 26), ("司康 Scone\t65", mono_tc, 26),
           ("總計 Total\t185", mono_tc, 26), ("謝謝光臨", mono_tc, 26)],
     dict(cx=0.5, cy=0.5, width=470, roll=4, pitch=6), 400, shadow=(8, 10, 10, 0.6), **receipt)
pic.light(pic.gradient(80, 1.05, 0.82))
pic.save(0.9, 4.0, 85)

pic = Picture("receipt_drugstore_ja_sc", "tune",
              photo(nature + "Storm.jpg", (1000, 1333), 0.2, 0.0, 0.4, tone=0.45, grey=0.5))
page(pic, [("ドラッグストア駅前店", mono_jp, 28), ("2024年6月2日 18:05", mono_jp, 24),
           ("目薬\t980円", mono_jp, 26), ("化粧水\t1,480円", mono_jp, 26),
           ("合計\t2,460円", mono_jp, 26), ("欢迎再次光临", mono_sc, 26)],
     dict(cx=0.5, cy=0.5, width=480, roll=-4, pitch=-6), 400, shadow=(-8, 10, 10, 0.6),
     **receipt)
pic.light(pic.vignette(0.3))
pic.save(1.0, 3.0, 88)

pic = Picture("receipt_market_sc", "held",
              photo(nature + "Wood.jpg", (1000, 1333), 0.55, 0.25, 0.4, tone=0.25, grey=0.2))
page(pic, [("华联超市", mono_sc, 34), ("矿泉水\t2.50", mono_sc, 26), ("全麦面包\t6.80", mono_sc, 26),
           ("牛奶\t12.00", mono_sc, 26), ("合计\t21.30", mono_sc, 26), ("谢谢惠顾", mono_sc, 26)],
     dict(cx=0.5, cy=0.5, width=460, roll=4.5, pitch=-5), 400, shadow=(8, 10, 10, 0.6),
     **receipt)
pic.light(pic.gradient(120, 1.05, 0.75))
pic.save(1.1, 4.0, 82)

pic = Picture("receipt_ramen_ja_en", "held",
              photo(nature + "Aqua.jpg", (1000, 1333), 0.0, 0.0, 0.3, tone=0.4, grey=0.4))
page(pic, [("ラーメン一番", mono_jp, 34), ("Ramen\t900", mono_jp, 26), ("Gyoza\t450", mono_jp, 26),
           ("Beer\t600", mono_jp, 26), ("合計\t1,950円", mono_jp, 26),
           ("ありがとうございました", mono_jp, 26)],
     dict(cx=0.5, cy=0.5, width=480, roll=-3.5, pitch=7), 400, shadow=(-8, 10, 10, 0.6),
     **receipt)
pic.light(pic.gradient(270, 1.02, 0.8))
pic.save(0.9, 4.5, 84)

# ---------------------------------------------------------------- photos without text
pic = Picture("empty_meadow", "tune", photo(nature + "GreenMeadow.jpg", (1200, 960), 0.0, 0.0, 1.0))
pic.save(0.8, 3.5, 85)

pic = Picture("empty_road", "held", photo(nature + "Storm.jpg", (1500, 1000), 0.0, 0.0, 1.0))
pic.save(0.9, 3.5, 85)

with open(os.path.join(out, "halves.txt"), "w") as f:
    f.write("".join(h + "\n" for h in halves))
shutil.rmtree(tmp)
PY
