"""A peer doing the command's whole job on Pillow.

For each file: read it whole, SHA-256 over its bytes, decode, fit into
256x256 on the command's rule (the longer side becomes 256, the other is
truncated; never enlarged), resample with Image.LANCZOS (Pillow weights
colour by alpha itself), flatten onto black, then a quality 78 JPEG with
4:2:0 subsampling.

    python3 peer_pillow.py FILE...
    -> "jpeg_bytes N" on standard output
"""

import hashlib
import io
import sys

from PIL import Image


def fit(w, h):
    if w <= 256 and h <= 256:
        return w, h
    r = w / h
    if r > 1:
        return 256, max(1, int(256 / r))
    return max(1, int(256 * r)), 256


def to_8bit(im):
    """RGB, RGBA, L or LA with 8 bits per sample."""
    if im.mode in ("I", "I;16", "I;16B", "I;16L"):
        # 16-bit grey: keep the high byte, as the other pipelines do.
        return im.convert("I").point(lambda v: v * (1 / 256)).convert("L")
    if im.mode == "P":
        return im.convert("RGBA" if "transparency" in im.info else "RGB")
    if im.mode in ("RGB", "RGBA", "L", "LA"):
        return im
    return im.convert("RGBA")


def thumbnail(path):
    with open(path, "rb") as f:
        data = f.read()
    hashlib.sha256(data).digest()
    im = to_8bit(Image.open(io.BytesIO(data)))
    size = fit(*im.size)
    if size != im.size:
        im = im.resize(size, Image.LANCZOS)
    if im.mode in ("RGBA", "LA"):
        # Over black, as the command's thumbnails are.
        flat = Image.new(im.mode[:-1], im.size, 0)
        flat.paste(im.convert(im.mode[:-1]), mask=im.getchannel("A"))
        im = flat
    if im.mode != "RGB":
        im = im.convert("RGB")
    out = io.BytesIO()
    im.save(out, "JPEG", quality=78, subsampling=2)
    return out.tell()


def main():
    if len(sys.argv) < 2:
        print("usage: peer_pillow.py FILE...", file=sys.stderr)
        return 2
    total = sum(thumbnail(p) for p in sys.argv[1:])
    print("jpeg_bytes", total)
    return 0


if __name__ == "__main__":
    sys.exit(main())
