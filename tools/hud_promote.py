#!/usr/bin/python3
"""Moves the player's saved HUD overrides into the port's own overrides.

The in-game HUD editor saves to the player's hud_overrides.ini beside the
settings file; the framework reads the port's hud_overrides.ini beside the
game configuration first and the player's after it, and a later line wins.
This appends the player's override lines, as they are written, to the port's
file, leaves out the port's lines that one of them replaces (the same rect,
tcw and full, so that the later line would always win), and empties the
player's file. What the game shows is the same before and after.

Both files are read with the framework's rules first; a line that the
framework would stop at leaves both files as they are.

usage: hud_promote.py (--config GAME.toml | --port FILE) [--player FILE]
  --config GAME.toml  the port's file is hud_overrides.ini beside it
  --port FILE         the port's file itself
  --player FILE       the player's file (default: hud_overrides.ini in
                      $XDG_CONFIG_HOME/kelvara, else ~/.config/kelvara)
"""

import argparse
import math
import os
import re
import struct
import sys

OVERRIDES_FILE = "hud_overrides.ini"
EXPECTED = ": expected rect=x0,y0,x1,y1 anchor=... [tcw=...] [full=1]"
# The header the editor writes, so that an emptied player's file reads as its own.
HEADER = ("# kelvara HUD overrides (docs/HUD.md): rect in the console's 640x480 coordinates\n"
          "# before correction, anchor left|center|right|stretch|auto, tcw = texture words of\n"
          "# the element's pieces (none: any). Later lines win. Edited with F1 in game.\n")
ANCHORS = ("auto", "left", "center", "right", "stretch")
TCW_FORMAT_BITS = 0x38000000
FLOAT = re.compile(r"[+-]?(?:0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?\d+)?"
                   r"|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan)", re.IGNORECASE)
BLANKS = " \t\n\v\f\r"  # C's white space
HEX_DIGITS = "0123456789abcdefABCDEF"


class PromoteError(Exception):
    pass


def single(value):
    """A number as the framework's 32-bit float holds it."""
    try:
        return struct.unpack("f", struct.pack("f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


def read_float(text, at):
    match = FLOAT.match(text, at)
    if not match:
        return None, at
    word = match.group(0)
    digits = word.lstrip("+-")
    if digits[:2].lower() == "0x":
        value = (-1.0 if word.startswith("-") else 1.0) * float.fromhex(digits)
    else:
        value = float(word)
    return single(value), match.end()


def read_rect(value):
    """Four numbers read as "%f,%f,%f,%f" reads them, or None."""
    numbers, at = [], 0
    for k in range(4):
        if k:
            if not value.startswith(",", at):
                return None
            at += 1
        while at < len(value) and value[at] in BLANKS:
            at += 1
        number, at = read_float(value, at)
        if number is None:
            return None
        numbers.append(number)
    return tuple(numbers)


def read_word(item):
    """An unsigned number as the framework reads one: C's prefixes, 32 bits,
    the largest for one that overflows, 0 for text that is none."""
    at = 0
    while at < len(item) and item[at] in BLANKS:
        at += 1
    negative = False
    if item[at:at + 1] in ("+", "-"):
        negative = item[at] == "-"
        at += 1
    base = 10
    if item[at:at + 1] == "0" and item[at + 1:at + 2] in ("x", "X") and item[at + 2:at + 3] and \
            item[at + 2] in HEX_DIGITS:
        base = 16
        at += 2
    elif item[at:at + 1] == "0":
        base = 8
    value, digits = 0, 0
    while at < len(item) and item[at] in HEX_DIGITS and int(item[at], 16) < base:
        value = value * base + int(item[at], 16)
        at += 1
        digits += 1
    if not digits:
        return 0
    if value > 0xFFFFFFFF:
        return 0xFFFFFFFF
    return (0 - value) & 0xFFFFFFFF if negative else value


def read_line(line):
    """(the override's key, True) for an override line, (None, False) for a
    line without one, or None for a line the framework stops at."""
    rect = anchor = None
    words, full = [], False
    for token in re.split("[" + re.escape(BLANKS) + "]+", line):
        if not token:
            continue
        key, equals, value = token.partition("=")
        if not equals:
            return None
        if key == "rect":
            rect = read_rect(value)
            if rect is None:
                return None
        elif key == "anchor":
            if value not in ANCHORS:
                return None
            anchor = value
        elif key == "tcw":
            for item in value.split(","):
                if not item:
                    continue
                word = read_word(item)
                if word & TCW_FORMAT_BITS == TCW_FORMAT_BITS:
                    word = 0
                if word not in words:
                    words.append(word)
        elif key == "full":
            full = value in ("1", "true")
        else:
            return None
    if rect is not None and anchor is not None:
        return (rect, tuple(words), full), True
    if rect is not None or anchor is not None:
        return None
    return None, False


def read_file(path):
    """The file's lines (without their ends) and, for each, the override's key
    or None; no file gives no lines."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return [], []
    except OSError as e:
        raise PromoteError("cannot read %s: %s" % (path, e.strerror or e))
    text = data.decode("utf-8", errors="surrogateescape")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    keys = []
    for number, line in enumerate(lines, start=1):
        if line.endswith("\r"):
            line = line[:-1]
            lines[number - 1] = line
        read = read_line(line.split("#", 1)[0])
        if read is None:
            raise PromoteError(path + ":" + str(number) + EXPECTED)
        keys.append(read[0])
    return lines, keys


def write_file(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    temporary = path + ".tmp"
    try:
        os.makedirs(folder, exist_ok=True)
        with open(temporary, "wb") as f:
            f.write(text.encode("utf-8", errors="surrogateescape"))
        os.replace(temporary, path)
    except OSError as e:
        raise PromoteError("cannot write %s: %s" % (path, e.strerror or e))


def default_player_file():
    config_home = os.environ.get("XDG_CONFIG_HOME", "")
    home = os.environ.get("HOME", "")
    if config_home.startswith("/"):
        base = config_home
    elif home:
        base = os.path.join(home, ".config")
    else:
        base = os.getcwd()
    return os.path.join(base, "kelvara", OVERRIDES_FILE)


def promote(port_path, player_path):
    port_lines, port_keys = read_file(port_path)
    player_lines, player_keys = read_file(player_path)
    moved = [line.split("#", 1)[0].rstrip(BLANKS) for line, key in zip(player_lines, player_keys) if key]
    if not moved:
        return "hud_promote: %s holds no overrides; nothing to move\n" % player_path
    replaced = {key for key in player_keys if key}
    kept = [line for line, key in zip(port_lines, port_keys) if key not in replaced]
    dropped = len(port_lines) - len(kept)
    if not kept:
        kept = HEADER.rstrip("\n").split("\n")
    write_file(port_path, "\n".join(kept + moved) + "\n")
    write_file(player_path, HEADER)
    said = "hud_promote: moved %d override(s) from %s to %s" % (len(moved), player_path, port_path)
    if dropped:
        said += "; %d of the port's, which they replace, left out" % dropped
    return said + "\n"


def main():
    parser = argparse.ArgumentParser(prog="hud_promote.py", description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--config", metavar="GAME.toml", help="the game configuration the port's file is beside")
    where.add_argument("--port", metavar="FILE", help="the port's hud_overrides.ini")
    parser.add_argument("--player", metavar="FILE", help="the player's hud_overrides.ini")
    args = parser.parse_args()
    port = args.port or os.path.join(os.path.dirname(os.path.abspath(args.config)), OVERRIDES_FILE)
    player = args.player or default_player_file()
    try:
        sys.stdout.write(promote(port, player))
    except PromoteError as e:
        print("hud_promote: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
