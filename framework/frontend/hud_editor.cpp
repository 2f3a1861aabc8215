// The HUD editor's page and state: loading, opening and closing, pausing,
// sizing, the panel's place, the periodic pull of the core's snapshot, and
// the tasks that carry changes to the game thread.
#include "framework/frontend/hud_editor.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kelvara::frontend {

namespace {

constexpr uint64_t PULL_PERIOD_MS = 150;

// The constructor side of this list is init and the other side is the destructor; both walk it, so
// a name added here is attached and detached together. ProcessEvent needs a branch for each name.
const char* const listened_events[] = {"mousedown", "click", "change"};

struct CornerPlace {
    const char* left;
    const char* right;
    const char* top;
    const char* bottom;
};

// Indexed by corner. The unused sides are spelled "auto" so that they overwrite what an earlier
// corner or a drag left on the panel.
constexpr CornerPlace corner_places[4] = {
    {"12dp", "auto", "12dp", "auto"},  // top left
    {"auto", "12dp", "12dp", "auto"},  // top right
    {"12dp", "auto", "auto", "12dp"},  // bottom left
    {"auto", "12dp", "auto", "12dp"},  // bottom right
};

void print_pause(bool paused) {
    std::printf("hud editor: game %s\n", paused ? "paused" : "resumed");
    std::fflush(stdout);
}

// Rounds to whole pixels, so 12.6 gives "13px".
std::string pixels(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0fpx", value);
    return text;
}

}  // namespace

HudEditor::HudEditor(const OverlayHooks& hooks_in, std::function<void(std::function<void()>)> post_in,
                     std::function<void()> close_in)
    : hooks(hooks_in), post(std::move(post_in)), on_close(std::move(close_in)) {}

// The context owns the page, so the page can outlive the editor; without this it would go on
// sending events to a destroyed listener. The page itself must still exist when this runs.
HudEditor::~HudEditor() {
    if (document) {
        for (const char* name : listened_events) document->RemoveEventListener(name, this);
    }
}

bool HudEditor::init(Rml::Context* context_in, std::string& error) {
    context = context_in;
    Rml::ElementDocument* page =
        context ? context->LoadDocumentFromMemory(hud_editor_rml, "hud_editor.rml") : nullptr;
    if (!page) {
        error = "cannot build the HUD editor page";
        return false;
    }
    // Stored only once the page exists. Until then document is null, and the public methods that
    // touch the page test it and return.
    document = page;
    for (const char* name : listened_events) document->AddEventListener(name, this, false);
    document->Hide();
    return true;
}

void HudEditor::open(bool list) {
    if (!document) return;
    is_open = true;
    list_mode = list;
    // An empty signature matches no list, since render_list's begins with "rows:", so the first
    // list after opening is written even when it equals the one before.
    list_signature.clear();
    hovered_row = -1;
    if (Rml::Element* panel = document->GetElementById("panel")) panel->SetClass("listmode", list_mode);
    // The list names pieces of a still picture: it pauses the game.
    if (list_mode && !paused) {
        paused = true;
        if (hooks.set_paused) hooks.set_paused(true);
        print_pause(true);
        update_pause_badge();
        last_pull_ms = 0;
    }
    // Forgetting the snapshot makes refresh accept the next one even if its serial is the old one.
    // The old contents stay in place, so the render below still draws them, while the counts line
    // says it is waiting.
    have_snapshot = false;
    last_pull_ms = 0;
    if (hooks.set_editor_active) hooks.set_editor_active(true);
    document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto, Rml::ScrollFlag::Auto);
    place_panel();
    render();
}

// A dragged place or a chosen corner survives closing, so the next open puts the panel back there.
void HudEditor::close() {
    if (!document) return;
    is_open = false;
    // A drag cut short by closing must not go on when the page is opened again.
    dragging = false;
    // One flag serves list mode, the Space key and the pause button, so the game is resumed
    // whichever of them paused it.
    if (paused) {
        paused = false;
        if (hooks.set_paused) hooks.set_paused(false);
        print_pause(false);
        update_pause_badge();
        last_pull_ms = 0;
    }
    if (hooks.set_editor_active) hooks.set_editor_active(false);
    document->Hide();
    // Set by hand, because render does nothing once is_open is false, and hiding the page changes
    // the overlay too.
    dirty = true;
}

void HudEditor::set_paused(bool p) {
    // An unchanged state stops here, so the hook and the printed line come once for each real
    // change.
    if (p == paused) return;
    paused = p;
    if (hooks.set_paused) hooks.set_paused(p);
    print_pause(p);
    update_pause_badge();
    last_pull_ms = 0;
}

void HudEditor::update_pause_badge() {
    if (!document) return;
    if (Rml::Element* badge = document->GetElementById("pausebadge"))
        badge->SetInnerRML(paused ? "GAME PAUSED: edit the HUD on screen (Space resumes)" : "");
    if (Rml::Element* button = document->GetElementById("pause"))
        button->SetInnerRML(paused ? "Resume" : "Pause");
    dirty = true;
}

