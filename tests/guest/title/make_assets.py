#!/usr/bin/env python3
"""Makes the test title's asset files and the table of their digests that the
title carries: make_assets.py SOURCE_DIR SOUND_BIN TREE_DIR HEADER.

TREE_DIR receives GREETING.TXT (from SOURCE_DIR/assets), TEXTURE.BIN (128 x
128 RGB565 texels, row by row), LOGO.YUV (4 x 4 macroblocks of 4:2:0 YUV),
SPRITE.BIN (32 x 32 ARGB1555 texels, row by row) and SOUND.BIN (the ARM7
program). HEADER holds each file's name, size and CRC-32, and the size and
CRC-32 of the file of the same name in SOURCE_DIR/mod, the sample mod, when
there is one."""
import os
import shutil
import struct
import sys
import zlib

source, sound, tree, header = sys.argv[1:5]
if os.path.isdir(tree):
    shutil.rmtree(tree)
os.makedirs(tree)


def texture():
    out = bytearray()
    for y in range(128):
        for x in range(128):
            if ((x >> 4) ^ (y >> 4)) & 1:
                r, g, b = x >> 2, y >> 1, 31 - (x >> 2)
            else:
                r, g, b = 4, 8, (x + y) >> 3
            out += struct.pack("<H", r << 11 | g << 5 | b)
    return bytes(out)


def logo():
    out = bytearray()
    for my in range(4):
        for mx in range(4):
            u = bytes((64 + 32 * mx + 2 * (i % 8)) & 0xFF for i in range(64))
            v = bytes((200 - 32 * my - 2 * (i // 8)) & 0xFF for i in range(64))
            luma = bytearray()
            for block in range(4):
                for i in range(64):
                    x = 16 * mx + 8 * (block & 1) + i % 8
                    y = 16 * my + 8 * (block >> 1) + i // 8
                    luma.append(min(235, 16 + 3 * (x + y) // 2))
            out += u + v + luma
    return bytes(out)


def sprite():
    out = bytearray()
    for y in range(32):
        for x in range(32):
            dx, dy = x - 15.5, y - 15.5
            if dx * dx + dy * dy <= 15 * 15:
                shade = 31 - int((dx + dy + 22) * 0.4)
                out += struct.pack("<H", 0x8000 | 31 << 10 | max(0, min(31, shade)) << 5 | 2)
            else:
                out += struct.pack("<H", 0)
    return bytes(out)


files = {
    "GREETING.TXT": open(os.path.join(source, "assets", "GREETING.TXT"), "rb").read(),
    "TEXTURE.BIN": texture(),
    "LOGO.YUV": logo(),
    "SPRITE.BIN": sprite(),
    "SOUND.BIN": open(sound, "rb").read(),
}
rows = []
for name, data in files.items():
    with open(os.path.join(tree, name), "wb") as f:
        f.write(data)
    mod_path = os.path.join(source, "mod", name)
    mod = open(mod_path, "rb").read() if os.path.exists(mod_path) else None
    rows.append(f'    {{"{name}", {len(data)}, 0x{zlib.crc32(data):08x}, '
                f'{len(mod) if mod else 0}, 0x{zlib.crc32(mod) if mod else 0:08x}}},')
capacity = max((len(d) + 2047) // 2048 * 2048 for d in files.values())

with open(header, "w") as f:
    f.write("/* Made by make_assets.py at build time: the asset files of the disc. */\n"
            "#pragma once\n\n"
            "struct Asset {\n    const char* name;\n    unsigned size, crc;\n"
            "    unsigned mod_size, mod_crc; /* the sample mod's file; size 0 when it has none */\n};\n\n"
            "static const struct Asset ASSETS[] = {\n" + "\n".join(rows) + "\n};\n\n"
            f"#define ASSET_CAPACITY {capacity}\n")
