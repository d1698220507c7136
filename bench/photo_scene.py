"""Pieces shared by the photographed-text set generators (bench/ocr_photo_set.sh and
bench/ocr_hard_set.sh): crops of photographs, smooth noise, where a camera sees a flat face, and
the light over a picture. Light factors are H x W arrays of float32 to multiply a picture with.
"""

import math
import sys

import cv2
import numpy as np


def noise_field(rng, h, w, cell):
    """Smooth noise of unit spread whose features are about `cell` pixels wide."""
    g = rng.standard_normal((h // cell + 3, w // cell + 3)).astype(np.float32)
    return cv2.resize(g, (w, h), interpolation=cv2.INTER_CUBIC)


def placement(pw, ph, size, cx, cy, width, yaw=0.0, pitch=0.0, roll=0.0):
    """Corners in the picture of a pw x ph plate seen by a pinhole camera: centred at (cx, cy)
    (fractions of the picture), `width` pixels wide where it faces the camera, turned by `yaw`
    about its vertical axis (keystone), `pitch` about its horizontal axis and `roll` in the
    picture plane (degrees)."""
    W, H = size
    f = 0.8 * max(W, H)  # a phone's wide lens
    s = width / pw
    pts = np.array([[-pw / 2, -ph / 2, 0], [pw / 2, -ph / 2, 0],
                    [pw / 2, ph / 2, 0], [-pw / 2, ph / 2, 0]], np.float64) * s
    a, b, c = (math.radians(v) for v in (yaw, pitch, roll))
    ry = np.array([[math.cos(a), 0, math.sin(a)], [0, 1, 0], [-math.sin(a), 0, math.cos(a)]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    rz = np.array([[math.cos(c), -math.sin(c), 0], [math.sin(c), math.cos(c), 0], [0, 0, 1]])
    p = pts @ (rz @ rx @ ry).T + [0, 0, f]
    return np.stack([f * p[:, 0] / p[:, 2] + cx * W, f * p[:, 1] / p[:, 2] + cy * H], 1)


def gradient(W, H, angle, lo, hi):
    """Light falling from `lo` to `hi` across the picture in the direction `angle` (degrees)."""
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    t = x * math.cos(math.radians(angle)) + y * math.sin(math.radians(angle))
    t = (t - t.min()) / (t.max() - t.min())
    return lo + (hi - lo) * t


def vignette(W, H, amount):
    """The corners darker than the middle by about `amount`."""
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    r2 = ((x - W / 2) / (W / 2)) ** 2 + ((y - H / 2) / (H / 2)) ** 2
    return 1 - amount * r2 / 2


def shade(W, H, poly, strength, blur):
    """A soft shadow (of a hand, a phone, a branch) over the polygon `poly` (fractions)."""
    m = np.zeros((H, W), np.float32)
    pts = np.int32([[x * W, y * H] for x, y in poly])
    cv2.fillPoly(m, [pts], 1.0)
    return 1 - strength * cv2.GaussianBlur(m, (0, 0), blur)


def photo(path, size, x0, y0, width, tone=1.0, grey=0.0, soften=0.0):
    """A crop of a photo scaled to `size` (w, h): its left, top and width as fractions of the
    photo, the height following from the aspect. `tone` darkens, `grey` takes colour away and
    `soften` blurs it as an out-of-focus background."""
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        sys.exit(f"cannot read {path}")
    img = img[:, :, ::-1].astype(np.float32)
    H, W = img.shape[:2]
    cw = width * W
    ch = cw * size[1] / size[0]
    left, top = x0 * W, y0 * H
    if left + cw > W + 0.5 or top + ch > H + 0.5:
        sys.exit(f"crop outside {path}")
    crop = img[int(top):int(top + ch), int(left):int(left + cw)]
    crop = cv2.resize(crop, size, interpolation=cv2.INTER_AREA if cw > size[0] else cv2.INTER_CUBIC)
    if soften:
        crop = cv2.GaussianBlur(crop, (0, 0), soften)
    if grey:
        mean = crop.mean(axis=2, keepdims=True)
        crop = crop * (1 - grey) + mean * grey
    return crop * tone
