// The HUD editor's back end: the edits, anchor choices and saves that the
// editor posts to the game thread, over the player's HUD overrides.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/core.h"
#include "framework/port_descriptor.h"

namespace kelvara {

namespace {

// The widest outline an override may be made over without a port.
constexpr float DEFAULT_MAX_SPAN = 600.0f;
// A new override takes the outline out to whole pixels and this much more.
constexpr float OVERRIDE_MARGIN = 2.0f;

float console_width(const hud::Box& box) {
    return box.console.x1 - box.console.x0;
}

void print_refused(const hud::Box& box) {
    std::printf("hud editor: refused an override over %.0f,%.0f-%.0f,%.0f (too large)\n", box.console.x0,
                box.console.y0, box.console.x1, box.console.y1);
}

// Steps left, center, right, stretch and back to left. Every other anchor, automatic included,
// falls to the default case and enters the cycle at left.
hud::Anchor next_anchor(hud::Anchor anchor) {
    switch (anchor) {
        case hud::Anchor::left:
            return hud::Anchor::center;
        case hud::Anchor::center:
            return hud::Anchor::right;
        case hud::Anchor::right:
            return hud::Anchor::stretch;
        default:
            return hud::Anchor::left;
    }
}

}  // namespace

// The registered port's own limit comes first; the default serves only while no port is
// registered.
float Core::max_span() const {
    const PortDescriptor* port = registered_port();
    return port ? port->hud.max_span : DEFAULT_MAX_SPAN;
}

// Must run after each change to player_overrides. Port entries come first, so a combined index
// less the port count is the player's index: with 3 port overrides, index 4 is
// player_overrides[1]. The edits below rely on that order.
void Core::rebuild_combined() {
    combined_overrides = port_overrides;
    combined_overrides.insert(combined_overrides.end(), player_overrides.begin(), player_overrides.end());
}

// Tells whether the box's index still names the override that made it. A negative index names
// none, so such a box always passes. Otherwise the index must be in range and the entry there must
// fit the box, since after a removal the same index can name a different override.
bool Core::box_current(const hud::Box& box) const {
    if (box.override_index < 0) return true;
    if (static_cast<size_t>(box.override_index) >= combined_overrides.size()) return false;
    // The override that made the box holds the centre of its outline and
    // every texture of its pieces.
    const hud::Override& r = combined_overrides[box.override_index];
    const float cx = (box.console.x0 + box.console.x1) / 2, cy = (box.console.y0 + box.console.y1) / 2;
    if (!(r.x0 <= cx && cx <= r.x1 && r.y0 <= cy && cy <= r.y1)) return false;
    // An override without a texture list is not tied to textures, so the centre test alone
    // decides.
    if (r.tcw.empty()) return true;
    return std::all_of(box.tcw.begin(), box.tcw.end(), [&r](uint32_t key) {
        return std::find(r.tcw.begin(), r.tcw.end(), key) != r.tcw.end();
    });
}

// True means the caller must stop: the edit is dropped, and the status line already tells the
// player so.
bool Core::dropped_as_stale(const hud::Box& box, const char* what) {
    if (box_current(box)) return false;
    status = "this outline changed since it was shown: nothing was done; try again";
    std::printf("hud editor: dropped %s over %.0f,%.0f-%.0f,%.0f (outline out of date)\n", what,
                box.console.x0, box.console.y0, box.console.x1, box.console.y1);
    return true;
}

// Finds the player's entry behind the box, or appends one when the box is automatic or comes from
// a port override; port entries are never changed. The reference points into player_overrides, so
// use it before anything else is added or removed. The caller still has to rebuild the combined
// list.
hud::Override& Core::player_override(const hud::Box& box) {
    const int64_t port_count = static_cast<int64_t>(port_overrides.size());
    const int64_t at = int64_t{box.override_index} - port_count;
    if (box.override_index >= 0 && at >= 0 && at < static_cast<int64_t>(player_overrides.size())) {
        return player_overrides[at];
    }
    // An outline from x 10.3 to 50.2 becomes 8 to 53: floor and ceil give 10 and 51, then the
    // margin is added on both sides. The box's textures go along and limit what the entry matches.
    player_overrides.push_back(
        {std::floor(box.console.x0) - OVERRIDE_MARGIN, std::floor(box.console.y0) - OVERRIDE_MARGIN,
         std::ceil(box.console.x1) + OVERRIDE_MARGIN, std::ceil(box.console.y1) + OVERRIDE_MARGIN, box.tcw,
         hud::Anchor::automatic, false});
    return player_overrides.back();
}

void Core::apply_edit(const hud::Box& box, hud::Edit edit) {
    // A snapshot is a few frames old: an edit in between may have removed
    // the override the box names and moved the later ones down.
    if (dropped_as_stale(box, "an edit")) return;
    const int64_t port_count = static_cast<int64_t>(port_overrides.size());
    // False for automatic boxes too, as their negative index is below any port count.
    const bool players = box.override_index >= port_count;
    // The width limit stops new player entries over chained elements. Reset is exempt so that an
    // override which made a wide outline can still be undone, and a box that already has a player
    // entry stays editable.
    if (edit != hud::Edit::reset && !players && console_width(box) > max_span()) {
        status =
            "this outline spans most of the screen: it is several elements the grouping chained together. "
            "Right click resets an override that made it; edit the pieces once they show separately.";
        print_refused(box);
        return;
    }
    switch (edit) {
        case hud::Edit::add:
            // A box that already has a player entry gets that entry set back to automatic, not a
            // second one.
            player_override(box).anchor = hud::Anchor::automatic;
            status = "piece added to the HUD (automatic anchor)";
            break;
        case hud::Edit::reset:
            if (box.override_index < 0) {
                status = "nothing to reset: this element is automatic";
                return;
            }
            if (!players) {
                // Player entries follow the port's in the combined list, so
                // they win.
                hud::Box outline = box;
                // With no index, player_override appends a new entry, which masks the port's from
                // the end of the combined list.
                outline.override_index = -1;
                player_override(outline).anchor = hud::Anchor::automatic;
                status = "port override masked: automatic anchor";
            } else {
                // With 3 port overrides, index 5 erases player_overrides[2]. Later entries move
                // down by one, so boxes from older snapshots may then name the wrong entry.
                player_overrides.erase(player_overrides.begin() + (box.override_index - port_count));
                status = "override removed";
            }
            break;
        case hud::Edit::cycle: {
            // Steps from the anchor the box was shown with, not from the one stored in the
            // override.
            const hud::Anchor anchor = next_anchor(box.anchor);
            player_override(box).anchor = anchor;
            status = std::string("element set to ") + hud::anchor_name(anchor);
            break;
        }
        default:
            return;
    }
    // Reached only when player_overrides changed; the refused and empty cases return earlier.
    unsaved = true;
    rebuild_combined();
}

// Handles a choice made by name. For an element already in the HUD, "auto" means dropping its
// override, so it goes through the reset edit; for a piece outside the HUD it goes on to the
// parser like the other names.
void Core::set_anchor(const hud::Box& box, const std::string& choice) {
    if (choice == "none") return;
    if (choice == "auto" && box.in_hud) {
        if (box.override_index >= 0) {
            apply_edit(box, hud::Edit::reset);
        } else {
            status = "already automatic";
        }
        return;
    }
    hud::Anchor anchor = hud::Anchor::automatic;
    // A name the parser rejects changes nothing and leaves the status as it was.
    if (!hud::parse_anchor(choice, anchor)) return;
    if (dropped_as_stale(box, "an anchor change")) return;
    const bool players = box.override_index >= static_cast<int64_t>(port_overrides.size());
    if (!players && console_width(box) > max_span()) {
        status = "this outline spans the screen: it is several elements chained together";
        print_refused(box);
        return;
    }
    player_override(box).anchor = anchor;
    status = std::string(box.in_hud ? "element set to " : "piece added: ") + hud::anchor_name(anchor);
    std::printf("hud editor: set %s at %.0f,%.0f-%.0f,%.0f\n", hud::anchor_name(anchor), box.console.x0,
                box.console.y0, box.console.x1, box.console.y1);
    unsaved = true;
    rebuild_combined();
}

// Clears unsaved only after a successful write, so a failed or refused save leaves the edits
// marked as pending.
void Core::save_overrides() {
    std::string error;
    if (player_overrides_partial) {
        // Writing the list back would drop every line after the bad one.
        error = "not saved: " + player_overrides_path +
                " could not be read to its end, and saving would lose its later lines; mend it by hand";
    } else if (hud::save_hud_overrides(player_overrides, player_overrides_path, &error)) {
        unsaved = false;
        status = "saved " + std::to_string(player_overrides.size()) +
                 " override(s); tools/hud_promote.py moves them into the port";
        std::printf("kelvara: HUD overrides saved to %s\n", player_overrides_path.c_str());
        return;
    }
    status = "save failed: " + error;
    std::fprintf(stderr, "kelvara: %s\n", error.c_str());
}

}  // namespace kelvara
