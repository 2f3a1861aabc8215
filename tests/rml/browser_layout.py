#!/usr/bin/python3
"""Lays the layout test pages out in headless Chromium.

Each page is an RML document whose style sheet is written once for both
engines. This script turns it into the equivalent HTML page (the RCSS
defaults pinned to what CSS gives, dp read as px times the page's
"<!-- dp: R -->" ratio, 1 without one, and font sizes rounded to whole pixels
as the library's are, the same Inter and button-glyph files
loaded by @font-face), loads it in Chromium at the page's size and writes, for
every element with an id, its border box from getBoundingClientRect() as a
line "id x y width height" into OUT_DIR/<page>.txt.

Within a page's style sheet a line ending in /* rcss */ is for the library
alone, and a comment /*css: ... */ is CSS for the browser alone.

usage: browser_layout.py CHROMIUM FONT_DIR OUT_DIR PAGE.rml...
"""

import concurrent.futures
import html
import math
import os
import re
import subprocess
import sys

SIZE = re.compile(r"<!--\s*size:\s*(\d+)x(\d+)\s*-->")
RATIO = re.compile(r"<!--\s*dp:\s*([0-9.]+)\s*-->")

# What CSS must be told to lay a page out as the library does: no user-agent
# styles (every element inline, no margins, no bold headings), the library's
# initial values (12px text, line height 1.2, white text, min-height 0), the
# body as the containing block of absolute boxes, and no kerning,
# ligatures or contextual forms, which the library does not apply.
RESET = """
html { margin: 0; padding: 0; }
body { display: block; position: relative; margin: 0; padding: 0; font-family: Inter; font-size: 12px;
       font-weight: 400; line-height: 1.2; color: #fff; }
body * { display: inline; margin: 0; padding: 0; border: 0 solid; font: inherit; line-height: inherit;
         min-height: 0; box-sizing: content-box; text-decoration: none; }
body, body * { font-kerning: none; font-variant-ligatures: none;
               font-feature-settings: "kern" 0, "liga" 0, "calt" 0; }
script { display: none !important; }
::-webkit-scrollbar { width: 0; }
"""

FONT_FACES = """
@font-face { font-family: Inter; font-weight: 400; src: url("file://%(dir)s/Inter-Regular.ttf"); }
@font-face { font-family: Inter; font-weight: 600; src: url("file://%(dir)s/Inter-SemiBold.ttf"); }
@font-face { font-family: Inter; font-weight: 700; src: url("file://%(dir)s/Inter-Bold.ttf"); }
@font-face { font-family: promptfont; font-weight: 400; src: url("file://%(dir)s/promptfont.ttf"); }
"""

SCRIPT = """
<script>
document.fonts.ready.then(() => {
  const lines = [];
  for (const e of document.querySelectorAll("body [id]")) {
    const r = e.getBoundingClientRect();
    lines.push([e.id, r.x, r.y, r.width, r.height].join(" "));
  }
  document.body.setAttribute("data-rects", lines.join(";"));
});
</script>
"""


def css_of(rcss, ratio):
    out = []
    for line in rcss.split("\n"):
        if line.rstrip().endswith("/* rcss */"):
            continue
        out.append(re.sub(r"/\*css:(.*?)\*/", r"\1", line))
    css = "\n".join(out)
    # The library draws text at whole pixel sizes, rounded half up.
    css = re.sub(r"(font-size:\s*)(\d+(?:\.\d+)?|\.\d+)dp\b",
                 lambda m: "%s%dpx" % (m.group(1), max(1, math.floor(float(m.group(2)) * ratio + 0.5))), css)
    return re.sub(r"(\d+(?:\.\d+)?|\.\d+)dp\b", lambda m: "%.6gpx" % (float(m.group(1)) * ratio), css)


def to_html(rml, font_dir):
    head_style = "<style>" + FONT_FACES % {"dir": font_dir} + RESET + "</style>"
    ratio = RATIO.search(rml)
    ratio = float(ratio.group(1)) if ratio else 1.0

    def style(match):
        return "<style>" + css_of(match.group(1), ratio) + "</style>"

    page = re.sub(r"<style>(.*?)</style>", style, rml, flags=re.S)
    page = page.replace("<rml>", "<!DOCTYPE html>\n<html>").replace("</rml>", "</html>")
    page = page.replace("<head>", '<head><meta charset="utf-8">' + head_style, 1)
    page = page.replace("</body>", SCRIPT + "</body>", 1)
    return page


def lay_out(chromium, font_dir, out_dir, rml_path):
    with open(rml_path, encoding="utf-8") as f:
        rml = f.read()
    size = SIZE.search(rml)
    if not size:
        raise SystemExit("%s: no <!-- size: WxH --> line" % rml_path)
    name = os.path.splitext(os.path.basename(rml_path))[0]
    html_path = os.path.join(out_dir, name + ".html")
    with open(html_path, "w", encoding="utf-8") as f:
        f.write(to_html(rml, font_dir))
    # The browser's window is taller than its view; the page's body has its
    # own size, so only the width matters.
    result = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=2000",
         "--window-size=%s,%d" % (size.group(1), int(size.group(2)) + 200), "--dump-dom", "file://" + html_path],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=False)
    dom = result.stdout.decode("utf-8", "replace")
    found = re.search(r'data-rects="([^"]*)"', dom)
    if result.returncode != 0 or not found:
        raise SystemExit("%s: Chromium gave no layout (exit %d)" % (rml_path, result.returncode))
    with open(os.path.join(out_dir, name + ".txt"), "w", encoding="utf-8") as f:
        for line in html.unescape(found.group(1)).split(";"):
            if line:
                f.write(line + "\n")


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    chromium, font_dir, out_dir = sys.argv[1:4]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for job in [pool.submit(lay_out, chromium, font_dir, out_dir, p) for p in sys.argv[4:]]:
            job.result()


if __name__ == "__main__":
    main()
