#!/usr/bin/python3
"""Builds promptfont.ttf, the menus' button-glyph font: key caps, pad buttons,
sticks, triggers and the device pictures at the code points the menus write,
drawn as simple outlines, with their labels, letters and digits taken from
Inter's outlines (SIL Open Font Licence, like the result).

usage: make_promptfont.py INTER_REGULAR_OTF OUTPUT_TTF
"""

import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.reverseContourPen import ReverseContourPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

# Inter's own metrics, so that the glyphs sit on the same lines as the text.
UPM = 2816
ASCENT = 2728
DESCENT = -680

CAP_BOTTOM = -250  # a stick or a d-pad spans this band
CAP_TOP = 2300
STROKE = 150

# Key caps, and the pad's buttons and pills, share one band and one
# lettering: Inter's outlines at 13dp when the glyph is shown at the menus'
# 22dp (where a dp is 128 units), a 1dp outline and 5dp beside the lettering,
# with room below the baseline for the deepest descender and as much above
# the capitals, so that a hint's keys look alike and read at every size.
DP = UPM / 22.0
KEY_STROKE = round(DP)
KEY_PADDING = round(5 * DP)
LABEL_SCALE = 13 / 22.0  # Inter's outlines at 13dp in a 22dp glyph


class Glyphs:
    def __init__(self, inter_path):
        self.inter = TTFont(inter_path)
        self.inter_glyphs = self.inter.getGlyphSet()
        self.inter_cmap = self.inter.getBestCmap()
        self.order = [".notdef", "space"]
        self.glyphs = {}
        self.advances = {".notdef": (1400, 0), "space": (704, 0)}
        self.cmap = {0x20: "space"}
        # The band of the keys: the capitals centred, the descenders clear of the outline.
        depth = 0
        for c in "gjpqy":
            bounds = BoundsPen(self.inter_glyphs)
            self.inter_glyphs[self.inter_cmap[ord(c)]].draw(bounds)
            depth = max(depth, -bounds.bounds[1])
        inner = round(depth * LABEL_SCALE + DP)
        capital = round(self.inter["OS/2"].sCapHeight * LABEL_SCALE)
        self.key_bottom = -inner - KEY_STROKE
        self.key_top = capital + inner + KEY_STROKE
        pen = TTGlyphPen(None)
        self.rect(pen, 150, 0, 1250, 2048)
        self.rect(pen, 300, 150, 1100, 1898, reverse=True)
        self.glyphs[".notdef"] = pen.glyph()
        self.glyphs["space"] = TTGlyphPen(None).glyph()

    # Shapes, as closed polygons of the pen; outer contours run clockwise,
    # holes the other way.
    @staticmethod
    def polygon(pen, points, reverse=False):
        if reverse:
            points = list(reversed(points))
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()

    def rect(self, pen, x0, y0, x1, y1, reverse=False):
        self.polygon(pen, [(x0, y0), (x0, y1), (x1, y1), (x1, y0)], reverse)

    def rounded(self, pen, x0, y0, x1, y1, r, reverse=False):
        r = max(1, min(r, (x1 - x0) / 2, (y1 - y0) / 2))
        points = []
        corners = [(x0 + r, y0 + r, 270), (x0 + r, y1 - r, 180), (x1 - r, y1 - r, 90), (x1 - r, y0 + r, 0)]
        for cx, cy, start in corners:
            for k in range(7):
                a = math.radians(start - 15 * k)
                points.append((round(cx + r * math.cos(a)), round(cy + r * math.sin(a))))
        self.polygon(pen, points, reverse)

    def ellipse(self, pen, cx, cy, rx, ry, reverse=False):
        points = [(round(cx + rx * math.cos(math.radians(-a))), round(cy + ry * math.sin(math.radians(-a))))
                  for a in range(0, 360, 10)]
        self.polygon(pen, points, reverse)

    def ring(self, pen, cx, cy, radius):
        self.ellipse(pen, cx, cy, radius, radius)
        self.ellipse(pen, cx, cy, radius - STROKE, radius - STROKE, reverse=True)

    def triangle(self, pen, cx, cy, size, direction, reverse=False):
        # direction: 0 up, 1 right, 2 down, 3 left
        tip = [(0, 1), (1, 0), (0, -1), (-1, 0)][direction]
        side = (-tip[1], tip[0])
        points = [
            (cx + tip[0] * size, cy + tip[1] * size),
            (cx - tip[0] * size * 0.6 + side[0] * size, cy - tip[1] * size * 0.6 + side[1] * size),
            (cx - tip[0] * size * 0.6 - side[0] * size, cy - tip[1] * size * 0.6 - side[1] * size),
        ]
        points = [(round(x), round(y)) for x, y in points]
        # Clockwise whatever the direction.
        area = sum(points[i][0] * points[(i + 1) % 3][1] - points[(i + 1) % 3][0] * points[i][1] for i in range(3))
        if area > 0:
            points.reverse()
        self.polygon(pen, points, reverse)

    # Inter's outlines, scaled to fit a box, centred in it.
    def text_width(self, text):
        return sum(self.inter["hmtx"][self.inter_cmap[ord(c)]][0] for c in text)

    def text(self, pen, text, cx, cy, max_width, height, reverse=False):
        scale = min(height / 2048.0, max_width / max(1, self.text_width(text)))
        x = cx - self.text_width(text) * scale / 2
        y = cy - 2048 * scale / 2
        for c in text:
            name = self.inter_cmap[ord(c)]
            target = Cu2QuPen(ReverseContourPen(pen) if reverse else pen, max_err=1.0, reverse_direction=True)
            self.inter_glyphs[name].draw(TransformPen(target, (scale, 0, 0, scale, x, y)))
            x += self.inter["hmtx"][name][0] * scale

    # Inter's outlines at the key caps' lettering size, from x on the baseline.
    def label(self, pen, text, x, reverse=False):
        for c in text:
            name = self.inter_cmap[ord(c)]
            target = Cu2QuPen(ReverseContourPen(pen) if reverse else pen, max_err=1.0, reverse_direction=True)
            self.inter_glyphs[name].draw(TransformPen(target, (LABEL_SCALE, 0, 0, LABEL_SCALE, x, 0)))
            x += self.inter["hmtx"][name][0] * LABEL_SCALE

    def label_width(self, text):
        return round(self.text_width(text) * LABEL_SCALE)

    def copy_inter(self, code_point, source):
        name = self.inter_cmap[ord(source)]
        pen = TTGlyphPen(None)
        self.inter_glyphs[name].draw(Cu2QuPen(pen, max_err=1.0, reverse_direction=True))
        self.add(code_point, pen, self.inter["hmtx"][name][0])

    def add(self, code_point, pen, advance):
        name = "uni%04X" % code_point if code_point <= 0xFFFF else "u%05X" % code_point
        self.order.append(name)
        self.glyphs[name] = pen.glyph()
        self.advances[name] = (advance, 0)
        self.cmap[code_point] = name

    # The pictures. Every key is a square-cornered outline around its
    # lettering, as wide as the lettering needs; an arrow key is square.
    def key(self, code_point, label, arrow=None):
        pen = TTGlyphPen(None)
        height = self.key_top - self.key_bottom
        width = self.label_width(label) + 2 * (KEY_STROKE + KEY_PADDING) if label else height
        self.rect(pen, 0, self.key_bottom, width, self.key_top)
        self.rect(pen, KEY_STROKE, self.key_bottom + KEY_STROKE, width - KEY_STROKE, self.key_top - KEY_STROKE,
                  reverse=True)
        if arrow is not None:
            self.triangle(pen, width / 2, (self.key_bottom + self.key_top) / 2, 520, arrow)
        if label:
            self.label(pen, label, KEY_STROKE + KEY_PADDING)
        self.add(code_point, pen, width)

    # A face button: a filled disc as tall as a key, its letter cut out.
    def button(self, code_point, label):
        pen = TTGlyphPen(None)
        r = (self.key_top - self.key_bottom) / 2
        self.ellipse(pen, r, self.key_bottom + r, r, r)
        self.label(pen, label, r - self.label_width(label) / 2, reverse=True)
        self.add(code_point, pen, round(2 * r))

    # Shoulders, triggers and the small buttons: a pill as tall as a key,
    # filled with its lettering cut out, or outlined.
    def pill(self, code_point, label, filled=True):
        pen = TTGlyphPen(None)
        r = (self.key_top - self.key_bottom) / 2
        width = self.label_width(label) + 2 * round(r * 0.8)
        if filled:
            self.rounded(pen, 0, self.key_bottom, width, self.key_top, r)
            self.label(pen, label, round(r * 0.8), reverse=True)
        else:
            self.rounded(pen, 0, self.key_bottom, width, self.key_top, r)
            self.rounded(pen, KEY_STROKE, self.key_bottom + KEY_STROKE, width - KEY_STROKE, self.key_top - KEY_STROKE,
                         r - KEY_STROKE, reverse=True)
            self.label(pen, label, round(r * 0.8))
        self.add(code_point, pen, width)

    def stick(self, code_point, label, arrow=None):
        pen = TTGlyphPen(None)
        r = (CAP_TOP - CAP_BOTTOM) / 2
        cy = CAP_BOTTOM + r
        self.ring(pen, 1300, cy, r)
        self.text(pen, label, 1300, cy, 900, 1000)
        if arrow is not None:
            dx, dy = [(0, 1), (1, 0), (0, -1), (-1, 0)][arrow]
            self.triangle(pen, 1300 + dx * (r - 330), cy + dy * (r - 330), 200, arrow)
        self.add(code_point, pen, 2600)

    def dpad(self, code_point, direction):
        pen = TTGlyphPen(None)
        c, arm, half = 1200, 1050, 360
        cy = (CAP_BOTTOM + CAP_TOP) / 2
        outline = [(c - half, cy - arm), (c - half, cy - half), (c - arm, cy - half), (c - arm, cy + half),
                   (c - half, cy + half), (c - half, cy + arm), (c + half, cy + arm), (c + half, cy + half),
                   (c + arm, cy + half), (c + arm, cy - half), (c + half, cy - half), (c + half, cy - arm)]
        self.polygon(pen, outline)
        dx, dy = [(0, 1), (1, 0), (0, -1), (-1, 0)][direction]
        self.triangle(pen, c + dx * 680, cy + dy * 680, 230, direction, reverse=True)
        self.add(code_point, pen, 2400)

    def controller(self, code_point):
        pen = TTGlyphPen(None)
        self.rounded(pen, 100, 300, 3100, 1800, 700)
        self.ellipse(pen, 800, 1050, 260, 260, reverse=True)
        self.ellipse(pen, 2400, 1050, 260, 260, reverse=True)
        self.add(code_point, pen, 3200)

    def keyboard(self, code_point):
        pen = TTGlyphPen(None)
        self.rounded(pen, 100, 300, 3100, 1800, 200)
        for row, y in enumerate((1350, 950)):
            for k in range(6 - row):
                x = 350 + row * 220 + k * 430
                self.rect(pen, x, y, x + 300, y + 280, reverse=True)
        self.rect(pen, 800, 500, 2400, 760, reverse=True)
        self.add(code_point, pen, 3200)

    def cross(self, code_point):
        pen = TTGlyphPen(None)
        w = 200
        for (x0, y0, x1, y1) in ((300, 200, 1700, 1800), (300, 1800, 1700, 200)):
            dx, dy = x1 - x0, y1 - y0
            n = math.hypot(dx, dy)
            ox, oy = -dy / n * w, dx / n * w
            pts = [(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)]
            pts = [(round(x), round(y)) for x, y in pts]
            area = sum(pts[i][0] * pts[(i + 1) % 4][1] - pts[(i + 1) % 4][0] * pts[i][1] for i in range(4))
            if area > 0:
                pts.reverse()
            self.polygon(pen, pts)
        self.add(code_point, pen, 2000)


