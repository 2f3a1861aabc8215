#!/usr/bin/python3
"""Summarises a host profile that the driver's --profile FILE wrote: the
heaviest functions, by the samples in which each was running (self) and in
which it was anywhere on the stack (total), and the heaviest call paths.

The profile's frames are module+offset (lower-case hexadecimal, from the
module's load address) or ?+address for code in no module. Each module is
looked for by its file name in the folders given with --binaries, then in the
profile's own folder, the current folder and the system's library folders,
and its offsets are named with addr2line (binutils). A frame that cannot be
named keeps its module+offset.

usage: profile.py PROFILE [--binaries DIR]... [--top N]
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys

HEADER = re.compile(r"^# kelvara host profile: (\d+) samples over ([0-9.]+) s, interval (\d+) us, (\d+) failed$")
FRAME = re.compile(r"^(.+)\+([0-9a-f]+)$")
LIBRARY_FOLDERS = ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"]
PATH_FRAMES = 8  # innermost frames shown of a call path


class ProfileError(Exception):
    pass


def read_profile(path):
    """The header's fields and a list of (count, [frames innermost first])."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise ProfileError("cannot read %s: %s" % (path, e.strerror or e))
    header = HEADER.match(lines[0]) if lines else None
    if not header:
        raise ProfileError("%s: not a host profile (its first line is not \"# kelvara host profile: ...\")" % path)
    stacks = []
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        count, _, text = line.partition(" ")
        frames = text.split(";") if text else []
        if not count.isdigit() or not frames or not all(FRAME.match(f) for f in frames):
            raise ProfileError("%s:%d: expected a count and a stack of module+offset frames" % (path, number))
        stacks.append((int(count), frames))
    samples, seconds, interval, failed = header.groups()
    return {"samples": int(samples), "seconds": float(seconds), "interval": int(interval),
            "failed": int(failed)}, stacks


def find_module(name, folders):
    for folder in folders:
        candidate = os.path.join(folder, name)
        if os.path.isfile(candidate):
            return candidate
    return None


def name_frames(stacks, folders):
    """A map from frame text to its name: the function addr2line gives, or the frame itself."""
    # Every frame but the innermost is a return address: the call is the byte before it.
    wanted = collections.defaultdict(set)
    for _, frames in stacks:
        for depth, frame in enumerate(frames):
            module, offset = FRAME.match(frame).groups()
            if module != "?":
                wanted[module].add((frame, max(0, int(offset, 16) - (1 if depth else 0))))
    names = {}
    addr2line = shutil.which("addr2line")
    missing = []
    for module, entries in sorted(wanted.items()):
        path = find_module(module, folders)
        if not path or not addr2line:
            missing.append(module)
            continue
        entries = sorted(entries)
        query = "".join("0x%x\n" % address for _, address in entries)
        result = subprocess.run([addr2line, "-f", "-C", "-e", path], input=query, capture_output=True, text=True,
                                check=False)
        answer = result.stdout.split("\n")
        for i, (frame, _) in enumerate(entries):
            function = answer[2 * i] if 2 * i < len(answer) else "??"
            if function and function != "??":
                names[frame] = function
    if not addr2line and wanted:
        print("profile.py: addr2line (binutils) is missing: frames keep their module+offset", file=sys.stderr)
    elif missing:
        print("profile.py: not found, frames keep their module+offset: %s (give its folder with --binaries)"
              % ", ".join(missing), file=sys.stderr)
    return names


def library_folders():
    folders = list(LIBRARY_FOLDERS)
    ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
    if os.path.exists(ldconfig):
        result = subprocess.run([ldconfig, "-p"], capture_output=True, text=True, check=False)
        for line in result.stdout.split("\n"):
            if "=>" in line:
                folder = os.path.dirname(line.split("=>", 1)[1].strip())
                if folder not in folders:
                    folders.append(folder)
    return folders


def summarise(path, binaries, top):
    header, stacks = read_profile(path)
    folders = list(binaries) + [os.path.dirname(os.path.abspath(path)), os.getcwd()] + library_folders()
    names = name_frames(stacks, folders)

    def named(frame):
        return names.get(frame, frame)

    total = sum(count for count, _ in stacks)
    own = collections.Counter()
    anywhere = collections.Counter()
    paths = collections.Counter()
    for count, frames in stacks:
        functions = [named(f) for f in frames]
        own[functions[0]] += count
        for function in set(functions):
            anywhere[function] += count
        paths[tuple(reversed(functions))] += count

    def share(n):
        return "%5.1f%%" % (100.0 * n / total) if total else "    -"

    out = ["profile: %d samples over %.2f s, interval %d us, %d failed (%s)"
           % (header["samples"], header["seconds"], header["interval"], header["failed"], path)]
    if total != header["samples"]:
        out.append("note: the stacks hold %d samples, the header says %d" % (total, header["samples"]))
    out.append("")
    out.append("heaviest functions (self: running; total: anywhere on the stack)")
    out.append("%8s %6s %8s %6s  %s" % ("self", "", "total", "", "function"))
    ranked = sorted(anywhere, key=lambda f: (-own[f], -anywhere[f], f))
    for function in ranked[:top]:
        out.append("%8d %s %8d %s  %s" % (own[function], share(own[function]), anywhere[function],
                                          share(anywhere[function]), function))
    out.append("")
    out.append("heaviest call paths (outermost first)")
    for stack, count in sorted(paths.items(), key=lambda p: (-p[1], p[0]))[:top]:
        shown = list(stack[-PATH_FRAMES:])
        text = " > ".join(shown)
        if len(stack) > PATH_FRAMES:
            text = "... > " + text
        out.append("%8d %s  %s" % (count, share(count), text))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(prog="profile.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("profile")
    parser.add_argument("--binaries", action="append", default=[], metavar="DIR",
                        help="a folder holding the executable and libraries that the profile names")
    parser.add_argument("--top", type=int, default=15, metavar="N", help="lines in each table (15)")
    args = parser.parse_args()
    try:
        sys.stdout.write(summarise(args.profile, args.binaries, max(1, args.top)))
    except ProfileError as e:
        print("profile.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
