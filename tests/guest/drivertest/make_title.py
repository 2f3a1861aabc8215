#!/usr/bin/env python3
"""Packs the driver test program as the boot file of a disc and writes its game
configuration: make_title.py BOOT_BIN OUT_DIR.

OUT_DIR receives drivertest.gdi (a GD-ROM layout: a small low-density data
track, an audio track and the high-density data track at LBA 45000 that holds
the boot file), drivertest.cue (one MODE1/2048 data track), drivertest.chd
(chdman's image of the .gdi) and drivertest.toml, whose sha1_1st_read is the
boot file's SHA-1. The configuration's extracted binary does not exist, so the
boot file is read off the disc."""
import hashlib
import os
import shutil
import subprocess
import sys

boot_bin, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
for tool in ("genisoimage", "chdman"):
    if not shutil.which(tool):
        sys.exit(f"make_title: {tool} not found; run scripts/setup.sh")
if os.path.isdir(out):
    shutil.rmtree(out)
work = os.path.join(out, "work")
os.makedirs(os.path.join(work, "tree"))
os.makedirs(os.path.join(work, "low"))


def run(*args):
    subprocess.run(args, cwd=out, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


boot = open(boot_bin, "rb").read()
with open(os.path.join(work, "tree", "1ST_READ.BIN"), "wb") as f:
    f.write(boot)
with open(os.path.join(work, "low", "README.TXT"), "wb") as f:
    f.write(b"Driver test disc.\n")

# The data track's first sector names the boot file at 0x60.
ip = bytearray(32768)
ip[0:16] = b"DRIVERTEST      "
ip[0x60:0x70] = b"1ST_READ.BIN    "
with open(os.path.join(work, "ip.bin"), "wb") as f:
    f.write(ip)

iso_args = ["genisoimage", "-quiet", "-G", "work/ip.bin", "-V", "DRIVERTEST", "-l"]
run(*iso_args, "-o", "drivertest.iso", "work/tree")
run("genisoimage", "-quiet", "-V", "DRIVERTEST", "-l", "-o", "track01.iso", "work/low")
# The high-density area: extents count from LBA 45000.
run(*iso_args, "-C", "0,45000", "-o", "track03.iso", "work/tree")

low_sectors = os.path.getsize(os.path.join(out, "track01.iso")) // 2048
with open(os.path.join(out, "track02.raw"), "wb") as f:
    f.write(bytes(2352 * 300))  # silence
with open(os.path.join(out, "drivertest.gdi"), "w") as f:
    f.write(f"3\n1 0 4 2048 track01.iso 0\n2 {low_sectors + 150} 0 2352 track02.raw 0\n"
            "3 45000 4 2048 track03.iso 0\n")
with open(os.path.join(out, "drivertest.cue"), "w") as f:
    f.write('FILE "drivertest.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n')
run("chdman", "createcd", "-f", "-i", "drivertest.gdi", "-o", "drivertest.chd")

with open(os.path.join(out, "drivertest.toml"), "w") as f:
    f.write(f"""# The driver test program's configuration.
[game]
id = "drivertest"
title = "Driver test"
region = "USA"

[disc]
image = "drivertest.gdi"
sha1_1st_read = "{hashlib.sha1(boot).hexdigest()}"

[binary]
path = "1ST_READ.BIN"
load_address = 0x8C010000
entry = 0x8C010000
""")
shutil.rmtree(work)
