#!/usr/bin/python3
"""An independent model of the preview's picture work, checked against the
library pixel for pixel.

    preview_reference.py <cases program>

The cases program is the library's (preview_reference_cases) or the
canvas's (preview_canvas_cases, whose grabs of the painted canvas are
checked against the model applied to the canvas's working image). Runs the
program into a fresh folder, reads every source and result it wrote
with PIL (and, to confirm the layout, with a parser of the packed DIB of its
own: bottom-up rows padded to 4 bytes, colour table, bit and nibble order),
computes each result from the rules of the operations and compares.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

# ---------------------------------------------------------------- reading


def parse_dib(data):
    """The pixels of a BMP file's packed DIB as an (h, w) index array (or an
    (h, w, 3) RGB array at 24 bits) and the colour table as (n, 3) RGB."""
    assert data[:2] == b"BM"
    dib = data[14:]
    size, width, height, planes, bits = np.frombuffer(dib[:16], dtype="<u4,<i4,<i4,<u2,<u2")[0]
    assert size == 40 and planes == 1 and height > 0
    clr_used = int(np.frombuffer(dib[32:36], dtype="<u4")[0])
    entries = (1 << bits) if bits < 24 else 0
    assert clr_used in (0, entries)
    table = np.frombuffer(dib[40:40 + 4 * entries], dtype=np.uint8).reshape(-1, 4)[:, [2, 1, 0]]
    stride = (width * bits + 31) // 32 * 4
    start = 40 + 4 * entries
    assert len(dib) >= start + stride * height
    rows = np.frombuffer(dib[start:start + stride * height], dtype=np.uint8).reshape(height, stride)
    rows = rows[::-1]  # the first stored row is the bottom one
    if bits == 24:
        px = rows[:, :3 * width].reshape(height, width, 3)[:, :, [2, 1, 0]]
    elif bits == 8:
        px = rows[:, :width]
    elif bits == 4:
        hi, lo = rows >> 4, rows & 15
        px = np.stack([hi, lo], axis=2).reshape(height, -1)[:, :width]  # even column: high nibble
    elif bits == 1:
        px = np.unpackbits(rows, axis=1, bitorder="big")[:, :width]  # column x: bit 7 - x mod 8
    else:
        raise AssertionError("depth %d" % bits)
    return px.astype(np.int64), table.astype(np.int64), int(bits)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    px, table, bits = parse_dib(data)
    # PIL's reading of the same file must show the same picture.
    image = Image.open(os.path.join(folder, name))
    image.load()
    if bits == 24:
        pil = np.asarray(image.convert("RGB"), dtype=np.int64)
        assert np.array_equal(pil, px), "%s: PIL reads other pixels" % name
    else:
        rgb = np.asarray(image.convert("RGB"), dtype=np.int64)
        assert np.array_equal(rgb, table[px]), "%s: PIL reads other colours" % name
    return px, table, bits


def rgb_of(px, table, bits):
    return px if bits == 24 else table[px]


# ---------------------------------------------------------------- the models


def to24(px, table, bits):
    return rgb_of(px, table, bits)


def resize(src, dw, dh):
    """Box averages along x (when narrower), then along y (when lower), then
    samples: target (x, y) takes column (ew - 1) x / (dw - 1) and row
    (eh - 1) y / (dh - 1); a target side of 1 takes index 0."""
    img = src.copy()
    sh, sw = img.shape[:2]

    def averaged(a, n, m):
        # a: (n, ...) along axis 0; bins ((m - 1) i) // (n - 1)
        out = a.copy()
        bins = [((m - 1) * i) // (n - 1) for i in range(n)]
        for b in range(m):
            members = [i for i in range(n) if bins[i] == b]
            out[b] = a[members].sum(axis=0) // len(members)
        return out

    ew, eh = sw, sh
    if dw < sw:
        img = averaged(img.transpose(1, 0, 2), sw, dw).transpose(1, 0, 2)
        ew = dw
    if dh < sh:
        img = averaged(img, sh, dh)
        eh = dh
    ys = [((eh - 1) * y) // (dh - 1) if dh > 1 else 0 for y in range(dh)]
    xs = [((ew - 1) * x) // (dw - 1) if dw > 1 else 0 for x in range(dw)]
    return img[np.ix_(ys, xs)]


def view(px, mw, mh):
    h, w = px.shape[:2]
    s = max(w / mw, h / mh)
    nw, nh = int(w / s), int(h / s)
    ys = [y * h // nh for y in range(nh)]
    xs = [x * w // nw for x in range(nw)]
    return px[np.ix_(ys, xs)]


def level(v):
    # (254 v + 25400) / 200 + 1, truncating toward zero
    n = 254 * v + 25400
    q = abs(n) // 200
    return (q if n >= 0 else -q) + 1


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def atol(text):
    t = text.lstrip(" \t\n\v\f\r")
    sign, i = 1, 0
    if i < len(t) and t[i] in "+-":
        sign = -1 if t[i] == "-" else 1
        i += 1
    j = i
    while j < len(t) and t[j].isdigit():
        j += 1
    value = sign * int(t[i:j]) if j > i else 0
    return max(-(1 << 31), min((1 << 31) - 1, value))


def tone_table(s):
    c = level(s["contrast"]) if s["contrastOn"] else 127
    b = level(s["brightness"]) if s["brightnessOn"] else 127
    curve = list(range(256))
    n = 256
    if s["gammaOn"]:
        tokens = [t for t in s.get("gamma", "").split(",") if t != ""]
        values = [atol(t) for t in tokens[1:257]]
        if values:  # no number after the first: the identity
            n = len(values)
            curve[:n] = values
    model = s["model"].split("(")[0]
    table = []
    if model == "XR880":
        g = 100
        if s["gammaOn"]:
            g = {0: 189, 1: 212, 2: 189, 3: 100, 4: 100}.get(s["gammaNumber"], 100)
        for i in range(256):
            j = (i * (n - 1)) // 256
            v = math.trunc((curve[j] - g) * (c + 128) / 256 + g + (b - 128))
            table.append(min(255, max(0, v)))
        return table

    def low16(k):
        if k <= 0:
            return 0
        if k >= 255:
            return 255
        return curve[k] & 0xFFFF

    def s16(v):
        v &= 0xFFFF
        return v - 0x10000 if v >= 0x8000 else v

    d = s16(c - b)
    sv = s16(511 - b - c)
    lo = low16(d)
    num = (low16(d + 255) - low16(sv - 255)) & 0xFFFF
    den = (low16(sv) - lo) & 0xFFFF or 1
    off = (255 - low16(d + 255)) & 0xFFFF
    for i in range(256):
        v = wrap32(wrap32(curve[i] - lo) * num)
        v = wrap32(trunc_div(v, den) + off)
        table.append(min(255, max(0, v)))
    return table


def gray(rgb, s):
    t = np.array(tone_table(s), dtype=np.int64)
    g = (2 * rgb[:, :, 0] + 2 * rgb[:, :, 1] + rgb[:, :, 2]) // 5
    return t[g]


def threshold(img, v):
    return np.where(level(v) > img, 0, 255)


def neighbours(ones):
    """The eight neighbours of each pixel (outside counts as 0), by name."""
    h, w = ones.shape
    p = np.zeros((h + 2, w + 2), dtype=bool)
    p[1:-1, 1:-1] = ones
    at = lambda dx, dy: p[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
    return dict(NW=at(-1, -1), N=at(0, -1), NE=at(1, -1), W=at(-1, 0), C=at(0, 0), E=at(1, 0),
                SW=at(-1, 1), S=at(0, 1), SE=at(1, 1))


def binary_filter(img, kind):
    """Black (0) reads as 1; a result of 1 is written black."""
    ones = img == 0
    write = lambda r: np.where(r, 0, 255)
    a = ones
    if kind & 4:
        k = neighbours(ones)
        NW, N, NE, W, C, E, SW, S, SE = (k[n] for n in ("NW", "N", "NE", "W", "C", "E", "SW", "S", "SE"))
        P = ((~SW & ~S & ~SE & ~W & ~E & N) | (~SW & ~S & ~W & E & ~NW & ~N)
             | (S & ~W & ~E & ~NW & ~N & ~NE & (SW | SE)) | (~S & ~SE & W & ~E & ~N & ~NE & (SW | NW)))
        Q = ((SW & S & SE & W & E & ~N & (~NW | ~NE)) | (SW & S & W & ~E & NW & N & (~SE | ~NE))
             | (~S & W & E & NW & N & NE & (~SW | ~SE)) | (S & SE & ~W & E & N & NE & (~SW | ~NW)))
        a = Q | (~P & C)
    if kind & 1 or kind & 2:
        k = neighbours(a)
        count = sum(k[n].astype(int) for n in ("NW", "N", "NE", "W", "E", "SW", "S", "SE"))
        return write(count != 8) if kind & 1 else write(count != 0)
    if kind & 4:
        return write(a)
    return None


def dither(img, text, inverse):
    tokens = [t for t in text.split(",") if t != ""]
    if len(tokens) < 2:
        return None
    mw, mh = atol(tokens[0]), atol(tokens[1])
    if mw < 1 or mh < 1:
        return None
    m = [atol(t) for t in tokens[2:]]
    out = img.copy()
    h, w = img.shape
    for y in range(h):
        for x in range(w):
            i = (y % mh) * mw + (x % mw)
            t = m[i] if i < len(m) else 0
            white = t >= img[y, x] if inverse else t < img[y, x]
            out[y, x] = 255 if white else 0
    return out


DIFFUSION = [
    [121, 119, 117, 127, 135, 137, 139, 129], [105, 103, 101, 115, 151, 153, 155, 141],
    [107, 97, 99, 113, 149, 159, 157, 143], [123, 109, 111, 125, 133, 147, 145, 131],
    [135, 137, 139, 129, 121, 119, 117, 127], [151, 153, 155, 141, 105, 103, 101, 115],
    [149, 159, 157, 143, 107, 97, 99, 113], [133, 147, 145, 131, 123, 109, 111, 125],
]


def error_diffusion(img):
    h, w = img.shape
    buf = [[0] * (w + 4) for _ in range(h + 1)]
    out = img.copy()
    for y in range(h):
        P, E = buf[y], buf[y + 1]
        for x in range(w):
            c = x + 2
            e = trunc_div(P[c - 2] + 2 * P[c - 1] + 4 * P[c] + 2 * P[c + 1] + P[c + 2] + 2 * E[c - 2] + 4 * E[c - 1], 16)
            v = int(img[y, x]) + e
            if DIFFUSION[x % 8][y % 8] < v:
                out[y, x] = 255
                E[c] = v - 255
            else:
                out[y, x] = 0
                E[c] = v
    return out


KERNEL = [[0, 0, -6, 0, 0], [-1, -2, 22, -2, -1], [0, 0, -6, 0, 0]]


def sharpen(rgb):
    h, w, _ = rgb.shape
    out = np.zeros_like(rgb)
    for y in range(h):
        for x in range(w):
            acc = np.zeros(3, dtype=np.int64)
            weights = 0
            for ky in range(3):
                for kx in range(5):
                    yy, xx, k = y + ky - 1, x + kx - 2, KERNEL[ky][kx]
                    if k and 0 <= yy < h and 0 <= xx < w:
                        acc += k * rgb[yy, xx]
                        weights += k
            out[y, x] = [min(255, max(0, trunc_div(int(a), weights))) for a in acc]
    return out


def chain(rgb, s):
    comp = s["composition"]
    if comp > 2:
        return sharpen(rgb)
    g = gray(rgb, s)
    if comp == 0:
        if s["thresholdOn"]:
            g = threshold(g, s["threshold"])
        if s["filterOn"]:
            f = binary_filter(g, s["filter"])
            if f is not None:
                g = f
        if s["inverse"]:
            g = 255 - g
    elif comp == 1:
        if s["halftone"]:
            if s["pattern"] == 99:
                g = error_diffusion(g)
                if s["inverse"]:
                    g = 255 - g
            else:
                d = dither(g, s.get("patternText", ""), s["inverse"])
                if d is not None:
                    g = d
    elif s["inverse"]:
        g = 255 - g
    return g


def as_rgb(img):
    """A chain's result as the screen shows it: grey as three equal channels."""
    return img if img.ndim == 3 else np.repeat(img[:, :, None], 3, axis=2)


