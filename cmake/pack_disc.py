#!/usr/bin/env python3
"""Packs a boot program and a folder of files into disc images of a GD-ROM's
layout and writes the game configuration for them.

  pack_disc.py --name N --boot BIN --out DIR --config TEMPLATE
               [--tree FOLDER] [--volume ID] [--title TEXT] [--product ID]

DIR receives N.gdi: a small single-density data track (track 1), an audio
track (track 2) and the high-density data track at LBA 45000 (track 3) whose
ISO 9660 file system holds the boot program as 1ST_READ.BIN and the tree's
files, behind boot sectors that name the boot file; N.cue, the same three
tracks as a sheet that marks the high-density area; N.chd, chdman's image of
the .gdi; and N.toml, the template with @SHA1@ (the boot file's SHA-1) and
@IMAGE@ (the .gdi's file name) filled in. The track files are N-1.iso,
N-2.raw and N-3.iso. Other files in DIR are left alone."""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HIGH_DENSITY_LBA = 45000
PREGAP = 150
SILENCE_SECTORS = 300

parser = argparse.ArgumentParser()
parser.add_argument("--name", required=True)
parser.add_argument("--boot", required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--config", required=True)
parser.add_argument("--tree")
parser.add_argument("--volume", default="ZARN_DISC")
parser.add_argument("--title", default="")
parser.add_argument("--product", default="")
args = parser.parse_args()

for tool in ("genisoimage", "chdman"):
    if not shutil.which(tool):
        sys.exit(f"pack_disc: {tool} not found; run scripts/setup.sh")

out = os.path.abspath(args.out)
os.makedirs(out, exist_ok=True)
name = args.name
boot = open(args.boot, "rb").read()


def field(text, width):
    data = text.encode("ascii")[:width]
    return data + b" " * (width - len(data))


def run(*command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


with tempfile.TemporaryDirectory(dir=out) as work:
    tree = os.path.join(work, "tree")
    if args.tree:
        shutil.copytree(args.tree, tree)
    else:
        os.makedirs(tree)
    with open(os.path.join(tree, "1ST_READ.BIN"), "wb") as f:
        f.write(boot)
    low = os.path.join(work, "low")
    os.makedirs(low)
    with open(os.path.join(low, "README.TXT"), "w") as f:
        f.write(f"{args.title or name}: the game is in the high-density area.\n")

    # The boot sectors: the data track's first 16 sectors, which name the
    # boot file at 0x60.
    ip = bytearray(32768)
    ip[0x00:0x10] = field(args.volume, 16)
    ip[0x40:0x4A] = field(args.product, 10)
    ip[0x60:0x70] = field("1ST_READ.BIN", 16)
    ip[0x80:0x100] = field(args.title, 128)
    with open(os.path.join(work, "ip.bin"), "wb") as f:
        f.write(ip)

    tracks = [f"{name}-1.iso", f"{name}-2.raw", f"{name}-3.iso"]
    run("genisoimage", "-quiet", "-V", args.volume, "-l", "-o", os.path.join(out, tracks[0]), low, cwd=work)
    # Extents count from the start of the high-density area.
    run("genisoimage", "-quiet", "-G", "ip.bin", "-V", args.volume, "-l", "-C", f"0,{HIGH_DENSITY_LBA}",
        "-o", os.path.join(out, tracks[2]), tree, cwd=work)
with open(os.path.join(out, tracks[1]), "wb") as f:
    f.write(bytes(2352 * SILENCE_SECTORS))

low_sectors = os.path.getsize(os.path.join(out, tracks[0])) // 2048
with open(os.path.join(out, f"{name}.gdi"), "w") as f:
    f.write(f"3\n1 0 4 2048 {tracks[0]} 0\n2 {low_sectors + PREGAP} 0 2352 {tracks[1]} 0\n"
            f"3 {HIGH_DENSITY_LBA} 4 2048 {tracks[2]} 0\n")
with open(os.path.join(out, f"{name}.cue"), "w") as f:
    f.write(f'FILE "{tracks[0]}" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'
            f'FILE "{tracks[1]}" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n'
            f'REM HIGH-DENSITY AREA\nFILE "{tracks[2]}" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n')
run("chdman", "createcd", "-f", "-i", f"{name}.gdi", "-o", f"{name}.chd", cwd=out)

template = open(args.config).read()
config = template.replace("@SHA1@", hashlib.sha1(boot).hexdigest()).replace("@IMAGE@", f"{name}.gdi")
with open(os.path.join(out, f"{name}.toml"), "w") as f:
    f.write(config)