void HudEditor::place_panel() {
    if (!document) return;
    Rml::Element* panel = document->GetElementById("panel");
    if (!panel) return;
    // Both branches write all four sides. A side left over from the other branch would otherwise
    // pin the panel at two opposite edges.
    if (custom_position) {
        panel->SetProperty("left", pixels(panel_x));
        panel->SetProperty("top", pixels(panel_y));
        panel->SetProperty("right", "auto");
        panel->SetProperty("bottom", "auto");
    } else {
        // The mask keeps the index within the four entries whatever corner holds.
        const CornerPlace& place = corner_places[corner & 3];
        panel->SetProperty("left", place.left);
        panel->SetProperty("right", place.right);
        panel->SetProperty("top", place.top);
        panel->SetProperty("bottom", place.bottom);
    }
    dirty = true;
}

Rml::Vector2f HudEditor::inside_page(float x, float y) const {
    Rml::Element* panel = document ? document->GetElementById("panel") : nullptr;
    if (!panel || !context) return {x, y};
    const Rml::Vector2f size = panel->GetBox().GetSize(Rml::BoxArea::Border);
    const Rml::Vector2i page = context->GetDimensions();
    // Whole pixels, as the panel is placed.
    const float right = std::max(0.0f, std::floor(float(page.x) - size.x));
    // The largest offset that still leaves the whole panel on the page. With a page 720 high and a
    // panel 300.5 high it is 419, so a wish for 500 ends at 419. A panel higher than the page
    // gives 0, which also keeps the upper bound of the clamp from falling below its lower one.
    const float bottom = std::max(0.0f, std::floor(float(page.y) - size.y));
    return {std::clamp(std::round(x), 0.0f, right), std::clamp(std::round(y), 0.0f, bottom)};
}

bool HudEditor::keep_panel_inside() {
    // A panel in a corner is tied to the page's edges and needs no correction; only a dragged one
    // has a fixed left and top.
    if (!is_open || !custom_position || !document) return false;
    Rml::Element* panel = document->GetElementById("panel");
    if (!panel) return false;
    const Rml::Vector2f at = panel->GetAbsoluteOffset(Rml::BoxArea::Border);
    const Rml::Vector2f inside = inside_page(at.x, at.y);
    // The comparison can be exact: a panel already at a whole pixel inside the page comes back
    // from inside_page unchanged, so no further layout is asked for.
    if (inside.x == at.x && inside.y == at.y) return false;
    panel_x = inside.x;
    panel_y = inside.y;
    place_panel();
    return true;
}

void HudEditor::set_size(float width, float height) {
    // set_size and set_view exclude each other: the later call decides which way picture() takes.
    view_mode = false;
    page_width = width;
    page_height = height;
    dirty = true;
    // While the editor is closed this returns at once; the stored size is then used by the render
    // in open.
    render();
}

void HudEditor::set_view(float x, float y, float width, float height) {
    view_mode = true;
    view_x = x;
    view_y = y;
    view_width = width;
    view_height = height;
    dirty = true;
    render();
}

void HudEditor::refresh() {
    if (!is_open || !hooks.snapshot) return;
    // The period holds only once a snapshot has arrived; before that, every call asks. After a
    // pull at 1000 ms the next is made at 1150 ms or later, unless a change has set last_pull_ms
    // to 0.
    const uint64_t now = SDL_GetTicks();
    // A last pull of 0 asks for one at once, however early in the run.
    if (have_snapshot && last_pull_ms != 0 && now < last_pull_ms + PULL_PERIOD_MS) return;
    // 0 is kept for "pull at once".
    last_pull_ms = now == 0 ? 1 : now;
    hud::Snapshot fresh;
    // When the hook answers false, or brings the serial already shown, the current snapshot and
    // page stay as they are. The time was noted beforehand, so such a pull counts towards the
    // period as well.
    if (hooks.snapshot(fresh) && (!have_snapshot || fresh.serial != snapshot.serial)) {
        snapshot = std::move(fresh);
        have_snapshot = true;
        render();
    }
}

void HudEditor::post_save() {
    // The task holds its own copy of the hook and not the editor, because it runs on the game
    // thread.
    if (hooks.save_overrides) post([save = hooks.save_overrides] { save(); });
    last_pull_ms = 0;
}

// The hook is called without a test in the task, so callers must have checked hooks.edit, as
// ProcessEvent does. Box and edit are copied, since the snapshot may be replaced before the task
// runs.
void HudEditor::post_edit(const hud::Box& box, hud::Edit edit) {
    post([apply = hooks.edit, box, edit] { apply(box, edit); });
    // The next refresh pulls at once. If the task has not run by then, its effect shows in a later
    // pull.
    last_pull_ms = 0;
}

}  // namespace kelvara::frontend
