#!/usr/bin/python3
"""The PNG codec's peers: Python's zlib, PIL and ImageMagick.

peers.py zlib-check DIR     every DIR/*.z through zlib.decompress: prints
                            "NAME ok" when it gives DIR/NAME.raw back (or
                            decodes, when there is no .raw), "NAME differs",
                            or "NAME refused"
peers.py zlib-make DIR      DIR/input.bin compressed at levels 0-9 into
                            DIR/levelN.z, and into DIR/mixed.z as one stream
                            of a stored, a fixed and a dynamic block
peers.py fixtures DIR       PNG files made by PIL and ImageMagick, each
                            checked to hold what it is meant to hold, with
                            DIR/NAME.rgba beside every 8-bit, progressive one
peers.py rgba FILE...       FILE.rgba: PIL's RGBA pixels of each file
"""
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image, PngImagePlugin

CONVERT = "/usr/bin/convert"


def zlib_check(folder):
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".z"):
            continue
        stem = name[:-2]
        data = open(os.path.join(folder, name), "rb").read()
        try:
            out = zlib.decompress(data)
        except zlib.error:
            print(stem, "refused")
            continue
        raw = os.path.join(folder, stem + ".raw")
        same = not os.path.exists(raw) or open(raw, "rb").read() == out
        print(stem, "ok" if same else "differs")


def zlib_make(folder):
    data = open(os.path.join(folder, "input.bin"), "rb").read()
    for level in range(10):
        open(os.path.join(folder, f"level{level}.z"), "wb").write(zlib.compress(data, level))
    # Three raw compressors, each ending on a byte boundary, make one stream.
    third = len(data) // 3
    pieces = []
    for i, (level, strategy) in enumerate([(0, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_FIXED),
                                           (6, zlib.Z_DEFAULT_STRATEGY)]):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        part = data[i * third:(i + 1) * third] if i < 2 else data[2 * third:]
        body = c.compress(part) + c.flush(zlib.Z_FINISH if i == 2 else zlib.Z_FULL_FLUSH)
        if (body[0] >> 1) & 3 != i:
            raise SystemExit(f"block {i} has type {(body[0] >> 1) & 3}")
        pieces.append(body)
    stream = b"\x78\x9c" + b"".join(pieces) + struct.pack(">I", zlib.adler32(data))
    if zlib.decompress(stream) != data:
        raise SystemExit("the mixed stream does not decode")
    open(os.path.join(folder, "mixed.z"), "wb").write(stream)


def chunks(path):
    data = open(path, "rb").read()
    at, out = 8, []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        out.append((kind.decode("latin-1"), data[at + 8:at + 8 + length]))
        at += 12 + length
    return out


def check(path, depth, colour, interlace=0, trns=False, idats=1, ancillary=False):
    found = chunks(path)
    kinds = [k for k, _ in found]
    width, height, d, c, _, _, i = struct.unpack(">IIBBBBB", found[0][1])
    problems = []
    if (d, c, i) != (depth, colour, interlace):
        problems.append(f"depth {d}, colour type {c}, interlace {i}")
    if trns and "tRNS" not in kinds:
        problems.append("no tRNS")
    if kinds.count("IDAT") < idats:
        problems.append(f"{kinds.count('IDAT')} IDAT chunks")
    if ancillary and not any(k[0].islower() for k in kinds):
        problems.append("no ancillary chunk")
    if problems:
        raise SystemExit(f"{os.path.basename(path)}: " + ", ".join(problems))