def grab(work, s, name):
    """The canvas's client over its view: the working image scaled to the
    view (nearest samples, or the box-averaging resize when the view section
    was refused), filtered by the image's chain; an image area shows its
    part of the view filtered by its own chain, inside its outline. Answers
    a list of failure texts."""
    vw, vh = s["vw"], s["vh"]
    view_img = resize(work, s["mw"], s["mh"]) if s["fallback"] else view(work, s["mw"], s["mh"])
    if view_img.shape[:2] != (vh, vw):
        return ["%s: the view is %d x %d, the model's %d x %d" % (name, vw, vh, view_img.shape[1], view_img.shape[0])]
    want = as_rgb(chain(view_img, s))
    got = s["_grab"]
    mask = np.zeros((vh, vw), dtype=bool)
    mask[s["cy"]:s["cy"] + s["ch"], s["cx"]:s["cx"] + s["cw"]] = True
    failures = []
    if "sx0" in s:
        x0, y0, x1, y1 = s["sx0"], s["sy0"], s["sx1"], s["sy1"]
        mask[max(0, y0):y1 + 1, max(0, x0):x1 + 1] = False  # the area and its outline
        part = view_img[y0:y1, x0:x1]
        section = {k: v for k, v in s.items() if not k.startswith("s_")}
        section.update({k[2:]: v for k, v in s.items() if k.startswith("s_")})
        inner = as_rgb(chain(part, section))[1:, 1:]
        shown = got[y0 + 1:y1, x0 + 1:x1]
        if inner.shape != shown.shape or not np.array_equal(inner, shown):
            failures.append("%s: the area's image differs from the model" % name)
    h, w = min(vh, got.shape[0]), min(vw, got.shape[1])
    region = mask[:h, :w]
    if not np.array_equal(got[:h, :w][region], want[:h, :w][region]):
        diff = np.argwhere((got[:h, :w] != want[:h, :w]).any(axis=2) & region)
        y, x = diff[0]
        failures.append("%s: the view differs at x %d y %d: grab %s, model %s (%d pixels)" % (
            name, x, y, got[y, x], want[y, x], len(diff)))
    return failures


