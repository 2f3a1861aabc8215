#!/usr/bin/python3
"""Plays input to an event test page in headless Chromium and writes the
events its listeners heard.

The page is an RML document turned into HTML as browser_layout.py does; its
elements of class "focusable" take keyboard focus (tabindex 0), as they do in
the library through the style sheet's tab-index. A listener for every event
type of TYPES, in the capture and in the bubble phase, sits on the body and
on every element with an id, and writes "type current phase target" lines.

The steps, separated by ';', are those the library's test plays too:
  stop TYPE ID      the listeners of ID stop TYPE's propagation
  move X Y          the pointer moves to (X, Y)
  down / up         the left button is pressed / released
  key NAME          a key is pressed and released (Tab, Shift+Tab)

The browser is driven through its debugging pipe (--remote-debugging-pipe):
real input events, dispatched as the browser dispatches a user's.

usage: browser_events.py CHROMIUM FONT_DIR PAGE.rml TYPES STEPS OUT.txt
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_layout  # noqa: E402

LISTENERS = """
<script>
window.eventLog = [];
window.stops = [];
const nameOf = e => e === document.body ? "body" : (e && e.id) || "null";
for (const e of [document.body, ...document.querySelectorAll("body [id]")])
  for (const type of %(types)s)
    for (const capture of [true, false])
      e.addEventListener(type, ev => {
        const phase = ev.eventPhase === 1 ? "capture" : ev.eventPhase === 2 ? "target" : "bubble";
        window.eventLog.push([ev.type, nameOf(ev.currentTarget), phase, nameOf(ev.target)].join(" "));
        if (window.stops.some(s => s[0] === ev.type && s[1] === nameOf(ev.currentTarget))) ev.stopPropagation();
      }, capture);
</script>
"""

KEYS = {
    "Tab": {"key": "Tab", "code": "Tab", "windowsVirtualKeyCode": 9, "modifiers": 0},
    "Shift+Tab": {"key": "Tab", "code": "Tab", "windowsVirtualKeyCode": 9, "modifiers": 8},
}


class Browser:
    def __init__(self, chromium):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def pipes():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--window-size=800,800", "about:blank"],
            pass_fds=(3, 4), preexec_fn=pipes, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise SystemExit("Chromium closed its debugging pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise SystemExit("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})

    def evaluate(self, expression):
        return self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                              "awaitPromise": True})["result"].get("value")

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except SystemExit:
            pass
        self.process.wait(timeout=20)


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    chromium, font_dir, page_path, types, steps, out_path = sys.argv[1:]
    with open(page_path, encoding="utf-8") as f:
        rml = f.read()
    page = browser_layout.to_html(rml, font_dir)
    page = re.sub(r'class="([^"]*\bfocusable\b[^"]*)"', r'class="\1" tabindex="0"', page)
    listeners = LISTENERS % {"types": json.dumps(types.split(","))}
    page = page.replace(browser_layout.SCRIPT, "").replace("</body>", listeners + "</body>", 1)
    with tempfile.TemporaryDirectory(prefix="rml-events-") as folder:
        html_path = os.path.join(folder, "page.html")
        with open(html_path, "w", encoding="utf-8") as f:
            f.write(page)
        browser = Browser(chromium)
        try:
            target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)
            browser.session = browser.send("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                                           session=False)["sessionId"]
            browser.send("Page.navigate", {"url": "file://" + html_path})
            # Until the page has loaded with its fonts (the blank page's context may go first).
            for _ in range(200):
                try:
                    if browser.evaluate("document.readyState === 'complete' && location.protocol === 'file:' && "
                                        "document.fonts.ready.then(() => true)"):
                        break
                except SystemExit:
                    pass
                time.sleep(0.02)
            else:
                raise SystemExit("the page did not load")
            x = y = 0
            for step in [s.strip() for s in steps.split(";") if s.strip()]:
                words = step.split()
                if words[0] == "stop":
                    browser.evaluate("window.stops.push(%s)" % json.dumps(words[1:3]))
                elif words[0] == "move":
                    x, y = int(words[1]), int(words[2])
                    browser.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
                elif words[0] in ("down", "up"):
                    browser.send("Input.dispatchMouseEvent",
                                 {"type": "mousePressed" if words[0] == "down" else "mouseReleased", "x": x, "y": y,
                                  "button": "left", "clickCount": 1})
                elif words[0] == "key":
                    key = KEYS[words[1]]
                    browser.send("Input.dispatchKeyEvent", dict(key, type="rawKeyDown"))
                    browser.send("Input.dispatchKeyEvent", dict(key, type="keyUp"))
                else:
                    raise SystemExit("unknown step: " + step)
            log = browser.evaluate("window.eventLog")
        finally:
            browser.close()
    with open(out_path, "w", encoding="utf-8") as f:
        for line in log:
            f.write(line + "\n")


if __name__ == "__main__":
    main()