def build(inter_path, out_path):
    g = Glyphs(inter_path)
    # Letters, digits and the few signs that labels put beside glyphs.
    for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-":
        g.copy_inter(ord(c), c)

    # Keyboard keys.
    g.key(0x23F4, None, arrow=3)  # Left
    g.key(0x23F5, None, arrow=1)  # Right
    g.key(0x23F6, None, arrow=0)  # Up
    g.key(0x23F7, None, arrow=2)  # Down
    for cp, label in ((0x242B, "Tab"), (0x242C, "Caps"), (0x242D, "Bksp"), (0x242E, "Enter"), (0x242F, "Esc"),
                      (0x2430, "PrtSc"), (0x2431, "ScrLk"), (0x2432, "Pause"), (0x2433, "Num"), (0x2434, "Ins"),
                      (0x2435, "Home"), (0x2436, "PgUp"), (0x2437, "Del"), (0x2438, "End"), (0x2439, "PgDn"),
                      (0x243A, "Space")):
        g.key(cp, label)
    g.key(0x2429, None, arrow=0)  # Shift, written after L or R
    for k in range(26):
        g.key(0xFF21 + k, chr(ord("A") + k))
    for k in range(10):
        g.key(0xFF10 + k, chr(ord("0") + k))
    for n in range(1, 13):
        g.key(0x2460 + n - 1, "F%d" % n)

    # Pad buttons.
    for cp, label in ((0x21A7, "A"), (0x21A6, "B"), (0x21A4, "X"), (0x21A5, "Y")):
        g.button(cp, label)
    for cp, label in ((0x21FA, "BACK"), (0x21F9, "HOME"), (0x21FB, "START"), (0x21E5, "MISC"), (0x21E7, "PAD"),
                      (0x2198, "LB"), (0x2199, "RB")):
        g.pill(cp, label)
    for k in range(4):
        g.pill(0x2276 + k, "P%d" % (k + 1), filled=False)
    g.dpad(0x219F, 0)  # up
    g.dpad(0x21A0, 1)  # right
    g.dpad(0x21A1, 2)  # down
    g.dpad(0x219E, 3)  # left
    g.stick(0x21BA, "L")
    g.stick(0x21BB, "R")
    # Axes: the stick with the direction's arrow; triggers pressed and released.
    for cp, label, arrow in ((0x21C0, "L", 1), (0x21BC, "L", 3), (0x21C2, "L", 2), (0x21BE, "L", 0),
                             (0x21C1, "R", 1), (0x21BD, "R", 3), (0x21C3, "R", 2), (0x21BF, "R", 0)):
        g.stick(cp, label, arrow)
    g.pill(0x2196, "LT")
    g.pill(0x2197, "RT")
    g.pill(0x21DC, "LT", filled=False)
    g.pill(0x21DD, "RT", filled=False)

    # Devices and marks.
    g.controller(0x243C)
    g.keyboard(0x243D)
    g.cross(0x2717)

    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(g.order)
    fb.setupCharacterMap(g.cmap)
    fb.setupGlyf(g.glyphs)
    fb.setupHorizontalMetrics(g.advances)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "promptfont", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
    fb.setupPost()
    fb.font.save(out_path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build(sys.argv[1], sys.argv[2])