# ---------------------------------------------------------------- the check


def settings_of(text):
    out = {}
    for item in text.split(";") if text else []:
        key, _, value = item.partition("=")
        out[key] = value if key in ("model", "gamma", "patternText", "s_patternText") else int(value)
    return out


def main():
    program = sys.argv[1]
    failures = 0
    counts = {}
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([program, folder], check=True)
        with open(os.path.join(folder, "cases.txt")) as f:
            lines = [l.rstrip("\n").split("\t") for l in f if l.strip()]
        for name, op, source, result, settings in lines:
            s = settings_of(settings)
            px, table, bits = read(folder, source)
            got, got_table, got_bits = read(folder, result)
            if op == "grab":
                s["_grab"] = got
                counts[op] = counts.get(op, 0) + 1
                for text in grab(rgb_of(px, table, bits), s, name):
                    print(text)
                    failures += 1
                continue
            if op == "to24":
                want, want_bits = to24(px, table, bits), 24
            elif op == "resize":
                want, want_bits = resize(rgb_of(px, table, bits), s["w"], s["h"]), 24
            elif op == "view":
                want, want_bits = view(px, s["mw"], s["mh"]), bits
                if bits < 24 and not np.array_equal(got_table, table):
                    print("%s: the colour table was not copied" % name)
                    failures += 1
            elif op == "chain":
                want = chain(rgb_of(px, table, bits), s)
                want_bits = 24 if s["composition"] > 2 else 8
                if want_bits == 8 and not np.array_equal(got_table, np.repeat(np.arange(256)[:, None], 3, axis=1)):
                    print("%s: the grey result has no grey ramp" % name)
                    failures += 1
            else:
                raise AssertionError(op)
            counts[op] = counts.get(op, 0) + 1
            if got_bits != want_bits or got.shape != want.shape or not np.array_equal(got, want):
                failures += 1
                detail = ""
                if got.shape == want.shape:
                    diff = np.argwhere(got != want)
                    y, x = diff[0][:2]
                    detail = " first difference at x %d y %d: library %s, reference %s (%d pixels)" % (
                        x, y, got[y, x], want[y, x], len(diff))
                print("%s: %d bits %s against %d bits %s%s" % (name, got_bits, got.shape, want_bits, want.shape, detail))
    print("checked: %s; %d failed" % (", ".join("%d %s" % (n, op) for op, n in sorted(counts.items())), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
