// The HUD editor's page with its style sheet, built into the program. The
// editor speaks in anchor colours: blue for left, green centre, red right,
// yellow stretched, and grey for 2D pieces outside the HUD.
#include "framework/frontend/hud_editor.h"

namespace kelvara::frontend {

// Holds the whole editor page as one RML document: an empty layer for the outline boxes, and after
// it the panel, which therefore draws above them. The legend, counts, status, pause badge and list
// stand empty here, so the code that loads the page has to fill them and finds them by id. The
// class listmode on the panel switches its two forms: with it the list and the Centre all button
// appear, the click help goes and the panel widens. Nothing else in the markup changes between the
// two.
const char* const hud_editor_rml = R"RML(<rml>
<head>
<title>HUD editor</title>
<style>
body { width: 100%; height: 100%; margin: 0; padding: 0; font-family: Inter; font-size: 15dp; color: #e8ecf4; }
#boxes { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
.box { position: absolute; border: 2px #00000000; }
.box.hud.left { border-color: #4aa3ff; background-color: #4aa3ff22; }
.box.hud.center { border-color: #48d17a; background-color: #48d17a22; }
.box.hud.right { border-color: #ff6b6b; background-color: #ff6b6b22; }
.box.hud.stretch { border-color: #ffd84a; background-color: #ffd84a22; }
.box.piece { border: 1px #c8c8c870; }
.box.piece:hover { border-color: #ffffffd0; background-color: #ffffff20; }
.box.hud:hover { background-color: #ffffff40; }
.tag { position: absolute; left: 0; top: -17dp; font-size: 12dp; font-weight: bold; padding: 0 4dp;
       background-color: #000000b0; pointer-events: none; }
.hud.left .tag { color: #4aa3ff; }
.hud.center .tag { color: #48d17a; }
.hud.right .tag { color: #ff6b6b; }
.hud.stretch .tag { color: #ffd84a; }
#panel { position: absolute; width: 420dp; padding: 10dp 14dp; cursor: move; background-color: #0b0f18e8;
         border: 1px #3a4560; }
#panel.listmode { width: 470dp; }
#pausebadge { display: block; color: #ff9f43; font-weight: bold; }
#panel h1 { display: block; font-size: 18dp; font-weight: bold; margin: 0 0 4dp 0; }
#panel p { display: block; margin: 3dp 0; line-height: 19dp; }
.key { color: #9fb3d9; }
.l { color: #4aa3ff; }
.c { color: #48d17a; }
.r { color: #ff6b6b; }
.s { color: #ffd84a; }
.g { color: #c8c8c8; }
#status { color: #ffd84a; }
.buttons { display: block; margin-top: 8dp; }
button { display: inline-block; padding: 4dp 14dp; margin-right: 8dp; border: 1px #5a6a90;
         background-color: #1a2236; color: #e8ecf4; }
button:hover { background-color: #2c3a5c; }
#boxes #hlbox { display: none; pointer-events: none; border: 3px #ffffff; background-color: #ffffff40; }
#list { display: none; max-height: 300dp; overflow-y: auto; margin-top: 6dp; cursor: auto; }
#panel.listmode #list { display: block; }
#list scrollbarvertical { width: 10dp; margin-left: 4dp; }
#list scrollbarvertical slidertrack { background-color: #ffffff12; }
#list scrollbarvertical sliderbar { background-color: #5a6a90; min-height: 24dp; }
#list scrollbarvertical sliderarrowdec, #list scrollbarvertical sliderarrowinc { width: 0; height: 0; }
#centerall { display: none; }
#panel.listmode .help-click { display: none; }
#panel.listmode #centerall { display: inline-block; }
.row { display: flex; flex-direction: row; align-items: center; height: 26dp; padding: 1dp 4dp; }
.row:hover { background-color: #ffffff18; }
.lbl { flex: 0 0 280dp; width: 280dp; height: 24dp; font-size: 13dp; line-height: 24dp; white-space: nowrap; }
.sw { flex: 0 0 10dp; width: 10dp; height: 10dp; margin-right: 6dp; }
.sw.left { background-color: #4aa3ff; }
.sw.center { background-color: #48d17a; }
.sw.right { background-color: #ff6b6b; }
.sw.stretch { background-color: #ffd84a; }
.sw.none { background-color: #888888; }
select { display: block; flex: 0 0 140dp; width: 140dp; height: 22dp; font-size: 13dp; background-color: #1a2236;
         border: 1px #5a6a90; color: #e8ecf4; }
select selectvalue { padding: 2dp 6dp; height: 18dp; }
select selectarrow { width: 16dp; height: 20dp; background-color: #2c3a5c; }
select selectbox { background-color: #1a2236; border: 1px #5a6a90; padding: 2dp 0; }
select selectbox option { padding: 2dp 6dp; }
select selectbox option:hover { background-color: #2c3a5c; }
</style>
</head>
<body>
<div id="boxes"></div>
<div id="panel">
<h1>HUD editor</h1>
<p id="pausebadge"></p>
<p id="legend"></p>
<p id="counts"></p>
<p id="status"></p>
<div id="list"></div>
<p class="help-click"><span class="key">Left click</span>: anchor <span class="l">left</span> &gt; <span class="c">centre</span> &gt; <span class="r">right</span> &gt; <span class="s">stretched</span>. <span class="key">Right click</span>: back to automatic. <span class="key">Click a grey outline</span>: add it to the HUD.</p>
<p><span class="key">Space</span> pauses or resumes the game, <span class="key">S</span> saves your overrides. Drag the panel to move it, or press <span class="key">P</span> for the next corner. In the list (<span class="key">F3</span>) hovering a row outlines its piece, each row picks an anchor and <span class="key">Centre all</span> centres every HUD piece. <span class="key">Escape</span> closes the editor. Saved overrides go to your settings folder; <span class="key">tools/hud_promote.py</span> moves them into the port.</p>
<div class="buttons"><button id="centerall">Centre all</button><button id="pause">Pause</button><button id="save">Save</button><button id="close">Close</button></div>
</div>
</body>
</rml>
)RML";

}  // namespace kelvara::frontend
