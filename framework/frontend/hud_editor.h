// The HUD editor: an overlay page that outlines the game's 2D HUD over the
// live picture, coloured by anchor, lets the player re-anchor elements or add
// grey pieces to the HUD, pause the game and save the result. It lives on the
// overlay thread; every change of the overrides leaves it as a task posted to
// the game thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/frontend/overlay_hooks.h"
#include "framework/hud/snapshot.h"
#include "rml/core.h"

union SDL_Event;

namespace kelvara::frontend {

class HudEditor : public Rml::EventListener {
public:
    HudEditor(const OverlayHooks& hooks, std::function<void(std::function<void()>)> post,
              std::function<void()> close);
    ~HudEditor() override;
    HudEditor(const HudEditor&) = delete;
    HudEditor& operator=(const HudEditor&) = delete;

    // Loads the built-in page into the context, hidden. False, with error
    // set, when the page cannot be made.
    bool init(Rml::Context* context, std::string& error);
    void open(bool list_mode);
    // Hides the page, resumes a game the editor paused, and tells the core
    // the editor is gone.
    void close();
    void set_paused(bool paused);
    // The page covers a frame of this size; the picture is fitted into it.
    void set_size(float width, float height);
    // The picture occupies this rectangle of the page.
    void set_view(float x, float y, float width, float height);
    // Fetches a snapshot no more often than every 150 ms; redraws only for a new one.
    void refresh();

    // Drawing.
    void render();
    void render_list(const std::vector<hud::Box>& rows);
    void update_highlight();
    void center_all();

    // Input: one event from the overlay, with its map from window points to
    // document points; true when the editor used it.
    bool handle(const SDL_Event& event, const std::function<bool(float, float, float&, float&)>& map);
    void ProcessEvent(Rml::Event& event) override;
    // A script's choice for a list row's select.
    void select_value(const std::string& id, const std::string& value);

    void place_panel();
    // After a layout: brings a dragged panel that the last change of its own
    // size or the page's left partly outside the page back inside it. True
    // when it moved the panel, which then needs laying out again.
    bool keep_panel_inside();
    void update_pause_badge();

    // The picture's rectangle on the page.
    Rml::Rectanglef picture() const;

    OverlayHooks hooks;
    std::function<void(std::function<void()>)> post;
    std::function<void()> on_close;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;  // owned by the context
    bool is_open = false;
    bool dirty = false;
    hud::Snapshot snapshot;
    bool have_snapshot = false;
    uint64_t last_pull_ms = 0;
    float page_width = 0;
    float page_height = 0;
    bool view_mode = false;
    float view_x = 0;
    float view_y = 0;
    float view_width = 0;
    float view_height = 0;
    int32_t corner = 2;  // 0-3: top left, top right, bottom left, bottom right
    bool dragging = false;
    bool custom_position = false;
    float panel_x = 0;
    float panel_y = 0;
    float grab_x = 0;
    float grab_y = 0;
    float mouse_x = 0;
    float mouse_y = 0;
    bool paused = false;
    bool list_mode = false;
    std::vector<hud::Box> rows;
    std::vector<std::string> choices;
    std::string list_signature;
    int32_t hovered_row = -1;

private:
    // The place nearest to (x, y) at which the panel, as last laid out, lies
    // wholly inside the page; its top left corner when it is the larger.
    Rml::Vector2f inside_page(float x, float y) const;
    void post_save();
    void post_edit(const hud::Box& box, hud::Edit edit);
};

// The text with "&", "<" and ">" written as entities; quotes are kept.
std::string hud_escape(const std::string& text);
// One option of a row's select; selected when value is the row's choice.
std::string option_markup(const std::string& choice, const char* value, const std::string& label);

// The page, as it is built into the program.
extern const char* const hud_editor_rml;

}  // namespace kelvara::frontend
