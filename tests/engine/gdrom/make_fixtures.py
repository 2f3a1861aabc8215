#!/usr/bin/env python3
"""Builds the disc images that test_gdrom reads into the folder given as argument:
an ISO 9660 tree made by genisoimage, raw .bin tracks, .cue and .gdi sheets, CHD
images made by chdman, and mod folders."""
import os
import random
import shutil
import subprocess
import sys

out = os.path.abspath(sys.argv[1])
for tool in ("genisoimage", "chdman"):
    if not shutil.which(tool):
        sys.exit(f"make_fixtures: {tool} not found; run scripts/setup.sh")
if os.path.isdir(out):
    shutil.rmtree(out)
os.makedirs(out)
rng = random.Random(6)


def write(path, data):
    path = os.path.join(out, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def noise(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def run(*args):
    subprocess.run(args, cwd=out, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# The file tree: nested folders, files of several sizes, a name without extension.
files = {
    "1ST_READ.BIN": 300000,
    "README": 100,
    "DATA/A.BIN": 5000,
    "DATA/ZERO.BIN": 0,
    "DATA/SUB/B.BIN": 2048,
    "DATA/SUB/C.DAT": 70001,
    "NEST/L2/L3/L4/LEAF.TXT": 2049,
}
for name, size in files.items():
    write("tree/" + name, noise(size))
os.makedirs(os.path.join(out, "tree/EMPTY"))

# The first sector of the data track names the boot file at 0x60.
ip = bytearray(32768)
ip[0:16] = b"KRELLMARK TEST  "
ip[0x60:0x70] = b"1ST_READ.BIN    "
write("ip.bin", bytes(ip))

run("genisoimage", "-quiet", "-G", "ip.bin", "-V", "KRELL", "-l", "-o", "data.iso", "tree")
# The high-density track of a GD-ROM: extents are LBAs counted from 45000.
run("genisoimage", "-quiet", "-G", "ip.bin", "-V", "KRELL", "-l", "-C", "0,45000", "-o", "hd.iso", "tree")

# Extents as frame addresses (LBA + 150).
run("genisoimage", "-quiet", "-G", "ip.bin", "-V", "KRELL", "-l", "-C", "0,150", "-o", "fad.iso", "tree")

# Mode 1 raw sectors with sync, header, EDC and ECC (ECMA-130).
ecc_f = [((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF for i in range(256)]
ecc_b = [0] * 256
for i in range(256):
    ecc_b[i ^ ecc_f[i]] = i
edc_table = []
for i in range(256):
    e = i
    for _ in range(8):
        e = (e >> 1) ^ (0xD8018001 if e & 1 else 0)
    edc_table.append(e)


def ecc_compute(sector, src, major_count, minor_count, major_mult, minor_inc, dest):
    size = major_count * minor_count
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = sector[src + index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = ecc_f[a]
        a = ecc_b[ecc_f[a] ^ b]
        sector[dest + major] = a
        sector[dest + major + major_count] = a ^ b


def bcd(v):
    return v + 6 * (v // 10)


def raw_sector(lba, user):
    s = bytearray(2352)
    s[1:11] = b"\xff" * 10
    fad = lba + 150
    s[12], s[13], s[14], s[15] = bcd(fad // 4500), bcd(fad // 75 % 60), bcd(fad % 75), 1
    s[16:2064] = user
    edc = 0
    for byte in s[0:2064]:
        edc = (edc >> 8) ^ edc_table[(edc ^ byte) & 0xFF]
    s[2064:2068] = edc.to_bytes(4, "little")
    ecc_compute(s, 12, 86, 24, 2, 86, 2076)
    ecc_compute(s, 12, 52, 43, 86, 88, 2248)
    return bytes(s)


iso = open(os.path.join(out, "data.iso"), "rb").read()
n = len(iso) // 2048
write("track01.bin", b"".join(raw_sector(i, iso[i * 2048:(i + 1) * 2048]) for i in range(n)))
# Audio: a 150-sector pregap (INDEX 00) and 200 sectors of samples.
audio = noise(2352 * 350)
write("track02.bin", audio)
# A .gdi track file holds the track from its first sector (chdman reads it so).
write("track02g.bin", audio[150 * 2352:])
os.rename(os.path.join(out, "hd.iso"), os.path.join(out, "track03.bin"))

with open(os.path.join(out, "disc.cue"), "w") as f:
    f.write('FILE "track01.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
            'FILE "track02.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n')
with open(os.path.join(out, "disc.gdi"), "w") as f:
    f.write(f"2\n1 0 4 2352 track01.bin 0\n2 {n + 150} 0 2352 track02g.bin 0\n")
with open(os.path.join(out, "gd.gdi"), "w") as f:
    f.write(f"3\n1 0 4 2352 track01.bin 0\n2 {n + 150} 0 2352 track02g.bin 0\n"
            "3 45000 4 2048 track03.bin 0\n")

run("chdman", "createcd", "-f", "-i", "disc.cue", "-o", "cue.chd")
run("chdman", "createcd", "-f", "-c", "none", "-i", "disc.cue", "-o", "cue-none.chd")
run("chdman", "createcd", "-f", "-i", "disc.gdi", "-o", "gdi.chd")
run("chdman", "createcd", "-f", "-c", "none", "-i", "disc.gdi", "-o", "gdi-none.chd")
run("chdman", "createcd", "-f", "-i", "gd.gdi", "-o", "gd.chd")

# Mod folders: an in-place and a relocated replacement, a file the disc lacks, and a
# second folder whose copy of A.BIN loses to the first's.
write("mods/first/data/a.bin", noise(4000))
write("mods/first/DATA/SUB/B.BIN", noise(9000))
write("mods/first/NOT_THERE.BIN", noise(10))
write("mods/second/DATA/A.BIN", noise(3000))
write("mods/second/DATA/ZERO.BIN", noise(5000))
write("stamp", b"")
