// The HUD editor's drawing: outlines over the picture, the legend, counts and
// status, and in list mode one row per piece with its anchor choice.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/frontend/hud_editor.h"

namespace kelvara::frontend {

namespace {

constexpr float CONSOLE_WIDTH = 640.0f;
constexpr float CONSOLE_HEIGHT = 480.0f;
constexpr float FOUR_BY_THREE = 1.3333334f;
// An aspect this far above 4:3 counts as widened.
constexpr float WIDENED_ASPECT = 1.3433334f;
// In page pixels. A piece that is very thin, or has no width at all, still gets an outline that
// can be seen and clicked.
constexpr float LEAST_OUTLINE = 4.0f;
constexpr float LEAST_HIGHLIGHT = 6.0f;
constexpr float HIGHLIGHT_MARGIN = 3.0f;
// In console units, not page pixels, so the grouping does not depend on the window's size.
constexpr float SAME_ROW = 4.0f;  // tops this close are one row

// Boxes that fail this are left out of the drawing and the list, where their coordinates would be
// printed into the markup as "nan" or "inf".
bool finite(const hud::Rect& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// Gives NaN for some undefined corners. Each comparison with NaN is false, so order leaves such a
// box where it meets it.
float area(const hud::Rect& r) {
    return (r.x1 - r.x0) * (r.y1 - r.y0);
}

// An insertion sort, stable, that stays within the list whatever the order
// says: the row order is not transitive (tops within a tolerance) and an area
// may be undefined, which a library sort must not be given.
template <typename T, typename Before>
void order(std::vector<T>& items, Before before) {
    // Everything before i is already in order. The item moves left only while it belongs strictly
    // before its neighbour, so equal items keep their order, and the test j > 0 comes first so
    // that nothing before the list is read. A reversed list costs a quadratic number of steps.
    for (size_t i = 1; i < items.size(); ++i) {
        T item = std::move(items[i]);
        size_t j = i;
        while (j > 0 && before(item, items[j - 1])) {
            items[j] = std::move(items[j - 1]);
            --j;
        }
        items[j] = std::move(item);
    }
}

bool row_before(const hud::Box& a, const hud::Box& b) {
    // Rows are told apart by their tops first, then read left to right. Tops of 0, 3 and 6 show
    // why this is not transitive: 0 and 3 share a row, 3 and 6 share a row, but 0 and 6 do not.
    if (std::fabs(a.console.y0 - b.console.y0) > SAME_ROW) return a.console.y0 < b.console.y0;
    return a.console.x0 < b.console.x0;
}

char anchor_letter(hud::Anchor anchor) {
    switch (anchor) {
        case hud::Anchor::left:
            return 'L';
        case hud::Anchor::center:
            return 'C';
        case hud::Anchor::right:
            return 'R';
        case hud::Anchor::stretch:
            return 'S';
        default:
            return 'A';
    }
}

// The values go straight to snprintf, so each must match its conversion: size_t takes %zu, and a
// std::string must be passed as c_str(). The result is cut at 255 characters, which is why longer
// markup is built by appending.
std::string printed(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The rectangle of console coordinates on the picture.
Rml::Rectanglef on_picture(const Rml::Rectanglef& picture, const hud::Rect& r) {
    // Scales from the 640 by 480 console space to the picture. With a picture 960 wide starting at
    // 160, a console x of 320 lands at 160 + 320 / 640 * 960 = 640. Values outside the console
    // space land outside the picture; nothing is clipped.
    const float left = picture.Left() + r.x0 / CONSOLE_WIDTH * picture.Width();
    const float top = picture.Top() + r.y0 / CONSOLE_HEIGHT * picture.Height();
    const float width = (r.x1 - r.x0) / CONSOLE_WIDTH * picture.Width();
    const float height = (r.y1 - r.y0) / CONSOLE_HEIGHT * picture.Height();
    return Rml::Rectanglef::FromPositionSize({left, top}, {width, height});
}

// The words returned must be the values of the options in render_list, as they decide which one is
// selected and are compared with the value of a change event. A piece outside the HUD is "none"
// even if it has an override index.
std::string choice_of(const hud::Box& row) {
    if (!row.in_hud) return "none";
    return row.override_index < 0 ? "auto" : hud::anchor_name(row.anchor);
}

}  // namespace

// Works one character at a time on the source, so the "&" of an entity just written is not escaped
// again. Since quotes are kept, the result suits text between tags, not attribute values.
std::string hud_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '<':
                out += "&lt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Neither value nor label is escaped here, so callers must pass text that is already fit for
// markup. The comparison with choice is by content, not by pointer.
std::string option_markup(const std::string& choice, const char* value, const std::string& label) {
    std::string out = "<option value=\"";
    out += value;
    out += '"';
    if (choice == value) out += " selected";
    out += '>';
    out += label;
    out += "</option>";
    return out;
}

Rml::Rectanglef HudEditor::picture() const {
    // A given view is taken as it is; the snapshot's aspect plays no part in it.
    if (view_mode) return Rml::Rectanglef::FromPositionSize({view_x, view_y}, {view_width, view_height});
    const float a = snapshot.aspect > 0 ? snapshot.aspect : FOUR_BY_THREE;
    // Keeps the division below from meeting a height of 0, as before the first set_size.
    const float h1 = page_height > 1 ? page_height : 1;
    float width = page_width, height = page_width / a;
    // A page wider than the picture gets bars at the sides, otherwise above and below. At 1280 by
    // 720 and 4:3, 1.78 exceeds 1.33, so the picture is 960 by 720 and starts at x = 160. At 600
    // by 800 it is 600 by 450 and starts at y = 175.
    if (page_width / h1 > a) {
        width = page_height * a;
        height = page_height;
    }
    return Rml::Rectanglef::FromPositionSize({(page_width - width) / 2, (page_height - height) / 2},
                                             {width, height});
}

void HudEditor::render() {
    if (!document || !is_open) return;
    Rml::Element* boxes = document->GetElementById("boxes");
    if (!boxes) return;
    const Rml::Rectanglef frame = picture();

    // Positions are sorted instead of the boxes, so that data-box can carry the index into
    // snapshot.elements, which ProcessEvent uses to find the box again.
    std::vector<size_t> drawn(snapshot.elements.size());
    for (size_t i = 0; i < drawn.size(); ++i) drawn[i] = i;
    // Grey pieces first, then larger before smaller: small HUD outlines end
    // up on top, where they stay clickable.
    order(drawn, [this](size_t a, size_t b) {
        const hud::Box& x = snapshot.elements[a];
        const hud::Box& y = snapshot.elements[b];
        // When just one of the two is in the HUD, the grey one goes first. Later markup lies on
        // top, so a HUD outline is not covered by a grey piece.
        if (x.in_hud != y.in_hud) return !x.in_hud;
        return area(x.screen) > area(y.screen);
    });

    std::string markup;
    unsigned hud_outlines = 0, grey_outlines = 0;
    for (size_t index : drawn) {
        const hud::Box& box = snapshot.elements[index];
        // Skipped boxes are not counted either, but the indices of the others stay valid because
        // they come from the snapshot.
        if (!finite(box.screen)) continue;
        // The least size below extends an outline to the right and down; its left and top stay
        // true to the piece.
        const Rml::Rectanglef r = on_picture(frame, box.screen);
        const std::string style =
            printed("left: %.0fpx; top: %.0fpx; width: %.0fpx; height: %.0fpx;", r.Left(), r.Top(),
                    r.Width() > LEAST_OUTLINE ? r.Width() : LEAST_OUTLINE,
                    r.Height() > LEAST_OUTLINE ? r.Height() : LEAST_OUTLINE);
        if (box.in_hud) {
            // The number in the id follows the drawing order and can change from one render to the
            // next; data-box is what identifies the element. The anchor's name doubles as a style
            // class.
            markup += printed("<div id=\"hud-%u\" class=\"box hud %s\" data-box=\"%zu\" style=\"%s\">",
                              hud_outlines++, hud::anchor_name(box.anchor), index, style.c_str());
            markup += "<span class=\"tag\">";
            markup += anchor_letter(box.anchor);
            if (box.override_index >= 0) markup += '*';
            markup += "</span></div>";
        } else {
            markup += printed("<div id=\"piece-%u\" class=\"box piece\" data-box=\"%zu\" style=\"%s\"></div>",
                              grey_outlines++, index, style.c_str());
        }
    }
    // SetInnerRML replaces the earlier highlight along with the outlines, so its place and size
    // are lost on every render. That is why list mode calls update_highlight below even when the
    // list itself has not changed.
    markup += "<div id=\"hlbox\" class=\"box hlbox\"></div>";
    boxes->SetInnerRML(markup);

    if (list_mode) {
        std::vector<hud::Box> pieces, grey;
        for (const hud::Box& box : snapshot.pieces) {
            if (finite(box.screen)) pieces.push_back(box);
        }
        for (const hud::Box& box : snapshot.elements) {
            if (!box.in_hud && finite(box.screen)) grey.push_back(box);
        }
        // The two groups are sorted separately and then joined, so the grey elements follow all of
        // snapshot.pieces, wherever they lie on the screen.
        order(pieces, row_before);
        order(grey, row_before);
        pieces.insert(pieces.end(), grey.begin(), grey.end());
        render_list(pieces);
        update_highlight();
    }

    if (Rml::Element* legend = document->GetElementById("legend")) {
        std::string text =
            "<span class=\"l\">L</span> left, <span class=\"c\">C</span> centre, <span class=\"r\">R</span> "
            "right, "
            "<span class=\"s\">S</span> stretched, * overridden, <span class=\"g\">grey</span>: 2D piece not "
            "in the "
            "HUD. ";
        // Exact 4:3 is about 1.3333, so a small rounding error still reads as 4:3, while 16:9 at
        // about 1.78 goes on to the layout texts. A snapshot with no aspect yet also ends here.
        if (snapshot.aspect < WIDENED_ASPECT) {
            text +=
                "The picture is 4:3: nothing is moved; these anchors apply with the Expanded aspect ratio.";
        } else if (snapshot.edges) {
            text += "HUD layout: Expanded (edges).";
        } else {
            text += "HUD layout: Original (centred 4:3): anchors apply with layout Expanded.";
        }
        legend->SetInnerRML(text);
    }
    if (Rml::Element* counts = document->GetElementById("counts")) {
        if (have_snapshot) {
            std::string text = printed(
                "%u elements, %u other 2D pieces; overrides: %" PRIu64 " from the port, %" PRIu64 " yours",
                hud_outlines, grey_outlines, snapshot.port_count, snapshot.player_count);
            if (snapshot.unsaved) text += " (unsaved)";
            counts->SetInnerRML(text);
        } else {
            counts->SetInnerRML("waiting for a frame...");
        }
    }
    // The status is plain text, so it is escaped, or a "<" in it would be read as markup.
    if (Rml::Element* status = document->GetElementById("status"))
        status->SetInnerRML(hud_escape(snapshot.status));
    dirty = true;
}

// shown must not be the member rows, which is cleared before shown is read for the markup.
void HudEditor::render_list(const std::vector<hud::Box>& shown) {
    Rml::Element* list = document->GetElementById("list");
    if (!list) return;
    std::vector<std::string> chosen;
    // Never empty, so that a list of no rows is also written once after opening.
    std::string signature = "rows:";
    for (const hud::Box& row : shown) {
        // A row is described by its rounded corners and its choice, such as "100,20,164,36;auto|".
        // Corners of 10.2 and 10.4 both print as 10, so movement below a whole unit usually does
        // not rebuild the list.
        chosen.push_back(choice_of(row));
        signature +=
            printed("%.0f,%.0f,%.0f,%.0f;", row.console.x0, row.console.y0, row.console.x1, row.console.y1);
        signature += chosen.back();
        signature += '|';
    }
    // Leave an unchanged list be: rebuilding it would pull an open select
    // out from under the player's pointer.
    if (signature == list_signature) return;
    list_signature = std::move(signature);
    // rows and choices are filled side by side: index i means the same piece in both, in the ids
    // row-i and sel-i, and in data-li. Input relies on this to get from an element to its box.
    rows.clear();
    choices.clear();

    std::printf("hud editor: list of %zu rows\n", shown.size());
    std::string markup;
    for (size_t i = 0; i < shown.size(); ++i) {
        const hud::Box& row = shown[i];
        std::printf("hud editor: row %zu %s %.0f,%.0f-%.0f,%.0f anchor=%s override=%d tcw=", i,
                    row.in_hud ? "hud" : "2d", row.console.x0, row.console.y0, row.console.x1, row.console.y1,
                    hud::anchor_name(row.anchor), row.override_index);
        for (size_t k = 0; k < row.tcw.size(); ++k) std::printf("%s0x%08x", k == 0 ? "" : ",", row.tcw[k]);
        std::printf("\n");
        rows.push_back(row);
        choices.push_back(chosen[i]);

        markup += printed("<div class=\"row\" id=\"row-%zu\" data-li=\"%zu\">", i, i);
        markup += "<span class=\"sw ";
        markup += row.in_hud ? hud::anchor_name(row.anchor) : "none";
        markup += "\"></span><span class=\"lbl\">";
        std::string label = row.in_hud ? "HUD #" : "2D #";
        label += std::to_string(i);
        // Prints the top left corner and then the size: corners 100,20 and 164,36 give "100,20  64
        // x 16".
        label += printed("  %.0f,%.0f  %.0f x %.0f", row.console.x0, row.console.y0,
                         row.console.x1 - row.console.x0, row.console.y1 - row.console.y0);
        if (row.override_index >= 0) label += "  *";
        markup += hud_escape(label);
        markup += printed("</span><select id=\"sel-%zu\" data-li=\"%zu\">", i, i);
        const std::string& choice = chosen[i];
        // A row in the HUD has no "none" option, so the list cannot take a piece out. A grey row
        // starts at "none", and choosing any other value asks for it to be added.
        if (row.in_hud) {
            markup +=
                option_markup(choice, "auto", std::string("Automatic (") + anchor_letter(row.anchor) + ")");
        } else {
            markup += option_markup(choice, "none", "Not in HUD");
            markup += option_markup(choice, "auto", "Add: automatic");
        }
        markup += option_markup(choice, "left", "Left");
        markup += option_markup(choice, "center", "Centre");
        markup += option_markup(choice, "right", "Right");
        markup += option_markup(choice, "stretch", "Stretched");
        markup += "</select></div>";
    }
    std::fflush(stdout);
    if (shown.empty()) markup = "<p>No 2D elements in this frame.</p>";
    list->SetInnerRML(markup);
    dirty = true;
}

void HudEditor::update_highlight() {
    if (!document) return;
    Rml::Element* highlight = document->GetElementById("hlbox");
    if (!highlight) return;
    // The list may have become shorter since the row was hovered. The test for a negative value
    // must come first, because -1 turned into size_t would be a huge index.
    if (hovered_row < 0 || size_t(hovered_row) >= rows.size()) {
        highlight->SetProperty("display", "none");
    } else {
        const Rml::Rectanglef r = on_picture(picture(), rows[size_t(hovered_row)].screen);
        // The margin is added on both sides, so a piece 20 wide gets a frame 26 wide, and left and
        // top move out by one margin to keep it centred.
        const float width = std::max(r.Width() + 2 * HIGHLIGHT_MARGIN, LEAST_HIGHLIGHT);
        const float height = std::max(r.Height() + 2 * HIGHLIGHT_MARGIN, LEAST_HIGHLIGHT);
        highlight->SetProperty("display", "block");
        highlight->SetProperty("left", printed("%.0fpx", r.Left() - HIGHLIGHT_MARGIN));
        highlight->SetProperty("top", printed("%.0fpx", r.Top() - HIGHLIGHT_MARGIN));
        highlight->SetProperty("width", printed("%.0fpx", width));
        highlight->SetProperty("height", printed("%.0fpx", height));
    }
    dirty = true;
}

// Takes only rows already in the HUD; grey pieces are not added by this. With nothing to change it
// posts no task.
void HudEditor::center_all() {
    if (!list_mode || !hooks.set_anchor) return;
    std::vector<hud::Box> gathered;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].in_hud || choices[i] == "center") continue;
        gathered.push_back(rows[i]);
        // Noted at once, not when the task has run, so a second press before the next snapshot
        // gathers nothing twice.
        choices[i] = "center";
    }
    std::printf("hud editor: centre all: %zu pieces\n", gathered.size());
    std::fflush(stdout);
    if (gathered.empty()) return;
    // One task carries copies of all the boxes, so it needs neither rows nor the editor, and the
    // list may be rebuilt meanwhile.
    post([set = hooks.set_anchor, boxes = std::move(gathered)] {
        for (const hud::Box& box : boxes) set(box, "center");
    });
    last_pull_ms = 0;
}

}  // namespace kelvara::frontend