def pattern(mode, size, seed):
    """Noise over a gradient, different in every band."""
    w, h = size
    bands = len(mode)
    noise = random.Random(seed)
    data = bytes(((x * 255 // w + y * 255 // h) // 2 + noise.randrange(64) + 40 * b) & 0xFF
                 for y in range(h) for x in range(w) for b in range(bands))
    return Image.frombytes(mode, size, data)


def palette_image(size, colours):
    im = Image.new("P", size)
    palette = []
    for i in range(colours):
        palette += [(i * 37) & 0xFF, (i * 91) & 0xFF, (255 - i * 5) & 0xFF]
    im.putpalette(palette)
    im.putdata([(x + 3 * y) % colours for y in range(size[1]) for x in range(size[0])])
    return im


def convert(args, path):
    subprocess.run([CONVERT] + args + [path], check=True)


def fixtures(folder):
    def at(name):
        return os.path.join(folder, name)

    text = PngImagePlugin.PngInfo()
    text.add_text("Comment", "made by PIL")
    text.add_text("Title", "compressed", zip=True)
    text.add_itxt("Author", "ünïcode")

    made = []

    def pil(name, im, check_args, **save):
        im.save(at(name), **save)
        check(at(name), *check_args[:2], **check_args[2] if len(check_args) > 2 else {})
        made.append(name)

    pil("pil_grey.png", pattern("L", (61, 37), 1), (8, 0))
    pil("pil_grey_trns.png", pattern("L", (33, 20), 2), (8, 0, {"trns": True}), transparency=0x4B)
    pil("pil_rgb.png", pattern("RGB", (300, 200), 3), (8, 2, {"idats": 2}))
    pil("pil_rgb_trns.png", pattern("RGB", (31, 17), 4), (8, 2, {"trns": True}), transparency=(0, 0, 0))
    pil("pil_palette.png", palette_image((45, 30), 256), (8, 3), bits=8)
    pil("pil_palette_few.png", palette_image((20, 20), 6), (8, 3), bits=8)
    trns = palette_image((40, 25), 200)
    pil("pil_palette_trns.png", trns, (8, 3, {"trns": True}), bits=8,
        transparency=bytes((i * 41) & 0xFF for i in range(120)))
    pil("pil_grey_alpha.png", pattern("LA", (19, 23), 5), (8, 4))
    pil("pil_rgba.png", pattern("RGBA", (64, 48), 6), (8, 6, {"ancillary": True}), pnginfo=text, dpi=(72, 72))
    # Nearly DEFLATE's largest ratio: a flat image at the strongest level.
    pil("pil_flat.png", Image.new("RGBA", (4096, 1024), (10, 20, 30, 40)), (8, 6), compress_level=9)
    pil("pil_1bit.png", pattern("L", (17, 9), 7).convert("1"), (1, 0))
    pil("pil_2bit.png", palette_image((16, 16), 4), (2, 3), bits=2)
    pil("pil_4bit.png", palette_image((16, 16), 12), (4, 3), bits=4)
    pil("pil_16bit.png", Image.frombytes("I;16", (16, 16), bytes(range(256)) * 2), (16, 0))

    def magick(name, args, check_args):
        convert(args, at(name))
        check(at(name), *check_args[:2], **check_args[2] if len(check_args) > 2 else {})
        made.append(name)

    depth8 = ["-depth", "8", "-define", "png:bit-depth=8"]
    magick("im_grey.png", ["-size", "40x30", "gradient:black-white", "-define", "png:color-type=0"] + depth8,
           (8, 0, {"ancillary": True}))
    magick("im_rgb.png", ["-size", "40x30", "gradient:red-blue", "-define", "png:color-type=2"] + depth8, (8, 2))
    magick("im_palette.png", ["-size", "40x30", "gradient:red-blue", "-colors", "64", "-define",
                              "png:color-type=3"] + depth8, (8, 3))
    alpha = ["-size", "40x30", "gradient:red-blue", "(", "-size", "40x30", "gradient:white-black", ")",
             "-alpha", "off", "-compose", "copy_opacity", "-composite"]
    magick("im_grey_alpha.png", alpha + ["-colorspace", "gray", "-define", "png:color-type=4"] + depth8, (8, 4))
    magick("im_rgba.png", alpha + ["-define", "png:color-type=6"] + depth8, (8, 6))
    magick("im_rgb_trns.png", ["-size", "40x30", "gradient:red-blue", "-fill", "lime", "-draw",
                               "rectangle 5,5 12,12", "-transparent", "lime", "-define", "png:color-type=2",
                               "-define", "png:tRNS"] + depth8, (8, 2, {"trns": True}))
    magick("im_interlaced.png", ["-size", "40x30", "gradient:red-blue", "-interlace", "PNG", "-define",
                                 "png:color-type=2"] + depth8, (8, 2, {"interlace": 1}))
    magick("im_16bit.png", ["-size", "40x30", "gradient:red-blue", "-depth", "16", "-define", "png:color-type=2"],
           (16, 2))
    magick("im_4bit.png", ["-size", "40x30", "gradient:black-white", "-depth", "4", "-define", "png:color-type=0",
                           "-define", "png:bit-depth=4"], (4, 0))

    for name in made:
        _, _, depth, _, _, _, interlace = struct.unpack(">IIBBBBB", chunks(at(name))[0][1])
        if depth == 8 and interlace == 0:
            rgba(at(name))


def rgba(path):
    with Image.open(path) as im:
        open(path + ".rgba", "wb").write(im.convert("RGBA").tobytes())


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "zlib-check":
        zlib_check(args[0])
    elif command == "zlib-make":
        zlib_make(args[0])
    elif command == "fixtures":
        fixtures(args[0])
    elif command == "rgba":
        for path in args:
            rgba(path)
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
